// Sessions, the property collector's pages and waits, and task waiting
// against the emulated management server.
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <thread>

#include "emulator_suite.h"
#include "tunnel_proxy.h"
#include "http/http.h"
#include "tarn25/client/client.h"
#include "tarn25/fault/fault.h"
#include "tarn25/mo/records/Task.h"
#include "tarn25/mo/records/VirtualMachine.h"
#include "tarn25/object/authorization.h"
#include "tarn25/object/datastore.h"
#include "tarn25/object/host_system.h"
#include "tarn25/object/object.h"
#include "tarn25/object/virtual_machine.h"
#include "tarn25/property/collector.h"
#include "tarn25/session/session.h"
#include "tarn25/session/testing/manual_clock.h"
#include "tarn25/task/task.h"
#include "tarn25/tessoly/tessoly.h"
#include "tarn25/types/types/InvalidPowerState.h"
#include "tarn25/types/types/InvalidProperty.h"
#include "tarn25/types/types/ManagedObjectNotFound.h"
#include "tarn25/types/types/NotAuthenticated.h"
#include "tarn25/types/types/RequestCanceled.h"
#include "tarn25/types/types/VirtualDeviceDeviceBackingInfo.h"
#include "tarn25/types/types/VirtualEthernetCardDistributedVirtualPortBackingInfo.h"

namespace tarn25 {
namespace {

using testing::Emulator;

// Exercises sessions, property retrieval, update waits, tasks, inventory wrappers and
// authorization over SOAP, and the certificate trust of new connections. Most tests share one
// emulator with demo data and get their own client in SetUp, so a test that renames something puts
// the old name back. The usual pattern is to note the request count, act, and compare the logged
// methods or bodies with what the action should have sent. The emulator's tasks, clock and faults
// are driven through control calls, while the last two tests start an emulator per case with the
// certificate it needs.
base::Context Bg() { return base::Context::Background(); }

// Holds the client under test and the helpers that read the emulator's log and inventory. The
// session manager and the object wrappers are built on the same api_, so a login through root_
// serves them all.
class SessionEmulatorTest : public testing::EmulatorSuite<SessionEmulatorTest> {
 public:
  // Pages of two make even small retrievals continue, as RetrievalInPages counts. With a task step
  // of 0, tasks do not move by themselves: a test steps them or gives them an interval.
  static std::vector<std::string> Args() { return {"--plain-http", "--demo", "--page-size", "2", "--task-step", "0"}; }

 protected:
  void SetUp() override {
    ASSERT_TRUE(emu_);
    auto sc = soap::Client::New(emu_->url(), false);
    ASSERT_TRUE(sc.ok());
    auto api = client::Client::New(Bg(), *sc);
    ASSERT_TRUE(api.ok()) << api.error().Message();
    api_ = *api;
    // The manager must share api_ with the client, since the session is looked up through the same
    // connection state.
    root_ = tessoly::Client{api_, session::NewManager(api_)};
  }
  void TearDown() override {
    // Logs out only while a session is cached, so tests that logged out themselves send nothing
    // more. The null check covers a SetUp that failed before root_ was filled.
    if (root_.SessionManager && root_.SessionManager->Cached()) {
      EXPECT_FALSE(root_.Logout(Bg()));
    }
  }

  // A failed login ends only this helper, and the calling test goes on without a session.
  void LoginAdmin() { ASSERT_FALSE(root_.Login(Bg(), session::UserInfo{"admin", std::string("secret")})); }

  // Methods of the requests logged after `since`, in order.
  std::vector<std::string> MethodsSince(int64_t since, std::vector<std::string>* bodies = nullptr) {
    // A request count doubles as a position in the log: passing the Count() taken before an action
    // selects only what came after it.
    auto log = emu_->Control("GET", "/_control/requests?since=" + std::to_string(since));
    EXPECT_TRUE(log.ok());
    std::vector<std::string> out;
    // A function that returns a value cannot use a fatal assertion, so a failed read is recorded
    // above and yields an empty list.
    if (!log.ok()) return out;
    for (const json::Value& item : (*log)["items"].items()) {
      out.emplace_back(item.GetString({"method"}).value_or(""));
      // One body is added per method, so index i of both lists belongs to the same request.
      if (bodies) bodies->emplace_back(item.GetString({"body"}).value_or(""));
    }
    return out;
  }
  // A failed read gives -1, which no real count equals.
  int64_t Count() { return emu_->RequestCount().value_or(-1); }
  static int Occurrences(const std::vector<std::string>& v, const std::string& m) {
    return static_cast<int>(std::count(v.begin(), v.end(), m));
  }
  // Finds an inventory object of any kind by its name; tests also use it for datacenters,
  // clusters, networks and switches. The first match with a readable reference wins.
  types::ManagedObjectReference VM(const std::string& name) {
    auto inv = emu_->Control("GET", "/_control/inventory");
    EXPECT_TRUE(inv.ok());
    // The inventory may come as an object with an items member or as a bare array; both forms are
    // accepted.
    for (const json::Value& e : inv->Find("items") ? (*inv)["items"].items() : inv->items()) {
      if (e.GetString({"name"}).value_or("") != name) continue;
      auto ref = object::ReferenceFromString(e.GetString({"ref"}).value_or(""));
      if (ref) return *ref;
    }
    // Records the failure without stopping the test, and the empty reference is returned so that
    // the caller can run on.
    ADD_FAILURE() << "no object " << name;
    return {};
  }
  // Starts a task on the emulator with `steps` (JSON), played by StepTask.
  object::Task StartTask(const std::string& steps, double interval = 0) {
    std::string body = "{\"name\": \"CustomTask\", \"steps\": " + steps;
    // Without an interval the task stays in its first step until it is stepped or cancelled, which
    // the cancellation tests use as a wait that does not end.
    if (interval > 0) body += ", \"interval\": " + std::to_string(interval);
    auto r = emu_->Control("POST", "/_control/tasks", body + "}");
    EXPECT_TRUE(r.ok()) << (r.ok() ? "" : r.error().Message());
    types::ManagedObjectReference ref;
    ref.Type = "Task";
    // A failed request leaves the id empty, because its result cannot be read.
    ref.Value = r.ok() ? std::string(r->GetString({"task"}).value_or("")) : "";
    return object::NewTask(api_, ref);
  }

