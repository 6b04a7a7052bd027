// A virtual machine's devices, boot options and snapshots, and the virtual
// disk manager, against the emulated management server: what each operation
// sends (the request log's method, object and body) and what the server
// then holds.
#include <gtest/gtest.h>

#include <functional>

#include "emulator.h"
#include "emulator_suite.h"
#include "tarn25/client/client.h"
#include "tarn25/find/finder.h"
#include "tarn25/object/datastore.h"
#include "tarn25/object/device_list.h"
#include "tarn25/object/virtual_disk_manager.h"
#include "tarn25/object/virtual_machine.h"
#include "tarn25/session/session.h"
#include "tarn25/tessoly/tessoly.h"
#include "tarn25/types/types/FileBackedVirtualDiskSpec.h"
#include "tarn25/types/types/VirtualDiskFlatVer2BackingInfo.h"
#include "tarn25/types/types/VirtualEthernetCardNetworkBackingInfo.h"
#include "tarn25/types/types/VirtualMachineBootOptions.h"
#include "tarn25/types/types/VirtualMachineBootOptionsBootableDiskDevice.h"
#include "tarn25/types/types/VirtualSCSIController.h"

namespace tarn25 {
namespace {

using testing::Emulator;
using Strings = std::vector<std::string>;

base::Context Bg() { return base::Context::Background(); }

// One logged request.
struct Sent {
  // Copied out of one log item; a member the item lacks becomes an empty string instead of failing
  // the read.
  std::string method, this_value, body;
};

// A plain substring search, not an XML match. A part such as "<spec" leaves out the closing
// bracket so that it also matches a tag with attributes; in an absent list it rules out every
// element whose name starts that way.
bool Has(const std::string& body, const std::string& part) { return body.find(part) != std::string::npos; }

// One operation and what its request must and must not hold.
struct Sends {
  const char* what;  // the API method, or what the case shows
  // The lambdas capture the test's locals by reference, so they see the values at the time of the
  // run, and those locals must outlive the table. A base::Error tests true when the operation
  // failed.
  std::function<base::Error()> run;
  Strings present, absent;
};

// The tests work on different machines (web-01 and db-01, web-02, app-02, app-01, lumbox-vm-01),
// so devices, snapshots and overwritten properties left behind by one don't disturb what another
// expects. Keep to that when adding a test. The usual pattern is to take a mark with Since(), run
// an operation, then read its request back with Body().
class DevicesEmulatorTest : public testing::EmulatorSuite<DevicesEmulatorTest> {
 public:
  static std::vector<std::string> Args() { return {"--plain-http", "--demo", "--task-step", "1ms"}; }

 protected:
  void SetUp() override {
    ASSERT_TRUE(emu_);
    // A fatal assertion inside a helper returns from the helper alone; this wrapper stops SetUp as
    // well, so that no finder is built from a connection that failed.
    ASSERT_NO_FATAL_FAILURE(ConnectAdmin());
    finder_.emplace(find::NewFinder(api_));
  }

