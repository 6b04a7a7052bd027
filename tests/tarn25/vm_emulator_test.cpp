// The virtual-machine wrapper and the transfer leases against the emulated
// management server: every one-shot operation by the request it sends, the
// property readers, the waits (cancelled and past a virtual deadline), the
// changed-disk query, and an export and an import moving their files.
#include <gtest/gtest.h>

#include <chrono>
#include <functional>
#include <future>
#include <thread>

#include "base/file.h"
#include "emulator_suite.h"
#include "tarn25/fault/fault.h"
#include "tarn25/find/finder.h"
#include "tarn25/object/virtual_machine.h"
#include "tarn25/session/testing/manual_clock.h"
#include "tarn25/task/task.h"
#include "tarn25/types/types/FileNotFound.h"
#include "tarn25/types/types/InvalidPowerState.h"
#include "tarn25/types/types/UsbScanCodeSpecKeyEvent.h"
#include "tarn25/types/types/VirtualDeviceConfigSpec.h"
#include "tarn25/types/types/VirtualMachineImportSpec.h"

namespace tarn25 {
namespace {

using object::VirtualMachine;
using testing::Emulator;

base::Context Bg() { return base::Context::Background(); }

types::ManagedObjectReference Ref(std::string_view text) {
  types::ManagedObjectReference r;
  size_t colon = text.find(':');
  r.Type = std::string(text.substr(0, colon));
  r.Value = std::string(text.substr(colon + 1));
  return r;
}

// The requests of a method since `since`.
std::vector<json::Value> Requests(Emulator& emu, int64_t since, const std::string& method) {
  auto log = emu.Control("GET", "/_control/requests?since=" + std::to_string(since) + "&method=" + method);
  EXPECT_TRUE(log.ok());
  std::vector<json::Value> out;
  if (!log.ok()) return out;
  if (const json::Value* items = log->Find("items")) {
    for (const json::Value& e : items->items()) out.push_back(e);
  }
  return out;
}

// Waits (real time, a few seconds at most) until `n` requests of a method
// since `since` have been answered.
bool AwaitRequests(Emulator& emu, int64_t since, const std::string& method, size_t n) {
  for (int i = 0; i < 500; ++i) {
    if (Requests(emu, since, method).size() >= n) return true;
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  return false;
}

// Waits (real time, a few seconds at most) until the updater has counted every byte.
bool AwaitAllCounted(const nfc::LeaseUpdater& u) {
  for (int i = 0; i < 500 && u.Position() != u.Total(); ++i) std::this_thread::sleep_for(std::chrono::milliseconds(10));
  return u.Position() == u.Total();
}

// A wait running on another thread under its own cancellable context; a
// test that stops early cancels it, so it never waits for it forever.
template <class T>
class Waiting {
 public:
  template <class F>
  Waiting(const base::Context& parent, F f) : ctx(base::Context::WithCancel(parent)) {
    f_ = std::async(std::launch::async, [c = ctx, f = std::move(f)] { return f(c); });
  }
  ~Waiting() {
    ctx.Cancel();
    if (f_.valid()) f_.wait();
  }
  T get() { return f_.get(); }
  base::Context ctx;

 private:
  std::future<T> f_;
};
template <class F>
auto Start(const base::Context& parent, F f) {
  return std::make_unique<Waiting<decltype(f(parent))>>(parent, std::move(f));
}

class VirtualMachineEmulatorTest : public testing::EmulatorSuite<VirtualMachineEmulatorTest> {
 public:
  static std::vector<std::string> Args() { return {"--demo", "--task-step", "1ms"}; }

 protected:
  void SetUp() override {
    ConnectAdmin();
    ASSERT_TRUE(api_);
  }

  json::Value Control(const std::string& method, const std::string& path, const std::string& body = "") {
    auto r = emu_->Control(method, path, body);
    EXPECT_TRUE(r.ok()) << r.error().Message();
    return r.ok() ? std::move(*r) : json::Value();
  }
  // A new machine in /DC1/vm on the cluster's first host and root pool.
  VirtualMachine NewVM(const std::string& name, bool on) {
    json::Value made = Control("POST", "/_control/objects",
                               R"({"kind": "VirtualMachine", "name": ")" + name +
                                   R"(", "parent": "/DC1/vm", "pool": "/DC1/host/Cluster1/Resources",
                                   "host": "/DC1/host/Cluster1/host-01.example.test", "poweredOn": )" +
                                   (on ? "true" : "false") + "}");
    return object::NewVirtualMachine(api_, Ref(made["items"][0].GetString({}).value_or("")));
  }
  void Set(const object::Common& obj, const std::string& path, const std::string& value) {
    Control("POST", "/_control/properties",
            R"({"obj": ")" + types::String(obj.Reference()) + R"(", "path": ")" + path + R"(", "value": )" + value +
                "}");
  }
  int64_t Seq() { return emu_->RequestCount().value_or(0); }
  std::vector<json::Value> Requests(int64_t since, const std::string& method) {
    return tarn25::Requests(*emu_, since, method);
  }
  bool AwaitRequests(int64_t since, const std::string& method, size_t n) {
    return tarn25::AwaitRequests(*emu_, since, method, n);
  }
  find::Finder DC1() {
    find::Finder f = find::NewFinder(api_, {false});
    auto dc = f.Datacenter(Bg(), "/DC1");
    EXPECT_TRUE(dc.ok());
    if (dc.ok()) f.SetDatacenter(*dc);
    return f;
  }
};

std::string ValueOf(const object::Common& c) { return c.Reference().Value; }

TEST_F(VirtualMachineEmulatorTest, OneShotOperationsSendTheirRequest) {
  find::Finder f = DC1();
  auto folder = f.Folder(Bg(), "/DC1/vm");
  auto pool = f.ResourcePool(Bg(), "/DC1/host/Cluster1/Resources");
  ASSERT_TRUE(folder.ok() && pool.ok());
  VirtualMachine probe = NewVM("probe", true);
  auto host = probe.HostSystem(Bg());
  ASSERT_TRUE(host.ok()) << host.error().Message();
  const std::string pool_el = ">" + ValueOf(*pool) + "</pool>";
  const std::string host_el = ">" + ValueOf(*host) + "</host>";

  struct Case {
    const char* method;
    bool on;                                  // the machine's power state before
    std::function<void(VirtualMachine&)> prepare;
    std::function<base::Error(VirtualMachine&)> run;
    std::vector<std::string> sent, not_sent;  // parts of the request's body
  } cases[] = {
      {"PowerOnVM_Task", false, nullptr, [](auto& vm) { return vm.PowerOn(Bg()).error(); }, {}, {"<host"}},
      {"PowerOffVM_Task", true, nullptr, [](auto& vm) { return vm.PowerOff(Bg()).error(); }, {}, {}},
      {"ResetVM_Task", true, nullptr, [](auto& vm) { return vm.Reset(Bg()).error(); }, {}, {}},
      {"SuspendVM_Task", true, nullptr, [](auto& vm) { return vm.Suspend(Bg()).error(); }, {}, {}},
      {"ShutdownGuest", true, nullptr, [](auto& vm) { return vm.ShutdownGuest(Bg()); }, {}, {}},
      {"StandbyGuest", true, nullptr, [](auto& vm) { return vm.StandbyGuest(Bg()); }, {}, {}},
      {"RebootGuest", true, nullptr, [](auto& vm) { return vm.RebootGuest(Bg()); }, {}, {}},
      {"PutUsbScanCodes", true, nullptr,
       [](auto& vm) -> base::Error {
         types::UsbScanCodeSpec spec;
         for (int32_t code : {0x04 << 16 | 7, 0x05 << 16 | 7}) {
           types::UsbScanCodeSpecKeyEvent ev;
           ev.UsbHidCode = code;
           if (!spec.KeyEvents) spec.KeyEvents.emplace();
           spec.KeyEvents->push_back(ev);
         }
         auto n = vm.PutUsbScanCodes(Bg(), spec);
         if (!n.ok()) return n.error();
         return *n == 2 ? base::Error() : base::Errorf("count %d", *n);
       },
       {"<usbHidCode>262151</usbHidCode>"}, {}},
      {"CloneVM_Task", true, nullptr,
       [&](auto& vm) {
         types::VirtualMachineCloneSpec spec;
         spec.PowerOn = true;
         return vm.Clone(Bg(), *folder, "clone-1", spec).error();
       },
       {">" + ValueOf(*folder) + "</folder>", "<name>clone-1</name>", "<powerOn>true</powerOn>"}, {}},
      {"InstantClone_Task", true, nullptr,
       [](auto& vm) {
         types::VirtualMachineInstantCloneSpec spec;
         spec.Name = "ic-1";
         return vm.InstantClone(Bg(), spec).error();
       },
       {"<name>ic-1</name>"}, {}},
      {"CustomizeVM_Task", false, nullptr,
       [](auto& vm) { return vm.Customize(Bg(), types::CustomizationSpec()).error(); }, {"<spec"}, {}},
      {"RelocateVM_Task", true, nullptr,
       [&](auto& vm) {
         types::VirtualMachineRelocateSpec spec;
         spec.Pool = pool->Reference();
         return vm.Relocate(Bg(), spec, types::VirtualMachineMovePriority("highPriority")).error();
       },
       {pool_el, "<priority>highPriority</priority>"}, {}},
      {"RelocateVM_Task", true, nullptr,
       [](auto& vm) { return vm.Relocate(Bg(), {}, {}).error(); }, {}, {"<priority"}},
      {"ReconfigVM_Task", true, nullptr,
       [](auto& vm) {
         types::VirtualMachineConfigSpec spec;
         spec.Annotation = "hello";
         return vm.Reconfigure(Bg(), spec).error();
       },
       {"<annotation>hello</annotation>"}, {}},
      {"RefreshStorageInfo", true, nullptr, [](auto& vm) { return vm.RefreshStorageInfo(Bg()); }, {}, {}},
      {"AnswerVM", true, nullptr, [](auto& vm) { return vm.Answer(Bg(), "q-1", "2"); },
       {"<questionId>q-1</questionId><answerChoice>2</answerChoice>"}, {}},
      {"AcquireTicket", true, nullptr,
       [](auto& vm) -> base::Error {
         auto t = vm.AcquireTicket(Bg(), "webtlz");
         if (!t.ok()) return t.error();
         return t->Ticket.empty() ? base::Error("no ticket") : base::Error();
       },
       {"<ticketType>webtlz</ticketType>"}, {}},
      {"MarkAsTemplate", false, nullptr, [](auto& vm) { return vm.MarkAsTemplate(Bg()); }, {}, {}},
      {"MarkAsVirtualMachine", false, [&](auto& vm) { Set(vm, "config.template", "true"); },
       [&](auto& vm) { return vm.MarkAsVirtualMachine(Bg(), *pool, nullptr); }, {pool_el}, {"<host"}},
      {"MarkAsVirtualMachine", false, [&](auto& vm) { Set(vm, "config.template", "true"); },
       [&](auto& vm) { return vm.MarkAsVirtualMachine(Bg(), *pool, &*host); }, {pool_el, host_el}, {}},
      {"MigrateVM_Task", true, nullptr,
       [](auto& vm) { return vm.Migrate(Bg(), nullptr, nullptr, {"defaultPriority"}, {}).error(); },
       {"<priority>defaultPriority</priority>"}, {"<pool", "<host", "<state"}},
      {"MigrateVM_Task", true, nullptr,
       [&](auto& vm) { return vm.Migrate(Bg(), &*pool, &*host, {"lowPriority"}, {"poweredOn"}).error(); },
       {pool_el, host_el, "<priority>lowPriority</priority><state>poweredOn</state>"}, {}},
      {"UnregisterVM", false, nullptr, [](auto& vm) { return vm.Unregister(Bg()); }, {}, {}},
      {"MountToolsInstaller", true, nullptr, [](auto& vm) { return vm.MountToolsInstaller(Bg()); }, {}, {}},
      {"UnmountToolsInstaller", true, nullptr, [](auto& vm) { return vm.UnmountToolsInstaller(Bg()); }, {}, {}},
      {"UpgradeTools_Task", true, nullptr, [](auto& vm) { return vm.UpgradeTools(Bg(), "-q").error(); },
       {"<installerOptions>-q</installerOptions>"}, {}},
      {"UpgradeVM_Task", false, nullptr, [](auto& vm) { return vm.UpgradeVM(Bg(), "hw-21").error(); },
       {"<version>hw-21</version>"}, {}},
  };
  int n = 0;
  for (const Case& tc : cases) {
    SCOPED_TRACE(tc.method);
    VirtualMachine vm = NewVM("oneshot-" + std::to_string(n++), tc.on);
    if (tc.prepare) tc.prepare(vm);
    int64_t since = Seq();
    base::Error err = tc.run(vm);
    EXPECT_FALSE(err) << err.Message();
    std::vector<json::Value> sent = Requests(since, tc.method);
    ASSERT_EQ(sent.size(), 1u);
    EXPECT_EQ(sent[0].GetString({"this", "type"}), "VirtualMachine");
    EXPECT_EQ(sent[0].GetString({"this", "value"}), ValueOf(vm));
    EXPECT_EQ(sent[0].GetString({"fault"}).value_or(""), "");
    std::string body(sent[0].GetString({"body"}).value_or(""));
    for (const std::string& part : tc.sent) EXPECT_NE(body.find(part), std::string::npos) << part << " in " << body;
    for (const std::string& part : tc.not_sent) EXPECT_EQ(body.find(part), std::string::npos) << part << " in " << body;
  }
}

TEST_F(VirtualMachineEmulatorTest, TasksAndFaults) {
  VirtualMachine vm = NewVM("tasks", false);
  // The task comes back at once; the state changes when it succeeds.
  auto on = vm.PowerOn(Bg());
  ASSERT_TRUE(on.ok()) << on.error().Message();
  EXPECT_EQ(on->Reference().Type, "Task");
  ASSERT_FALSE(on->Wait(Bg()));
  EXPECT_EQ(vm.PowerState(Bg()).value_or({}).value, "poweredOn");
  // A rejected request is the fault, and no task.
  ASSERT_TRUE(emu_->Control("POST", "/_control/faults",
                            R"({"method": "PowerOffVM_Task", "fault": "TaskInProgress", "message": "busy"})")
                  .ok());
  auto off = vm.PowerOff(Bg());
  ASSERT_FALSE(off.ok());
  EXPECT_NE(off.error().Message().find("busy"), std::string::npos) << off.error().Message();
  VirtualMachine down = NewVM("down", false);
  base::Error err = down.ShutdownGuest(Bg());
  EXPECT_TRUE(fault::Is<types::InvalidPowerState>(err)) << err.Message();
}

TEST_F(VirtualMachineEmulatorTest, PropertyReaders) {
  VirtualMachine vm = NewVM("readers", false);
  EXPECT_EQ(vm.PowerState(Bg()).value_or({}).value, "poweredOff");
  EXPECT_EQ(vm.IsTemplate(Bg()).value_or(true), false);
  ASSERT_FALSE(vm.MarkAsTemplate(Bg()));
  EXPECT_EQ(vm.IsTemplate(Bg()).value_or(false), true);
  auto host = vm.HostSystem(Bg());
  ASSERT_TRUE(host.ok()) << host.error().Message();
  EXPECT_EQ(host->Reference().Type, "HostSystem");
  auto pool = vm.ResourcePool(Bg());
  ASSERT_TRUE(pool.ok()) << pool.error().Message();
  EXPECT_EQ(pool->Reference().Type, "ResourcePool");
  EXPECT_EQ(vm.UUID(Bg()).size(), 36u);
  // The emulator reports no environment browser: an empty reference is still wrapped.
  auto browser = vm.EnvironmentBrowser(Bg());
  ASSERT_TRUE(browser.ok()) << browser.error().Message();
  EXPECT_EQ(browser->Reference().Value, "");

  Set(vm, "summary.runtime.host", "null");
  Set(vm, "resourcePool", "null");
  Set(vm, "config", "null");
  auto no_host = vm.HostSystem(Bg());
  ASSERT_FALSE(no_host.ok());
  EXPECT_EQ(no_host.error().Message(), "VM doesn't have a HostSystem");
  auto no_pool = vm.ResourcePool(Bg());
  ASSERT_FALSE(no_pool.ok());
  EXPECT_EQ(no_pool.error().Message(), "VM doesn't have a resourcePool");
  EXPECT_EQ(vm.UUID(Bg()), "");

  // Tools: running only with the guest's word for it; no guest record is false.
  EXPECT_EQ(vm.IsToolsRunning(Bg()).value_or(true), false);
  Set(vm, "guest.toolsRunningStatus", R"("guestToolsRunning")");
  EXPECT_EQ(vm.IsToolsRunning(Bg()).value_or(false), true);
  Set(vm, "guest", "null");
  EXPECT_EQ(vm.IsToolsRunning(Bg()).value_or(true), false);

  ASSERT_FALSE(vm.Unregister(Bg()));
  EXPECT_FALSE(vm.PowerState(Bg()).ok());
  EXPECT_EQ(vm.UUID(Bg()), "");
}


TEST_F(VirtualMachineEmulatorTest, WaitForPowerState) {
  VirtualMachine vm = NewVM("power-wait", false);
  // Already there: the first update carries the current value.
  EXPECT_FALSE(vm.WaitForPowerState(Bg(), {"poweredOff"}));
  int64_t since = Seq();
  auto wait = Start(Bg(), [&](const base::Context& c) { return vm.WaitForPowerState(c, {"poweredOn"}); });
  ASSERT_TRUE(AwaitRequests(since, "WaitForUpdatesEx", 1));
  auto on = vm.PowerOn(Bg());
  ASSERT_TRUE(on.ok());
  base::Error err = wait->get();
  EXPECT_FALSE(err) << err.Message();

  // Cancelled before the state comes: the cancellation, after the server's wait is cancelled.
  since = Seq();
  auto cancelled = Start(Bg(), [&](const base::Context& c) { return vm.WaitForPowerState(c, {"suspended"}); });
  ASSERT_TRUE(AwaitRequests(since, "WaitForUpdatesEx", 1));
  cancelled->ctx.Cancel();
  err = cancelled->get();
  ASSERT_TRUE(err);
  EXPECT_TRUE(err.Is(base::ContextCanceled())) << err.Message();
  EXPECT_EQ(Requests(since, "CancelWaitForUpdates").size(), 1u);
  EXPECT_EQ(Requests(since, "DestroyPropertyCollector").size(), 1u);
}

TEST_F(VirtualMachineEmulatorTest, WaitForIP) {
  VirtualMachine vm = NewVM("ip-wait", false);
  Set(vm, "guest.ipAddress", R"("fe80::5")");
  // Any first address, whatever its kind, unless exactly one true flag is given.
  EXPECT_EQ(vm.WaitForIP(Bg()).value_or(""), "fe80::5");
  EXPECT_EQ(vm.WaitForIP(Bg(), {true, true}).value_or(""), "fe80::5");
  int64_t since = Seq();
  auto v4 = Start(Bg(), [&](const base::Context& c) { return vm.WaitForIP(c, {true}); });
  ASSERT_TRUE(AwaitRequests(since, "WaitForUpdatesEx", 1));
  Set(vm, "guest.ipAddress", R"("::ffff:10.9.9.9")");  // an IPv4-mapped address counts
  EXPECT_EQ(v4->get().value_or(""), "::ffff:10.9.9.9");

  // Cancelled while only an IPv6 address is known: no address, the cancellation.
  Set(vm, "guest.ipAddress", R"("fe80::6")");
  since = Seq();
  auto cancelled = Start(Bg(), [&](const base::Context& c) { return vm.WaitForIP(c, {true}); });
  ASSERT_TRUE(AwaitRequests(since, "WaitForUpdatesEx", 1));
  cancelled->ctx.Cancel();
  auto got = cancelled->get();
  ASSERT_FALSE(got.ok()) << *got;
  EXPECT_TRUE(got.error().Is(base::ContextCanceled())) << got.error().Message();
  EXPECT_EQ(Requests(since, "CancelWaitForUpdates").size(), 1u);

  // A deadline on a virtual clock ends the wait with the deadline's error.
  session::testing::ManualClock clock;
  base::Context timed = base::Context::WithTimeout(Bg(), clock, 10 * base::Minute);
  since = Seq();
  auto late = Start(timed, [&](const base::Context& c) { return vm.WaitForIP(c, {true}); });
  ASSERT_TRUE(AwaitRequests(since, "WaitForUpdatesEx", 1));
  clock.Advance(11 * base::Minute);
  got = late->get();
  ASSERT_FALSE(got.ok());
  EXPECT_TRUE(got.error().Is(base::ContextDeadlineExceeded())) << got.error().Message();
}

constexpr const char* kCard =
    R"({"array": "VirtualDevice", "items": [{"type": "VirtualE1000", "key": {"int": 4000},
        "controllerKey": {"int": 100}, "unitNumber": {"int": 7}, "macAddress": "%s"}]})";