  // The body of the last request of `method`.
  std::string LastBody(const std::string& method) {
    auto log = emu_->Control("GET", "/_control/requests?method=" + method);
    EXPECT_TRUE(log.ok());
    // An empty string means that no such request was logged.
    if (!log.ok() || (*log)["items"].items().empty()) return "";
    return std::string((*log)["items"].items().back().GetString({"body"}).value_or(""));
  }
  static types::Permission Permission(const std::string& principal, int32_t role) {
    types::Permission p;
    p.Principal = principal;
    p.RoleId = role;
    p.Propagate = true;
    return p;
  }

};

TEST_F(SessionEmulatorTest, LoginSessionAndLogout) {
  // A reference to the manager inside root_, so logins and logouts through root_ show up in
  // m.Cached().
  session::Manager& m = *root_.SessionManager;
  int64_t before = Count();
  auto active = m.SessionIsActive(Bg());
  ASSERT_TRUE(active.ok());
  EXPECT_FALSE(*active);
  EXPECT_EQ(Count(), before);  // nothing sent without a cached session
  auto none = m.UserSession(Bg());
  ASSERT_TRUE(none.ok()) << none.error().Message();  // NotAuthenticated is no session
  EXPECT_FALSE(*none);

  int64_t at_login = Count();
  LoginAdmin();
  std::vector<std::string> bodies;
  auto methods = MethodsSince(at_login, &bodies);
  // The login takes exactly one request; the service content was already read in SetUp.
  ASSERT_EQ(methods, std::vector<std::string>{"Login"});
  // The test's user info names no locale, so en_US is what the client fills in.
  EXPECT_NE(bodies[0].find("<locale>en_US</locale>"), std::string::npos) << bodies[0];
  active = m.SessionIsActive(Bg());
  ASSERT_TRUE(active.ok()) << active.error().Message();
  EXPECT_TRUE(*active);
  auto s = m.UserSession(Bg());
  ASSERT_TRUE(s.ok()) << s.error().Message();
  ASSERT_TRUE(*s);
  EXPECT_EQ((*s)->UserName, "admin");
  EXPECT_EQ((*s)->Key, m.Cached()->Key);

  // A refused logout keeps the cached session; the root client closes its
  // idle connections all the same, so the next call opens a new one.
  ASSERT_TRUE(emu_->Control("POST", "/_control/faults", R"({"method": "Logout", "fault": "InvalidState"})").ok());
  // Reads how many connections the server has counted; -1 means that the statistics could not be
  // read.
  auto connections = [&]() -> int64_t {
    auto stats = emu_->Control("GET", "/_control/stats");
    return stats.ok() ? stats->GetInt64({"connections"}).value_or(-1) : -1;
  };
  // This call makes sure a connection is open before the count is taken, so the next call can show
  // its reuse.
  ASSERT_TRUE(m.SessionIsActive(Bg()).ok());
  int64_t open = connections();
  ASSERT_TRUE(m.SessionIsActive(Bg()).ok());
  ASSERT_EQ(connections(), open);  // the connection is reused
  // The injected fault answers this logout and is then used up, which is why the second logout
  // below goes through.
  EXPECT_TRUE(root_.Logout(Bg()));
  EXPECT_TRUE(m.Cached());
  ASSERT_TRUE(m.SessionIsActive(Bg()).ok());
  // One more connection shows that the refused logout still dropped the idle one.
  EXPECT_EQ(connections(), open + 1);
  ASSERT_FALSE(root_.Logout(Bg()));
  EXPECT_FALSE(m.Cached());
  before = Count();
  active = m.SessionIsActive(Bg());
  ASSERT_TRUE(active.ok());
  EXPECT_FALSE(*active);
  EXPECT_EQ(Count(), before);

  // A wrong password is the server's fault, and caches nothing.
  EXPECT_TRUE(root_.Login(Bg(), session::UserInfo{"admin", std::nullopt}));
  // The successful logout had already emptied the cache, and the failed login must leave it so.
  EXPECT_FALSE(m.Cached());
}

// One manager issues a clone ticket, and a second one with its own SOAP client redeems it without
// a password. The first then ends the clone's session by its key.
TEST_F(SessionEmulatorTest, CloneAndTerminate) {
  LoginAdmin();
  auto ticket = root_.SessionManager->AcquireCloneTicket(Bg());
  ASSERT_TRUE(ticket.ok()) << ticket.error().Message();
  // A separate SOAP client keeps the two sessions apart; on a shared one the clone would take the
  // place of the first login.
  auto sc = soap::Client::New(emu_->url(), false);
  ASSERT_TRUE(sc.ok());
  auto api = client::Client::New(Bg(), *sc);
  ASSERT_TRUE(api.ok());
  auto clone = session::NewManager(*api);
  ASSERT_FALSE(clone->CloneSession(Bg(), *ticket));
  ASSERT_TRUE(clone->Cached());
  EXPECT_EQ(clone->Cached()->UserName, "admin");
  // Same user but another key: the clone is a session of its own, so ending it leaves the first
  // one alone.
  EXPECT_NE(clone->Cached()->Key, root_.SessionManager->Cached()->Key);
  auto active = clone->SessionIsActive(Bg());
  ASSERT_TRUE(active.ok()) << active.error().Message();
  EXPECT_TRUE(*active);
  ASSERT_FALSE(root_.SessionManager->TerminateSession(Bg(), {clone->Cached()->Key}));
  auto s = clone->UserSession(Bg());
  ASSERT_TRUE(s.ok()) << s.error().Message();
  EXPECT_FALSE(*s);  // its session is gone on the server
  EXPECT_TRUE(clone->Cached());  // the cache follows only this manager's own calls
}

TEST_F(SessionEmulatorTest, IdleExpiryAndLoginAgain) {
  LoginAdmin();
  // 1900 seconds are 100 more than the limit of 30 * 60 = 1800. Only the emulator's clock moves,
  // so the test does not really wait.
  ASSERT_TRUE(emu_->Control("POST", "/_control/clock", R"({"advance": 1900})").ok());  // past 30 minutes
  mo::VirtualMachine vm;
  // The client still has its cached session and sends the request; the server's NotAuthenticated
  // fault is what reveals the expiry.
  base::Error err = root_.RetrieveOne(Bg(), VM("web-01"), {"name"}, &vm);
  ASSERT_TRUE(err);
  EXPECT_TRUE(fault::Is<types::NotAuthenticated>(err)) << err.Message();
  auto s = root_.SessionManager->UserSession(Bg());
  ASSERT_TRUE(s.ok());
  EXPECT_FALSE(*s);
  // A new login works on the same client although its cached session has expired.
  LoginAdmin();
  ASSERT_FALSE(root_.RetrieveOne(Bg(), VM("web-01"), {"name"}, &vm));
  EXPECT_EQ(vm.Name, "web-01");
}

using session::testing::ManualClock;

// Runs the pinging on two clocks that the test moves by hand, the server's for idle expiry and the
// client's for the ping timer, and follows it through expiry, a new login and a logout.
TEST_F(SessionEmulatorTest, KeepAlivePingsOnAVirtualClock) {
  ManualClock clock;
  // The wrapper takes over the current round tripper and is installed in its place before the
  // login. It has to see the Login pass through, since that is what starts the pinging.
  auto ka = session::KeepAlive(api_->RoundTripper, 10 * base::Minute, &clock);
  api_->RoundTripper = ka;
  LoginAdmin();
  ASSERT_TRUE(ka->Running());
  // A ping is a CurrentTime request, so the log tells how many were sent.
  auto pings_since = [&](int64_t since) { return Occurrences(MethodsSince(since), "CurrentTime"); };
  auto wait_pings = [&](int64_t since, int want) {
    // Pings leave from another thread, so the log is polled, up to 2000 times with 2 ms between
    // reads, before the count is judged.
    for (int i = 0; i < 2000 && pings_since(since) < want; ++i) std::this_thread::sleep_for(std::chrono::milliseconds(2));
    return pings_since(since);
  };
  // The server's idle limit is 30 minutes; pings every 10 keep the session.
  int64_t since = Count();
  // Four rounds of 600 seconds move the server 2400 seconds on, past its 1800 second limit. The
  // session can be active afterwards only because a ping arrived in each round.
  for (int i = 1; i <= 4; ++i) {
    ASSERT_TRUE(emu_->Control("POST", "/_control/clock", R"({"advance": 600})").ok());
    ASSERT_TRUE(clock.AwaitWaiter(i));  // the ping task is back on its timer
    // Advancing before the task has set its timer would let the step pass unnoticed, and the ping
    // expected next would not come.
    clock.Advance(10 * base::Minute);
    ASSERT_EQ(wait_pings(since, i), i);
  }
  auto active = root_.SessionManager->SessionIsActive(Bg());
  ASSERT_TRUE(active.ok()) << active.error().Message();
  EXPECT_TRUE(*active);

  // Once the session is gone a ping fails and the pinging ends.
  ASSERT_TRUE(emu_->Control("POST", "/_control/sessions/expire", "{}").ok());
  since = Count();
  // Four pings have been sent, so the task is now waiting for the fifth time.
  ASSERT_TRUE(clock.AwaitWaiter(5));
  clock.Advance(10 * base::Minute);
  ASSERT_EQ(wait_pings(since, 1), 1);
  // The task ends on its own thread some time after the failed ping reached the log, so its state
  // is polled as well.
  for (int i = 0; i < 1000 && ka->Running(); ++i) std::this_thread::sleep_for(std::chrono::milliseconds(2));
  EXPECT_FALSE(ka->Running());
  clock.Advance(30 * base::Minute);
  // Three more intervals have passed on the manual clock. The short real pause gives a ping sent
  // by mistake time to reach the log.
  std::this_thread::sleep_for(std::chrono::milliseconds(50));
  EXPECT_EQ(pings_since(since), 1);

  // Logging in again restarts them; a logout stops them before it is sent.
  LoginAdmin();
  EXPECT_TRUE(ka->Running());
  ASSERT_FALSE(root_.Logout(Bg()));
  EXPECT_FALSE(ka->Running());
}

// Reads more objects than fit on a page, once as raw contents and once as typed records, then
// checks two argument errors.
TEST_F(SessionEmulatorTest, RetrievalInPages) {
  LoginAdmin();
  std::vector<types::ManagedObjectReference> refs;
  for (const char* n : {"web-01", "web-02", "db-01", "app-01", "app-02"}) refs.push_back(VM(n));
  refs.push_back(api_->ServiceContent.RootFolder);
  int64_t since = Count();
  rt::List<types::ObjectContent> raw;
  ASSERT_FALSE(root_.Retrieve(Bg(), refs, {"name"}, &raw));
  ASSERT_EQ(raw.size(), 6u);
  auto methods = MethodsSince(since);
  // Six objects in pages of two take three requests: the first retrieval and two continuations.
  EXPECT_EQ(Occurrences(methods, "RetrievePropertiesEx"), 1);
  EXPECT_EQ(Occurrences(methods, "ContinueRetrievePropertiesEx"), 2);  // pages of 2

  // The last reference is the root folder, which does not belong in a list of VirtualMachine
  // records.
  refs.pop_back();
  rt::List<mo::VirtualMachine> vms;
  ASSERT_FALSE(root_.Retrieve(Bg(), refs, {"name", "runtime.powerState"}, &vms));
  ASSERT_EQ(vms.size(), 5u);
  // Results follow the order of the references, so index 3 is app-01.
  EXPECT_EQ(vms[3].Name, "app-01");
  EXPECT_EQ(vms[3].Runtime.PowerState.value, "poweredOff");

  EXPECT_EQ(root_.Retrieve(Bg(), std::vector<types::ManagedObjectReference>{}, {"name"}, &raw).Message(),
            "object references is empty");
  // The braces pass two page limits where the call takes at most one.
  EXPECT_EQ(root_.PropertyCollector().RetrieveProperties(Bg(), {}, {1, 2}).error().Message(),
            "maxObjectsArgs accepts a single value");
}

// Checks what the typed wrappers add to plain references: inventory paths, the concrete type of a
// found object, network backings and operations that start tasks.
TEST_F(SessionEmulatorTest, InventoryWrappers) {
  LoginAdmin();
  auto children = object::NewRootFolder(api_).Children(Bg());
  ASSERT_TRUE(children.ok()) << children.error().Message();
  std::vector<std::string> kinds;
  // Nothing follows the colon, because children of a folder without a path get no path either.
  for (const auto& c : *children) kinds.push_back(c->Reference().Type + ":" + c->InventoryPath);
  EXPECT_EQ(kinds, (std::vector<std::string>{"Datacenter:", "Folder:"}));  // the server's order, no paths

  object::Datacenter dc = object::NewDatacenter(api_, VM("DC1"));
  auto folders = dc.Folders(Bg());
  ASSERT_TRUE(folders.ok()) << folders.error().Message();
  // The datacenter wrapper was given no path, yet the folders carry full ones.
  EXPECT_EQ(folders->VmFolder.InventoryPath, "/DC1/vm");
  EXPECT_EQ(folders->NetworkFolder.InventoryPath, "/DC1/network");

  object::SearchIndex si = object::NewSearchIndex(api_);
  auto found = si.FindByInventoryPath(Bg(), "DC1/vm/web-01");
  ASSERT_TRUE(found.ok()) << found.error().Message();
  ASSERT_TRUE(*found);
  // The search returns a pointer to a common base; the cast shows that the object behind it was
  // built as the type the server reported.
  EXPECT_TRUE(dynamic_cast<object::VirtualMachine*>(found->get()));
  // The path is kept as the caller wrote it, here without a leading slash.
  EXPECT_EQ((*found)->InventoryPath, "DC1/vm/web-01");
  auto name = (*found)->ObjectName(Bg());
  ASSERT_TRUE(name.ok());
  EXPECT_EQ(*name, "web-01");
  auto nothing = si.FindByInventoryPath(Bg(), "DC1/vm/none");
  ASSERT_TRUE(nothing.ok()) << nothing.error().Message();
  // A path that matches nothing is a success holding a null pointer, so callers have to test both
  // the result and the pointer.
  EXPECT_FALSE(*nothing);

  object::ClusterComputeResource cluster = object::NewClusterComputeResource(api_, VM("Cluster1"));
  // Hosts builds each host's path by adding the host's name to this one, so it is set first.
  cluster.SetInventoryPath("/DC1/host/Cluster1");
  int64_t since = Count();
  auto hosts = cluster.Hosts(Bg());
  ASSERT_TRUE(hosts.ok()) << hosts.error().Message();
  ASSERT_EQ(hosts->size(), 3u);
  EXPECT_EQ((*hosts)[0].InventoryPath, "/DC1/host/Cluster1/host-01.example.test");
  EXPECT_EQ(Occurrences(MethodsSince(since), "RetrievePropertiesEx"), 2);  // the list, then all names at once
  auto datastores = cluster.Datastores(Bg());
  ASSERT_TRUE(datastores.ok()) << datastores.error().Message();
  EXPECT_FALSE(datastores->empty());
  auto pool = cluster.ResourcePool(Bg());
  ASSERT_TRUE(pool.ok()) << pool.error().Message();
  auto owner = pool->Owner(Bg());
  ASSERT_TRUE(owner.ok()) << owner.error().Message();
  EXPECT_EQ((*owner)->Reference(), cluster.Reference());
  // The owner comes back as the cluster type it really is and not just as a general compute
  // resource.
  EXPECT_TRUE(dynamic_cast<object::ClusterComputeResource*>(owner->get()));

  auto backing = object::NewNetwork(api_, VM("VM Network")).EthernetCardBackingInfo(Bg());
  ASSERT_TRUE(backing.ok()) << backing.error().Message();
  // A plain network is identified to a network card by its name alone.
  EXPECT_EQ(types::Get<types::VirtualDeviceDeviceBackingInfo>(*backing)->DeviceName, "VM Network");
  auto pg = object::NewDistributedVirtualPortgroup(api_, VM("pg-prod")).EthernetCardBackingInfo(Bg());
  ASSERT_TRUE(pg.ok()) << pg.error().Message();
  // A distributed port group needs the switch's UUID and the group's key instead, so its backing
  // is a different type.
  const auto* port = pg->As<types::VirtualEthernetCardDistributedVirtualPortBackingInfo>();
  ASSERT_TRUE(port);
  EXPECT_FALSE(port->Port.SwitchUuid.empty());
  EXPECT_FALSE(port->Port.PortgroupKey.empty());
  object::DistributedVirtualSwitch dvs = object::NewDistributedVirtualSwitch(api_, VM("DSwitch"));
  // A switch itself cannot back a network card. The expected text is put together from the
  // reference, since its id comes from the inventory.
  EXPECT_EQ(dvs.EthernetCardBackingInfo(Bg()).error().Message(),
            "type " + dvs.Reference().Type + " (" + types::String(dvs.Reference()) +
                ") cannot be used for EthernetCardBackingInfo");

  // A task-starting operation returns at once; waiting follows it to the end.
  auto renamed = object::NewCommon(api_, VM("app-02")).Rename(Bg(), "app-03");
  ASSERT_TRUE(renamed.ok()) << renamed.error().Message();
  // Tasks stand still in this suite, so without these steps the wait below would not return. Ten
  // are enough to carry the rename to its end.
  ASSERT_TRUE(emu_->Control("POST", "/_control/tasks/" + renamed->Reference().Value + "/step", R"({"count": 10})").ok());
  ASSERT_FALSE(renamed->Wait(Bg()));
  // The old name is restored because other tests look up app-02 on the same emulator.
  auto back = object::NewCommon(api_, VM("app-03")).Rename(Bg(), "app-02");
  ASSERT_TRUE(back.ok());
  ASSERT_TRUE(emu_->Control("POST", "/_control/tasks/" + back->Reference().Value + "/step", R"({"count": 10})").ok());
  ASSERT_FALSE(back->WaitEx(Bg()));
}

TEST_F(SessionEmulatorTest, RetrievalWithAFilter) {
  LoginAdmin();
  std::vector<types::ManagedObjectReference> refs;
  for (const char* n : {"web-01", "web-02", "db-01", "app-01"}) refs.push_back(VM(n));
  property::Collector pc = root_.PropertyCollector();
  rt::List<mo::VirtualMachine> vms;
  // The question mark matches one character, so web-01 and web-02 pass while db-01 and app-01 are
  // left out.
  ASSERT_FALSE(pc.RetrieveWithFilter(Bg(), refs, {"name"}, &vms, property::Match{{"name", std::string("web-0?")}}));
  ASSERT_EQ(vms.size(), 2u);
  EXPECT_EQ(vms[0].Name, "web-01");
  EXPECT_EQ(vms[1].Name, "web-02");
  int64_t since = Count();
  // When no object matches there is nothing to load, so the list keeps the two records of the call
  // before.
  ASSERT_FALSE(pc.RetrieveWithFilter(Bg(), refs, {"name"}, &vms, property::Match{{"name", std::string("none-*")}}));
  EXPECT_EQ(vms.size(), 2u);  // untouched
  EXPECT_EQ(Occurrences(MethodsSince(since), "RetrievePropertiesEx"), 1);  // one retrieval, no second
}

// Makes both the wait and its clean-up fail, to see that the returned error tells of both.
TEST_F(SessionEmulatorTest, FailedCleanUpJoinsTheWaitError) {
  LoginAdmin();
  ASSERT_TRUE(emu_->Control("POST", "/_control/faults",
                            R"([{"method": "CreateFilter", "fault": "InvalidProperty"},
                                {"method": "DestroyPropertyCollector", "fault": "ManagedObjectNotFound"}])")
                  .ok());
  // The collector is created first, then CreateFilter fails, and the destroy that follows fails
  // too. The callback therefore has no part in this outcome.
  base::Error err = root_.Wait(Bg(), VM("web-01"), {"name"}, [](const rt::List<types::PropertyChange>&) { return true; });
  ASSERT_TRUE(err);
  EXPECT_TRUE(err.Message().starts_with("destroy property collector failed with ")) << err.Message();
  EXPECT_NE(err.Message().find("after failing to wait for updates: "), std::string::npos) << err.Message();
  EXPECT_TRUE(fault::Is<types::InvalidProperty>(err));  // the wait's error stays reachable
}

// Follows one property through a change in three ways: a wait on a temporary collector, single
// wait requests with hand-carried versions, and a wait with a time limit.
TEST_F(SessionEmulatorTest, WaitFollowsVersionsAndCleansUp) {
  LoginAdmin();
  types::ManagedObjectReference vm = VM("db-01");
  int64_t since = Count();
  std::vector<std::string> seen;
  base::Error err = root_.Wait(Bg(), vm, {"name"}, [&](const rt::List<types::PropertyChange>& changes) {
    for (const auto& c : changes) {
      // As gives null when the value is of another type, so only string values are collected.
      if (const auto* s = c.Val.As<std::string>()) seen.push_back(*s);
    }
    // The change is made from inside the callback, after the first value has arrived, so the next
    // wait has something to report. Returning true at the second value ends the wait.
    if (seen.size() == 1) {
      EXPECT_TRUE(emu_->Control("POST", "/_control/properties",
                                "{\"obj\": \"VirtualMachine:" + vm.Value + "\", \"path\": \"name\", \"value\": \"db-02\"}")
                      .ok());
    }
    return seen.size() == 2;
  });
  ASSERT_FALSE(err) << err.Message();
  EXPECT_EQ(seen, (std::vector<std::string>{"db-01", "db-02"}));
  std::vector<std::string> bodies;
  auto methods = MethodsSince(since, &bodies);
  // The wait runs on a collector of its own, made at the start and destroyed at the end. The
  // second WaitForUpdatesEx brings the changed name.
  EXPECT_EQ(methods, (std::vector<std::string>{"CreatePropertyCollector", "CreateFilter", "WaitForUpdatesEx",
                                               "WaitForUpdatesEx", "DestroyPropertyCollector"}));
  ASSERT_EQ(bodies.size(), 5u);
  // The first wait has no version to name yet and so asks for the current state.
  EXPECT_EQ(bodies[2].find("<version>"), std::string::npos);
  EXPECT_NE(bodies[3].find("<version>"), std::string::npos);  // the first reply's version
  // Puts the name back for the other tests that look up db-01.
  ASSERT_TRUE(emu_->Control("POST", "/_control/properties", "{\"obj\": \"VirtualMachine:" + vm.Value + "\", \"path\": \"name\", \"value\": \"db-01\"}").ok());

  // One wait request at a time, following the versions by hand.
  auto own = root_.PropertyCollector().Create(Bg());
  ASSERT_TRUE(own.ok()) << own.error().Message();
  property::WaitFilter one;
  one.Add(vm, vm.Type, {"name"});
  auto made = own->CreateFilter(Bg(), one.Request);
  ASSERT_TRUE(made.ok()) << made.error().Message();
  // An empty version asks for the current values, so an answer comes although nothing has changed.
  auto first = own->WaitForUpdates(Bg(), "");
  ASSERT_TRUE(first.ok()) << first.error().Message();
  ASSERT_TRUE(*first);
  types::WaitOptions quick;
  // Zero seconds tell the server to answer at once instead of holding the request until a change.
  quick.MaxWaitSeconds = 0;
  auto second = own->WaitForUpdates(Bg(), (*first)->Version, quick);
  ASSERT_TRUE(second.ok()) << second.error().Message();
  EXPECT_FALSE(*second);  // nothing changed
  ASSERT_FALSE(made->Destroy(Bg()));
  // Destroy also clears the local reference, so the wrapper no longer names an object that is
  // gone.
  EXPECT_TRUE(made->Reference().Value.empty());
  ASSERT_FALSE(own->Destroy(Bg()));
  EXPECT_TRUE(own->Reference().Value.empty());

  // With maxWaitSeconds a wait without a change ends with success.
  property::Collector pc = root_.PropertyCollector();
  property::WaitFilter filter;
  filter.Add(vm, vm.Type, {"name"});
  filter.Wait.Options.emplace().MaxWaitSeconds = 0;
  int calls = 0;
  // The callback would stop the wait only at its sixth call. The single call counted below shows
  // that the unanswered second wait ended it.
  err = property::WaitForUpdatesEx(Bg(), pc, filter, [&](const rt::List<types::ObjectUpdate>&) { return ++calls > 5; });
  EXPECT_FALSE(err) << err.Message();
  EXPECT_EQ(calls, 1);
}

TEST_F(SessionEmulatorTest, CancelledWaitReportsTheCancellation) {
  LoginAdmin();
  // The task has no interval and so stays queued, which leaves the wait open until it is
  // cancelled.
  object::Task t = StartTask(R"([{"state": "queued"}, {"state": "success"}])");
  base::Context ctx = base::Context::WithCancel(Bg());
  int64_t since = Count();
  std::thread canceller([&] {
    // The first wait answers at once (a request is logged when answered);
    // cancel while the second is held by the server.
    for (int i = 0; i < 2000 && Occurrences(MethodsSince(since), "WaitForUpdatesEx") < 1; ++i) {
      std::this_thread::sleep_for(std::chrono::milliseconds(2));
    }
    // A held request is not in the log yet, so the second wait cannot be observed; the pause gives
    // it time to reach the server.
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
    ctx.Cancel();
  });
  base::Error err = t.Wait(ctx);
  canceller.join();
  ASSERT_TRUE(err);
  // The caller gets the context's own cancellation, not a transport error or a server fault.
  EXPECT_TRUE(err.Is(base::ContextCanceled())) << err.Message();
  auto methods = MethodsSince(since);
  // The server is told to release the request it is holding.
  EXPECT_EQ(Occurrences(methods, "CancelWaitForUpdates"), 1);
  EXPECT_EQ(Occurrences(methods, "DestroyPropertyCollector"), 1);  // sent after the cancellation
}

// A wait the server holds longer than the transport's stall limit is no
// stall: the request names its wait (maxWaitSeconds) or, without one, has
// no stall limit at all.
TEST_F(SessionEmulatorTest, WaitsTheServerHoldsOutlastTheStallLimit) {
  LoginAdmin();
  http::ClientOptions o = api_->SoapClient->TransportOptions();
  // 300 ms is well below the one second that both waits are held, so applying this limit unchanged
  // would fail them.
  o.stall_timeout = 300 * base::Millisecond;
  api_->SoapClient->SetTransportOptions(o);
  property::Collector pc = root_.PropertyCollector();
  property::WaitFilter filter;
  types::ManagedObjectReference vm = VM("db-01");
  filter.Add(vm, vm.Type, {"name"});
  filter.Wait.Options.emplace().MaxWaitSeconds = 1;
  int updates = 0;
  // The first answer holds the current values; the second is held a second.
  base::Error err = property::WaitForUpdatesEx(Bg(), pc, filter, [&](const rt::List<types::ObjectUpdate>&) {
    ++updates;
    return false;
  });
  EXPECT_FALSE(err) << err.Message();
  // The second wait ends without a change, so the callback runs for the first answer only.
  EXPECT_EQ(updates, 1);
  // This wait names no time limit, and with an interval of 1.0 the change to success takes about a
  // second to come.
  object::Task t = StartTask(R"([{"state": "queued"}, {"state": "success"}])", 1.0);
  err = t.Wait(Bg());
  EXPECT_FALSE(err) << err.Message();
}

// While one thread waits on a collector, a second wait on the same object is refused at once, but
// a separate collector object is free to wait.
TEST_F(SessionEmulatorTest, SecondWaiterOnOneRecordIsRefused) {
  LoginAdmin();
  object::Task t = StartTask(R"([{"state": "queued"}, {"state": "success"}])");
  property::Collector pc = root_.PropertyCollector();
  base::Context ctx = base::Context::WithCancel(Bg());
  // Written by the waiting thread and read by the test's own, hence atomic.
  std::atomic<bool> waiting{false};
  std::thread first([&] {
    property::WaitFilter f;
    f.Add(t.Reference(), "Task", {"info"});
    // Ends with the cancellation, which the test reads from the wait's other side.
    (void)property::WaitForUpdatesEx(ctx, pc, f, [&](const rt::List<types::ObjectUpdate>&) {
      // The first answer has arrived, so the wait is surely under way; returning false keeps it
      // open.
      waiting = true;
      return false;
    });
  });
  for (int i = 0; i < 2000 && !waiting; ++i) std::this_thread::sleep_for(std::chrono::milliseconds(2));
  property::WaitOptions opts;
  EXPECT_TRUE(pc.WaitForUpdatesEx(Bg(), opts, [](const rt::List<types::ObjectUpdate>&) { return true; })
                  .Is(property::WaiterBusy()));
  // A Collector obtained anew does not share the busy mark of pc, even while the first wait is
  // still open.
  property::Collector other = root_.PropertyCollector();
  // Without a task change there may be nothing to report, so the zero limit makes this wait return
  // by itself.
  opts.Options.emplace().MaxWaitSeconds = 0;
  EXPECT_FALSE(other.WaitForUpdatesEx(Bg(), opts, [](const rt::List<types::ObjectUpdate>&) { return true; }));
  // The first wait ends only through this cancellation, so it must come before the join.
  ctx.Cancel();
  first.join();
}

// Reads every report until the channel closes.
struct Reader {
  std::shared_ptr<progress::Channel> ch = progress::NewChannel();
  std::vector<progress::ReportPtr> got;
  // The thread starts while the struct is still being built and uses ch and got at once. Members
  // are initialised in the order they are declared, so both must stay above it.
  std::thread th{[this] {
    while (auto r = ch->Receive()) got.push_back(*r);
  }};
  // Whoever asks this sinker for a channel gets ch, and its reports end up in got.
  std::shared_ptr<progress::Sinker> sink = std::make_shared<progress::SinkFunc>([this] { return ch; });
  ~Reader() {
    // The join returns only once ch has been closed, so a Reader must not go out of scope with its
    // channel open.
    if (th.joinable()) th.join();
  }
};

// Plays a scripted task for each way a wait can end, and compares the returned info, the error and
// the progress reports.
TEST_F(SessionEmulatorTest, TaskOutcomes) {
  LoginAdmin();
  {
    SCOPED_TRACE("progress, then success");
    object::Task t = StartTask(R"([{"state": "queued"}, {"state": "running", "progress": 10},
                                   {"state": "running", "progress": 55}, {"state": "success"}])", 0.05);
    Reader r;
    auto [info, err] = t.WaitForResult(Bg(), {r.sink});
    // The wait closes the channel of its single sink, which ends the reader. Joining first also
    // makes got complete before it is read.
    r.th.join();
    ASSERT_FALSE(err) << err.Message();
    ASSERT_TRUE(info);
    EXPECT_EQ(info->State.value, "success");
    ASSERT_FALSE(r.got.empty());
    // The closing report must carry no error, as the task succeeded.
    EXPECT_FALSE(r.got.back()->Error());
    for (size_t i = 0; i + 1 < r.got.size(); ++i) {
      float p = r.got[i]->Percentage();
      // Which steps a wait catches depends on timing, so the values are only checked against those
      // of the script; 0 covers reports from before the first progress.
      EXPECT_TRUE(p == 0 || p == 10 || p == 55) << p;
    }
  }
  {
    SCOPED_TRACE("two sinks: no progress");
    object::Task t = StartTask(R"([{"state": "running", "progress": 30}, {"state": "success"}])", 0.02);
    Reader a, b;
    auto [info, err] = t.WaitForResult(Bg(), {a.sink, b.sink});
    ASSERT_FALSE(err) << err.Message();
    // With two sinks neither channel is handed out for reports, so the test closes both itself;
    // the joins would hang otherwise.
    a.ch->Close();
    b.ch->Close();
    a.th.join();
    b.th.join();
    EXPECT_TRUE(a.got.empty());
    EXPECT_TRUE(b.got.empty());
  }
  {
    SCOPED_TRACE("a fault");
    object::Task t = StartTask(R"([{"state": "running"}, {"state": "error", "fault": "InvalidPowerState",
                                   "message": "the machine is off"}])", 0.02);
    auto [info, err] = t.WaitForResult(Bg());
    // A failed task still returns its info next to the error, so callers can read both.
    ASSERT_TRUE(info);
    EXPECT_EQ(info->State.value, "error");
    ASSERT_TRUE(err);
    EXPECT_EQ(err.Message(), "the machine is off");
    EXPECT_TRUE(fault::Is<types::InvalidPowerState>(err));
    // The error can be turned back into the task's own error type, besides being matched by its
    // fault.
    ASSERT_TRUE(task::AsError(err));
  }
  {
    SCOPED_TRACE("an error without an error record");
    object::Task t = StartTask(R"([{"state": "error", "noError": true}])", 0.02);
    int64_t since = Count();
    auto [info, err] = t.WaitForResultEx(Bg());
    ASSERT_TRUE(info);
    // The error state alone must make the wait fail, even though the server gave no reason.
    ASSERT_TRUE(err);
    EXPECT_NE(err.Message().find("without an error record"), std::string::npos) << err.Message();
    auto methods = MethodsSince(since);
    EXPECT_EQ(Occurrences(methods, "CreateFilter"), 1);  // on the default collector
    // WaitForResultEx puts a filter on the collector that already exists and removes it
    // afterwards, where Wait creates and destroys a collector of its own.
    EXPECT_EQ(Occurrences(methods, "DestroyPropertyFilter"), 1);
    EXPECT_EQ(Occurrences(methods, "CreatePropertyCollector"), 0);
  }
  {
    SCOPED_TRACE("driven by its owner");
    object::Task t = StartTask(R"([{"state": "queued"}, {"state": "running"}, {"state": "running"}])");
    // Here the test plays the part of the task's owner and sets progress, description and state
    // itself.
    ASSERT_FALSE(t.UpdateProgress(Bg(), 40));
    mo::Task record;
    ASSERT_FALSE(t.Properties(Bg(), t.Reference(), {"info"}, &record));
    // The record is read back from the server, so it shows that the update arrived there.
    EXPECT_EQ(record.Info.Progress, 40);
    types::LocalizableMessage d;
    d.Key = "step";
    d.Message = "copying";
    ASSERT_FALSE(t.SetDescription(Bg(), d));
    int64_t since = Count();
    ASSERT_FALSE(t.SetState(Bg(), "success", std::string("done"), {}));
    std::vector<std::string> bodies;
    ASSERT_EQ(MethodsSince(since, &bodies), std::vector<std::string>{"SetTaskState"});
    EXPECT_NE(bodies[0].find("<state>success</state>"), std::string::npos) << bodies[0];
    EXPECT_NE(bodies[0].find(">done</result>"), std::string::npos) << bodies[0];
    EXPECT_EQ(bodies[0].find("<fault"), std::string::npos) << bodies[0];  // none given
    // The task has already finished, so the wait can end with the first answer.
    auto [info, err] = t.WaitForResult(Bg());
    ASSERT_FALSE(err) << err.Message();
    ASSERT_TRUE(info);
    EXPECT_EQ(info->State.value, "success");
    ASSERT_TRUE(info->Description);
    EXPECT_EQ(info->Description->Message, "copying");
  }
  {
    SCOPED_TRACE("its info missing");
    object::Task t = StartTask(R"([{"state": "queued"}, {"state": "success"}])");
    // Marks the info property as missing, with a fault in place of its value, so the wait has no
    // state to go by.
    ASSERT_TRUE(emu_->Control("POST", "/_control/properties",
                              "{\"obj\": \"Task:" + t.Reference().Value +
                                  "\", \"path\": \"info\", \"missing\": \"ManagedObjectNotFound\"}")
                    .ok());
    auto [info, err] = t.WaitForResult(Bg());
    // No info was read, so only the error is returned, with the fault of the missing property.
    EXPECT_FALSE(info);
    ASSERT_TRUE(err);
    EXPECT_TRUE(fault::Is<types::ManagedObjectNotFound>(err)) << err.Message();
  }
  {
    SCOPED_TRACE("cancelled on the server");
    object::Task t = StartTask(R"([{"state": "queued"}, {"state": "success"}])");
    ASSERT_FALSE(t.Cancel(Bg()));
    base::Error err = t.Wait(Bg());
    ASSERT_TRUE(err);
    // A cancellation on the server arrives as a RequestCanceled fault, unlike the cancelled
    // context of the earlier test.
    EXPECT_TRUE(fault::Is<types::RequestCanceled>(err)) << err.Message();
  }
}