  // ASSERT macros can't be used in a function that returns a value. A failed lookup is therefore
  // recorded with EXPECT, and the test goes on with a default-constructed machine.
  object::VirtualMachine Vm(const std::string& name) {
    auto vm = finder_->VirtualMachine(Bg(), name);
    EXPECT_TRUE(vm.ok()) << vm.error().Message();
    return vm.ok() ? *vm : object::VirtualMachine();
  }
  // Asks the server again on each call. A list already held by a test doesn't follow later
  // reconfigurations, so tests call this again before checking what the server now has.
  object::VirtualDeviceList Devices(const object::VirtualMachine& vm) {
    auto d = vm.Device(Bg());
    EXPECT_TRUE(d.ok()) << d.error().Message();
    return d.ok() ? *d : object::VirtualDeviceList();
  }
  // The mark to take just before an operation: the number of requests so far, later passed as the
  // log's `since`. If the count can't be read the mark is 0, which selects the log from its start.
  int64_t Since() { return emu_->RequestCount().value_or(0); }
  // The requests of `method` logged after `since`.
  std::vector<Sent> Log(int64_t since, const std::string& method) {
    // Filtering by method keeps other traffic out of the result, such as property reads or the
    // polling of a task, so a caller can demand exactly one request even when the operation needed
    // several calls.
    auto log = emu_->Control("GET", "/_control/requests?since=" + std::to_string(since) + "&method=" + method);
    EXPECT_TRUE(log.ok());
    std::vector<Sent> out;
    if (!log.ok()) return out;
    for (const json::Value& item : (*log)["items"].items()) {
      out.push_back({std::string(item.GetString({"method"}).value_or("")),
                     std::string(item.GetString({"this", "value"}).value_or("")),
                     std::string(item.GetString({"body"}).value_or(""))});
    }
    return out;
  }
  // The one body of `method` since `since`, sent to `this_value`.
  std::string Body(int64_t since, const std::string& method, const std::string& this_value) {
    std::vector<Sent> sent = Log(since, method);
    EXPECT_EQ(sent.size(), 1u) << method;
    // With no request, or more than one, there is no single body to return. Checks for absent
    // parts would pass on the empty string, but the size check above has already failed the test.
    if (sent.size() != 1) return "";
    EXPECT_EQ(sent[0].this_value, this_value) << method;
    return sent[0].body;
  }
  void Control(const std::string& path, const std::string& body) {
    auto r = emu_->Control("POST", path, body);
    // Returns from this helper alone; the calling test carries on after a failed control request,
    // with the failure recorded.
    ASSERT_TRUE(r.ok()) << r.error().Message();
  }
  // Runs the case and checks the one request of `method` it sent to `this_value`.
  void Expect(const Sends& c, const std::string& method, const std::string& this_value) {
    // Adds the case's label to failures reported below, since all the cases of a table fail at the
    // same source lines.
    SCOPED_TRACE(c.what);
    // The mark must come before the run, or the request would fall outside the range that is read
    // back.
    int64_t since = Since();
    base::Error err = c.run();
    ASSERT_FALSE(err) << err.Message();
    std::string body = Body(since, method, this_value);
    for (const std::string& p : c.present) EXPECT_TRUE(Has(body, p)) << p << "\n" << body;
    for (const std::string& p : c.absent) EXPECT_FALSE(Has(body, p)) << p << "\n" << body;
  }

