// The host wrappers and the host's managers against the emulated management
// server: every one-shot operation is checked in the server's request log
// (method, "_this", body), the rest by what the server answers.
#include <gtest/gtest.h>

#include <filesystem>
#include <functional>
#include <map>
#include <sstream>

#include "base/file.h"
#include "emulator_suite.h"
#include "tarn25/debug/debug.h"
#include "tarn25/fault/fault.h"
#include "tarn25/mo/records/HostDorselSystem.h"
#include "tarn25/mo/records/HostSystem.h"
#include "tarn25/object/host_config_manager.h"
#include "tarn25/object/host_system.h"
#include "tarn25/types/types/DorselHostConfigInfoNetworkInfo.h"
#include "tarn25/types/types/DorselHostConfigInfoNetworkInfoPortConfig.h"
#include "tarn25/types/types/HostDiskDimensionsLba.h"
#include "tarn25/types/types/HostDnsConfig.h"
#include "tarn25/types/types/HostIpRouteConfig.h"
#include "tarn25/types/types/HostNtpConfig.h"
#include "tarn25/types/types/HostVirtualNicConfig.h"
#include "tarn25/types/types/MethodNotFound.h"
#include "tarn25/types/types/NotFound.h"
#include "tarn25/types/types/UserNotFound.h"

namespace tarn25 {
namespace {

using testing::Emulator;
using types::ManagedObjectReference;

base::Context Bg() { return base::Context::Background(); }

// Builds a reference locally without asking the server, so a test can name a host the emulator
// holds, one made through the control channel, or an expected value that is only compared.
ManagedObjectReference Ref(const std::string& type, const std::string& value) {
  ManagedObjectReference r;
  r.Type = type;
  r.Value = value;
  return r;
}

// What the server logged of one method since a mark.
struct Sent {
  // Counts every matching request, while the strings below describe only the newest one. After a
  // count of 1 they describe that single request. After a larger count, the earlier bodies can't
  // be examined through this struct.
  int count = 0;
  std::string type, value, body;  // of the last one
};

class HostEmulatorTest : public testing::EmulatorSuite<HostEmulatorTest> {
 public:
  static std::vector<std::string> Args() { return {"--cert", "ca-signed", "--demo", "--task-step", "2ms"}; }

 protected:
  // ConnectAdmin has to run first because the host wrapper is built on api_, the client it sets
  // up. A test that calls ConnectAdmin again needs a new HostSystem too, since host_ keeps the
  // client it was given here.
  void SetUp() override {
    ConnectAdmin();
    host_ = object::NewHostSystem(api_, Ref("HostSystem", "host-1"));
  }

  // The number of requests logged so far, which Since takes as its starting position. Take it
  // immediately before the call under test: another request of the same method in between would
  // raise the count that the test checks.
  int64_t Mark() { return *emu_->RequestCount(); }

  // Asks the emulator's control channel for the logged requests of one method from `mark` on, so
  // the filtering happens on the server. If nothing matched, the result is count 0 with empty
  // strings.
  Sent Since(int64_t mark, const std::string& method) {
    Sent s;
    auto log = emu_->Control("GET", "/_control/requests?since=" + std::to_string(mark) + "&method=" + method);
    // A failed log query also returns count 0, the same as "nothing was sent". This expectation
    // marks the test failed in that case, so checks that expect a count of 0 can't pass on a
    // broken query.
    EXPECT_TRUE(log.ok());
    if (!log.ok()) return s;
    auto items = (*log)["items"].items();
    s.count = static_cast<int>(items.size());
    // Has to come before the back() calls below, which need at least one item.
    if (items.empty()) return s;
    // The target is logged as an object with type and value, and tests often join them again as
    // "HostSystem:host-1". A field missing from the log entry becomes an empty string.
    s.type = std::string(items.back().GetString({"this", "type"}).value_or(""));
    s.value = std::string(items.back().GetString({"this", "value"}).value_or(""));
    s.body = std::string(items.back().GetString({"body"}).value_or(""));
    return s;
  }

  // Changes the emulator's state or behaviour outside the management protocol. The fatal assertion
  // returns only from this helper: the calling test is marked failed but still runs its next
  // statements.
  void Control(const std::string& method, const std::string& path, const std::string& body) {
    auto r = emu_->Control(method, path, body);
    ASSERT_TRUE(r.ok()) << r.error().Message();
  }

  // Unwraps a result inside an expression. It returns a value, so it can't use a fatal assertion.
  // On an error it records the failure and hands back a default-constructed W, which means W needs
  // a default constructor and the test carries on with an empty wrapper.
  template <class W>
  W Must(base::Result<W> r) {
    EXPECT_TRUE(r.ok()) << r.error().Message();
    return r.ok() ? *r : W();
  }