// The certificate login goes through the tunnel, which keeps the main
// client's trust: the pinned thumbprint admits the server behind it, a wrong
// one refuses it before a byte of the login is sent.
// The authorization manager: roles, permissions and the server's faults.
types::AuthorizationRole Role(int32_t id, const char* name) {
  types::AuthorizationRole r;
  r.RoleId = id;
  r.Name = name;
  return r;
}

TEST(AuthorizationRoleListTest, ByName) {
  object::AuthorizationRoleList none;
  EXPECT_FALSE(none.ByName("Admin"));
  // Two roles share a name so that the lookup has to choose between them.
  object::AuthorizationRoleList list{Role(1, "Admin"), Role(2, "ops"), Role(3, "ops")};
  EXPECT_FALSE(list.ByName("admin"));  // case counts
  EXPECT_FALSE(list.ByName("Adm"));    // whole text
  auto ops = list.ByName("ops");
  ASSERT_TRUE(ops);
  EXPECT_EQ(ops->RoleId, 2);  // the first of two
  ops->Name = "changed";
  EXPECT_EQ(list[1].Name, "ops");  // a copy
}

// Adds a role, finds it in the list, is refused a second one of the same name, and removes it
// again.
TEST_F(SessionEmulatorTest, RoleLifecycle) {
  LoginAdmin();
  object::AuthorizationManager mgr = object::NewAuthorizationManager(api_);
  EXPECT_EQ(mgr.Reference().Type, "AuthorizationManager");
  auto id = mgr.AddRole(Bg(), "guest-ops", {"System.View", "VirtualMachine.GuestOperations.Execute"});
  ASSERT_TRUE(id.ok()) << id.error().Message();
  EXPECT_GE(*id, 100);

  auto roles = mgr.RoleList(Bg());
  ASSERT_TRUE(roles.ok()) << roles.error().Message();
  ASSERT_GE(roles->size(), 4u);
  EXPECT_EQ((*roles)[0].Name, "Admin");  // the server's order
  auto found = roles->ByName("guest-ops");
  ASSERT_TRUE(found);
  EXPECT_EQ(found->RoleId, *id);
  EXPECT_EQ(found->Privilege,
            (std::vector<std::string>{"System.View", "VirtualMachine.GuestOperations.Execute"}));

  // The name is taken, so the server refuses this call, but the request is logged all the same and
  // its body can be checked for the empty list.
  auto again = mgr.AddRole(Bg(), "guest-ops", {});
  ASSERT_FALSE(again.ok());
  EXPECT_NE(again.error().Message().find("already exists"), std::string::npos) << again.error().Message();
  EXPECT_EQ(LastBody("AddAuthorizationRole").find("privIds"), std::string::npos);  // empty list: no element

  EXPECT_FALSE(mgr.RemoveRole(Bg(), *id, false));
  EXPECT_NE(LastBody("RemoveAuthorizationRole").find("<failIfUsed>false</failIfUsed>"), std::string::npos);
  roles = mgr.RoleList(Bg());
  ASSERT_TRUE(roles.ok());
  EXPECT_FALSE(roles->ByName("guest-ops"));
  // The role is already gone, so even a removal that ignores use must report an error.
  base::Error gone = mgr.RemoveRole(Bg(), *id, false);
  ASSERT_TRUE(gone);
  EXPECT_NE(gone.Message().find("does not exist"), std::string::npos) << gone.Message();
}