constexpr const char* kGuestNet =
    R"({"array": "GuestNicInfo", "items": [{"type": "GuestNicInfo", "macAddress": "02:00:00:AA:BB:CC",
        "connected": true, "deviceConfigId": {"int": 4000}, "ipConfig": {"type": "NetIpConfigInfo",
        "ipAddress": [{"type": "NetIpConfigInfoIpAddress", "ipAddress": "fe80::1", "prefixLength": {"int": 64}},
                      {"type": "NetIpConfigInfoIpAddress", "ipAddress": "10.1.1.5", "prefixLength": {"int": 24}}]}}]})";

TEST_F(VirtualMachineEmulatorTest, WaitForNetIP) {
  using Map = std::map<std::string, std::vector<std::string>>;
  // No card: nothing to wait for.
  VirtualMachine bare = NewVM("no-nic", false);
  Set(bare, "config.hardware.device", R"({"array": "VirtualDevice", "items": []})");
  EXPECT_EQ(bare.WaitForNetIP(Bg(), false).value_or(Map{{"x", {}}}), Map{});

  VirtualMachine vm = NewVM("net-wait", false);
  Set(vm, "config.hardware.device", base::Sprintf(kCard, ""));
  // Phase one waits until the card has a MAC address; phase two until it has an address.
  int64_t since = Seq();
  auto wait = Start(Bg(), [&](const base::Context& c) { return vm.WaitForNetIP(c, true); });
  ASSERT_TRUE(AwaitRequests(since, "WaitForUpdatesEx", 1));
  Set(vm, "config.hardware.device", base::Sprintf(kCard, "02:00:00:AA:BB:CC"));
  ASSERT_TRUE(AwaitRequests(since, "WaitForUpdatesEx", 3));
  Set(vm, "guest.net", kGuestNet);
  auto got = wait->get();
  ASSERT_TRUE(got.ok()) << got.error().Message();
  EXPECT_EQ(*got, (Map{{"02:00:00:aa:bb:cc", {"10.1.1.5"}}}));

  // By device name, all kinds of address.
  got = vm.WaitForNetIP(Bg(), false, {"ethernet-0"});
  ASSERT_TRUE(got.ok()) << got.error().Message();
  EXPECT_EQ(*got, (Map{{"02:00:00:aa:bb:cc", {"fe80::1", "10.1.1.5"}}}));

  // A key no card has waits until the context ends: the cancellation, no partial map.
  since = Seq();
  auto cancelled =
      Start(Bg(), [&](const base::Context& c) { return vm.WaitForNetIP(c, false, {"ethernet-0", "ethernet-9"}); });
  ASSERT_TRUE(AwaitRequests(since, "WaitForUpdatesEx", 2));  // phase one, and phase two's first
  cancelled->ctx.Cancel();
  got = cancelled->get();
  ASSERT_FALSE(got.ok());
  EXPECT_TRUE(got.error().Is(base::ContextCanceled())) << got.error().Message();
  EXPECT_EQ(Requests(since, "CancelWaitForUpdates").size(), 1u);
}