  // Optional because it can be built only in SetUp, once the connection exists.
  std::optional<find::Finder> finder_;
};

// Keeps the order of the list, so comparing the result with a Strings value checks the order of
// the devices as well as their presence.
Strings Names(const object::VirtualDeviceList& l) {
  Strings out;
  for (const object::Device& d : l) out.push_back(object::VirtualDeviceList::Name(*d));
  return out;
}

TEST_F(DevicesEmulatorTest, DeviceListOfAMachine) {
  object::VirtualMachine vm = Vm("web-01");
  object::VirtualDeviceList devices = Devices(vm);
  EXPECT_EQ(Names(devices), (Strings{"ide-200", "ide-201", "ps2-300", "pci-100", "sio-400", "keyboard-600",
                                     "pointing-700", "video-500", "trensci-1000", "disk-1000-0", "cdrom-3000",
                                     "ethernet-0"}));
  // The first nine characters are three octets with their colons; the rest of the address is left
  // open.
  EXPECT_EQ(devices.PrimaryMacAddress().substr(0, 9), "02:00:00:");
  auto disk = devices.Find("disk-1000-0");
  ASSERT_TRUE(disk);
  EXPECT_EQ(disk->As<types::VirtualDisk>()->Backing.As<types::VirtualDiskFlatVer2BackingInfo>()->FileName,
            "[datastore1] web-01/web-01.dovik");

  // Without a configuration the connection state is named.
  object::VirtualMachine db = Vm("db-01");
  // Overwrites the property on the server itself, so the reads below meet a machine that really
  // has no configuration. It is not restored, and db-01 is not used by another test here.
  Control("/_control/properties",
          R"({"obj": "VirtualMachine:)" + db.Reference().Value + R"(", "path": "config", "value": null})");
  auto none = db.Device(Bg());
  ASSERT_FALSE(none.ok());
  EXPECT_EQ(none.error().Message(),
            "VirtualMachine:" + db.Reference().Value + " Config is not available, connectionState=connected");
  // The missing configuration is treated differently here: Device() returns an error, while
  // BootOptions() succeeds with an empty optional.
  auto boot = db.BootOptions(Bg());
  ASSERT_TRUE(boot.ok());
  EXPECT_FALSE(*boot);
}

TEST_F(DevicesEmulatorTest, DeviceChanges) {
  object::VirtualMachine vm = Vm("web-02");
  const std::string id = vm.Reference().Value;
  object::VirtualDeviceList devices = Devices(vm);
  auto scsi = devices.FindDiskController("scsi");
  ASSERT_TRUE(scsi.ok()) << scsi.error().Message();
  types::ManagedObjectReference ds;
  ds.Type = "Datastore";
  ds.Value = "datastore-1";
  // The path is given without an extension; the request for the second disk shows that ".dovik" is
  // added, turning "shared/old" into "shared/old.dovik".
  object::Device fresh = devices.CreateDisk(**scsi, ds, "[datastore1] web-02/data");
  // 1 << 20 KB is 1048576 KB, or 1 GiB, the number expected in the request. The second disk gets
  // no capacity here, and its request is expected to carry no file operation.
  fresh->As<types::VirtualDisk>()->CapacityInKB = 1 << 20;
  devices.push_back(fresh);  // so that the next disk takes the next unit
  object::Device existing = devices.CreateDisk(**scsi, ds, "[datastore1] shared/old");
  auto card = devices.CreateEthernetCard("e1000e", types::BaseVirtualDeviceBackingInfo());
  ASSERT_TRUE(card.ok());

  // The order counts: the disks are added one after the other, and the names disk-1000-1 and
  // disk-1000-2 checked afterwards belong to the new and the existing disk in that order.
  Sends cases[] = {
      {"a new disk creates its file", [&] { return vm.AddDevice(Bg(), {fresh}); },
       {"<operation>add</operation>", "<fileOperation>create</fileOperation>", R"(:type="VirtualDisk")",
        "<capacityInKB>1048576</capacityInKB>"},
       {}},
      {"an existing disk is attached", [&] { return vm.AddDevice(Bg(), {existing}); },
       {"<operation>add</operation>", "[datastore1] shared/old.dovik"}, {"<fileOperation>"}},
      {"a network card has no file", [&] { return vm.AddDevice(Bg(), {*card}); },
       {"<operation>add</operation>", R"(:type="VirtualE1000e")"}, {"<fileOperation>"}},
  };
  // A fatal failure in Expect ends that case only; the loop goes on with the next one.
  for (const Sends& c : cases) Expect(c, "ReconfigVM_Task", id);

  // The server numbered the new devices; the change specs use its keys.
  devices = Devices(vm);
  // Read from the server again, because the earlier list held just one of the added devices, and
  // that one as it was built on the client.
  EXPECT_EQ(Names(devices.SelectByType<types::VirtualDisk>()), (Strings{"disk-1000-0", "disk-1000-1", "disk-1000-2"}));
  object::Device nic = devices.Find("ethernet-1");
  ASSERT_TRUE(nic);
  EXPECT_GT((*nic)->Key, 0);

  object::Device cdrom = devices.Find("cdrom-3000");
  ASSERT_TRUE(cdrom);
  // Disconnect and InsertIso change the device in memory. Nothing reaches the server until the
  // edit case below sends this same device.
  ASSERT_FALSE(object::VirtualDeviceList::Disconnect(*cdrom));
  devices.InsertIso(*cdrom->As<types::VirtualCdrom>(), "[datastore1] iso/os.iso");
  // Both are looked up before any removal and come from the freshly read list, so the remove cases
  // identify them by the keys the server gave out.
  object::Device added = devices.Find("disk-1000-1");
  object::Device other = devices.Find("disk-1000-2");
  // The last disk is removed first, keeping its files; the other disk and the card then go
  // together in one request, which must destroy files. The final case shows that an empty device
  // list still sends a spec, without a deviceChange element.
  Sends changes[] = {
      {"edit replaces disk files only", [&] { return vm.EditDevice(Bg(), {cdrom}); },
       {"<operation>edit</operation>", "[datastore1] iso/os.iso", "<connected>false</connected>"},
       {"<fileOperation>"}},
      {"remove keeping the files", [&] { return vm.RemoveDevice(Bg(), true, {other}); },
       {"<operation>remove</operation>"}, {"<fileOperation>"}},
      {"remove destroying them", [&] { return vm.RemoveDevice(Bg(), false, {added, nic}); },
       {"<fileOperation>destroy</fileOperation>"}, {}},
      {"an empty change still reconfigures", [&] { return vm.AddDevice(Bg(), {}); }, {"<spec"}, {"<deviceChange"}},
  };
  for (const Sends& c : changes) Expect(c, "ReconfigVM_Task", id);
  devices = Devices(vm);
  // The additions are gone again, which leaves the disk and the card the machine started with.
  EXPECT_EQ(Names(devices.SelectByType<types::VirtualDisk>()), Strings{"disk-1000-0"});
  EXPECT_EQ(Names(devices.SelectByType<types::VirtualEthernetCard>()), Strings{"ethernet-0"});
  EXPECT_FALSE((*devices.Find("cdrom-3000"))->Connectable->Connected);

  // A change the server refuses fails the task; its fault comes back.
  object::Device ghost = object::NewDevice(types::VirtualCdrom());
  (*ghost)->Key = 777;
  // EditDevice waits for its task itself, so the fault arrives as its return value. The snapshot
  // calls further down instead return a task that the caller has to wait for.
  base::Error refused = vm.EditDevice(Bg(), {ghost});
  ASSERT_TRUE(refused);
  EXPECT_EQ(refused.Message(), "No device with key 777.");
}

TEST_F(DevicesEmulatorTest, DisksByIdentifierAndBootOptions) {
  object::VirtualMachine vm = Vm("app-02");
  const std::string id = vm.Reference().Value;
  auto found = finder_->Datastore(Bg(), "datastore1");
  ASSERT_TRUE(found.ok()) << found.error().Message();
  int64_t since = Since();
  // 1000 is the controller's key. The unit number is passed as nullopt, so the element must be
  // missing from the request rather than sent as some default.
  ASSERT_FALSE(vm.AttachDisk(Bg(), "fcd-1", *found, 1000, std::nullopt));
  std::string body = Body(since, "AttachDisk_Task", id);
  EXPECT_TRUE(Has(body, "<diskId><id>fcd-1</id></diskId>")) << body;
  EXPECT_TRUE(Has(body, "<controllerKey>1000</controllerKey>")) << body;
  EXPECT_FALSE(Has(body, "<unitNumber>")) << body;
  // Starts at ">" because the opening tag of a reference carries attributes; the value and the
  // closing tag are enough to identify the datastore.
  EXPECT_TRUE(Has(body, ">" + found->Reference().Value + "</datastore>")) << body;
  // Two disks are the machine's own and the attached one; after the detach below the count is back
  // to one.
  EXPECT_EQ(Devices(vm).SelectByType<types::VirtualDisk>().size(), 2u);

  since = Since();
  ASSERT_FALSE(vm.DetachDisk(Bg(), "fcd-1"));
  EXPECT_TRUE(Has(Body(since, "DetachDisk_Task", id), "<diskId><id>fcd-1</id></diskId>"));
  EXPECT_EQ(Devices(vm).SelectByType<types::VirtualDisk>().size(), 1u);
  // Detaching a second time is an error, not a silent success.
  base::Error gone = vm.DetachDisk(Bg(), "fcd-1");
  ASSERT_TRUE(gone);
  EXPECT_EQ(gone.Message(), "No disk fcd-1 is attached.");

  // Boot options: nothing set yet, then the order made from the list.
  auto before = vm.BootOptions(Bg());
  ASSERT_TRUE(before.ok());
  EXPECT_FALSE(*before);
  types::VirtualMachineBootOptions opts;
  // Turns kinds of device into boot entries for this machine's actual devices. SelectBootOrder
  // does the reverse below: {"disk", "ethernet"} comes back from the server as disk-1000-0 and
  // ethernet-0, in that order.
  opts.BootOrder = Devices(vm).BootOrder({"disk", "ethernet"});
  opts.BootDelay = 500;
  since = Since();
  ASSERT_FALSE(vm.SetBootOptions(Bg(), opts));
  body = Body(since, "ReconfigVM_Task", id);
  EXPECT_TRUE(Has(body, "<bootOptions")) << body;
  EXPECT_FALSE(Has(body, "<deviceChange")) << body;
  auto after = vm.BootOptions(Bg());
  ASSERT_TRUE(after.ok()) << after.error().Message();
  // Two separate checks: ok() says that the read worked, and the optional inside says that options
  // are set.
  ASSERT_TRUE(*after);
  EXPECT_EQ((*after)->BootDelay, 500);
  EXPECT_EQ(Names(Devices(vm).SelectBootOrder((*after)->BootOrder)), (Strings{"disk-1000-0", "ethernet-0"}));
}

TEST_F(DevicesEmulatorTest, Snapshots) {
  object::VirtualMachine vm = Vm("app-01");
  const std::string id = vm.Reference().Value;
  // Creates a snapshot below the current one, without memory and with quiescing. Its assertions
  // leave only the lambda, not the test.
  auto snap = [&](const char* name) {
    auto t = vm.CreateSnapshot(Bg(), name, std::string("about ") + name, false, true);
    ASSERT_TRUE(t.ok()) << t.error().Message();
    // CreateSnapshot merely starts the task; the lookups that follow need the snapshot to exist,
    // so the wait belongs here.
    ASSERT_FALSE(t->Wait(Bg()));
  };
  // No snapshots: every lookup fails before a request is sent.
  int64_t since = Since();
  // The braces make a list holding copies of the errors, so they stay valid after the temporary
  // results they were taken from are gone.
  for (const base::Error& err : {vm.FindSnapshot(Bg(), "base").error(), vm.RemoveSnapshot(Bg(), "base", false, {}).error(),
                                 vm.RevertToSnapshot(Bg(), "base", false).error()}) {
    EXPECT_EQ(err.Message(), "no snapshots for this VM");
  }
  EXPECT_TRUE(Log(since, "RemoveSnapshot_Task").empty());
  EXPECT_TRUE(Log(since, "RevertToSnapshot_Task").empty());

  since = Since();
  snap("base");
  std::string body = Body(since, "CreateSnapshot_Task", id);
  for (const char* p : {"<name>base</name>", "<description>about base</description>", "<memory>false</memory>",
                        "<quiesce>true</quiesce>"}) {
    EXPECT_TRUE(Has(body, p)) << p << "\n" << body;
  }
  snap("one");
  snap("two");
  // Kept to check later that "base" still resolves to the same snapshot once others exist below
  // it.
  auto base_ref = vm.FindSnapshot(Bg(), "base");
  ASSERT_TRUE(base_ref.ok());
  // Makes base the current snapshot again. Without this the next "two" would be created below the
  // first "two", and the tree wouldn't have the two branches that the lookups need.
  auto revert = vm.RevertToSnapshot(Bg(), "base", false);
  ASSERT_TRUE(revert.ok()) << revert.error().Message();
  ASSERT_FALSE(revert->Wait(Bg()));
  snap("two");  // base has the children one (with two below) and two

  // Folds both results of a lookup into one string, either "Type:Value" or the error message, so
  // that successes and failures are compared the same way.
  auto outcome = [&](const std::string& name) {
    auto r = vm.FindSnapshot(Bg(), name);
    return r.ok() ? r->Type + ":" + r->Value : r.error().Message();
  };
  auto one = vm.FindSnapshot(Bg(), "one");
  ASSERT_TRUE(one.ok());
  // The full paths tell apart the two snapshots that share the name "two".
  std::string deep = outcome("base/one/two"), shallow = outcome("base/two");
  EXPECT_NE(deep, shallow);
  EXPECT_EQ(deep.rfind("VirtualMachineSnapshot:", 0), 0u) << deep;
  EXPECT_EQ(shallow.rfind("VirtualMachineSnapshot:", 0), 0u) << shallow;
  // A bare name is matched at any depth, so it finds both and is refused as ambiguous instead of
  // picking one.
  EXPECT_EQ(outcome("two"), "\"two\" resolves to 2 snapshots");
  // The identifier works as a search key too, and leads to the same snapshot as the path
  // "base/one".
  EXPECT_EQ(outcome(one->Value), "VirtualMachineSnapshot:" + one->Value);
  EXPECT_EQ(outcome("base/one"), "VirtualMachineSnapshot:" + one->Value);
  EXPECT_EQ(outcome("base"), "VirtualMachineSnapshot:" + base_ref->Value);
  EXPECT_EQ(outcome("nothing"), "snapshot \"nothing\" not found");
  // A path has to start at the root: "one/two" does occur below base, but isn't found without the
  // leading "base".
  EXPECT_EQ(outcome("one/two"), "snapshot \"one/two\" not found");

  // Revert requests: the flag is always sent.
  since = Since();
  auto current = vm.RevertToCurrentSnapshot(Bg(), false);
  ASSERT_TRUE(current.ok()) << current.error().Message();
  ASSERT_FALSE(current->Wait(Bg()));
  body = Body(since, "RevertToCurrentSnapshot_Task", id);
  EXPECT_TRUE(Has(body, "<suppressPowerOn>false</suppressPowerOn>")) << body;
  EXPECT_FALSE(Has(body, "<host")) << body;
  since = Since();
  auto to_one = vm.RevertToSnapshot(Bg(), "base/one", true);
  ASSERT_TRUE(to_one.ok());
  ASSERT_FALSE(to_one->Wait(Bg()));
  // The request goes to the snapshot object and not to the machine; the same holds for the removal
  // below. Reverting to the current snapshot goes to the machine.
  EXPECT_TRUE(Has(Body(since, "RevertToSnapshot_Task", one->Value), "<suppressPowerOn>true</suppressPowerOn>"));

  // Removing one keeps its child, now below base.
  since = Since();
  // Before this the tree is base with one (holding two) and two. Removing one without its children
  // moves its "two" up, leaving base with two children of the same name.
  auto rm = vm.RemoveSnapshot(Bg(), "base/one", false, true);
  ASSERT_TRUE(rm.ok()) << rm.error().Message();
  ASSERT_FALSE(rm->Wait(Bg()));
  body = Body(since, "RemoveSnapshot_Task", one->Value);
  EXPECT_TRUE(Has(body, "<removeChildren>false</removeChildren>")) << body;
  EXPECT_TRUE(Has(body, "<consolidate>true</consolidate>")) << body;
  EXPECT_EQ(outcome("base/one"), "snapshot \"base/one\" not found");
  // Even a full path can be ambiguous, now that both children of base are called "two".
  EXPECT_EQ(outcome("base/two"), "\"base/two\" resolves to 2 snapshots");

  since = Since();
  // With nullopt the consolidate element is left out altogether, unlike the single removal above,
  // which sends the value it was given.
  auto all = vm.RemoveAllSnapshot(Bg(), std::nullopt);
  ASSERT_TRUE(all.ok());
  ASSERT_FALSE(all->Wait(Bg()));
  body = Body(since, "RemoveAllSnapshots_Task", id);
  EXPECT_FALSE(Has(body, "<consolidate>")) << body;
  EXPECT_FALSE(Has(body, "<spec")) << body;
  EXPECT_EQ(outcome("base"), "no snapshots for this VM");
}

// A snapshot whose name is its own identifier is found as one snapshot.
TEST_F(DevicesEmulatorTest, SnapshotNamedByItsIdentifier) {
  object::VirtualMachine vm = Vm("lumbox-vm-01");
  // Sets the tree directly, so that the root's name and its reference value are both
  // "snapshot-77". A lookup that counted the name match and the identifier match separately would
  // report two snapshots.
  Control("/_control/properties", R"({"obj": "VirtualMachine:)" + vm.Reference().Value + R"(", "path": "snapshot",
      "value": {"type": "VirtualMachineSnapshotInfo", "rootSnapshotList": [
        {"type": "VirtualMachineSnapshotTree", "snapshot": {"ref": "VirtualMachineSnapshot:snapshot-77"},
         "name": "snapshot-77", "childSnapshotList": [
           {"type": "VirtualMachineSnapshotTree", "snapshot": {"ref": "VirtualMachineSnapshot:snapshot-78"},
            "name": "child"}]}]}})");
  auto root = vm.FindSnapshot(Bg(), "snapshot-77");
  ASSERT_TRUE(root.ok()) << root.error().Message();
  EXPECT_EQ(root->Value, "snapshot-77");
  // The first part of the path matches the root under the same conditions, and the search then
  // continues to its child, snapshot-78.
  auto child = vm.FindSnapshot(Bg(), "snapshot-77/child");
  ASSERT_TRUE(child.ok()) << child.error().Message();
  EXPECT_EQ(child->Value, "snapshot-78");
}

TEST_F(DevicesEmulatorTest, VirtualDiskManager) {
  auto m = object::NewVirtualDiskManager(api_);
  ASSERT_TRUE(m.ok()) << m.error().Message();
  const std::string mid = m->Reference().Value;
  auto dc = finder_->Datacenter(Bg(), "DC1");
  ASSERT_TRUE(dc.ok());
  // Reduces starting a task and finishing it to one error: a call that couldn't start returns its
  // own error, otherwise the outcome of the wait is returned.
  auto wait = [](base::Result<object::Task> t) {
    if (!t.ok()) return t.error();
    return t->Wait(Bg());
  };
  types::FileBackedVirtualDiskSpec spec;
  spec.CapacityKb = 1024;
  spec.DiskType = "thin";
  spec.AdapterType = "lsiLogic";
  types::VirtualDiskSpec copy_spec;
  copy_spec.DiskType = "thick";
  copy_spec.AdapterType = "lsiLogic";

  // The cases build on one another. a is created, copied to b twice (the second time over the
  // existing b, with force), and extended to 2048 and then 4096 KB. b moves to c, which is
  // inflated, shrunk, given a UUID and finally deleted. a and its child remain, and the chain
  // below depends on them, so a case can't be reordered or dropped without checking the later
  // ones.
  Sends cases[] = {
      {"CreateVirtualDisk_Task",
       [&] { return wait(m->CreateVirtualDisk(Bg(), "[datastore1] d/a.dovik", &*dc, spec)); },
       {"<name>[datastore1] d/a.dovik</name>", R"(:type="FileBackedVirtualDiskSpec")", "<capacityKb>1024</capacityKb>",
        ">" + dc->Reference().Value + "</datacenter>"},
       {}},
      {"CopyVirtualDisk_Task",
       [&] { return wait(m->CopyVirtualDisk(Bg(), "[datastore1] d/a.dovik", nullptr, "[datastore1] d/b.dovik", nullptr,
                                            std::nullopt, false)); },
       {"<sourceName>[datastore1] d/a.dovik</sourceName>", "<destName>[datastore1] d/b.dovik</destName>",
        "<force>false</force>"},
       {"sourceDatacenter", "destDatacenter", "destSpec"}},
      {"CopyVirtualDisk_Task",
       [&] { return wait(m->CopyVirtualDisk(Bg(), "[datastore1] d/a.dovik", &*dc, "[datastore1] d/b.dovik", &*dc,
                                            copy_spec, true)); },
       {"<force>true</force>", "<destSpec", "<diskType>thick</diskType>", "<sourceDatacenter"}, {}},
      {"ExtendVirtualDisk_Task",
       [&] { return wait(m->ExtendVirtualDisk(Bg(), "[datastore1] d/a.dovik", nullptr, 2048, std::nullopt)); },
       {"<newCapacityKb>2048</newCapacityKb>"}, {"eagerZero", "<datacenter"}},
      {"ExtendVirtualDisk_Task",
       [&] { return wait(m->ExtendVirtualDisk(Bg(), "[datastore1] d/a.dovik", nullptr, 4096, false)); },
       {"<eagerZero>false</eagerZero>"}, {}},
      {"MoveVirtualDisk_Task",
       [&] { return wait(m->MoveVirtualDisk(Bg(), "[datastore1] d/b.dovik", nullptr, "[datastore1] d/c.dovik", nullptr,
                                            false)); },
       {"<force>false</force>", "<destName>[datastore1] d/c.dovik</destName>"}, {"<profile"}},
      {"InflateVirtualDisk_Task", [&] { return wait(m->InflateVirtualDisk(Bg(), "[datastore1] d/c.dovik", nullptr)); },
       {"<name>[datastore1] d/c.dovik</name>"}, {}},
      {"ShrinkVirtualDisk_Task",
       [&] { return wait(m->ShrinkVirtualDisk(Bg(), "[datastore1] d/c.dovik", nullptr, std::nullopt)); }, {},
       {"<copy>"}},
      {"ShrinkVirtualDisk_Task", [&] { return wait(m->ShrinkVirtualDisk(Bg(), "[datastore1] d/c.dovik", nullptr, true)); },
       {"<copy>true</copy>"}, {}},
      {"SetVirtualDiskUuid",
       [&] { return m->SetVirtualDiskUuid(Bg(), "[datastore1] d/c.dovik", nullptr, "60 00 c2 9f"); },
       {"<uuid>60 00 c2 9f</uuid>"}, {}},
      {"CreateChildDisk_Task",
       [&] { return wait(m->CreateChildDisk(Bg(), "[datastore1] d/a.dovik", &*dc, "[datastore1] d/child.dovik", nullptr,
                                            true)); },
       {R"(<CreateChildDisk_Task xmlns="urn:internaltarn25">)", "<isLinkedClone>true</isLinkedClone>",
        "<parentDatacenter"},
       {"<childDatacenter"}},
      {"DeleteVirtualDisk_Task", [&] { return wait(m->DeleteVirtualDisk(Bg(), "[datastore1] d/c.dovik", nullptr)); },
       {"<name>[datastore1] d/c.dovik</name>"}, {}},
  };
  // Here the label doubles as the method to look for in the log, so it must be the exact API name.
  for (const Sends& c : cases) Expect(c, c.what, mid);
  // The child's members come before the parent's.
  int64_t since = Since();
  // Adds a third level, giving grandchild, child and a as the chain to query.
  ASSERT_FALSE(wait(m->CreateChildDisk(Bg(), "[datastore1] d/child.dovik", nullptr, "[datastore1] d/grandchild.dovik",
                                       nullptr, false)));
  std::string body = Body(since, "CreateChildDisk_Task", mid);
  EXPECT_LT(body.find("<childName>"), body.find("<parentName>")) << body;

  // The chain of a child disk, with and without its parents.
  since = Since();
  auto chain = m->QueryVirtualDiskInfo(Bg(), "[datastore1] d/grandchild.dovik", nullptr, true);
  ASSERT_TRUE(chain.ok()) << chain.error().Message();
  EXPECT_TRUE(Has(Body(since, "QueryVirtualDiskInfo_Task", mid), "<includeParents>true</includeParents>"));
  Strings names, parents;
  for (const auto& d : *chain) {
    names.push_back(d.Name);
    // The disk at the end of the chain has no parent and is shown as "-".
    parents.push_back(d.Parent.value_or("-"));
  }
  // The chain starts at the disk asked for and climbs to the root, so the list of parents is the
  // list of names shifted by one place.
  EXPECT_EQ(names, (Strings{"[datastore1] d/grandchild.dovik", "[datastore1] d/child.dovik", "[datastore1] d/a.dovik"}));
  EXPECT_EQ(parents, (Strings{"[datastore1] d/child.dovik", "[datastore1] d/a.dovik", "-"}));
  // The root entry is a, which still reports the type from the spec it was created with.
  EXPECT_EQ((*chain)[2].DiskType, "thin");
  auto alone = m->QueryVirtualDiskInfo(Bg(), "[datastore1] d/grandchild.dovik", nullptr, false);
  ASSERT_TRUE(alone.ok());
  EXPECT_EQ(alone->size(), 1u);
  auto missing = m->QueryVirtualDiskInfo(Bg(), "[datastore1] d/none.dovik", nullptr, false);
  ASSERT_FALSE(missing.ok());
  EXPECT_EQ(missing.error().Message(), "File [datastore1] d/none.dovik was not found");

  // UUIDs: the set one comes back; a reply without a result is an empty one.
  auto uuid = m->QueryVirtualDiskUuid(Bg(), "[datastore1] d/a.dovik", nullptr);
  ASSERT_TRUE(uuid.ok());
  // Sixteen two-digit pairs with fifteen separators: 32 + 15 = 47 characters.
  EXPECT_EQ(uuid->size(), 47u);
  // Replaces the server's answer to the next call. The rule has to be used up by that call,
  // because the same method is expected to give the server's own error at the end of this test.
  Control("/_control/faults", R"({"method": "QueryVirtualDiskUuid", "reply": ""})");
  auto empty = m->QueryVirtualDiskUuid(Bg(), "[datastore1] d/a.dovik", nullptr);
  ASSERT_TRUE(empty.ok()) << empty.error().Message();
  EXPECT_EQ(*empty, "");

  // Answers in the internal namespace alone, and in both.
  auto envelope = [](const std::string& inner) {
    return R"({"method": "CreateChildDisk_Task", "body": "<?xml version=\"1.0\"?><soapenv:Envelope xmlns:soapenv=\"http://schemas.xmlsoap.org/soap/envelope/\"><soapenv:Body>)" +
           inner + R"(</soapenv:Body></soapenv:Envelope>"})";
  };
  auto response = [](const char* ns, const char* task) {
    return std::string(R"(<CreateChildDisk_TaskResponse xmlns=\")") + ns + R"(\"><returnval type=\"Task\">)" + task +
           "</returnval></CreateChildDisk_TaskResponse>";
  };
  struct Reply {
    std::string rule;
    const char* task;
  } replies[] = {
      {envelope(response("urn:internaltarn25", "task-internal")), "task-internal"},
      {envelope(response("urn:internaltarn25", "task-internal") + response("urn:tarn25", "task-published")),
       "task-published"},
      {envelope(response("urn:tarn25", "task-published") + response("urn:internaltarn25", "task-internal")),
       "task-published"},
  };
  for (const Reply& r : replies) {
    Control("/_control/faults", r.rule);
    auto t = m->CreateChildDisk(Bg(), "[datastore1] d/a.dovik", nullptr, "[datastore1] d/x.dovik", nullptr, false);
    ASSERT_TRUE(t.ok()) << t.error().Message();
    // Only the reference is compared. The identifiers come from the canned replies, so the tasks
    // are not waited for.
    EXPECT_EQ(t->Reference().Value, r.task);
  }

  // Failures of the server come back unchanged.
  base::Error exists = wait(m->CreateVirtualDisk(Bg(), "[datastore1] d/a.dovik", nullptr, spec));
  EXPECT_EQ(exists.Message(),
            "Cannot complete the operation because the file or folder [datastore1] d/a.dovik already exists");
  auto bad = m->QueryVirtualDiskUuid(Bg(), "no path", nullptr);
  ASSERT_FALSE(bad.ok());
  EXPECT_TRUE(Has(bad.error().Message(), "Invalid datastore path 'no path'")) << bad.error().Message();
}

}  // namespace
}  // namespace tarn25