// Follows a role through its use: while a permission grants it, the strict removal fails, and once
// the permission is gone the same call succeeds.
TEST_F(SessionEmulatorTest, PermissionsAndTheirFaults) {
  LoginAdmin();
  object::AuthorizationManager mgr = object::NewAuthorizationManager(api_);
  auto id = mgr.AddRole(Bg(), "bundle-role", {"System.View"});
  ASSERT_TRUE(id.ok()) << id.error().Message();
  const types::ManagedObjectReference root = api_->ServiceContent.RootFolder;

  EXPECT_FALSE(mgr.SetEntityPermissions(Bg(), root, {Permission("LOCAL\\bundle-user", *id)}));
  std::string body = LastBody("SetEntityPermissions");
  EXPECT_NE(body.find("<principal>LOCAL\\bundle-user</principal>"), std::string::npos) << body;

  // A granted role is in use.
  base::Error used = mgr.RemoveRole(Bg(), *id, true);
  ASSERT_TRUE(used);
  EXPECT_NE(used.Message().find("in use"), std::string::npos) << used.Message();

  // An empty list leaves the earlier grant in place, which the removal below still finds.
  EXPECT_FALSE(mgr.SetEntityPermissions(Bg(), root, {}));  // nothing granted, nothing sent for it
  EXPECT_EQ(LastBody("SetEntityPermissions").find("<permission"), std::string::npos);

  EXPECT_FALSE(mgr.RemoveEntityPermission(Bg(), root, "LOCAL\\bundle-user", false));
  EXPECT_NE(LastBody("RemoveEntityPermission").find("<isGroup>false</isGroup>"), std::string::npos);
  // Removing the same permission twice fails the second time, because the first call already took
  // it away.
  base::Error missing = mgr.RemoveEntityPermission(Bg(), root, "LOCAL\\bundle-user", false);
  ASSERT_TRUE(missing);
  EXPECT_NE(missing.Message().find("not found"), std::string::npos) << missing.Message();

  // No permission names the role any more, so removing it works even with the in-use check on.
  EXPECT_FALSE(mgr.RemoveRole(Bg(), *id, true));
}