TEST_F(VirtualMachineEmulatorTest, QueryChangedDiskAreas) {
  VirtualMachine vm = NewVM("cbt", false);
  auto snapshot = [&](const std::string& id, const std::string& backing) {
    Control("POST", "/_control/objects",
            R"({"kind": "Object", "type": "VirtualMachineSnapshot", "value": ")" + id +
                R"(", "properties": ["config", "childSnapshot", "vm"], "props": {"vm": {"ref": ")" +
                types::String(vm.Reference()) +
                R"("}, "config": {"type": "VirtualMachineConfigInfo", "hardware": {"type": "VirtualHardware",
                "device": {"array": "VirtualDevice", "items": [{"type": "VirtualDisk", "key": {"int": 2000},
                "controllerKey": {"int": 1000}, "capacityInBytes": {"long": 1048576}, "backing": )" +
                backing + "}]}}}}}");
    return Ref("VirtualMachineSnapshot:" + id);
  };
  auto base_snap = snapshot("snapshot-cbt-1",
                            R"({"type": "VirtualDiskFlatVer2BackingInfo", "fileName": "[ds] a.vdisk",
                                "diskMode": "persistent", "changeId": "52 aa 01/7"})");
  auto no_cbt = snapshot("snapshot-cbt-2",
                         R"({"type": "VirtualDiskFlatVer2BackingInfo", "fileName": "[ds] a.vdisk", "diskMode": "persistent"})");
  auto flat1 = snapshot("snapshot-cbt-3",
                        R"({"type": "VirtualDiskFlatVer1BackingInfo", "fileName": "[ds] a.vdisk", "diskMode": "persistent"})");
  types::VirtualDisk disk;
  disk.Key = 2000;
  disk.CapacityInBytes = 1 << 20;

  // At the end of the disk: nothing changed, and no request.
  int64_t since = Seq();
  auto end = vm.QueryChangedDiskAreas(Bg(), base_snap, nullptr, disk, disk.CapacityInBytes);
  ASSERT_TRUE(end.ok());
  EXPECT_EQ(end->StartOffset, disk.CapacityInBytes);
  EXPECT_EQ(end->Length, 0);
  EXPECT_EQ(Seq(), since);

  struct Case {
    const char* name;
    types::ManagedObjectReference snap;
    int32_t key;
    int64_t offset;
    std::string error;
  } cases[] = {
      {"past the end", base_snap, 2000, (1 << 20) + 1, "offset is greater than the disk size (0x100001 and 0x100000)"},
      {"no such disk", base_snap, 2001, 0, "CBT is not enabled on disk 2001"},
      {"empty change id", no_cbt, 2000, 0, "CBT is not enabled on disk 2000"},
      {"backing without one", flat1, 2000, 0,
       "disk 2000 has backing info without .ChangeId: VirtualDiskFlatVer1BackingInfo"},
      {"no such snapshot", Ref("VirtualMachineSnapshot:snapshot-none"), 2000, 0,
       "failed to fetch config.hardware of snapshot VirtualMachineSnapshot:snapshot-none: "},
  };
  for (const Case& tc : cases) {
    SCOPED_TRACE(tc.name);
    types::VirtualDisk d = disk;
    d.Key = tc.key;
    auto got = vm.QueryChangedDiskAreas(Bg(), tc.snap, nullptr, d, tc.offset);
    ASSERT_FALSE(got.ok());
    EXPECT_EQ(got.error().Message().substr(0, tc.error.size()), tc.error) << got.error().Message();
  }

  since = Seq();
  auto got = vm.QueryChangedDiskAreas(Bg(), base_snap, &no_cbt, disk, 4096);
  ASSERT_TRUE(got.ok()) << got.error().Message();
  EXPECT_EQ(got->StartOffset, 4096);
  ASSERT_EQ(got->ChangedArea.size(), 1u);
  auto sent = Requests(since, "QueryChangedDiskAreas");
  ASSERT_EQ(sent.size(), 1u);
  EXPECT_EQ(sent[0].GetString({"this", "value"}), ValueOf(vm));
  std::string body(sent[0].GetString({"body"}).value_or(""));
  for (const std::string part : {">snapshot-cbt-2</snapshot>", "<deviceKey>2000</deviceKey>",
                                 "<startOffset>4096</startOffset>", "<changeId>52 aa 01/7</changeId>"}) {
    EXPECT_NE(body.find(part), std::string::npos) << part << " in " << body;
  }
}

// A reader of `n` bytes of a repeated pattern.
class PatternReader : public json::Reader {
 public:
  explicit PatternReader(int64_t n) : left_(n) {}
  size_t Read(char* buf, size_t n, base::Error* err) override {
    if (left_ == 0) {
      *err = json::EndOfStream();
      return 0;
    }
    size_t k = std::min<size_t>(n, static_cast<size_t>(left_));
    for (size_t i = 0; i < k; ++i) buf[i] = static_cast<char>('a' + (i % 26));
    left_ -= static_cast<int64_t>(k);
    return k;
  }

 private:
  int64_t left_;
};

TEST_F(VirtualMachineEmulatorTest, ExportDownloadsTheDeviceFiles) {
  VirtualMachine vm = NewVM("export-me", false);
  int64_t since = Seq();
  auto lease = vm.Export(Bg());
  ASSERT_TRUE(lease.ok()) << lease.error().Message();
  EXPECT_EQ(lease->Reference().Type, "HttpNfcLease");
  EXPECT_EQ(Requests(since, "ExportVm")[0].GetString({"this", "value"}), ValueOf(vm));
  auto info = lease->Wait(Bg(), {});
  ASSERT_TRUE(info.ok()) << info.error().Message();
  ASSERT_EQ(info->Items.size(), 1u);
  nfc::FileItem& item = info->Items[0];
  EXPECT_EQ(item.Item.Path, "export-me-disk-0.vdisk");
  EXPECT_EQ(item.Item.Size, 1 << 20);
  EXPECT_EQ(item.URL.Port(), std::to_string(emu_->port()));  // the "*" host is the server's
  EXPECT_EQ(api_->SoapClient->Thumbprint(item.URL.host), emu_->sha1());

  auto dir = base::MkdirTemp("", "qel-export-");
  ASSERT_TRUE(dir.ok());
  auto updater = lease->StartUpdater(Bg(), *info);
  std::string path = *dir + "/" + item.Item.Path;
  base::Error err = lease->DownloadFile(Bg(), path, item, {});
  ASSERT_FALSE(err) << err.Message();
  EXPECT_TRUE(AwaitAllCounted(*updater));
  updater->Done();
  auto manifest = lease->GetManifest(Bg());
  ASSERT_TRUE(manifest.ok()) << manifest.error().Message();
  ASSERT_EQ(manifest->size(), 1u);
  EXPECT_EQ((*manifest)[0].Size, 1 << 20);
  EXPECT_FALSE(lease->Complete(Bg()));
  auto content = base::ReadFile(path);
  ASSERT_TRUE(content.ok());
  EXPECT_EQ(content->size(), size_t{1} << 20);
  json::Value files = Control("GET", "/_control/files?digest=/folder/nfc/" + lease->Reference().Value + "/" +
                                         item.Item.Path);
  EXPECT_EQ(files.GetString({"sha256"}).value_or("").size(), 64u);
  // Done: the lease is over, further progress is refused.
  EXPECT_TRUE(lease->Progress(Bg(), 100));
  (void)base::RemoveAll(*dir);

  // A snapshot's export is a request on the snapshot, through the machine's client.
  Control("POST", "/_control/objects",
          R"({"kind": "Object", "type": "VirtualMachineSnapshot", "value": "snapshot-export-1",
              "properties": ["config", "childSnapshot", "vm"], "props": {"vm": {"ref": ")" +
              types::String(vm.Reference()) + R"("}}})");
  since = Seq();
  auto snap_lease = vm.ExportSnapshot(Bg(), Ref("VirtualMachineSnapshot:snapshot-export-1"));
  ASSERT_TRUE(snap_lease.ok()) << snap_lease.error().Message();
  auto sent = Requests(since, "ExportSnapshot");
  ASSERT_EQ(sent.size(), 1u);
  EXPECT_EQ(sent[0].GetString({"this", "type"}), "VirtualMachineSnapshot");
  EXPECT_EQ(sent[0].GetString({"this", "value"}), "snapshot-export-1");
  EXPECT_NE(snap_lease->Reference().Value, lease->Reference().Value);
  EXPECT_FALSE(snap_lease->Abort(Bg(), nullptr));
}

TEST_F(VirtualMachineEmulatorTest, ImportUploadsTheDeviceFiles) {
  find::Finder f = DC1();
  auto pool = f.ResourcePool(Bg(), "/DC1/host/Cluster1/Resources");
  ASSERT_TRUE(pool.ok());
  types::VirtualMachineImportSpec spec;
  spec.ConfigSpec.Name = "imported-1";
  for (int i = 0; i < 2; ++i) {
    types::VirtualDisk disk;
    disk.Key = -100 - i;
    disk.CapacityInKB = 64;
    types::VirtualDeviceConfigSpec change;
    change.Operation = types::VirtualDeviceConfigSpecOperation("add");
    change.Device = disk;
    spec.ConfigSpec.DeviceChange.push_back(change);
  }
  int64_t since = Seq();
  auto lease = pool->ImportLumbox(Bg(), spec, nullptr, nullptr);
  ASSERT_TRUE(lease.ok()) << lease.error().Message();
  std::string body(Requests(since, "ImportLumbox")[0].GetString({"body"}).value_or(""));
  EXPECT_EQ(body.find("<folder"), std::string::npos) << body;
  EXPECT_EQ(body.find("<host"), std::string::npos) << body;
  // The items of the OVF, one of them to be created; one the lease does not name.
  std::vector<types::OvfFileItem> items(3);
  items[0].DeviceId = "/imported-1/disk-0";
  items[0].Path = "disk-0.vdisk";
  items[0].Size = 3000;
  items[1].DeviceId = "/imported-1/disk-1";
  items[1].Path = "disk-1.vdisk";
  items[1].Size = 5000;
  items[1].Create = true;
  items[2].DeviceId = "/other/disk-0";
  auto info = lease->Wait(Bg(), items);
  ASSERT_TRUE(info.ok()) << info.error().Message();
  ASSERT_EQ(info->Items.size(), 2u);
  EXPECT_EQ(info->Items[1].Thumbprint, emu_->sha1());
  auto updater = lease->StartUpdater(Bg(), *info);
  since = Seq();
  for (nfc::FileItem& item : info->Items) {
    PatternReader r(item.Item.Size);
    soap::Upload p;
    p.Method = "PATCH";  // always overridden
    p.ContentLength = item.Item.Size;
    p.Headers = {{"X-Caller", "1"}};
    base::Error err = lease->Upload(Bg(), item, &r, p);
    ASSERT_FALSE(err) << err.Message();
  }
  EXPECT_EQ(updater->Total(), 8000);
  EXPECT_TRUE(AwaitAllCounted(*updater));
  updater->Done();
  ASSERT_FALSE(lease->Complete(Bg()));
  json::Value files = Control("GET", "/_control/files");
  std::vector<std::string> uploads;
  for (const json::Value& u : files["uploads"].items()) {
    uploads.push_back(std::string(u.GetString({"path"}).value_or("")) + " " +
                      std::to_string(u.GetInt64({"bytes"}).value_or(-1)) + " " +
                      std::string(u.GetString({"contentType"}).value_or("")));
  }
  const std::string dir = "/folder/nfc/" + lease->Reference().Value + "/";
  EXPECT_EQ(uploads, (std::vector<std::string>{dir + "disk-0.vdisk 3000 application/x-vnd.halvex-streamDovik",
                                               dir + "disk-1.vdisk 5000 application/octet-stream"}));
  json::Value log = Control("GET", "/_control/requests?since=" + std::to_string(since));
  std::vector<std::string> transfers;
  for (const json::Value& e : log["items"].items()) {
    if (e.GetString({"transport"}) != "http") continue;
    const json::Value* h = e.Find("headers");
    transfers.push_back(std::string(e.GetString({"httpMethod"}).value_or("")) + " overwrite=" +
                        std::string(h && h->Find("Overwrite") ? h->Find("Overwrite")->GetString({}).value_or("") : "") +
                        " caller=" +
                        std::string(h && h->Find("X-Caller") ? h->Find("X-Caller")->GetString({}).value_or("") : ""));
  }
  EXPECT_EQ(transfers, (std::vector<std::string>{"POST overwrite= caller=1", "PUT overwrite=t caller="}));

  // Folder and host go out when given.
  auto folder = f.Folder(Bg(), "/DC1/vm/apps");
  ASSERT_TRUE(folder.ok());
  VirtualMachine probe = NewVM("import-probe", false);
  auto host = probe.HostSystem(Bg());
  ASSERT_TRUE(host.ok());
  since = Seq();
  spec.ConfigSpec.Name = "imported-2";
  auto placed = pool->ImportLumbox(Bg(), spec, &*folder, &*host);
  ASSERT_TRUE(placed.ok()) << placed.error().Message();
  body = std::string(Requests(since, "ImportLumbox")[0].GetString({"body"}).value_or(""));
  EXPECT_NE(body.find(">" + ValueOf(*folder) + "</folder>"), std::string::npos) << body;
  EXPECT_NE(body.find(">" + ValueOf(*host) + "</host>"), std::string::npos) << body;
  EXPECT_FALSE(placed->Abort(Bg(), nullptr));
}

// Lease states the server ends otherwise, with steps only on the control API.
class LeaseStateEmulatorTest : public testing::EmulatorSuite<LeaseStateEmulatorTest> {
 public:
  static std::vector<std::string> Args() { return {"--demo", "--task-step", "0"}; }
};

TEST_F(LeaseStateEmulatorTest, WaitEndsOnTheFirstStateAfterInitializing) {
  ConnectAdmin();
  auto f = find::NewFinder(api_);
  auto vm = f.VirtualMachine(Bg(), "/DC1/vm/apps/app-01");
  ASSERT_TRUE(vm.ok()) << vm.error().Message();
  struct Case {
    const char* name;
    std::string control;  // the lease's next state
    std::string error;
  } cases[] = {
      {"done", R"({"state": "done"})", "unexpected nfc lease state: done"},
      {"error with a fault", R"({"state": "error", "fault": "FileNotFound", "message": "disk gone"})", "disk gone"},
  };
  for (const Case& tc : cases) {
    SCOPED_TRACE(tc.name);
    auto lease = vm->Export(Bg());
    ASSERT_TRUE(lease.ok()) << lease.error().Message();
    int64_t since = emu_->RequestCount().value_or(0);
    auto wait = Start(Bg(), [&](const base::Context& c) { return lease->Wait(c, {}); });
    ASSERT_TRUE(AwaitRequests(*emu_, since, "WaitForUpdatesEx", 1));
    ASSERT_TRUE(emu_->Control("POST", "/_control/leases/" + lease->Reference().Value, tc.control).ok());
    auto got = wait->get();
    ASSERT_FALSE(got.ok());
    EXPECT_EQ(got.error().Message(), tc.error);
    if (std::string(tc.name) == "error with a fault") {
      const task::Error* te = task::AsError(got.error());
      ASSERT_TRUE(te);
      EXPECT_TRUE(te->Fault().As<types::FileNotFound>() != nullptr);
    }
  }
  // The lease's own requests, each on the lease.
  auto ready = vm->Export(Bg());
  ASSERT_TRUE(ready.ok());
  ASSERT_TRUE(emu_->Control("POST", "/_control/leases/" + ready->Reference().Value, R"({"state": "ready"})").ok());
  types::LocalizedMethodFault abort_fault;
  abort_fault.LocalizedMessage = "the copy failed";
  abort_fault.Fault = types::FileNotFound();
  struct Call {
    const char* method;
    std::function<base::Error()> run;
    std::vector<std::string> sent;  // parts of the request's body
  } calls[] = {
      {"HttpNfcLeaseProgress", [&] { return ready->Progress(Bg(), 42); }, {"<percent>42</percent>"}},
      {"HttpNfcLeaseGetManifest",
       [&]() -> base::Error {
         auto m = ready->GetManifest(Bg());
         if (!m.ok()) return m.error();
         return m->size() == 1 && (*m)[0].Sha1.size() == 40 ? base::Error() : base::Error("manifest");
       },
       {}},
      {"HttpNfcLeaseAbort", [&] { return ready->Abort(Bg(), &abort_fault); },
       {"<localizedMessage>the copy failed</localizedMessage>", "FileNotFound"}},
  };
  for (const Call& c : calls) {
    SCOPED_TRACE(c.method);
    int64_t since = emu_->RequestCount().value_or(0);
    base::Error err = c.run();
    EXPECT_FALSE(err) << err.Message();
    auto sent = Requests(*emu_, since, c.method);
    ASSERT_EQ(sent.size(), 1u);
    EXPECT_EQ(sent[0].GetString({"this", "type"}), "HttpNfcLease");
    EXPECT_EQ(sent[0].GetString({"this", "value"}), ready->Reference().Value);
    std::string body(sent[0].GetString({"body"}).value_or(""));
    for (const std::string& part : c.sent) EXPECT_NE(body.find(part), std::string::npos) << part << " in " << body;
  }
  // Aborted with the caller's fault, the lease reports it.
  auto aborted = ready->Wait(Bg(), {});
  ASSERT_FALSE(aborted.ok());
  EXPECT_EQ(aborted.error().Message(), "the copy failed");

  // A lease aborted with no fault of the caller's ends in error.
  auto lease = vm->Export(Bg());
  ASSERT_TRUE(lease.ok());
  EXPECT_FALSE(lease->Abort(Bg(), nullptr));
  auto got = lease->Wait(Bg(), {});
  ASSERT_FALSE(got.ok());
  // Cancelled while initializing: the cancellation.
  lease = vm->Export(Bg());
  ASSERT_TRUE(lease.ok());
  int64_t since = emu_->RequestCount().value_or(0);
  auto wait = Start(Bg(), [&](const base::Context& c) { return lease->Wait(c, {}); });
  ASSERT_TRUE(AwaitRequests(*emu_, since, "WaitForUpdatesEx", 1));
  wait->ctx.Cancel();
  got = wait->get();
  ASSERT_FALSE(got.ok());
  EXPECT_TRUE(got.error().Is(base::ContextCanceled())) << got.error().Message();
}

}  // namespace
}  // namespace tarn25