  // The wrapper for host-1. The managers reached through it have references ending in "-host-1",
  // and CheckOneShots builds its expected targets from that suffix.
  object::HostSystem host_;
};

// --- the host itself

TEST_F(HostEmulatorTest, ResourcePoolByParentKind) {
  // host-1 sits under a cluster. The expected pool is found by a second route, reading the parent
  // and asking the cluster wrapper, so no pool name is fixed here.
  auto pool = host_.ResourcePool(Bg());
  ASSERT_TRUE(pool.ok()) << pool.error().Message();
  mo::HostSystem h;
  // A base::Error converts to true when it holds an error, so ASSERT_FALSE here means the read
  // succeeded. The other checks on plain errors in these tests read the same way.
  ASSERT_FALSE(host_.Properties(Bg(), host_.Reference(), {"parent"}, &h));
  object::ClusterComputeResource cluster(api_, *h.Parent);
  auto want = cluster.ResourcePool(Bg());
  ASSERT_TRUE(want.ok());
  EXPECT_EQ(pool->Reference(), want->Reference());

  // A standalone compute resource and a host under a folder, made for this test.
  Control("POST", "/_control/objects",
          R"([{"kind":"Object","type":"ComputeResource","value":"domain-s77","props":{"name":"solo",)"
          R"("resourcePool":{"ref":"ResourcePool:resgroup-77"}}},)"
          R"({"kind":"Object","type":"HostSystem","value":"host-77","props":{"name":"solo-host",)"
          R"("parent":{"ref":"ComputeResource:domain-s77"}}},)"
          R"({"kind":"Object","type":"HostSystem","value":"host-78","props":{"name":"lost-host",)"
          R"("parent":{"ref":"Folder:group-d1"}}}])");
  // The parent of host-77 is domain-s77, a plain ComputeResource whose resourcePool property names
  // resgroup-77. No object is created for that pool, because only the returned reference is
  // compared.
  auto solo = object::NewHostSystem(api_, Ref("HostSystem", "host-77")).ResourcePool(Bg());
  ASSERT_TRUE(solo.ok()) << solo.error().Message();
  EXPECT_EQ(solo->Reference(), Ref("ResourcePool", "resgroup-77"));
  // The parent of host-78 is a Folder, which is neither kind of compute resource. The lookup must
  // fail with an error naming the type instead of returning an empty pool.
  auto lost = object::NewHostSystem(api_, Ref("HostSystem", "host-78")).ResourcePool(Bg());
  ASSERT_FALSE(lost.ok());
  EXPECT_EQ(lost.error().Message(), "unknown host parent type: Folder");
}

TEST_F(HostEmulatorTest, ManagementIPs) {
  auto ips = host_.ManagementIPs(Bg());
  ASSERT_TRUE(ips.ok()) << ips.error().Message();
  EXPECT_EQ(*ips, std::vector<std::string>{"10.1.0.1"});

  // Not an address, selected twice, a NIC of another type, none at all.
  auto nic = [](const char* key, const char* ip) {
    // Device and key get the same string, so an entry such as "b" in selectedVnic matches its
    // candidate whichever of the two fields is compared.
    return base::Sprintf(R"({"type":"HostVirtualNic","device":"%s","key":"%s","spec":{"type":"HostVirtualNicSpec",)"
                         R"("ip":{"type":"HostIpConfig","dhcp":false,"ipAddress":"%s"}}})",
                         key, key, ip);
  };
  // The first three NICs become candidates for "management" and the fourth for "hoplane". The
  // arguments must stay in that order, as the placeholders are filled by position.
  std::string config = base::Sprintf(
      R"({"obj":"HostSystem:host-3","path":"config.virtualNicManagerInfo","value":{"type":"HostVirtualNicManagerInfo",)"
      R"("netConfig":{"array":"VirtualNicManagerNetConfig","items":[)"
      R"({"type":"VirtualNicManagerNetConfig","nicType":"management","multiSelectAllowed":true,)"
      R"("candidateVnic":{"array":"HostVirtualNic","items":[%s,%s,%s]},)"
      R"("selectedVnic":{"array":"string","items":["a","b","b","c"]}},)"
      R"({"type":"VirtualNicManagerNetConfig","nicType":"hoplane","multiSelectAllowed":true,)"
      R"("candidateVnic":{"array":"HostVirtualNic","items":[%s]},"selectedVnic":{"array":"string","items":["d"]}}]}}})",
      nic("a", "not-an-ip"), nic("b", "fe80::1"), nic("c", "10.9.0.3"), nic("d", "10.8.0.4"));
  Control("POST", "/_control/properties", config);
  auto h3 = object::NewHostSystem(api_, Ref("HostSystem", "host-3"));
  ips = h3.ManagementIPs(Bg());
  ASSERT_TRUE(ips.ok()) << ips.error().Message();
  EXPECT_EQ(*ips, (std::vector<std::string>{"fe80::1", "fe80::1", "10.9.0.3"}));

  // Clears the whole config, not just the NIC information. A host that reports no configuration
  // has no management addresses, and that is an empty list, not an error.
  Control("POST", "/_control/properties", R"({"obj":"HostSystem:host-3","path":"config","value":null})");
  ips = h3.ManagementIPs(Bg());
  ASSERT_TRUE(ips.ok()) << ips.error().Message();
  EXPECT_TRUE(ips->empty());
}

// Each row starts one host task and checks both the request and the task's outcome. The rows run
// in order against the same host, so the disconnect comes before the reconnects, and entering
// maintenance mode comes before leaving it.
TEST_F(HostEmulatorTest, HostTasks) {
  types::HostConnectSpec cnx;
  cnx.HostName = "host-01.example.test";
  // Fragments in `sent` must occur in the request body and those in `unsent` must not. The unsent
  // ones are cut off before the closing bracket, as in "<cnxSpec", so an element that carries
  // attributes is caught as well.
  struct Case {
    const char* method;
    // The call is deferred so that the loop can take its mark first. Building the table sends
    // nothing.
    std::function<base::Result<object::Task>()> start;
    std::vector<std::string> sent, unsent;
  } cases[] = {
      {"DisconnectHost_Task", [&] { return host_.Disconnect(Bg()); }, {}, {"<cnxSpec"}},
      {"ReconnectHost_Task", [&] { return host_.Reconnect(Bg(), nullptr, nullptr); }, {}, {"<cnxSpec", "<reconnectSpec"}},
      {"ReconnectHost_Task", [&] { return host_.Reconnect(Bg(), &cnx, nullptr); },
       {"<hostName>host-01.example.test</hostName>"}, {"<reconnectSpec"}},
      {"EnterMaintenanceMode_Task", [&] { return host_.EnterMaintenanceMode(Bg(), 30, false, nullptr); },
       {"<timeout>30</timeout>", "<evacuatePoweredOffVms>false</evacuatePoweredOffVms>"}, {"<maintenanceSpec"}},
      {"ExitMaintenanceMode_Task", [&] { return host_.ExitMaintenanceMode(Bg(), -1); }, {"<timeout>-1</timeout>"}, {}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.method);
    // Taken anew for each row because ReconnectHost_Task occurs twice. With one mark for the whole
    // loop, the second reconnect would see a count of 2.
    int64_t mark = Mark();
    auto t = c.start();
    ASSERT_TRUE(t.ok()) << t.error().Message();
    EXPECT_EQ(t->Reference().Type, "Task");
    Sent s = Since(mark, c.method);
    EXPECT_EQ(s.count, 1);
    EXPECT_EQ(s.type + ":" + s.value, "HostSystem:host-1");
    for (const auto& f : c.sent) EXPECT_NE(s.body.find(f), std::string::npos) << f << " in " << s.body;
    for (const auto& f : c.unsent) EXPECT_EQ(s.body.find(f), std::string::npos) << f << " in " << s.body;
    // The checks above only show that the task was started. This waits for its end and fails if
    // the task ended in an error.
    EXPECT_FALSE(t->Wait(Bg()));
  }
}

// --- the configuration manager

TEST_F(HostEmulatorTest, ConfigManagerAccessors) {
  // The manager has the host's own reference, since configManager is a property of the host and
  // not a separate server object.
  object::HostConfigManager m = host_.ConfigManager();
  EXPECT_EQ(m.Reference(), host_.Reference());
  // `member` is used twice: as the property name under configManager, and as the start of the
  // expected reference value. For "networkSystem" the path is configManager.networkSystem and the
  // value networkSystem-host-1. The accessor may be named differently, as OptionManager is for
  // "advancedOption".
  struct Case {
    const char* member;
    // The accessors return different wrapper types, so each lambda reduces its result to the
    // reference. The return type is spelled out because the lambda can leave either through the
    // macro with an error or at the end with a reference.
    std::function<base::Result<ManagedObjectReference>()> open;
  } cases[] = {
      {"datastoreSystem", [&]() -> base::Result<ManagedObjectReference> { BASE_ASSIGN_OR_RETURN(auto w, m.DatastoreSystem(Bg())); return w.Reference(); }},
      {"networkSystem", [&]() -> base::Result<ManagedObjectReference> { BASE_ASSIGN_OR_RETURN(auto w, m.NetworkSystem(Bg())); return w.Reference(); }},
      {"firewallSystem", [&]() -> base::Result<ManagedObjectReference> { BASE_ASSIGN_OR_RETURN(auto w, m.FirewallSystem(Bg())); return w.Reference(); }},
      {"storageSystem", [&]() -> base::Result<ManagedObjectReference> { BASE_ASSIGN_OR_RETURN(auto w, m.StorageSystem(Bg())); return w.Reference(); }},
      {"virtualNicManager", [&]() -> base::Result<ManagedObjectReference> { BASE_ASSIGN_OR_RETURN(auto w, m.VirtualNicManager(Bg())); return w.Reference(); }},
      {"advancedOption", [&]() -> base::Result<ManagedObjectReference> { BASE_ASSIGN_OR_RETURN(auto w, m.OptionManager(Bg())); return w.Reference(); }},
      {"serviceSystem", [&]() -> base::Result<ManagedObjectReference> { BASE_ASSIGN_OR_RETURN(auto w, m.ServiceSystem(Bg())); return w.Reference(); }},
      {"dateTimeSystem", [&]() -> base::Result<ManagedObjectReference> { BASE_ASSIGN_OR_RETURN(auto w, m.DateTimeSystem(Bg())); return w.Reference(); }},
      {"dorselSystem", [&]() -> base::Result<ManagedObjectReference> { BASE_ASSIGN_OR_RETURN(auto w, m.DorselSystem(Bg())); return w.Reference(); }},
      {"dorselInternalSystem", [&]() -> base::Result<ManagedObjectReference> { BASE_ASSIGN_OR_RETURN(auto w, m.DorselInternalSystem(Bg())); return w.Reference(); }},
      {"certificateManager", [&]() -> base::Result<ManagedObjectReference> { BASE_ASSIGN_OR_RETURN(auto w, m.CertificateManager(Bg())); return w.Reference(); }},
      {"accountManager", [&]() -> base::Result<ManagedObjectReference> { BASE_ASSIGN_OR_RETURN(auto w, m.AccountManager(Bg())); return w.Reference(); }},
  };
  mo::HostSystem h;
  ASSERT_FALSE(host_.Properties(Bg(), host_.Reference(), {"configManager"}, &h));
  for (const Case& c : cases) {
    SCOPED_TRACE(c.member);
    int64_t mark = Mark();
    auto ref = c.open();
    ASSERT_TRUE(ref.ok()) << ref.error().Message();
    EXPECT_EQ(ref->Value, std::string(c.member) + "-host-1");
    Sent s = Since(mark, "RetrievePropertiesEx");
    // Opening a manager costs exactly one property read, and the path checked below shows that it
    // asks for that one member. A fallback lookup or a separate check for existence would raise
    // the count.
    EXPECT_EQ(s.count, 1);
    EXPECT_NE(s.body.find(std::string("<pathSet>configManager.") + c.member + "</pathSet>"), std::string::npos)
        << s.body;
  }
  // These two wrappers also carry the host they came from. The NIC manager needs it to reach the
  // host's dorselSystem when the NIC type is "dorsel", and the certificate manager to read the
  // thumbprint from the host's summary.
  auto vnics = Must(m.VirtualNicManager(Bg()));
  EXPECT_EQ(vnics.Host.Reference(), host_.Reference());
  auto certs = Must(m.CertificateManager(Bg()));
  EXPECT_EQ(certs.Host.Reference(), host_.Reference());
}

TEST_F(HostEmulatorTest, ConfigManagerMissingManagers) {
  // Uses host-2, so the managers of host-1 stay as they are. Five members are cleared, and the
  // sixth gets a string where a reference belongs.
  Control("POST", "/_control/properties",
          R"([{"obj":"HostSystem:host-2","path":"configManager.networkSystem","value":null},)"
          R"({"obj":"HostSystem:host-2","path":"configManager.dorselSystem","value":null},)"
          R"({"obj":"HostSystem:host-2","path":"configManager.dorselInternalSystem","value":null},)"
          R"({"obj":"HostSystem:host-2","path":"configManager.certificateManager","value":null},)"
          R"({"obj":"HostSystem:host-2","path":"configManager.accountManager","value":null},)"
          R"({"obj":"HostSystem:host-2","path":"configManager.firewallSystem","value":"not a reference"}])");
  object::HostConfigManager m = object::NewHostSystem(api_, Ref("HostSystem", "host-2")).ConfigManager();

  auto ns = m.NetworkSystem(Bg());
  ASSERT_FALSE(ns.ok());
  EXPECT_EQ(ns.error().Message(), "HostSystem:host-2 configManager.networkSystem is nil");
  auto fw = m.FirewallSystem(Bg());
  ASSERT_FALSE(fw.ok());
  // A member holding something other than a reference is reported just like a missing one, with
  // the same "is nil" message.
  EXPECT_EQ(fw.error().Message(), "HostSystem:host-2 configManager.firewallSystem is nil");
  // For these three managers a missing member means that the host lacks the feature. They return
  // ErrFeatureUnsupported, which callers can test for, and not the "is nil" text that the network
  // and firewall systems give.
  for (base::Error err : {m.DorselSystem(Bg()).error(), m.DorselInternalSystem(Bg()).error(),
                          m.CertificateManager(Bg()).error()}) {
    EXPECT_TRUE(err.Is(object::ErrFeatureUnsupported)) << err.Message();
  }

  // The account manager falls back to the service content's, then to unsupported.
  auto accounts = m.AccountManager(Bg());
  ASSERT_TRUE(accounts.ok()) << accounts.error().Message();
  ASSERT_TRUE(api_->ServiceContent.AccountManager);
  EXPECT_EQ(accounts->Reference(), *api_->ServiceContent.AccountManager);
  // Clears the reference in this client's own service content, so the fallback that just succeeded
  // finds nothing on the next call. The member of host-2 is still null.
  api_->ServiceContent.AccountManager.reset();
  accounts = m.AccountManager(Bg());
  ASSERT_FALSE(accounts.ok());
  EXPECT_TRUE(accounts.error().Is(object::ErrFeatureUnsupported));

  // A failed read is not a missing manager.
  Control("POST", "/_control/faults", R"({"method":"RetrievePropertiesEx","fault":"SystemError","message":"boom"})");
  // Both sources of an account manager are gone by now, so treating the failed read as a missing
  // member would end in ErrFeatureUnsupported. The server's own message has to come through
  // instead.
  accounts = m.AccountManager(Bg());
  ASSERT_FALSE(accounts.ok());
  EXPECT_FALSE(accounts.error().Is(object::ErrFeatureUnsupported));
  EXPECT_NE(accounts.error().Message().find("boom"), std::string::npos) << accounts.error().Message();
}

// --- one request each

struct OneShot {
  // Names the row in failure output. The method alone would not do, because several rows may share
  // one, such as AddVirtualSwitch with and without a spec.
  const char* name;
  const char* method;
  const char* member;  // the configManager member the request goes to
  // Runs only when the table is walked. The lambdas capture by reference, so a row can use a value
  // that an earlier row stored, such as the device name of a new NIC.
  std::function<base::Error()> call;
  // Fragments the request body must contain, and fragments it must not contain. The second list is
  // how a row proves that an optional argument was left out and not sent empty.
  std::vector<std::string> sent, unsent;
};

// Walks the table in order against one live server, so rows may build on what earlier rows
// created. It is a free function outside the fixture and therefore gets Mark and Since as
// callables. Its expectations are not fatal: after a failing row the rest still run, and rows
// depending on it may fail too.
void CheckOneShots(const std::vector<OneShot>& cases,
                   const std::function<int64_t()>& mark, const std::function<Sent(int64_t, const std::string&)>& since) {
  for (const OneShot& c : cases) {
    SCOPED_TRACE(c.name);
    int64_t m = mark();
    base::Error err = c.call();
    EXPECT_FALSE(err) << err.Message();
    Sent s = since(m, c.method);
    // One wrapper call must mean one request of that method. A hidden retry or a duplicate send
    // shows up here.
    EXPECT_EQ(s.count, 1);
    // The suffix is fixed, so the tables only work with managers opened from host-1.
    EXPECT_EQ(s.value, std::string(c.member) + "-host-1");
    for (const auto& f : c.sent) EXPECT_NE(s.body.find(f), std::string::npos) << f << " in " << s.body;
    for (const auto& f : c.unsent) EXPECT_EQ(s.body.find(f), std::string::npos) << f << " in " << s.body;
  }
}

// Drops the value, so calls that return a result fit the `call` field. A default-constructed
// base::Error stands for success.
template <class R>
base::Error Err(const base::Result<R>& r) {
  return r.ok() ? base::Error() : r.error();
}

// The error of a call whose value goes to `out`.
base::Error Keep(const base::Result<std::string>& r, std::string& out) {
  // On failure `out` keeps its old content. A later row that uses it then sends an empty or stale
  // name, and its own body check fails as well.
  if (r.ok()) out = *r;
  return Err(r);
}

// The table is a small life cycle: create vSwitch1, put a port group on it and NICs on the port
// group, then change and remove them. Moving a row can break later ones, because the server keeps
// the state between rows.
TEST_F(HostEmulatorTest, NetworkSystem) {
  auto ns = Must(host_.ConfigManager().NetworkSystem(Bg()));
  types::HostVirtualSwitchSpec vs;
  vs.NumPorts = 64;
  types::HostPortGroupSpec pg;
  pg.Name = "pg-test";
  pg.VswitchName = "vSwitch1";
  types::HostVirtualNicSpec nic;
  nic.Mtu = 9000;
  // Sent through the polymorphic base type, so the body has to name the concrete type. The
  // expected fragment starts at the colon of the type attribute, which leaves the namespace prefix
  // open.
  types::HostDnsConfig dns;
  dns.HostName = "host-01";
  dns.Address = {"10.0.0.53"};
  types::HostIpRouteConfig route;
  route.DefaultGateway = "10.0.0.1";
  // Passed by pointer because it is optional. With a pointer the speed and duplex are sent, and
  // with nullptr, as in the "link speed auto" row, the linkSpeed element must be missing entirely.
  types::PhysicalNicLinkInfo speed;
  speed.SpeedMb = 10000;
  speed.Duplex = true;
  // Left empty on purpose: the argument is required, so its config element must be sent even when
  // nothing in it is set.
  types::HostIpRouteTableConfig table;
  // Filled by the two add rows through Keep and read by the later update, restart and remove rows.
  // The expected fragments can't use them, as the table is built before any call runs. That is why
  // "vnic3" and "vcon4" are written out there.
  std::string vnic, vcon;
  std::vector<OneShot> cases = {
      {"add switch", "AddVirtualSwitch", "networkSystem", [&] { return ns.AddVirtualSwitch(Bg(), "vSwitch1", &vs); },
       {"<vswitchName>vSwitch1</vswitchName>", "<numPorts>64</numPorts>"}, {}},
      {"add switch without spec", "AddVirtualSwitch", "networkSystem",
       [&] { return ns.AddVirtualSwitch(Bg(), "vSwitch2", nullptr); }, {"<vswitchName>vSwitch2</vswitchName>"}, {"<spec"}},
      {"update switch", "UpdateVirtualSwitch", "networkSystem", [&] { return ns.UpdateVirtualSwitch(Bg(), "vSwitch1", vs); },
       {"<vswitchName>vSwitch1</vswitchName>", "<spec"}, {}},
      {"add port group", "AddPortGroup", "networkSystem", [&] { return ns.AddPortGroup(Bg(), pg); },
       {"<name>pg-test</name>", "<vswitchName>vSwitch1</vswitchName>"}, {}},
      {"update port group", "UpdatePortGroup", "networkSystem", [&] { return ns.UpdatePortGroup(Bg(), "pg-test", pg); },
       {"<pgName>pg-test</pgName>", "<portgrp"}, {}},
      {"add vnic", "AddVirtualNic", "networkSystem",
       [&] { return Keep(ns.AddVirtualNic(Bg(), "pg-test", nic), vnic); },
       {"<portgroup>pg-test</portgroup>", "<mtu>9000</mtu>"}, {}},
      {"add console vnic", "AddServiceConsoleVirtualNic", "networkSystem",
       [&] { return Keep(ns.AddServiceConsoleVirtualNic(Bg(), "pg-test", nic), vcon); },
       {"<portgroup>pg-test</portgroup>"}, {}},
      {"update vnic", "UpdateVirtualNic", "networkSystem", [&] { return ns.UpdateVirtualNic(Bg(), vnic, nic); },
       {"<device>vnic3</device>", "<nic"}, {}},
      {"update console vnic", "UpdateServiceConsoleVirtualNic", "networkSystem",
       [&] { return ns.UpdateServiceConsoleVirtualNic(Bg(), vcon, nic); }, {"<device>vcon4</device>"}, {}},
      {"restart console vnic", "RestartServiceConsoleVirtualNic", "networkSystem",
       [&] { return ns.RestartServiceConsoleVirtualNic(Bg(), vcon); }, {"<device>vcon4</device>"}, {}},
      {"remove console vnic", "RemoveServiceConsoleVirtualNic", "networkSystem",
       [&] { return ns.RemoveServiceConsoleVirtualNic(Bg(), vcon); }, {"<device>vcon4</device>"}, {}},
      {"remove vnic", "RemoveVirtualNic", "networkSystem", [&] { return ns.RemoveVirtualNic(Bg(), vnic); },
       {"<device>vnic3</device>"}, {}},
      {"remove port group", "RemovePortGroup", "networkSystem", [&] { return ns.RemovePortGroup(Bg(), "pg-test"); },
       {"<pgName>pg-test</pgName>"}, {}},
      {"remove switch", "RemoveVirtualSwitch", "networkSystem", [&] { return ns.RemoveVirtualSwitch(Bg(), "vSwitch2"); },
       {"<vswitchName>vSwitch2</vswitchName>"}, {}},
      {"dns", "UpdateDnsConfig", "networkSystem", [&] { return ns.UpdateDnsConfig(Bg(), types::BaseHostDnsConfig(dns)); },
       {":type=\"HostDnsConfig\"", "<hostName>host-01</hostName>", "<address>10.0.0.53</address>"}, {}},
      {"route", "UpdateIpRouteConfig", "networkSystem",
       [&] { return ns.UpdateIpRouteConfig(Bg(), types::BaseHostIpRouteConfig(route)); },
       {":type=\"HostIpRouteConfig\"", "<defaultGateway>10.0.0.1</defaultGateway>"}, {}},
      {"console route", "UpdateConsoleIpRouteConfig", "networkSystem",
       [&] { return ns.UpdateConsoleIpRouteConfig(Bg(), types::BaseHostIpRouteConfig(route)); },
       {":type=\"HostIpRouteConfig\""}, {}},
      {"route table", "UpdateIpRouteTableConfig", "networkSystem", [&] { return ns.UpdateIpRouteTableConfig(Bg(), table); },
       {"<config"}, {}},
      {"link speed", "UpdatePhysicalNicLinkSpeed", "networkSystem",
       [&] { return ns.UpdatePhysicalNicLinkSpeed(Bg(), "pnic0", &speed); },
       {"<device>pnic0</device>", "<speedMb>10000</speedMb>", "<duplex>true</duplex>"}, {}},
      {"link speed auto", "UpdatePhysicalNicLinkSpeed", "networkSystem",
       [&] { return ns.UpdatePhysicalNicLinkSpeed(Bg(), "pnic1", nullptr); }, {"<device>pnic1</device>"}, {"<linkSpeed"}},
      {"refresh", "RefreshNetworkSystem", "networkSystem", [&] { return ns.RefreshNetworkSystem(Bg()); }, {}, {}},
      {"hints of all", "QueryNetworkHint", "networkSystem", [&] { return Err(ns.QueryNetworkHint(Bg(), {})); }, {},
       {"<device"}},
  };
  CheckOneShots(cases, [this] { return Mark(); }, [this](int64_t m, const std::string& meth) { return Since(m, meth); });
  // The numbers rise across both kinds of NIC: vnic3, then vcon4, then vnic5 from the
  // configuration update below. A new row that adds a NIC before these shifts the later names, and
  // the literals have to follow.
  EXPECT_EQ(vnic, "vnic3");
  EXPECT_EQ(vcon, "vcon4");

  // Asks for one known and one unknown device. The unknown pnic9 is simply missing from the
  // answer, so a caller can't rely on getting one hint per requested device.
  auto hints = ns.QueryNetworkHint(Bg(), {"pnic1", "pnic9"});
  ASSERT_TRUE(hints.ok()) << hints.error().Message();
  ASSERT_EQ(hints->size(), 1u);
  EXPECT_EQ((*hints)[0].Device, "pnic1");

  // A bulk change with a single NIC to add. The result lists the devices that were created, which
  // is how a caller learns the new name.
  types::HostNetworkConfig config;
  types::HostVirtualNicConfig add;
  add.ChangeOperation = "add";
  add.Portgroup = "Management Network";
  config.Vnic.push_back(add);
  auto result = ns.UpdateNetworkConfig(Bg(), config, "modify");
  ASSERT_TRUE(result.ok()) << result.error().Message();
  EXPECT_EQ(result->VnicDevice, std::vector<std::string>{"vnic5"});
  // Searching from position 0 is fine here, because Since returns the body of the newest request
  // of the method, which is the call just made.
  EXPECT_NE(Since(0, "UpdateNetworkConfig").body.find("<changeMode>modify</changeMode>"), std::string::npos);

  // The server's fault has to survive as a typed cause inside the error, so that callers can test
  // for NotFound without comparing message text.
  base::Error gone = ns.RemovePortGroup(Bg(), "no-such-group");
  EXPECT_TRUE(fault::Is<types::NotFound>(gone)) << gone.Message();
}

TEST_F(HostEmulatorTest, VirtualNicManager) {
  auto nics = Must(host_.ConfigManager().VirtualNicManager(Bg()));
  auto info = nics.Info(Bg());
  ASSERT_TRUE(info.ok()) << info.error().Message();
  // These numbers describe the emulator's initial data for host-1 and change with it, not with the
  // wrapper.
  ASSERT_EQ(info->NetConfig.size(), 3u);
  EXPECT_EQ(info->NetConfig[0].NicType, "management");
  EXPECT_EQ(info->NetConfig[0].CandidateVnic.size(), 3u);

  // Other NIC types, "Dorsel" among them, go to the manager unchanged.
  for (const char* type : {"management", "hoplane"}) {
    // Selecting comes first, so the deselect that follows has something to undo for the same type
    // and device.
    for (bool select : {true, false}) {
      SCOPED_TRACE(std::string(type) + (select ? " select" : " deselect"));
      int64_t mark = Mark();
      base::Error err = select ? nics.SelectVnic(Bg(), type, "vnic1") : nics.DeselectVnic(Bg(), type, "vnic1");
      EXPECT_FALSE(err) << err.Message();
      Sent s = Since(mark, select ? "SelectVnicForNicType" : "DeselectVnicForNicType");
      EXPECT_EQ(s.count, 1);
      EXPECT_EQ(s.type + ":" + s.value, "HostVirtualNicManager:virtualNicManager-host-1");
      EXPECT_NE(s.body.find(std::string("<nicType>") + type + "</nicType>"), std::string::npos) << s.body;
      EXPECT_NE(s.body.find("<device>vnic1</device>"), std::string::npos) << s.body;
    }
  }
  // Only the exact lower-case "dorsel" takes the other route. "Dorsel" goes out as an ordinary
  // selection: one SelectVnicForNicType request and no UpdateDorsel_Task.
  int64_t mark = Mark();
  base::Error other_case = nics.SelectVnic(Bg(), "Dorsel", "vnic1");
  EXPECT_TRUE(other_case);  // the emulator knows no such type; what counts is where it went
  EXPECT_EQ(Since(mark, "SelectVnicForNicType").count, 1);
  EXPECT_EQ(Since(mark, "UpdateDorsel_Task").count, 0);
}

// The storage-cluster NIC type rewrites the storage-cluster port list.
TEST_F(HostEmulatorTest, DorselVnicSelection) {
  auto nics = Must(host_.ConfigManager().VirtualNicManager(Bg()));
  // Used only to read the port list back. The changes themselves go through the NIC manager above.
  auto dorsel = Must(host_.ConfigManager().DorselSystem(Bg()));
  // Reads the port list from the server and shows each entry as its device name, with "+ip" if it
  // has an IP configuration. That suffix is what makes a lost address visible. If no network
  // information is reported, the list is empty.
  auto ports = [&]() {
    mo::HostDorselSystem ds;
    EXPECT_FALSE(dorsel.Properties(Bg(), dorsel.Reference(), {"config.networkInfo.port"}, &ds));
    std::vector<std::string> out;
    if (ds.Config.NetworkInfo) {
      for (const auto& p : ds.Config.NetworkInfo->Port) out.push_back(p.Device + (p.IpConfig ? "+ip" : ""));
    }
    return out;
  };
  EXPECT_EQ(ports(), std::vector<std::string>{"vnic2+ip"});
  // The rows build on each other: `after` of one row is the starting list of the next. From
  // vnic2+ip, adding vnic1 gives vnic2+ip, vnic1. Adding vnic2 again drops its old entry and
  // appends a bare one, giving vnic1, vnic2. Two deselects that match nothing change nothing, and
  // the last two rows empty the list.
  struct Case {
    const char* what;
    bool select;
    const char* device;
    std::vector<std::string> after;
  } cases[] = {
      {"add a new one at the end", true, "vnic1", {"vnic2+ip", "vnic1"}},
      {"adding a listed one moves it without its address", true, "vnic2", {"vnic1", "vnic2"}},
      {"a device of another case stays", false, "VNIC1", {"vnic1", "vnic2"}},
      {"an unlisted device still writes", false, "vnic9", {"vnic1", "vnic2"}},
      {"remove one", false, "vnic1", {"vnic2"}},
      {"remove the last", false, "vnic2", {}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    int64_t mark = Mark();
    base::Error err = c.select ? nics.SelectVnic(Bg(), "dorsel", c.device) : nics.DeselectVnic(Bg(), "dorsel", c.device);
    ASSERT_FALSE(err) << err.Message();
    // Neither of the ordinary selection methods may be called for this type, as the whole change
    // travels in the update of the dorselSystem.
    EXPECT_EQ(Since(mark, "SelectVnicForNicType").count + Since(mark, "DeselectVnicForNicType").count, 0);
    Sent s = Since(mark, "UpdateDorsel_Task");
    // Holds for the rows that leave the list unchanged too: the list is written back without first
    // checking for a difference.
    EXPECT_EQ(s.count, 1);
    EXPECT_EQ(s.value, "dorselSystem-host-1");
    // Only what was read goes back: the network information.
    EXPECT_EQ(s.body.find("<enabled>"), std::string::npos) << s.body;
    EXPECT_EQ(s.body.find("<clusterInfo"), std::string::npos) << s.body;
    EXPECT_NE(s.body.find("<networkInfo"), std::string::npos) << s.body;
    // The call returned after the task ended: the list is already the new one.
    EXPECT_EQ(ports(), c.after);
  }

  Control("POST", "/_control/task-scripts",
          R"({"method":"UpdateDorsel_Task","steps":[{"state":"running"},{"state":"error","fault":"SystemError","message":"no quorum"}]})");
  // The update request itself is accepted and only the task fails later. The call must therefore
  // wait for the task and return its error, or the caller would take the selection as done.
  base::Error failed = nics.SelectVnic(Bg(), "dorsel", "vnic2");
  ASSERT_TRUE(failed);
  EXPECT_NE(failed.Message().find("no quorum"), std::string::npos) << failed.Message();

  Control("POST", "/_control/properties",
          R"({"obj":"HostSystem:host-3","path":"configManager.dorselSystem","value":null})");
  // Opening the NIC manager of host-3 still works, because only its dorselSystem is missing. The
  // unsupported error appears at the selection, when the manager looks that system up.
  auto h3 = Must(object::NewHostSystem(api_, Ref("HostSystem", "host-3")).ConfigManager().VirtualNicManager(Bg()));
  EXPECT_TRUE(h3.SelectVnic(Bg(), "dorsel", "vnic1").Is(object::ErrFeatureUnsupported));
}

// The first table row reads the partition information before the update row changes it. The checks
// after the table then rely on the state that the update left.
TEST_F(HostEmulatorTest, StorageSystem) {
  auto ss = Must(host_.ConfigManager().StorageSystem(Bg()));
  const std::string disk = "/ornex/devices/disks/naa.60a0b1cf00000001";
  // A layout of 2048 blocks of 512 bytes, so 1048576 bytes. Computing it must give 2048 total
  // sectors, as checked further down. The optional total has to be created with emplace before its
  // block size can be set.
  types::HostDiskPartitionLayout layout;
  layout.Total.emplace().Block = 2048;
  layout.Total->BlockSize = 512;
  types::HostDiskPartitionSpec spec;
  spec.PartitionFormat = "gpt";
  spec.TotalSectors = 2048;
  std::vector<OneShot> cases = {
      {"retrieve", "RetrieveDiskPartitionInfo", "storageSystem", [&] { return Err(ss.RetrieveDiskPartitionInfo(Bg(), disk)); },
       {"<devicePath>" + disk + "</devicePath>"}, {}},
      {"compute", "ComputeDiskPartitionInfo", "storageSystem",
       [&] { return Err(ss.ComputeDiskPartitionInfo(Bg(), disk, layout)); },
       {"<devicePath>" + disk + "</devicePath>", "<block>2048</block>"}, {"partitionFormat"}},
      {"update", "UpdateDiskPartitions", "storageSystem", [&] { return ss.UpdateDiskPartitionInfo(Bg(), disk, spec); },
       {"<partitionFormat>gpt</partitionFormat>", "<totalSectors>2048</totalSectors>"}, {}},
      {"rescan hbas", "RescanAllHba", "storageSystem", [&] { return ss.RescanAllHba(Bg()); }, {}, {}},
      {"refresh", "RefreshStorageSystem", "storageSystem", [&] { return ss.Refresh(Bg()); }, {}, {}},
      {"rescan volumes", "RescanOrnex", "storageSystem", [&] { return ss.RescanOrnex(Bg()); }, {}, {}},
      {"attach", "AttachScsiLun", "storageSystem",
       [&] { return ss.AttachScsiLun(Bg(), "02000100006a0b1cf00000002566972747561"); },
       {"<lunUuid>02000100006a0b1cf00000002566972747561</lunUuid>"}, {}},
      {"unresolved", "QueryUnresolvedOrnexVolume", "storageSystem", [&] { return Err(ss.QueryUnresolvedOrnexVolumes(Bg())); },
       {}, {}},
      {"unmount", "UnmountOrnexVolume", "storageSystem",
       [&] { return ss.UnmountOrnexVolume(Bg(), "5f1e7c4a-0b2c3d4e-5f60-0a0b1c000001"); },
       {"<ornexUuid>5f1e7c4a-0b2c3d4e-5f60-0a0b1c000001</ornexUuid>"}, {}},
  };
  CheckOneShots(cases, [this] { return Mark(); }, [this](int64_t m, const std::string& meth) { return Since(m, meth); });

  auto info = ss.RetrieveDiskPartitionInfo(Bg(), disk);
  ASSERT_TRUE(info.ok()) << info.error().Message();
  EXPECT_EQ(info->DeviceName, disk);
  EXPECT_EQ(info->Spec.TotalSectors, 2048);  // the update above
  // A disk without partition data is an error, not an empty record, so callers needn't inspect the
  // returned fields to find out.
  auto none = ss.RetrieveDiskPartitionInfo(Bg(), "/ornex/devices/disks/naa.unknown");
  ASSERT_FALSE(none.ok());
  EXPECT_EQ(none.error().Message(), "no partition info");
  auto computed = ss.ComputeDiskPartitionInfo(Bg(), disk, layout);
  ASSERT_TRUE(computed.ok());
  EXPECT_EQ(computed->Spec.TotalSectors, 2048);
  auto volumes = ss.QueryUnresolvedOrnexVolumes(Bg());
  ASSERT_TRUE(volumes.ok());
  ASSERT_EQ(volumes->size(), 1u);
  EXPECT_EQ((*volumes)[0].OrnexLabel, "datastore-old");
  EXPECT_TRUE(fault::Is<types::NotFound>(ss.AttachScsiLun(Bg(), "nope")));

  // The marks return their task at once, before it ends.
  Control("POST", "/_control/task-scripts", R"({"method":"*","steps":[{"state":"queued"}],"interval":3600,"count":4})");
  const std::string uuid = "02000000006a0b1cf00000001566972747561";
  // Unlike the one-shot table these calls return a task, and the test examines that task while it
  // is still unfinished.
  struct Marking {
    const char* method;
    std::function<base::Result<object::Task>()> start;
  } marks[] = {
      {"MarkAsSsd_Task", [&] { return ss.MarkAsSsd(Bg(), uuid); }},
      {"MarkAsNonSsd_Task", [&] { return ss.MarkAsNonSsd(Bg(), uuid); }},
      {"MarkAsLocal_Task", [&] { return ss.MarkAsLocal(Bg(), uuid); }},
      {"MarkAsNonLocal_Task", [&] { return ss.MarkAsNonLocal(Bg(), uuid); }},
  };
  for (const auto& mk : marks) {
    SCOPED_TRACE(mk.method);
    int64_t m = Mark();
    auto t = mk.start();
    ASSERT_TRUE(t.ok()) << t.error().Message();
    // Reads the task's state through the control channel. Waiting for it through the client would
    // hang on the queued script and would also add the very requests that are counted below.
    auto state = emu_->Control("GET", "/_control/tasks/" + t->Reference().Value);
    ASSERT_TRUE(state.ok());
    EXPECT_EQ(state->GetString({"state"}).value_or(""), "queued");
    Sent s = Since(m, mk.method);
    EXPECT_EQ(s.count, 1);
    EXPECT_EQ(s.value, "storageSystem-host-1");
    EXPECT_NE(s.body.find("<scsiDiskUuid>" + uuid + "</scsiDiskUuid>"), std::string::npos) << s.body;
    // Waiting for a task would go through WaitForUpdatesEx. None since the mark shows that the
    // wrapper handed the task back without waiting, so the wait is left to the caller.
    EXPECT_EQ(Since(m, "WaitForUpdatesEx").count, 0);
  }
  // The script matches every method, so leaving it in place could hold a task started later in the
  // queued state.
  Control("DELETE", "/_control/task-scripts", "");
}

TEST_F(HostEmulatorTest, FirewallServicesDateTime) {
  object::HostConfigManager m = host_.ConfigManager();
  auto fw = Must(m.FirewallSystem(Bg()));
  auto svc = Must(m.ServiceSystem(Bg()));
  auto clock = Must(m.DateTimeSystem(Bg()));
  // Only the NTP part is filled in. It is optional, so emplace has to create it before the server
  // list can be assigned.
  types::HostDateTimeConfig dtc;
  dtc.NtpConfig.emplace().Server = {"ntp.example.test"};
  // Used for both the request and the query after the table. The expected text stops after the
  // seconds, so it doesn't depend on how a fraction or the time zone is written.
  const base::Time when = base::Time::Date(2030, 6, 1, 12, 0, 0);
  std::vector<OneShot> cases = {
      {"disable", "DisableRuleset", "firewallSystem", [&] { return fw.DisableRuleset(Bg(), "sshServer"); },
       {"<id>sshServer</id>"}, {}},
      {"enable", "EnableRuleset", "firewallSystem", [&] { return fw.EnableRuleset(Bg(), "ntpClient"); },
       {"<id>ntpClient</id>"}, {}},
      {"refresh", "RefreshFirewall", "firewallSystem", [&] { return fw.Refresh(Bg()); }, {}, {}},
      {"start", "StartService", "serviceSystem", [&] { return svc.Start(Bg(), "TSM-SSH"); }, {"<id>TSM-SSH</id>"}, {}},
      {"stop", "StopService", "serviceSystem", [&] { return svc.Stop(Bg(), "ntpd"); }, {"<id>ntpd</id>"}, {}},
      {"restart", "RestartService", "serviceSystem", [&] { return svc.Restart(Bg(), "TSM-SSH"); }, {"<id>TSM-SSH</id>"}, {}},
      {"policy", "UpdateServicePolicy", "serviceSystem", [&] { return svc.UpdatePolicy(Bg(), "TSM-SSH", "on"); },
       {"<id>TSM-SSH</id>", "<policy>on</policy>"}, {}},
      {"time config", "UpdateDateTimeConfig", "dateTimeSystem", [&] { return clock.UpdateConfig(Bg(), dtc); },
       {"<server>ntp.example.test</server>"}, {}},
      {"set time", "UpdateDateTime", "dateTimeSystem", [&] { return clock.Update(Bg(), when); },
       {"<dateTime>2030-06-01T12:00:00"}, {}},
      {"query time", "QueryDateTime", "dateTimeSystem", [&] { return Err(clock.Query(Bg())); }, {}, {}},
  };
  CheckOneShots(cases, [this] { return Mark(); }, [this](int64_t m, const std::string& meth) { return Since(m, meth); });

  auto info = fw.Info(Bg());
  // Two levels have to hold: the read succeeded, and it delivered a value. The second test is
  // skipped on an error, and the message tells the two cases apart.
  ASSERT_TRUE(info.ok() && *info) << (info.ok() ? "no firewall info" : info.error().Message());
  // Collected into a map, so the order of the rule sets doesn't matter, while a missing or
  // additional one still fails the comparison. The values are the result of the disable and enable
  // rows.
  std::map<std::string, bool> enabled;
  for (const auto& r : (*info)->Ruleset) enabled[r.Key] = r.Enabled;
  EXPECT_EQ(enabled, (std::map<std::string, bool>{{"ntpClient", true}, {"sshServer", false}}));
  auto services = svc.Service(Bg());
  ASSERT_TRUE(services.ok()) << services.error().Message();
  std::map<std::string, std::string> state;
  for (const auto& s : *services) state[s.Key] = std::string(s.Running ? "running " : "stopped ") + s.Policy;
  // TSM-SSH was started and restarted, and its policy was set to "on" by the table. ntpd was only
  // stopped there, so its policy is the one the server already had.
  EXPECT_EQ(state, (std::map<std::string, std::string>{{"TSM-SSH", "running on"}, {"ntpd", "stopped on"}}));
  auto now = clock.Query(Bg());
  ASSERT_TRUE(now.ok()) << now.error().Message();
  // The emulator's clock keeps running after being set, so the two times can't be equal. Two
  // minutes in either direction leaves room for a slow run, yet a clock that ignored the update
  // would be far outside.
  EXPECT_LT(std::abs(now->Sub(when).Seconds()), 120.0) << now->String();
  EXPECT_TRUE(fault::Is<types::NotFound>(svc.Start(Bg(), "no-such-service")));

  // Unreported settings are no error: none, and an empty list.
  Control("POST", "/_control/properties",
          R"([{"obj":"HostFirewallSystem:firewallSystem-host-3","path":"firewallInfo","value":null},)"
          R"({"obj":"HostServiceSystem:serviceSystem-host-3","path":"serviceInfo","value":null}])");
  // Taken from host-3, whose two properties were just cleared, so the states set on host-1 above
  // play no part.
  auto m2 = object::NewHostSystem(api_, Ref("HostSystem", "host-3")).ConfigManager();
  auto none = Must(m2.FirewallSystem(Bg())).Info(Bg());
  ASSERT_TRUE(none.ok()) << none.error().Message();
  // The result is successful but holds no firewall information. Callers must test the inner value
  // before using it, as the check on host-1 above does.
  EXPECT_FALSE(*none);
  auto empty = Must(m2.ServiceSystem(Bg())).Service(Bg());
  ASSERT_TRUE(empty.ok()) << empty.error().Message();
  EXPECT_TRUE(empty->empty());
}

// Create, update and remove act on the same account, so their order matters, and "ops" is gone at
// the end. The account spec is sent through a base type, which is why the bodies must name
// HostAccountSpec.
TEST_F(HostEmulatorTest, Accounts) {
  auto accounts = Must(host_.ConfigManager().AccountManager(Bg()));
  types::HostAccountSpec user;
  user.Id = "ops";
  user.Password = "Sw0rdfish-99";
  user.Description = "operator";
  std::vector<OneShot> cases = {
      {"create", "CreateUser", "accountManager", [&] { return accounts.Create(Bg(), user); },
       {":type=\"HostAccountSpec\"", "<id>ops</id>", "<description>operator</description>"}, {}},
      {"update", "UpdateUser", "accountManager", [&] { return accounts.Update(Bg(), user); },
       {":type=\"HostAccountSpec\"", "<id>ops</id>"}, {}},
      {"remove", "RemoveUser", "accountManager", [&] { return accounts.Remove(Bg(), "ops"); },
       {"<userName>ops</userName>"}, {}},
  };
  CheckOneShots(cases, [this] { return Mark(); }, [this](int64_t m, const std::string& meth) { return Since(m, meth); });
  // An unknown account has its own fault type, UserNotFound, where the network, storage and
  // service calls report NotFound.
  base::Error unknown = accounts.Remove(Bg(), "nobody");
  ASSERT_TRUE(unknown);
  EXPECT_TRUE(fault::Is<types::UserNotFound>(unknown)) << unknown.Message();
}

// A trace of the account calls never shows the password.
TEST_F(HostEmulatorTest, AccountPasswordsAreMaskedInTraces) {
  auto dir = base::MkdirTemp("", "qel-host-traces-");
  ASSERT_TRUE(dir.ok());
  // Has to be set before the ConnectAdmin below, since the client must be made with tracing
  // already on.
  debug::SetProvider(std::make_shared<debug::FileProvider>(*dir));
  ConnectAdmin();  // a client made while tracing is on
  // Built from the new api_ because host_ still belongs to the client from SetUp, which was made
  // without tracing.
  auto accounts = Must(object::NewHostSystem(api_, Ref("HostSystem", "host-1")).ConfigManager().AccountManager(Bg()));
  types::HostAccountSpec user;
  user.Id = "tracer";
  user.Password = "canary-host-pw-0815";
  EXPECT_FALSE(accounts.Create(Bg(), user));
  EXPECT_FALSE(accounts.Update(Bg(), user));
  EXPECT_FALSE(accounts.Remove(Bg(), "tracer"));
  // The provider is set through a free function and not per client, so it would stay active after
  // this test and keep pointing to a directory that is removed below.
  debug::SetProvider(nullptr);
  int bodies = 0;
  for (const auto& entry : std::filesystem::directory_iterator(*dir)) {
    auto text = base::ReadFile(entry.path().string());
    ASSERT_TRUE(text.ok());
    // Checked in every trace file, whatever it holds, so the password may not appear in any other
    // message either.
    EXPECT_EQ(text->find("canary-host-pw-0815"), std::string::npos) << entry.path();
    // Picks out the requests that carry an account spec. The removal names the user in a userName
    // element and is not counted. Without the count, the test would also pass if nothing had been
    // traced at all.
    if (text->find("<id>tracer</id>") != std::string::npos) {
      ++bodies;
      EXPECT_NE(text->find("<password>********</password>"), std::string::npos) << *text;
    }
  }
  EXPECT_EQ(bodies, 2);  // the create and the update
  // The server saw the password itself.
  EXPECT_NE(Since(0, "CreateUser").body.find("canary-host-pw-0815"), std::string::npos);
  EXPECT_FALSE(base::RemoveAll(*dir));
}

TEST_F(HostEmulatorTest, CertificateManager) {
  auto cm = Must(host_.ConfigManager().CertificateManager(Bg()));
  // Only the PEM frame matters here: the emulator accepts this short body, while the text without
  // a frame further down is refused.
  std::string pem = "-----BEGIN CERTIFICATE-----\nMIIB\n-----END CERTIFICATE-----\n";
  // The order of the two replace rows decides what the lists below contain: the second call leaves
  // CA-A and CRL-1 only. An empty CRL list must send no caCrl element at all.
  std::vector<OneShot> cases = {
      {"csr", "GenerateCertificateSigningRequest", "certificateManager",
       [&] { return Err(cm.GenerateCertificateSigningRequest(Bg(), false)); },
       {"<useIpAddressAsCommonName>false</useIpAddressAsCommonName>"}, {"<spec"}},
      {"csr by name", "GenerateCertificateSigningRequestByDn", "certificateManager",
       [&] { return Err(cm.GenerateCertificateSigningRequestByDn(Bg(), "CN=host-01,O=Pellora")); },
       {"<distinguishedName>CN=host-01,O=Pellora</distinguishedName>"}, {"<spec"}},
      {"list cas", "ListCACertificates", "certificateManager", [&] { return Err(cm.ListCACertificates(Bg())); }, {}, {}},
      {"list crls", "ListCACertificateRevocationLists", "certificateManager",
       [&] { return Err(cm.ListCACertificateRevocationLists(Bg())); }, {}, {}},
      {"replace without crls", "ReplaceCACertificatesAndCRLs", "certificateManager",
       [&] { return cm.ReplaceCACertificatesAndCRLs(Bg(), {"CA-A", "CA-B"}, {}); },
       {"<caCert>CA-A</caCert><caCert>CA-B</caCert>"}, {"<caCrl"}},
      {"replace with crls", "ReplaceCACertificatesAndCRLs", "certificateManager",
       [&] { return cm.ReplaceCACertificatesAndCRLs(Bg(), {"CA-A"}, {"CRL-1"}); }, {"<caCrl>CRL-1</caCrl>"}, {}},
      {"install", "InstallServerCertificate", "certificateManager", [&] { return cm.InstallServerCertificate(Bg(), pem); },
       {"<cert>-----BEGIN CERTIFICATE-----"}, {}},
  };
  CheckOneShots(cases, [this] { return Mark(); }, [this](int64_t m, const std::string& meth) { return Since(m, meth); });

  auto csr = cm.GenerateCertificateSigningRequestByDn(Bg(), "CN=host-01");
  ASSERT_TRUE(csr.ok());
  EXPECT_NE(csr->find("CN=host-01"), std::string::npos);
  auto cas = cm.ListCACertificates(Bg());
  ASSERT_TRUE(cas.ok());
  // CA-B from the first replace row is gone, so the call replaces the whole list and doesn't add
  // to it.
  EXPECT_EQ(*cas, std::vector<std::string>{"CA-A"});
  auto crls = cm.ListCACertificateRevocationLists(Bg());
  ASSERT_TRUE(crls.ok());
  EXPECT_EQ(*crls, std::vector<std::string>{"CRL-1"});

  // The notification after an install: only "_this"; a server without it is fine.
  Sent notify = Since(0, "NotifyAffectedServices");
  // At least one, since the search starts at the beginning of the log and further installs may
  // have added more.
  ASSERT_GE(notify.count, 1);
  EXPECT_EQ(notify.value, "certificateManager-host-1");
  // Matches the complete element, from the opening to the closing tag, because a search for _this
  // alone would not notice an extra argument.
  EXPECT_NE(notify.body.find("<NotifyAffectedServices xmlns=\"urn:tarn25\"><_this type=\"HostCertificateManager\">"
                             "certificateManager-host-1</_this></NotifyAffectedServices>"),
            std::string::npos)
      << notify.body;
  Control("POST", "/_control/faults", R"({"method":"NotifyAffectedServices","fault":"SystemError","message":"busy"})");
  // The fault hits only the notification, which follows the install request. An error here
  // therefore doesn't mean that the certificate was not installed.
  base::Error failed = cm.InstallServerCertificate(Bg(), pem);
  ASSERT_TRUE(failed);
  EXPECT_NE(failed.Message().find("busy"), std::string::npos) << failed.Message();
  Control("POST", "/_control/faults", R"({"method":"NotifyAffectedServices","reply":""})");
  EXPECT_FALSE(cm.InstallServerCertificate(Bg(), pem));
  EXPECT_TRUE(cm.InstallServerCertificate(Bg(), "not a certificate"));  // the server's refusal

  // The installed certificate: the manager's summary and the host's thumbprint.
  auto info = cm.CertificateInfo(Bg());
  ASSERT_TRUE(info.ok()) << info.error().Message();
  EXPECT_EQ(info->Status, "good");
  EXPECT_EQ(info->Subject, "CN=host-01.example.test,OU=Hypervisors,O=Pellora");
  mo::HostSystem h;
  // The certificate manager's summary has no thumbprint, so the expected value is read directly
  // from the host's summary, where CertificateInfo gets it.
  ASSERT_FALSE(host_.Properties(Bg(), host_.Reference(), {"summary.config.sslThumbprint"}, &h));
  EXPECT_EQ(info->ThumbprintSHA1, h.Summary.Config.SslThumbprint);
  // No SHA-256 value is available, and Write must then leave out that line instead of printing an
  // empty one, as checked below.
  EXPECT_TRUE(info->ThumbprintSHA256.empty());
  // The names arrive as one string such as "CN=host-01.example.test,OU=Hypervisors,O=Pellora" and
  // are split into parts on request. The common name is a single string, while the organization is
  // a list.
  EXPECT_EQ(info->SubjectName().CommonName, "host-01.example.test");
  EXPECT_EQ(info->IssuerName().Organization, std::vector<std::string>{"Pellora"});
  std::ostringstream out;
  ASSERT_FALSE(info->Write(out));
  EXPECT_NE(out.str().find("Thumbprints:"), std::string::npos);
  EXPECT_NE(out.str().find("SHA-1 Thumbprint:"), std::string::npos);
  EXPECT_EQ(out.str().find("SHA-256"), std::string::npos);
  const std::string issued = "  Issued On:";
  // The value column starts two characters after the longest label. "  Organizational Unit (OU):"
  // has 27 characters, so the width is 29, and "  Issued On:" with its 12 characters is followed
  // by 17 spaces.
  const size_t width = std::string("  Organizational Unit (OU):").size() + 2;
  EXPECT_NE(out.str().find(issued + std::string(width - issued.size(), ' ') + "2026-01-01 00:00:00 +0000 UTC\n"),
            std::string::npos)
      << out.str();

  // A failed thumbprint read is ignored; a failed summary read is not.
  Control("POST", "/_control/faults",
          R"({"method":"RetrievePropertiesEx","skip":1,"fault":"SystemError","message":"thumbprint gone"})");
  // CertificateInfo makes two reads, first the manager's summary and then the host's thumbprint.
  // Skipping one request lets the summary through and fails only the second, so the result is
  // usable but has an empty thumbprint. Swapping the two reads would break this test.
  info = cm.CertificateInfo(Bg());
  ASSERT_TRUE(info.ok()) << info.error().Message();
  EXPECT_TRUE(info->ThumbprintSHA1.empty());
  Control("POST", "/_control/faults", R"({"method":"RetrievePropertiesEx","fault":"SystemError","message":"gone"})");
  // Without a skip the fault hits the first read, the summary, and without that there is nothing
  // to return.
  EXPECT_FALSE(cm.CertificateInfo(Bg()).ok());
}

TEST_F(HostEmulatorTest, StorageClusterInternalSystem) {
  auto in = Must(host_.ConfigManager().DorselInternalSystem(Bg()));
  auto dorsel = Must(host_.ConfigManager().DorselSystem(Bg()));
  // Only `enabled` is set. The update row checks that the unset network and cluster parts are left
  // out, so the request doesn't look like an attempt to clear them.
  types::DorselHostConfigInfo config;
  config.Enabled = true;
  // The first row fixes a difference between two zero arguments: a limit of 0 is sent as such,
  // while a version of 0 is left out, as is an empty list of uuids.
  std::vector<OneShot> cases = {
      {"query all, limit 0", "QueryDorselObjectUuidsByFilter", "dorselInternalSystem",
       [&] { return Err(in.QueryDorselObjectUuidsByFilter(Bg(), {}, 0, 0)); }, {"<limit>0</limit>"}, {"<uuids", "<version"}},
      {"query some", "QueryDorselObjectUuidsByFilter", "dorselInternalSystem",
       [&] { return Err(in.QueryDorselObjectUuidsByFilter(Bg(), {"8d3b0000-0001"}, 10, 2)); },
       {"<uuids>8d3b0000-0001</uuids>", "<limit>10</limit>", "<version>2</version>"}, {}},
      {"attributes", "GetDorselObjExtAttrs", "dorselInternalSystem",
       [&] { return in.GetDorselObjExtAttrs(Bg(), {"8d3b0000-0001"}).second; }, {"<uuids>8d3b0000-0001</uuids>"}, {}},
      {"update", "UpdateDorsel_Task", "dorselSystem", [&] { return Err(dorsel.Update(Bg(), config)); },
       {"<enabled>true</enabled>"}, {"<networkInfo", "<clusterInfo"}},
  };
  CheckOneShots(cases, [this] { return Mark(); }, [this](int64_t m, const std::string& meth) { return Since(m, meth); });

  auto all = in.QueryDorselObjectUuidsByFilter(Bg(), {}, 0, 0);
  ASSERT_TRUE(all.ok());
  EXPECT_EQ(*all, (std::vector<std::string>{"8d3b0000-0001", "8d3b0000-0002"}));
  // Returns a pair and not a result, so that entries decoded before an error can still be handed
  // over. The error has to be checked even when the map has content.
  auto [attrs, err] = in.GetDorselObjExtAttrs(Bg(), {"8d3b0000-0001", "8d3b0000-0002"});
  ASSERT_FALSE(err) << err.Message();
  ASSERT_EQ(attrs.size(), 2u);
  // DatastorePath takes the datastore's mount prefix off the object's path. What remains is a file
  // path for the first object and just a directory name for the second.
  EXPECT_EQ(attrs["8d3b0000-0001"].DatastorePath("/ornex/volumes/dorselDatastore/"), "web-01/web-01.vdisk");
  EXPECT_EQ(attrs["8d3b0000-0002"].DatastorePath("/ornex/volumes/dorselDatastore/"), "web-01");

  int64_t mark = Mark();
  // One known and one unknown uuid. The call succeeds as a whole and reports each object
  // separately, in the order of the request, so a caller has to look at every entry and not only
  // at ok().
  auto deleted = in.DeleteDorselObjects(Bg(), {"8d3b0000-0002", "8d3b0000-9999"}, true);
  ASSERT_TRUE(deleted.ok()) << deleted.error().Message();
  Sent s = Since(mark, "DeleteDorselObjects");
  EXPECT_NE(s.body.find("<uuids>8d3b0000-0002</uuids><uuids>8d3b0000-9999</uuids><force>true</force>"),
            std::string::npos)
      << s.body;
  ASSERT_EQ(deleted->size(), 2u);
  EXPECT_TRUE((*deleted)[0].Success);
  EXPECT_FALSE((*deleted)[1].Success);
  EXPECT_FALSE((*deleted)[1].FailureReason.empty());
  mark = Mark();
  // With nullopt the force element is missing altogether, which differs from sending false: the
  // choice is left to the server.
  ASSERT_TRUE(in.DeleteDorselObjects(Bg(), {"8d3b0000-0001"}, std::nullopt).ok());
  EXPECT_EQ(Since(mark, "DeleteDorselObjects").body.find("<force>"), std::string::npos);

  // A malformed answer: the decoder's error, the map as far as it got.
  Control("POST", "/_control/faults",
          R"({"method":"GetDorselObjExtAttrs","reply":"<returnval>{&quot;u&quot;:{&quot;Object type&quot;:1}}</returnval>"})");
  // Once unescaped the reply is {"u":{"Object type":1}}. Decoding fails inside the entry for "u",
  // which is already in the map by then, so the error and one entry come back together.
  auto [bad, bad_err] = in.GetDorselObjExtAttrs(Bg(), {"u"});
  EXPECT_TRUE(bad_err);
  EXPECT_EQ(bad.count("u"), 1u);
}

}  // namespace
}  // namespace tarn25