TEST_F(SessionEmulatorTest, UnknownPrivilegeAndEntity) {
  LoginAdmin();
  object::AuthorizationManager mgr = object::NewAuthorizationManager(api_);
  auto bad = mgr.AddRole(Bg(), "bad-role", {"No.Such.Privilege"});
  ASSERT_FALSE(bad.ok());
  // The error has to name the privilege, so that a caller with a long list can tell which entry
  // was refused.
  EXPECT_NE(bad.error().Message().find("No.Such.Privilege"), std::string::npos) << bad.error().Message();
  types::ManagedObjectReference nowhere;
  nowhere.Type = "Folder";
  nowhere.Value = "group-missing";
  EXPECT_TRUE(mgr.SetEntityPermissions(Bg(), nowhere, {Permission("x", -1)}));
}

// The tunnel is verified as the main connection is: by the main client's
// roots, against the server's own host name, or by its pinned thumbprint.
TEST(TunnelLoginTest, KeepsTheMainClientsTrust) {
  // The four settings put on the main client before the tunnel login: the right thumbprint, a
  // wrong one, a CA file, or neither.
  enum Trust { kPinned, kOtherPin, kCAFile, kNone };
  struct Case {
    const char* name;
    const char* mode;
    Trust trust;
    const char* error;  // empty: the login succeeds
  } cases[] = {
      {"self-signed, its thumbprint", "self-signed", kPinned, ""},
      {"self-signed, another thumbprint", "self-signed", kOtherPin, "thumbprint does not match"},
      {"self-signed, nothing", "self-signed", kNone, "certificate signed by unknown authority"},
      {"CA-signed with the CA file", "ca-signed", kCAFile, ""},
      {"CA-signed, nothing", "ca-signed", kNone, "certificate signed by unknown authority"},
      {"another host's name with the CA file", "wrong-name", kCAFile,
       "certificate of another host than \"127.0.0.1\""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    auto emu = Emulator::Start({"--cert", c.mode, "--extension", "com.example.ext"});
    ASSERT_TRUE(emu.ok()) << emu.error().Message();
    testing::TunnelProxy proxy((*emu)->port());
    // Leads the tunnel login to the local proxy, which passes it on to the emulator's port.
    setenv("TESSOLY_TUNNEL_PROXY_PORT", std::to_string(proxy.port()).c_str(), 1);
    std::string host_port = "127.0.0.1:" + std::to_string((*emu)->port());
    auto sc = soap::Client::New((*emu)->url(), false);
    ASSERT_TRUE(sc.ok());
    // The service content is read with the server's thumbprint, then the trust under test is set.
    (*sc)->SetThumbprint(host_port, (*emu)->sha256());
    auto api = client::Client::New(Bg(), *sc);
    ASSERT_TRUE(api.ok()) << api.error().Message();
    switch (c.trust) {
      // Nothing to change, as the server's thumbprint was set before the service content was read.
      case kPinned: break;
      case kOtherPin: (*sc)->SetThumbprint(host_port, std::string(95, 'A')); break;
      case kCAFile:
        (*sc)->SetThumbprint(host_port, "");
        // The thumbprint was cleared first, so the CA file alone decides whether the server is
        // accepted.
        ASSERT_FALSE((*sc)->SetRootCAs((*emu)->ca_pem_file()));
        break;
      case kNone:
        (*sc)->SetThumbprint(host_port, "");
        ASSERT_FALSE((*sc)->SetRootCAs(""));
        break;
    }
    auto m = session::NewManager(*api);
    // Taken after the service content was read, so any further request would come from the login.
    int64_t before = (*emu)->RequestCount().value_or(-1);
    base::Error err = m->LoginExtensionByCertificate(Bg(), "com.example.ext");
    // The variable is process-wide, so it is removed before the checks, which can leave the test
    // early.
    unsetenv("TESSOLY_TUNNEL_PROXY_PORT");
    if (*c.error != '\0') {
      ASSERT_TRUE(err);
      EXPECT_NE(err.Message().find(c.error), std::string::npos) << err.Message();
      // The two fallbacks differ, -1 before and -2 here, so two failed reads cannot pass as equal
      // counts.
      EXPECT_EQ((*emu)->RequestCount().value_or(-2), before);  // nothing reached the server
      EXPECT_FALSE(m->Cached());
      continue;
    }
    ASSERT_FALSE(err) << err.Message();
    // At least one tunnel shows that the login went through the proxy and not straight to the
    // server.
    EXPECT_GE(proxy.tunnels(), 1);
    ASSERT_TRUE(m->Cached());
    EXPECT_EQ(m->Cached()->UserName, "com.example.ext");
    // The session cookie now serves the main client, straight to the server.
    EXPECT_NE((*sc)->Jar().Header((*sc)->URL().String()).find("halvex_soap_session"), std::string::npos);
    auto s = m->UserSession(Bg());
    ASSERT_TRUE(s.ok()) << s.error().Message();
    ASSERT_TRUE(*s);
    EXPECT_EQ((*s)->UserName, "com.example.ext");
  }
}

// Connect makes the SOAP client with the trust asked for, reads the service
// content, and logs in with the user agent already set.
TEST(ConnectTest, TrustUserAgentAndLogin) {
  // The trust options given to Connect; kPinnedInsecure pairs a wrong thumbprint with verification
  // turned off.
  enum Trust { kPinned, kOtherPin, kPinnedInsecure, kCAFile, kMissingCAFile, kNone };
  struct Case {
    const char* name;
    const char* mode;
    Trust trust;
    // Without a user Connect stops after reading the service content, and no session is cached.
    std::optional<session::UserInfo> user;
    const char* error;  // empty: connected
  } cases[] = {
      {"its thumbprint, logged in", "self-signed", kPinned, session::UserInfo{"admin", std::string("secret")}, ""},
      {"another thumbprint", "self-signed", kOtherPin, std::nullopt, "thumbprint does not match"},
      {"insecure: another thumbprint is not consulted", "self-signed", kPinnedInsecure, std::nullopt, ""},
      {"the CA file, logged in", "ca-signed", kCAFile, session::UserInfo{"admin", std::string("secret")}, ""},
      {"a missing CA file", "ca-signed", kMissingCAFile, std::nullopt, "failed to set root CA /nonexistent/ca.pem: "},
      {"nothing", "ca-signed", kNone, std::nullopt, "certificate signed by unknown authority"},
      {"a wrong password", "self-signed", kPinned, session::UserInfo{"admin", std::string("wrong")},
       "Cannot complete login"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    auto emu = Emulator::Start({"--cert", c.mode});
    ASSERT_TRUE(emu.ok()) << emu.error().Message();
    auto url = base::URL::Parse((*emu)->url());
    ASSERT_TRUE(url.ok());
    tessoly::ConnectOptions o{.URL = *url, .UserAgent = "halvex-orrin"};
    switch (c.trust) {
      case kPinned: o.Thumbprint = (*emu)->sha256(); break;
      case kOtherPin: o.Thumbprint = std::string(95, 'A'); break;
      case kPinnedInsecure:
        // The thumbprint is wrong on purpose: the connection can succeed only if the insecure
        // setting keeps it from being compared.
        o.Thumbprint = std::string(95, 'A');
        o.Insecure = true;
        break;
      case kCAFile: o.CAFiles = (*emu)->ca_pem_file(); break;
      // This case fails while the trust is being set up, so its error names the file and not a
      // certificate.
      case kMissingCAFile: o.CAFiles = "/nonexistent/ca.pem"; break;
      case kNone: break;
    }
    base::Result<tessoly::Client> got = tessoly::Connect(Bg(), o, c.user);
    if (*c.error != '\0') {
      ASSERT_FALSE(got.ok());
      EXPECT_NE(got.error().Message().find(c.error), std::string::npos) << got.error().Message();
      continue;
    }
    ASSERT_TRUE(got.ok()) << got.error().Message();
    // The service content is there without a login, so this check applies to all the successful
    // cases.
    EXPECT_FALSE(got->API->ServiceContent.About.Version.empty());
    if (!c.user) {
      EXPECT_FALSE(got->SessionManager->Cached());
      continue;
    }
    ASSERT_TRUE(got->SessionManager->Cached());
    auto s = got->SessionManager->UserSession(Bg());
    ASSERT_TRUE(s.ok()) << s.error().Message();
    ASSERT_TRUE(*s);
    EXPECT_EQ((*s)->UserName, "admin");
    // The server notes the user agent with the session, so the name shows up here only if it was
    // set before the login request.
    EXPECT_EQ((*s)->UserAgent, "halvex-orrin");
    EXPECT_FALSE(got->Logout(Bg()));
  }
}

}  // namespace
}  // namespace tarn25
