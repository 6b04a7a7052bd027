// Datastores, their files, the file managers, the browser and the host
// datastore system against the emulated management server over HTTPS.
#include <gtest/gtest.h>
#include <stdlib.h>

#include <atomic>
#include <chrono>
#include <thread>

#include "base/file.h"
#include "base/format.h"
#include "base/strings.h"
#include "base/time.h"
#include "emulator_suite.h"
#include "json/stream.h"
#include "tarn25/object/datastore.h"
#include "tarn25/object/datastore_file.h"
#include "tarn25/object/file_manager.h"
#include "tarn25/object/host_datastore.h"
#include "tarn25/object/host_datastore_system.h"
#include "tarn25/types/types/ArrayOfHostDatastoreBrowserSearchResults.h"
#include "tarn25/types/types/FileQueryFlags.h"
#include "tarn25/types/types/HostDatastoreBrowserSearchResults.h"
#include "tarn25/types/types/TaskInfo.h"

namespace tarn25 {
namespace {

using object::Datastore;
using types::ManagedObjectReference;

// The context is built on the first call and lives until the process ends, so the returned
// reference stays valid for every test and thread that uses it.
const base::Context& Bg() {
  static const base::Context ctx = base::Context::Background();
  return ctx;
}

// Names an object by hand, without asking the server. The caller must know the id already, as the
// browser test does for the "dssys-1" object it creates itself.
ManagedObjectReference Ref(const std::string& type, const std::string& value) {
  ManagedObjectReference r;
  r.Type = type;
  r.Value = value;
  return r;
}

// Sets an environment variable for one scope.
class Env {
 public:
  // The old value is copied before the variable changes, because setenv and unsetenv may
  // invalidate the pointer that getenv gave. The name is kept as a bare pointer and must outlive
  // the object, which the string literals passed here do.
  Env(const char* name, const char* value) : name_(name) {
    if (const char* old = getenv(name)) old_ = old;
    if (value != nullptr) {
      setenv(name, value, 1);
    } else {
      unsetenv(name);
    }
  }
  // Scopes for the same variable may nest, since they unwind in reverse order. In the ticket test
  // the inner object finds the variable unset and removes it again, then the outer one restores
  // what the process started with.
  ~Env() {
    if (old_) {
      setenv(name_, old_->c_str(), 1);
    } else {
      unsetenv(name_);
    }
  }

 private:
  const char* name_;
  // Empty means the variable did not exist, which is different from existing with an empty value.
  // The destructor needs the difference to choose between unsetenv and setenv.
  std::optional<std::string> old_;
};

// Sets one switch of a client's settings (null: unset).
void SetSwitch(client::Client& api, std::optional<std::string> soap::Settings::*field, const char* value) {
  // The settings are read, changed in one field and written back whole, so the other switches keep
  // their values. The field is a member pointer, so one helper serves every optional string
  // setting.
  soap::Settings s = api.SoapClient->Settings();
  // An empty string still counts as a value that is set; a null pointer alone clears the switch,
  // after which the client falls back on its other sources.
  s.*field = value != nullptr ? std::optional<std::string>(value) : std::nullopt;
  api.SoapClient->SetSettings(std::move(s));
}

// Everything read from a stream.
std::string Drain(json::Reader& r, size_t chunk = 7) {
  // The default chunk of 7 bytes is small on purpose: even "ticketed", with its 8 bytes, needs
  // more than one read, so a reader that loses its place between calls is caught.
  std::string out(chunk, '\0'), got;
  for (;;) {
    base::Error err;
    size_t n = r.Read(out.data(), chunk, &err);
    // The bytes are taken before the error is looked at, because a read may hand over its last
    // data together with the end of the stream. Testing the error first would drop that data. An
    // error other than the end fails the test but still returns what was read.
    got.append(out.data(), n);
    if (err) {
      EXPECT_TRUE(err.Is(json::EndOfStream())) << err.Message();
      return got;
    }
  }
}

// The fixture signs in to the emulator and finds one datastore and its datacenter before each
// test. Tests act through ds_ and then check two independent views: the stored files by way of
// Stored, and the request log by way of Log and Transfers. The log position noted in since_ keeps
// a test from seeing requests made before it.
class DatastoreTest : public testing::EmulatorSuite<DatastoreTest> {
 public:
  // The tests look up /DC1, Cluster1 and datastore1 without creating them, so these arguments must
  // give an emulator that already holds them.
  static std::vector<std::string> Args() { return {"--demo", "--task-step", "2ms"}; }

 protected:
  void SetUp() override {
    ConnectAdmin();
    ASSERT_TRUE(api_);
    // Both resets come before the first lookup. Several tests post files and faults through the
    // control API, and a fault still waiting from one of them could answer a request of the next.
    ASSERT_TRUE(emu_->Control("DELETE", "/_control/datastore").ok());
    ASSERT_TRUE(emu_->Control("DELETE", "/_control/faults").ok());
    auto found = object::NewSearchIndex(api_).FindByInventoryPath(Bg(), "/DC1/datastore/datastore1");
    ASSERT_TRUE(found.ok() && *found);
    ds_ = object::NewDatastore(api_, (*found)->Reference());
    // NewDatastore knows nothing but the reference. This call fills in InventoryPath and
    // DatacenterPath, from which NewURL and Path take the datastore's name and "dcPath"; without
    // it both come out empty, as the bare datastore in URLsAndPaths shows. An Error is true when
    // something failed, hence ASSERT_FALSE for success.
    ASSERT_FALSE(ds_.FindInventoryPath(Bg()));
    auto dc = object::NewSearchIndex(api_).FindByInventoryPath(Bg(), "/DC1");
    ASSERT_TRUE(dc.ok() && *dc);
    dc_ = object::NewDatacenter(api_, (*dc)->Reference());
    // This is taken last, so that the sign-in and the lookups above do not appear in what Log
    // returns.
    since_ = Seq();
  }

  // The log's last sequence number.
  int64_t Seq() {
    // The huge "since" asks for no entries in practice, and just the "next" number is read from
    // the answer. A failed request gives 0, which makes a later Log call start from the beginning
    // of the log.
    auto log = emu_->Control("GET", "/_control/requests?since=1000000000");
    return log.ok() ? log->GetInt64({"next"}).value_or(0) : 0;
  }
  // The requests since SetUp (or `since`), of one method when given.
  std::vector<json::Value> Log(const std::string& method = "", int64_t since = -1) {
    // A negative `since` stands for the position noted in SetUp. Tests that make several rounds of
    // requests pass a number from Seq instead, so that each round is counted by itself.
    std::string q = "/_control/requests?since=" + std::to_string(since < 0 ? since_ : since);
    if (!method.empty()) q += "&method=" + method;
    auto log = emu_->Control("GET", q);
    EXPECT_TRUE(log.ok());
    std::vector<json::Value> out;
    // The entries are copied because the parsed answer dies with this function. When the request
    // failed, the expectation above has already marked the test and the caller gets an empty list.
    if (log.ok()) out.assign((*log)["items"].items().begin(), (*log)["items"].items().end());
    return out;
  }
  // The file requests (to /folder) since SetUp.
  std::vector<json::Value> Transfers() {
    std::vector<json::Value> out;
    for (const json::Value& e : Log()) {
      // The path prefix separates file transfers from the API calls in the same log. Every HTTP
      // method is kept, so a HEAD counts here as well as a GET or PUT.
      if (e.GetString({"path"}).value_or("").starts_with("/folder/")) out.push_back(e);
    }
    return out;
  }
  // Stores a file behind the client's back, as {"files": {"[datastore1] a/b": "text"}}, and so
  // leaves no entry for Transfers. The text goes through a JSON value because descriptors hold
  // quotes and line breaks that need escaping. A failing ASSERT returns from this helper alone;
  // the calling test goes on.
  void Put(const std::string& ds_path, const std::string& text) {
    json::Value files = json::Value::Object();
    files[ds_path] = json::Value(text);
    json::Value body = json::Value::Object();
    body["files"] = files;
    ASSERT_TRUE(emu_->Control("POST", "/_control/datastore", body.ToString()).ok());
  }
  std::string Stored(const std::string& ds_path) {
    auto got = emu_->Control("GET", "/_control/datastore");
    EXPECT_TRUE(got.ok());
    return got.ok() ? std::string(got->GetString({"files", ds_path}).value_or("<none>")) : "";
  }
  std::string Port() { return std::to_string(emu_->port()); }

  Datastore ds_;
  object::Datacenter dc_;
  int64_t since_ = 0;
};

TEST_F(DatastoreTest, URLsAndPaths) {
  // With the scheme setting cleared, NewURL keeps the server's own https, which the first URL
  // below expects.
  SetSwitch(*api_, &soap::Settings::DatastoreAccessScheme, nullptr);
  EXPECT_EQ(ds_.InventoryPath, "/DC1/datastore/datastore1");
  EXPECT_EQ(ds_.DatacenterPath, "/DC1");
  base::URL u = ds_.NewURL("dir/a b.txt");
  // The two parts of the URL are escaped by different rules: a blank in the path becomes %20 and
  // its slashes stay, while in the query the slash of "/DC1" becomes %2F. The cases further down
  // show a blank in the query turning into "+".
  EXPECT_EQ(u.String(), "https://127.0.0.1:" + Port() + "/folder/dir/a%20b.txt?dcPath=%2FDC1&dsName=datastore1");
  EXPECT_EQ(ds_.Path("dir/x"), "[datastore1] dir/x");
  // A path that already names a datastore keeps that name instead of getting this one, and the
  // blanks around its file part are dropped.
  EXPECT_EQ(ds_.Path("[other]  y "), "[other] y");

  // Without FindInventoryPath the wrapper makes no request to learn its name; the name and the
  // datacenter are simply empty in the results.
  Datastore bare = object::NewDatastore(api_, ds_.Reference());
  EXPECT_EQ(bare.NewURL("x").raw_query, "dcPath=&dsName=");
  EXPECT_EQ(bare.Path("x"), "[] x");

  struct Case {
    const char* env;
    const char* base;
    const char* scheme;
  } cases[] = {
      {"http", "https://moltrix.example/sdk", "http"},  // the operator's choice, as it is
      {"https", "http://moltrix.example/sdk", "https"},
      {"ftp", "https://moltrix.example/sdk", "ftp"},
      {"HTTP", "https://moltrix.example/sdk", "HTTP"},
      {"http", "https://localhost:1080/sdk", "http"},
      {"", "http://moltrix.example/sdk", "http"},
  };
  // The `env` column is written straight into the settings, not into the environment. A value that
  // is not empty replaces the scheme unchecked and with its case kept, so "ftp" and "HTTP" come
  // through as they are; the empty one in the last row leaves the scheme of the base URL.
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.env) + " " + c.base);
    soap::Settings settings;
    settings.DatastoreAccessScheme = c.env;
    auto base = base::URL::Parse(c.base);
    ASSERT_TRUE(base.ok());
    base::URL got = object::NewDatastoreURL(*base, "/d c", "ds/1", "f", settings);
    EXPECT_EQ(got.scheme, c.scheme);
    EXPECT_EQ(got.raw_query, "dcPath=%2Fd+c&dsName=ds%2F1");
    // The host field includes the port, so the localhost row also shows that port 1080 survives
    // the change from https to http.
    EXPECT_EQ(got.host, base->host);
  }

  auto type = ds_.Type(Bg());
  ASSERT_TRUE(type.ok()) << type.error().Message();
  EXPECT_EQ(type->value, "ORNEX");
}

TEST_F(DatastoreTest, TransfersThroughTheServer) {
  // The 307200 bytes are one letter with a digit at every 97th place: offset 97 holds '7' and
  // offset 194 holds '4'. A block that is lost, repeated or out of order therefore shows in the
  // comparison, which a uniform text would hide.
  std::string content(300 * 1024, 'a');
  for (size_t i = 0; i < content.size(); i += 97) content[i] = static_cast<char>('0' + i % 10);
  json::StringReader in(content, 4096);
  ASSERT_FALSE(ds_.Upload(Bg(), &in, "up/stream.bin", nullptr));
  auto dl = ds_.Download(Bg(), "up/stream.bin", nullptr);
  ASSERT_TRUE(dl.ok()) << dl.error().Message();
  EXPECT_EQ(dl->length, static_cast<int64_t>(content.size()));
  EXPECT_EQ(Drain(*dl->body, 65536), content);

  auto dir = base::MkdirTemp("", "ds-test-");
  ASSERT_TRUE(dir.ok());
  std::string local = *dir + "/local.bin";
  ASSERT_FALSE(base::WriteFile(local, "local data", 0600));
  ASSERT_FALSE(ds_.UploadFile(Bg(), local, "up/file.bin", nullptr));
  // The content is read through the control API and not through a download, so an error made the
  // same way in both directions cannot cancel out.
  EXPECT_EQ(Stored("[datastore1] up/file.bin"), "local data");

  std::string target = *dir + "/target.bin";
  ASSERT_FALSE(ds_.DownloadFile(Bg(), "up/stream.bin", target, nullptr));
  EXPECT_EQ(base::ReadFile(target).value_or(""), content);

  // A failed download leaves the file as it was, and no temporary beside it.
  ASSERT_FALSE(base::WriteFile(target, "kept", 0600));
  // The first failure is the server's refusal, before any data arrives. The second one, below,
  // comes from the writer after the server has started to send. The target must still say "kept"
  // after both.
  EXPECT_TRUE(ds_.DownloadFile(Bg(), "up/missing.bin", target, nullptr));
  struct Failing : json::Writer {
    base::Error Write(std::string_view) override { return base::Error("disk full"); }
  } failing;
  soap::Download p;
  p.Writer = &failing;
  base::Error err = ds_.DownloadFile(Bg(), "up/stream.bin", target, &p);
  EXPECT_EQ(err.Message(), "disk full");
  EXPECT_EQ(base::ReadFile(target).value_or(""), "kept");
  // The listing is compared whole, so a leftover temporary under any name would appear as a third
  // entry and fail the test.
  EXPECT_EQ(base::ReadDir(*dir).value_or(std::vector<std::string>{}),
            (std::vector<std::string>{"local.bin", "target.bin"}));
  (void)base::RemoveAll(*dir);

  // Without the switch no ticket is asked for and "dcPath" names the datacenter.
  EXPECT_TRUE(Log("AcquireGenericServiceTicket").empty());
  // This covers the failed download too, because its request was built in the same way as the
  // others.
  for (const json::Value& e : Transfers()) {
    EXPECT_EQ(e.GetString({"query"}).value_or(""), "dcPath=%2FDC1&dsName=datastore1");
    EXPECT_FALSE(e.Find({"ticket"}) && e.Find({"ticket"})->is_string());
  }
}

TEST_F(DatastoreTest, SwitchesAndServiceTickets) {
  // With this switch on, the host name in the ticket replaces the management address in the
  // transfer URL. The demo hosts have addresses in 10.1.0.x, which are not where the emulator
  // listens, so the transfers below depend on it.
  SetSwitch(*api_, &soap::Settings::UseServiceTicketHostname, "1");
  // Tickets name the emulator as the host, so that the direct transfers reach it.
  ASSERT_TRUE(emu_->Control("POST", "/_control/datastore", "{\"ticketHost\": \"127.0.0.1:" + Port() + "\"}").ok());
  struct Case {
    const char* env;
    bool ticket;
  } cases[] = {{"yes", false}, {"TRUE", false}, {"on", false}, {"1", true}, {"true", true}};
  // The switch is matched exactly: "1" and "true" turn it on, while "yes", "on" and even "TRUE"
  // leave it off and still give a usable server URL without an error.
  for (const Case& c : cases) {
    SCOPED_TRACE(c.env);
    SetSwitch(*api_, &soap::Settings::UseServiceTicket, c.env);
    auto t = ds_.ServiceTicket(Bg(), "dir/f.txt", "PUT");
    ASSERT_TRUE(t.ok()) << t.error().Message();
    EXPECT_EQ(t->ticket.has_value(), c.ticket);
    EXPECT_EQ(t->url.raw_query, c.ticket ? "dsName=datastore1" : "dcPath=%2FDC1&dsName=datastore1");
  }

  // Without a setting the environment is read at each call, after the
  // client was made too; a value in the server URL's query wins over it.
  for (const char* query : {"", "?TESSOLY_USE_SERVICE_TICKET=0"}) {
    // The loop makes a client of its own each time, because api_ has had its switch set above, and
    // a setting would hide both the environment and the URL's query.
    SCOPED_TRACE(query);
    // The variable is removed before the client exists and set again only after the first
    // ServiceTicket call. A client that remembered the environment from its creation would fail
    // the second check.
    Env off("TESSOLY_USE_SERVICE_TICKET", nullptr);
    auto sc = soap::Client::New(emu_->url() + query, false);
    ASSERT_TRUE(sc.ok());
    (*sc)->SetThumbprint("127.0.0.1:" + Port(), emu_->sha256());
    auto api = client::Client::New(Bg(), *sc);
    ASSERT_TRUE(api.ok());
    tessoly::Client root{*api, session::NewManager(*api)};
    ASSERT_FALSE(root.Login(Bg(), session::UserInfo{"admin", std::string("secret")}));
    Datastore ds = object::NewDatastore(*api, ds_.Reference());
    auto before = ds.ServiceTicket(Bg(), "f", "GET");
    ASSERT_TRUE(before.ok()) << before.error().Message();
    EXPECT_FALSE(before->ticket);
    Env on("TESSOLY_USE_SERVICE_TICKET", "1");
    auto after = ds.ServiceTicket(Bg(), "f", "GET");
    ASSERT_TRUE(after.ok()) << after.error().Message();
    // With the plain URL the variable now decides and a ticket is expected. With "=0" in the query
    // the answer stays without one, although the environment says "1".
    EXPECT_EQ(after->ticket.has_value(), *query == '\0');
  }

  // With a ticket the data goes straight to the "host": the request for
  // the ticket names the direct URL and the method, the transfer carries
  // the ticket and no "dcPath".
  SetSwitch(*api_, &soap::Settings::UseServiceTicket, "true");
  // The position is taken after the loops above, since their ServiceTicket calls have already
  // logged ticket requests that would spoil the count of two.
  int64_t before = Seq();
  json::StringReader in("ticketed");
  soap::Upload post;
  // A method other than the upload's usual PUT shows that the ticket is requested for the method
  // really used, here httpPost.
  post.Method = "POST";
  ASSERT_FALSE(ds_.Upload(Bg(), &in, "t/x.txt", &post));
  EXPECT_EQ(post.Ticket.has_value(), false);  // the caller's parameters stay as they were
  auto dl = ds_.Download(Bg(), "t/x.txt", nullptr);
  ASSERT_TRUE(dl.ok()) << dl.error().Message();
  EXPECT_EQ(Drain(*dl->body), "ticketed");
  std::vector<json::Value> tickets = Log("AcquireGenericServiceTicket", before);
  // Each transfer asks for its own ticket: one for the POST and one for the GET, in that order.
  ASSERT_EQ(tickets.size(), 2u);
  std::string body = std::string(tickets[0].GetString({"body"}).value_or(""));
  EXPECT_NE(body.find("<method>httpPost</method>"), std::string::npos) << body;
  EXPECT_NE(body.find("/folder/t/x.txt?dsName=datastore1</url>"), std::string::npos) << body;
  EXPECT_NE(body.find("<url>https://10.1.0."), std::string::npos) << body;  // a host's management address
  EXPECT_NE(std::string(tickets[1].GetString({"body"}).value_or("")).find("httpGet"), std::string::npos);
  int files = 0;
  for (const json::Value& e : Log("", before)) {
    if (!e.GetString({"path"}).value_or("").starts_with("/folder/")) continue;
    ++files;
    EXPECT_EQ(e.GetString({"query"}).value_or(""), "dsName=datastore1");
    EXPECT_TRUE(e.GetString({"ticket"}).has_value());
    EXPECT_LT(e.GetInt64({"status"}).value_or(0), 300);
  }
  // The count keeps the checks in the loop from passing on an empty log, and shows that neither
  // transfer was repeated by way of the server.
  EXPECT_EQ(files, 2);
}

TEST_F(DatastoreTest, AttachedHostsAndTheirTickets) {
  // A datastore whose three mounts qualify one way each.
  auto made = emu_->Control("POST", "/_control/objects", R"({"kind": "Datastore", "name": "mounts", "parent": "/DC1"})");
  ASSERT_TRUE(made.ok());
  std::string ref((*made)["items"][0].string_value());
  // The control API answers with the new object's reference as text. It is parsed back into a
  // reference and used like any other, and FindInventoryPath then supplies the name "mounts".
  Datastore ds = object::NewDatastore(api_, *object::ReferenceFromString(ref));
  ASSERT_FALSE(ds.FindInventoryPath(Bg()));

  SetSwitch(*api_, &soap::Settings::UseServiceTicket, "1");
  // With the switch on and no host mounting the datastore, the call fails. This differs from the
  // later case where mounts exist but their hosts are unusable, which falls back to the server's
  // URL.
  auto none = ds.ServiceTicket(Bg(), "f", "GET");
  ASSERT_FALSE(none.ok());
  EXPECT_EQ(none.error().Message(), "object references is empty");

  auto cluster = object::NewSearchIndex(api_).FindByInventoryPath(Bg(), "/DC1/host/Cluster1");
  ASSERT_TRUE(cluster.ok() && *cluster);
  object::ComputeResource cr = object::NewComputeResource(api_, (*cluster)->Reference());
  cr.SetInventoryPath("/DC1/host/Cluster1");
  auto hosts = cr.Hosts(Bg());
  // The size is asserted because the three hosts are used by index from here on.
  ASSERT_TRUE(hosts.ok() && hosts->size() == 3);
  auto mount = [&](const object::HostSystem& h, const char* mode, bool accessible) {
    return base::Sprintf(R"({"type": "DatastoreHostMount", "key": {"ref": "HostSystem:%s"},
      "mountInfo": {"type": "HostMountInfo", "accessMode": "%s", "mounted": true, "accessible": %s}})",
                         h.Reference().Value, mode, accessible ? "true" : "false");
  };
  // The mounts are listed in the order host 2, host 0, host 1, deliberately not that of the
  // cluster, and host 0 is read-only. The expected results follow: AttachedHosts gives 2 and 1,
  // AttachedClusterHosts gives 1 and 2.
  std::string mounts = base::Sprintf(R"({"obj": "%s", "path": "host", "value": {"array": "DatastoreHostMount", "items": [%s, %s, %s]}})",
                                     ref, mount((*hosts)[2], "readWrite", true), mount((*hosts)[0], "readOnly", true),
                                     mount((*hosts)[1], "readWrite", true));
  ASSERT_TRUE(emu_->Control("POST", "/_control/properties", mounts).ok());

  auto attached = ds.AttachedHosts(Bg());
  ASSERT_TRUE(attached.ok()) << attached.error().Message();
  ASSERT_EQ(attached->size(), 2u);
  EXPECT_EQ((*attached)[0].Reference(), (*hosts)[2].Reference());
  // These hosts are made from the references in the mount list, so no inventory path is known for
  // them. The cluster variant below returns the cluster's own host objects, which do carry their
  // paths.
  EXPECT_EQ((*attached)[0].InventoryPath, "");
  auto in_cluster = ds.AttachedClusterHosts(Bg(), cr);
  ASSERT_TRUE(in_cluster.ok()) << in_cluster.error().Message();
  ASSERT_EQ(in_cluster->size(), 2u);  // the cluster's order, with paths
  EXPECT_EQ((*in_cluster)[0].InventoryPath, (*hosts)[1].InventoryPath);
  EXPECT_EQ((*in_cluster)[1].InventoryPath, (*hosts)[2].InventoryPath);

  // Disconnected and powered-off hosts do not count: the server's URL, no ticket.
  ASSERT_TRUE(emu_->Control("POST", "/_control/properties",
                            base::Sprintf(R"([{"obj": "HostSystem:%s", "path": "runtime.connectionState", "value": {"enum": "HostSystemConnectionState", "value": "disconnected"}},
                                             {"obj": "HostSystem:%s", "path": "runtime.powerState", "value": {"enum": "HostSystemPowerState", "value": "poweredOff"}}])",
                                          (*hosts)[1].Reference().Value, (*hosts)[2].Reference().Value))
                  .ok());
  // Host 1 is now disconnected, host 2 is powered off, and host 0 has a read-only mount, so no
  // host is left to choose. The call still succeeds and the URL keeps "dcPath", since it goes to
  // the server.
  auto server = ds.ServiceTicket(Bg(), "f", "GET");
  ASSERT_TRUE(server.ok()) << server.error().Message();
  EXPECT_FALSE(server->ticket);
  EXPECT_EQ(server->url.raw_query, "dcPath=%2FDC1&dsName=mounts");

  // A host in the context gets a ticket whatever the switch says; the
  // host's management address replaces the server's host and port.
  SetSwitch(*api_, &soap::Settings::UseServiceTicket, "0");
  std::string nic = R"({"type": "VirtualNicManagerNetConfig", "nicType": "management", "multiSelectAllowed": false,
    "candidateVnic": {"array": "HostVirtualNic", "items": [{"type": "HostVirtualNic", "device": "vnic0", "key": "k0", "portgroup": "",
      "spec": {"type": "HostVirtualNicSpec", "ip": {"type": "HostIpConfig", "dhcp": false, "ipAddress": "not-an-ip"}}},
      {"type": "HostVirtualNic", "device": "vnic1", "key": "k1", "portgroup": "",
      "spec": {"type": "HostVirtualNicSpec", "ip": {"type": "HostIpConfig", "dhcp": false, "ipAddress": "10.9.8.7"}}}]},
    "selectedVnic": ["k0", "k1"]})";
  ASSERT_TRUE(emu_->Control("POST", "/_control/properties",
                            base::Sprintf(R"({"obj": "HostSystem:%s", "path": "config", "value": {"type": "HostConfigInfo",
                              "host": {"ref": "HostSystem:%s"}, "product": {"type": "AboutInfo", "name": "h"},
                              "virtualNicManagerInfo": {"type": "HostVirtualNicManagerInfo", "netConfig": {"array": "VirtualNicManagerNetConfig", "items": [%s]}}}})",
                                          (*hosts)[0].Reference().Value, (*hosts)[0].Reference().Value, nic))
                  .ok());
  int64_t before = Seq();
  // The chosen host is the one whose mount is read-only, and the switch is off. The host in the
  // context bypasses both the choice among attached hosts and the switch.
  auto t = ds.ServiceTicket(ds.HostContext(Bg(), (*hosts)[0]), "d/f", "HEAD");
  ASSERT_TRUE(t.ok()) << t.error().Message();
  ASSERT_TRUE(t->ticket);
  EXPECT_EQ(t->ticket->name, "halvex_cgi_ticket");
  EXPECT_EQ(t->url.host, "10.9.8.7");
  auto log = Log("AcquireGenericServiceTicket", before);
  ASSERT_EQ(log.size(), 1u);
  // The ticket is requested for exactly the URL the transfer would use: the host's address in
  // place of the server's, no "dcPath", and the HEAD written as httpHead.
  EXPECT_NE(std::string(log[0].GetString({"body"}).value_or("")).find("<method>httpHead</method><url>https://10.9.8.7/folder/d/f?dsName=mounts</url>"),
            std::string::npos)
      << log[0].GetString({"body"}).value_or("");
  // The ticket's thumbprint is pinned for the host it names.
  EXPECT_EQ(api_->SoapClient->Thumbprint("10.9.8.7"), emu_->sha256());
  // The name an unnamed host reports never replaces the address.
  SetSwitch(*api_, &soap::Settings::UseServiceTicketHostname, "1");
  // The hostname switch is on, so an ordinary name in the ticket would be used. These two values
  // would lead the transfer nowhere, and the address must stay.
  for (const char* name : {"localhost.localdomain", ""}) {
    SCOPED_TRACE(name);
    ASSERT_TRUE(emu_->Control("POST", "/_control/datastore", base::Sprintf(R"({"ticketHost": "%s"})", name)).ok());
    auto again = ds.ServiceTicket(ds.HostContext(Bg(), (*hosts)[0]), "d/f", "GET");
    ASSERT_TRUE(again.ok()) << again.error().Message();
    EXPECT_EQ(again->url.host, "10.9.8.7");
  }
  (void)emu_->Control("DELETE", "/_control/objects/" + ref);
  // SetUp resets the datastore and fault state but not the properties of hosts, so they are put
  // back here for the tests that follow. An ASSERT that fails earlier returns before this point
  // and leaves the hosts changed.
  for (const object::HostSystem& h : *hosts) {
    (void)emu_->Control("POST", "/_control/properties",
                        base::Sprintf(R"([{"obj": "HostSystem:%s", "path": "runtime.connectionState", "value": {"enum": "HostSystemConnectionState", "value": "connected"}},
                                         {"obj": "HostSystem:%s", "path": "runtime.powerState", "value": {"enum": "HostSystemPowerState", "value": "poweredOn"}},
                                         {"obj": "HostSystem:%s", "path": "config", "value": null}])",
                                      h.Reference().Value, h.Reference().Value, h.Reference().Value));
  }
}

TEST_F(DatastoreTest, NoTicketOverPlainHTTP) {
  // The suite's emulator speaks HTTPS, so this test starts one of its own. The fixture's Log asks
  // the suite's emulator, and the log is therefore fetched directly from this one below.
  auto plain = testing::Emulator::Start({"--plain-http", "--demo"});
  ASSERT_TRUE(plain.ok()) << plain.error().Message();
  auto sc = soap::Client::New((*plain)->url(), false);
  ASSERT_TRUE(sc.ok());
  auto api = client::Client::New(Bg(), *sc);
  ASSERT_TRUE(api.ok());
  tessoly::Client root{*api, session::NewManager(*api)};
  ASSERT_FALSE(root.Login(Bg(), session::UserInfo{"admin", std::string("secret")}));
  Datastore ds = object::NewDatastore(*api, ds_.Reference());
  auto host = object::NewSearchIndex(*api).FindByInventoryPath(Bg(), "/DC1/host/Cluster1/host-01.example.test");
  ASSERT_TRUE(host.ok() && *host);
  auto t = ds.ServiceTicket(ds.HostContext(Bg(), object::NewHostSystem(*api, (*host)->Reference())), "f", "GET");
  ASSERT_FALSE(t.ok());
  // The message names the host's address, so the host has been resolved by then, but the refusal
  // comes before any ticket is requested, as the empty log confirms. No credential is created that
  // could travel unencrypted.
  EXPECT_EQ(t.error().Message(), "refusing to send a service ticket over http to 10.1.0.1");
  auto log = (*plain)->Control("GET", "/_control/requests?method=AcquireGenericServiceTicket");
  ASSERT_TRUE(log.ok());
  EXPECT_TRUE((*log)["items"].items().empty());
}

TEST_F(DatastoreTest, StatThroughTheBrowser) {
  Put("[datastore1] dir/file.txt", "12345");
  auto info = ds_.Stat(Bg(), "dir/file.txt");
  ASSERT_TRUE(info.ok()) << info.error().Message();
  // The browser reports paths relative to the folder it searched, so the result holds the bare
  // file name and not "dir/file.txt".
  EXPECT_EQ((*info)->Path, "file.txt");
  EXPECT_EQ((*info)->FileSize, 5);
  EXPECT_TRUE((*info)->Modification.has_value());

  auto no_dir = ds_.Stat(Bg(), "nodir/file.txt");
  ASSERT_FALSE(no_dir.ok());
  // A missing folder and a missing file give different error types and texts: the first names just
  // the folder, the second the full path. Callers can tell them apart with Find instead of reading
  // the message.
  EXPECT_EQ(no_dir.error().Message(), "cannot stat '[datastore1] nodir': No such directory");
  EXPECT_TRUE(no_dir.error().Find<object::DatastoreNoSuchDirectoryError>());
  auto no_file = ds_.Stat(Bg(), "dir/none.txt");
  ASSERT_FALSE(no_file.ok());
  EXPECT_EQ(no_file.error().Message(), "cannot stat '[datastore1] dir/none.txt': No such file");
  EXPECT_TRUE(no_file.error().Find<object::DatastoreNoSuchFileError>());

  auto search = Log("SearchDatastore_Task");
  // The first logged search belongs to the successful Stat. It shows how the path is split: the
  // folder becomes the place to search and the file name becomes the match pattern.
  ASSERT_FALSE(search.empty());
  std::string body(search[0].GetString({"body"}).value_or(""));
  for (const char* want : {"<datastorePath>[datastore1] dir</datastorePath>", "<matchPattern>file.txt</matchPattern>",
                           "<fileType>true</fileType>", "<fileOwner>true</fileOwner>"}) {
    EXPECT_NE(body.find(want), std::string::npos) << want << " in " << body;
  }
}

TEST_F(DatastoreTest, BrowserAndHostDatastoreSystemRequests) {
  Put("[datastore1] a/b/c.txt", "c");
  Put("[datastore1] a/d.dovik", "d");
  auto browser = ds_.Browser(Bg());
  ASSERT_TRUE(browser.ok()) << browser.error().Message();
  // A null spec must be left out of the request altogether; the first row of the table below
  // checks this through its `lacks` list.
  auto t = browser->SearchDatastore(Bg(), "[datastore1] a", nullptr);
  ASSERT_TRUE(t.ok()) << t.error().Message();
  auto [info, err] = t->WaitForResult(Bg());
  ASSERT_FALSE(err) << err.Message();
  const auto* res = info->Result.As<types::HostDatastoreBrowserSearchResults>();
  ASSERT_TRUE(res);
  // The two entries are the subfolder b and the file d.dovik. A plain search lists a subfolder but
  // does not go into it, so c.txt is not counted.
  ASSERT_EQ(res->File.size(), 2u);
  types::HostDatastoreBrowserSearchSpec spec;
  spec.MatchPattern = {"*.txt"};
  auto sub = browser->SearchDatastoreSubFolders(Bg(), "[datastore1] a", &spec);
  ASSERT_TRUE(sub.ok());
  auto [subinfo, suberr] = sub->WaitForResult(Bg());
  ASSERT_FALSE(suberr) << suberr.Message();
  const auto* folders = subinfo->Result.As<types::ArrayOfHostDatastoreBrowserSearchResults>();
  ASSERT_TRUE(folders);
  // Folder a holds no .txt file of its own but still gets a result, so the match in a/b is found
  // at index 1.
  ASSERT_EQ(folders->HostDatastoreBrowserSearchResults.size(), 2u);  // a and a/b
  const auto& inner = folders->HostDatastoreBrowserSearchResults[1];
  EXPECT_EQ(inner.FolderPath, "[datastore1] a/b");
  ASSERT_EQ(inner.File.size(), 1u);
  EXPECT_EQ(inner.File[0]->Path, "c.txt");

  // The object is created with a fixed id, so that the wrapper can name it through Ref and the
  // table can compare against it.
  auto made = emu_->Control("POST", "/_control/objects",
                            R"({"kind": "Object", "type": "HostDatastoreSystem", "value": "dssys-1", "props": {}})");
  ASSERT_TRUE(made.ok());
  object::HostDatastoreSystem sys = object::NewHostDatastoreSystem(api_, Ref("HostDatastoreSystem", "dssys-1"));
  types::HostNasVolumeSpec nas;
  nas.RemoteHost = "nfs.example";
  nas.RemotePath = "/export";
  nas.LocalPath = "nas1";
  nas.AccessMode = "readWrite";
  auto created = sys.CreateNasDatastore(Bg(), nas);
  ASSERT_TRUE(created.ok()) << created.error().Message();
  EXPECT_EQ(created->Name(), "");  // known to the server, not to the wrapper
  auto local = sys.CreateLocalDatastore(Bg(), "local1", "/vol/local1");
  ASSERT_TRUE(local.ok()) << local.error().Message();
  EXPECT_FALSE(sys.Remove(Bg(), *local));
  auto disks = sys.QueryAvailableDisksForOrnex(Bg());
  ASSERT_TRUE(disks.ok()) << disks.error().Message();
  EXPECT_EQ(disks->size(), 1u);
  auto options = sys.QueryOrnexDatastoreCreateOptions(Bg(), "/ornex/devices/disks/naa.1");
  ASSERT_TRUE(options.ok()) << options.error().Message();
  auto resig = sys.ResignatureUnresolvedOrnexVolumes(Bg(), {"/dev/a", "/dev/b"});
  ASSERT_TRUE(resig.ok()) << resig.error().Message();

  // Each row lists text the request must and must not contain. A string that spans two elements,
  // such as the name and path of CreateLocalDatastore, also fixes their order. The `lacks` lists
  // show that arguments the caller left out are not sent as empty elements.
  struct Case {
    const char* method;
    const char* this_value;  // empty: the browser
    std::vector<std::string> has, lacks;
  } cases[] = {
      {"SearchDatastore_Task", "", {"<datastorePath>[datastore1] a</datastorePath>"}, {"searchSpec"}},
      {"SearchDatastoreSubFolders_Task", "", {"<searchSpec", "<matchPattern>*.txt</matchPattern>"}, {}},
      {"CreateNasDatastore", "dssys-1", {"<remoteHost>nfs.example</remoteHost>", "<localPath>nas1</localPath>"}, {}},
      {"CreateLocalDatastore", "dssys-1", {"<name>local1</name><path>/vol/local1</path>"}, {}},
      {"RemoveDatastore", "dssys-1", {"<datastore type=\"Datastore\">" + local->Reference().Value + "</datastore>"}, {}},
      {"QueryAvailableDisksForOrnex", "dssys-1", {}, {"<datastore"}},
      {"QueryOrnexDatastoreCreateOptions", "dssys-1", {"<devicePath>/ornex/devices/disks/naa.1</devicePath>"}, {"ornexMajorVersion"}},
      {"ResignatureUnresolvedOrnexVolume_Task", "dssys-1",
       {"<resolutionSpec", "<extentDevicePath>/dev/a</extentDevicePath><extentDevicePath>/dev/b</extentDevicePath>"}, {}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.method);
    auto log = Log(c.method);
    ASSERT_FALSE(log.empty());
    // The first entry is the right one because this test calls each listed method once after
    // SetUp.
    const json::Value& e = log.front();
    EXPECT_EQ(e.GetString({"this", "value"}).value_or(""),
              *c.this_value ? c.this_value : browser->Reference().Value);
    std::string body(e.GetString({"body"}).value_or(""));
    for (const std::string& s : c.has) EXPECT_NE(body.find(s), std::string::npos) << s << " in " << body;
    for (const std::string& s : c.lacks) EXPECT_EQ(body.find(s), std::string::npos) << s << " in " << body;
  }
}

TEST_F(DatastoreTest, FileManagerRequests) {
  object::FileManager fm = object::NewFileManager(api_);
  ASSERT_FALSE(fm.MakeDirectory(Bg(), "[datastore1] m/n", nullptr, true));
  // The folder made by the call above already exists, and without the flag for parent folders the
  // server refuses to make it again.
  EXPECT_TRUE(fm.MakeDirectory(Bg(), "[datastore1] m/n", nullptr, false));  // exists
  Put("[datastore1] m/f.txt", "f");
  // The copy gives a source datacenter and no target, the move below does the reverse, so each
  // optional argument is checked both sent and left out. The force flag differs between the two as
  // well.
  auto copy = fm.CopyDatastoreFile(Bg(), "[datastore1] m/f.txt", &dc_, "[datastore1] m/g.txt", nullptr, false);
  ASSERT_TRUE(copy.ok());
  // Each task is awaited before the next step because the steps build on one another: the move
  // needs the copied g.txt, and f.txt may be deleted only once it has been copied.
  ASSERT_FALSE(copy->Wait(Bg()));
  auto move = fm.MoveDatastoreFile(Bg(), "[datastore1] m/g.txt", nullptr, "[datastore1] m/h.txt", &dc_, true);
  ASSERT_TRUE(move.ok());
  ASSERT_FALSE(move->Wait(Bg()));
  auto del = fm.DeleteDatastoreFile(Bg(), "[datastore1] m/f.txt", &dc_);
  ASSERT_TRUE(del.ok());
  ASSERT_FALSE(del->Wait(Bg()));
  // The one letter has gone from f.txt to g.txt and then to h.txt, while the original is deleted.
  EXPECT_EQ(Stored("[datastore1] m/h.txt"), "f");
  EXPECT_EQ(Stored("[datastore1] m/f.txt"), "<none>");

  std::string dc = "<datacenter type=\"Datacenter\">" + dc_.Reference().Value + "</datacenter>";
  struct Case {
    const char* method;
    std::vector<std::string> has, lacks;
  } cases[] = {
      {"MakeDirectory", {"<name>[datastore1] m/n</name>", "<createParentDirectories>true</createParentDirectories>"}, {"<datacenter"}},
      {"CopyDatastoreFile_Task",
       {"<sourceName>[datastore1] m/f.txt</sourceName><sourceDatacenter type=\"Datacenter\">" + dc_.Reference().Value,
        "<destinationName>[datastore1] m/g.txt</destinationName><force>false</force>"},
       {"destinationDatacenter"}},
      {"MoveDatastoreFile_Task", {"<destinationDatacenter type=\"Datacenter\">", "<force>true</force>"}, {"sourceDatacenter"}},
      {"DeleteDatastoreFile_Task", {"<name>[datastore1] m/f.txt</name>" + dc}, {}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.method);
    auto log = Log(c.method);
    // The first MakeDirectory entry is the accepted one with the flag set to true; the refused one
    // is looked at separately after the loop.
    ASSERT_FALSE(log.empty());
    EXPECT_EQ(log.front().GetString({"this", "type"}).value_or(""), "FileManager");
    std::string body(log.front().GetString({"body"}).value_or(""));
    for (const std::string& s : c.has) EXPECT_NE(body.find(s), std::string::npos) << s << " in " << body;
    for (const std::string& s : c.lacks) EXPECT_EQ(body.find(s), std::string::npos) << s << " in " << body;
  }
  // The second MakeDirectory, refused, still sent the flag.
  auto mk = Log("MakeDirectory");
  ASSERT_EQ(mk.size(), 2u);
  EXPECT_NE(std::string(mk[1].GetString({"body"}).value_or("")).find("<createParentDirectories>false"), std::string::npos);
}

TEST_F(DatastoreTest, DatastoreFileManagerRoutesDisksAndFiles) {
  object::DatastoreFileManager m = ds_.NewFileManager(&dc_, false);
  // A relative path gets the manager's own datastore, while the next line shows that a name given
  // in brackets wins.
  EXPECT_EQ(m.Path("vm1/disk.dovik").String(), "[datastore1] vm1/disk.dovik");
  EXPECT_EQ(m.Path("[ds2] vm1/disk.dovik").Datastore, "ds2");

  // The line with the flag ends in CR LF and the other lines in LF, so finding and changing the
  // flag has to work with either ending.
  const std::string protected_disk = "# Disk\nddb.deletable = \"false\"\r\nddb.uuid = \"1\"\n";
  struct Case {
    bool force;
    std::string descriptor;
    bool uploads, deleted;
  } cases[] = {
      {true, protected_disk, true, true},     // made deletable, then deleted
      {true, "# Disk\nddb.uuid = \"1\"\n", false, true},
      {false, protected_disk, false, false},  // the server refuses the protected disk
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.force);
    Put("[datastore1] vm1/disk.dovik", c.descriptor);
    // With Force the manager first reads the descriptor and rewrites it if it says the disk may
    // not be deleted. Without it the delete request goes out at once, and the server's answer
    // decides.
    m.Force = c.force;
    int64_t before = Seq();
    base::Error err = m.Delete(Bg(), "vm1/disk.dovik");
    EXPECT_EQ(!err, c.deleted) << err.Message();
    int downloads = 0, uploads = 0;
    std::string uploaded;
    for (const json::Value& e : Log("", before)) {
      // Transfers of the descriptor alone are counted. A PUT is an upload, and any other method
      // counts as a download.
      if (!e.GetString({"path"}).value_or("").starts_with("/folder/vm1/disk.dovik")) continue;
      (e.GetString({"httpMethod"}).value_or("") == "PUT" ? uploads : downloads)++;
    }
    // The download happens on every forced delete, even in the second case, where the descriptor
    // turns out to need no change and nothing is uploaded.
    EXPECT_EQ(downloads, c.force ? 1 : 0);
    EXPECT_EQ(uploads, c.uploads ? 1 : 0);
    // The disk must go to the disk manager in all three cases, including the refused one. Deleting
    // it as a plain file is never a fallback.
    EXPECT_EQ(Log("DeleteVirtualDisk_Task", before).size(), 1u);
    EXPECT_TRUE(Log("DeleteDatastoreFile_Task", before).empty());
  }

  // A refused delete request is logged with the marking step's outcome.
  Put("[datastore1] vm1/disk.dovik", protected_disk);
  ASSERT_TRUE(emu_->Control("POST", "/_control/faults", R"({"method": "DeleteVirtualDisk_Task", "fault": "NoPermission", "message": "no"})").ok());
  // This fault makes the marking step fail at its download, while the one above makes the delete
  // itself fail. The caller gets the delete's error, and the marking failure appears in the log
  // text alone.
  ASSERT_TRUE(emu_->Control("POST", "/_control/faults", R"({"method": "Transfer", "path": "/folder/vm1/disk.dovik", "status": 503})").ok());
  m.Force = true;
  // A fixed clock makes the time stamp at the start of the log line predictable. The test formats
  // the same instant with the same local-time function, so the machine's time zone does not
  // matter.
  base::FakeClock clock(base::Time::Unix(1700000000));
  ::testing::internal::CaptureStderr();
  base::Error refused = m.Delete(base::Context::WithClock(Bg(), clock), "vm1/disk.dovik");
  std::string logged = ::testing::internal::GetCapturedStderr();
  EXPECT_TRUE(logged.starts_with(base::FormatLocal(clock.Now(), "%Y/%m/%d %H:%M:%S ") + "markDiskAsDeletable("))
      << logged;
  EXPECT_EQ(refused.Message(), "ServerFaultCode: no");
  EXPECT_NE(logged.find("markDiskAsDeletable([datastore1] vm1/disk.dovik): download("), std::string::npos) << logged;
  EXPECT_NE(logged.find("503 Service Unavailable\n"), std::string::npos) << logged;
  // The marking never got beyond its download, so the descriptor must be untouched.
  EXPECT_EQ(Stored("[datastore1] vm1/disk.dovik"), protected_disk);

  // A disk goes to the disk manager, with the target datacenter and no spec;
  // other files go to the file manager; progress reaches the sink.
  Put("[datastore1] vm1/disk.dovik", "# Disk\n");
  Put("[datastore1] vm1/notes.txt", "n");
  auto other = emu_->Control("POST", "/_control/objects", R"({"kind": "Datacenter", "name": "DC2", "parent": "/"})");
  ASSERT_TRUE(other.ok());
  // The target datacenter stays set for all the copies and moves below. It differs from the source
  // datacenter, so the request shows which of the two was sent.
  m.DatacenterTarget = object::NewDatacenter(api_, *object::ReferenceFromString(std::string((*other)["items"][0].string_value())));
  std::shared_ptr<progress::Channel> ch = progress::NewChannel();
  int reports = 0;
  // Reports are received on a thread of their own while Copy runs. The loop ends when the channel
  // gives nothing more, so the join below also proves that the copy closed it. The counter is read
  // after the join and needs no lock.
  std::thread reader([&] {
    while (ch->Receive()) ++reports;
  });
  auto sink = std::make_shared<progress::SinkFunc>([&] { return ch; });
  base::Context ctx = m.WithProgress(Bg(), sink);
  ASSERT_FALSE(m.Copy(ctx, "vm1/disk.dovik", "vm2/disk.dovik"));
  reader.join();
  // A null sink is accepted and means no progress reports. The target is given in brackets here,
  // while the other calls rely on the manager's own datastore.
  ASSERT_FALSE(m.Copy(m.WithProgress(Bg(), nullptr), "vm1/notes.txt", "[datastore1] vm2/notes.txt"));
  ASSERT_FALSE(m.Move(Bg(), "vm2/notes.txt", "vm3/notes.txt"));
  ASSERT_FALSE(m.Move(Bg(), "vm2/disk.dovik", "vm3/disk.dovik"));
  ASSERT_FALSE(m.Delete(Bg(), "vm3/notes.txt"));
  EXPECT_GT(reports, 0);
  auto copy = Log("CopyVirtualDisk_Task");
  // Each counter below must be exactly one, which proves both the routing by kind of file and that
  // no operation was sent to both managers.
  ASSERT_EQ(copy.size(), 1u);
  std::string body(copy[0].GetString({"body"}).value_or(""));
  EXPECT_NE(body.find("<destDatacenter type=\"Datacenter\">" + m.DatacenterTarget->Reference().Value), std::string::npos) << body;
  EXPECT_EQ(body.find("destSpec"), std::string::npos) << body;
  EXPECT_EQ(Log("CopyDatastoreFile_Task").size(), 1u);
  EXPECT_EQ(Log("MoveDatastoreFile_Task").size(), 1u);
  EXPECT_EQ(Log("MoveVirtualDisk_Task").size(), 1u);
  EXPECT_EQ(Log("DeleteDatastoreFile_Task").size(), 1u);
  // The descriptor has been copied from vm1 to vm2 and then moved to vm3, and its content is
  // unchanged.
  EXPECT_EQ(Stored("[datastore1] vm3/disk.dovik"), "# Disk\n");
  (void)emu_->Control("DELETE", "/_control/objects/" + std::string((*other)["items"][0].string_value()));
}

TEST_F(DatastoreTest, StreamedBodiesStopWhenClosed) {
  // 256 MiB served as it is read: the first bytes come at once, and closing
  // early ends the transfer instead of reading it to its end.
  ASSERT_TRUE(emu_->Control("POST", "/_control/files", R"({"path": "/folder/big.bin", "size": 268435456})").ok());
  // The client's own URL is reused with another path, so the scheme, host and port remain those of
  // the emulator.
  base::URL u = api_->SoapClient->URL();
  u.path = "/folder/big.bin";
  auto start = std::chrono::steady_clock::now();
  auto body = api_->SoapClient->DownloadStream(Bg(), u, soap::Download());
  ASSERT_TRUE(body.ok()) << body.error().Message();
  EXPECT_EQ((*body)->Status(), 200);
  EXPECT_EQ((*body)->ContentLength(), 268435456);
  char buf[4096];
  base::Error err;
  // One read of at most 4096 bytes is all the test takes before closing, out of 268435456.
  EXPECT_GT((*body)->Read(buf, sizeof buf, &err), 0u);
  EXPECT_FALSE((*body)->Close());
  // The limit is wide enough for a slow machine. The next read must then fail, since a closed body
  // gives no more data.
  EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(20));
  (*body)->Read(buf, sizeof buf, &err);
  EXPECT_TRUE(err);

  u.path = "/folder/none.bin";
  auto refused = api_->SoapClient->DownloadStream(Bg(), u, soap::Download());
  ASSERT_FALSE(refused.ok());
  EXPECT_EQ(refused.error().Message(), "download(" + u.String() + "): 404 Not Found");
  base::URL closed = u;
  // Port 1 on the loopback address stands for a server that cannot be reached, so the failure
  // comes from the connection and not from an HTTP status.
  closed.host = "127.0.0.1:1";
  EXPECT_FALSE(api_->SoapClient->OpenDownload(Bg(), closed, soap::Download()).ok());
  (void)emu_->Control("DELETE", "/_control/files");
}

// The ranges of the GET requests for one file since `since` ("" for none).
std::vector<std::string> Ranges(const std::vector<json::Value>& log, const std::string& method = "GET") {
  // A request without a Range header still adds an entry, an empty one. The size of the list is
  // therefore the number of requests, and its content tells from which offset each one started.
  std::vector<std::string> out;
  for (const json::Value& e : log) {
    if (!e.GetString({"path"}).value_or("").starts_with("/folder/") ||
        e.GetString({"httpMethod"}).value_or("") != method) {
      continue;
    }
    out.emplace_back(e.GetString({"headers", "Range"}).value_or(""));
  }
  return out;
}

TEST_F(DatastoreTest, FileReaderRangesSeeksAndStatus) {
  std::string text;
  for (int i = 0; i < 100; ++i) text += static_cast<char>('a' + i % 26);
  Put("[datastore1] r/f.txt", text);
  auto f = ds_.Open(Bg(), "r/f.txt");
  EXPECT_TRUE(Transfers().empty());  // opening asks nothing

  // The last argument follows lseek: 0 counts from the start, 1 from the current place, 2 from the
  // end. Both bad calls are rejected with fixed messages.
  EXPECT_EQ(f->Seek(-1, 0).error().Message(), "Seek: invalid offset");
  EXPECT_EQ(f->Seek(0, 3).error().Message(), "Seek: invalid whence");
  // Counting from the end needs the length, which costs one HEAD request. The file has 100 bytes,
  // so -10 gives 90, and the following -20 gives 80 from the remembered length.
  auto end = f->Seek(-10, 2);
  ASSERT_TRUE(end.ok()) << end.error().Message();
  EXPECT_EQ(*end, 90);
  EXPECT_EQ(f->Seek(-20, 2).value_or(-1), 80);
  EXPECT_EQ(Ranges(Transfers(), "HEAD").size(), 1u);  // the length is learned once
  EXPECT_EQ(Drain(*f), text.substr(80));
  ASSERT_TRUE(f->Seek(5, 0).ok());
  char buf[4];
  base::Error err;
  ASSERT_EQ(f->Read(buf, 4, &err), 4u);
  EXPECT_EQ(std::string(buf, 4), text.substr(5, 4));
  ASSERT_TRUE(f->Seek(0, 0).ok());
  EXPECT_EQ(Drain(*f, 13), text);
  // Each change of place led to one new request at the next read, not at the seek itself. The last
  // entry is empty because reading from offset 0 needs no Range header.
  EXPECT_EQ(Ranges(Transfers()), (std::vector<std::string>{"bytes=80-", "bytes=5-", ""}));

  // Past the end the server answers 416: the end of the file, and its
  // message is no file data.
  ASSERT_TRUE(f->Seek(100, 0).ok());
  EXPECT_EQ(Drain(*f), "");  // the open body is at its end already
  ASSERT_TRUE(f->Seek(120, 0).ok());
  EXPECT_EQ(Drain(*f), "");
  ASSERT_TRUE(f->Seek(150, 0).ok());
  EXPECT_EQ(Drain(*f), "");
  int answered416 = 0;
  for (const json::Value& e : Transfers()) answered416 += e.GetInt64({"status"}).value_or(0) == 416;
  // Offsets 120 and 150 each cost a request that was refused. The seek to 100 cost none, because
  // the body read to its end already stood there.
  EXPECT_EQ(answered416, 2);

  // A server that ignores the range and sends the whole file is read from the asked offset.
  ASSERT_TRUE(emu_->Control("POST", "/_control/datastore", R"({"ignoreRange": true})").ok());
  ASSERT_TRUE(f->Seek(40, 0).ok());
  // The answer holds all 100 bytes, so the first 40 must be read and thrown away. In the next case
  // the skip to 200 runs out of data, which counts as the end of the file and not as an error.
  EXPECT_EQ(Drain(*f), text.substr(40));
  ASSERT_TRUE(f->Seek(200, 0).ok());
  EXPECT_EQ(Drain(*f), "");

  // A missing file: the does-not-exist error; another status: its status line.
  auto missing = ds_.Open(Bg(), "r/none");
  auto st = missing->Stat();
  ASSERT_FALSE(st.ok());
  EXPECT_TRUE(base::IsNotExist(st.error())) << st.error().Message();
  ASSERT_TRUE(emu_->Control("POST", "/_control/faults", R"({"method": "Transfer", "status": 503})").ok());
  // The error variable is shared by many reads, so it is cleared first; otherwise an old value
  // could pass for a new failure.
  err = base::Error();
  missing->Read(buf, 4, &err);
  EXPECT_EQ(err.Message(), "503 Service Unavailable");

  // A 206 answer gives the length in "Content-Range"; without it the size is unknown.
  ASSERT_TRUE(emu_->Control("DELETE", "/_control/faults").ok());
  auto partial = ds_.Open(Bg(), "r/f.txt");
  ASSERT_TRUE(partial->Seek(10, 0).ok());
  // Two answers are queued for the two reads. The body "klm" is what the file really holds at
  // offset 10, since 'a' + 10 is 'k'. The second answer has no Content-Range, so the read gives no
  // bytes although the body has three.
  ASSERT_TRUE(emu_->Control("POST", "/_control/faults",
                            R"([{"method": "Transfer", "status": 206, "body": "klm", "headers": {"Content-Range": "bytes 10-99/100"}},
                                {"method": "Transfer", "status": 206, "body": "klm"}])")
                  .ok());
  err = base::Error();
  ASSERT_EQ(partial->Read(buf, 3, &err), 3u);
  EXPECT_EQ(partial->length(), 100);
  ASSERT_TRUE(partial->Seek(50, 0).ok());
  err = base::Error();
  EXPECT_EQ(partial->Read(buf, 3, &err), 0u);
  EXPECT_EQ(err.Message(), "unable to determine file size");
  // So is a range that no file holds, or a total past the largest length.
  for (const char* range : {"bytes 50-99/99999999999999999999", "bytes 50-99/9223372036854775808", "bytes 50-99/-5",
                            "bytes 50-99/100x", "bytes 99-50/100", "bytes 50-100/100", "bytes 50-99/*"}) {
    // Each value breaks one rule. 9223372036854775808 is one more than a signed 64-bit number can
    // hold, and the row before it is larger still. "50-100/100" ends one past the last byte, 99,
    // and "99-50" runs backwards. The others have a negative total, a trailing letter, or no known
    // total.
    ASSERT_TRUE(emu_->Control("POST", "/_control/faults",
                              std::string(R"({"method": "Transfer", "status": 206, "body": "klm", "headers": {"Content-Range": ")") +
                                  range + R"("}})")
                    .ok());
    (void)partial->Close();
    err = base::Error();
    EXPECT_EQ(partial->Read(buf, 3, &err), 0u) << range;
    EXPECT_EQ(err.Message(), "unable to determine file size") << range;
  }

  auto fs = f->Stat();
  ASSERT_TRUE(fs.ok());
  EXPECT_EQ(fs->Name(), "f.txt");
  EXPECT_EQ(fs->Size(), 100);
  EXPECT_FALSE(fs->IsDir());
}

TEST_F(DatastoreTest, FileReaderTail) {
  std::string long_line(20000, 'x');
  // In the last row the file has 5 + 2 * 20001 = 40007 bytes. The wanted tail begins at offset 5,
  // right after "head\n", and three block requests are needed to get back that far. The stream is
  // then left at 5, so the tail is fetched again as it is read.
  struct Case {
    const char* name;
    std::string content;
    int lines;
    std::string tail;
    int gets;     // block requests
    int64_t pos;  // where the stream stands: the end when the tail is served from memory
  } cases[] = {
      {"none", "a\nb\n", 0, "", 0, 4},
      {"three of five", "1\n2\n3\n4\n5\n", 3, "3\n4\n5\n", 1, 10},
      {"two of three", "a\nb\nc\n", 2, "b\nc\n", 1, 6},
      {"ten of four", "1\n2\n3\n4\n", 10, "1\n2\n3\n4\n", 1, 0},
      {"no last line feed", "a\nb\nc", 1, "c", 1, 5},
      {"empty", "", 3, "", 0, 0},
      {"long lines", "head\n" + long_line + "\n" + long_line + "\n", 2, long_line + "\n" + long_line + "\n", 3, 5},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Put(std::string("[datastore1] t/") + c.name, c.content);
    auto f = ds_.Open(Bg(), std::string("t/") + c.name);
    int64_t before = Seq();
    ASSERT_FALSE(f->Tail(c.lines));
    // Only GET requests count here, so a HEAD sent to learn the length does not disturb the
    // number.
    EXPECT_EQ(static_cast<int>(Ranges(Log("", before)).size()), c.gets);
    // Moving by 0 from the current place reports the position without changing it.
    EXPECT_EQ(f->Seek(0, 1).value_or(-1), c.pos);
    // A position at the end of the file together with a tail that is not empty means the text is
    // already held by the reader. The "none" and "empty" rows also stand at the end but have
    // nothing to serve, so they are excluded.
    bool memory = c.pos == static_cast<int64_t>(c.content.size()) && !c.tail.empty();
    std::string got;
    char buf[64 * 1024];
    base::Error err;
    size_t n = f->Read(buf, sizeof buf, &err);
    got.append(buf, n);
    if (memory) {
      EXPECT_EQ(Ranges(Log("", before)).size(), static_cast<size_t>(c.gets));  // no further request
    }
    // The first read may already have reported the end along with its data. Reading on is needed
    // only when it did not.
    if (!err) got += Drain(*f);
    EXPECT_EQ(got, c.lines == 0 ? "" : c.tail);
  }
}

TEST_F(DatastoreTest, FollowerReadsGrowthAndStops) {
  base::FakeClock clock;
  // The fake clock travels in the context given to Open, and the follower takes its pauses from
  // it, so the two-second interval costs no real time.
  base::Context ctx = base::Context::WithClock(Bg(), clock);
  Put("[datastore1] log/f.log", "one\n");
  auto f = ds_.Open(ctx, "log/f.log");
  auto follow = f->Follow(2 * base::Second);
  char buf[64];
  base::Error err;
  // The first read gives what the file holds and no error. Reaching the end of a followed file is
  // no end of the stream.
  size_t n = follow->Read(buf, sizeof buf, &err);
  EXPECT_EQ(std::string(buf, n), "one\n");
  EXPECT_FALSE(err);

  Put("[datastore1] log/f.log", "one\ntwo\n");  // grows
  n = follow->Read(buf, sizeof buf, &err);
  EXPECT_EQ(std::string(buf, n), "two\n");
  // The read met the old end of the file and paused at least once before it saw the new lines. It
  // then returned just the four added bytes.
  EXPECT_GE(clock.SleepCount(), 1);

  Put("[datastore1] log/f.log", "3\n");  // replaced by a shorter file: read again from the start
  // Eight bytes had been read and the file now has two, so the old position cannot be valid any
  // more.
  n = follow->Read(buf, sizeof buf, &err);
  EXPECT_EQ(std::string(buf, n), "3\n");

  object::FileManager fm = object::NewFileManager(api_);
  auto del = fm.DeleteDatastoreFile(Bg(), "[datastore1] log/f.log", nullptr);
  ASSERT_TRUE(del.ok());
  ASSERT_FALSE(del->Wait(Bg()));
  err = base::Error();
  // The deletion ends the stream in the ordinary way. A reader of the log sees its end and not a
  // file-not-found error.
  n = follow->Read(buf, sizeof buf, &err);
  EXPECT_EQ(n, 0u);
  EXPECT_TRUE(err.Is(json::EndOfStream())) << err.Message();

  // Closed from another task, a waiting read stops at once (on the real clock).
  Put("[datastore1] log/g.log", "g\n");
  auto g = ds_.Open(Bg(), "log/g.log");
  // The interval is far longer than the ten-second limit below, so the test can pass only if Close
  // wakes the waiting read.
  auto gf = g->Follow(60 * base::Second);
  n = gf->Read(buf, sizeof buf, &err);
  EXPECT_EQ(std::string(buf, n), "g\n");
  auto start = std::chrono::steady_clock::now();
  std::thread closer([&] {
    // The pause gives the main thread time to enter its read, so that Close meets a read that is
    // waiting. The second Close must succeed as well, because closing twice is allowed.
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
    EXPECT_FALSE(gf->Close());
    EXPECT_FALSE(gf->Close());
  });
  err = base::Error();
  n = gf->Read(buf, sizeof buf, &err);
  closer.join();
  EXPECT_EQ(n, 0u);
  EXPECT_TRUE(err.Is(json::EndOfStream())) << err.Message();
  EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(10));
  err = base::Error();
  n = gf->Read(buf, sizeof buf, &err);  // later reads end without waiting
  EXPECT_TRUE(err.Is(json::EndOfStream()));
  EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(10));
}

// Behind the local sidecar the file variants go over the host gateway's
// socket, with a ticket issued for the host's direct address.
TEST(DatastoreGatewayTest, FileTransfersGoThroughTheHostGateway) {
  auto dir = base::MkdirTemp("", "hgw-");
  ASSERT_TRUE(dir.ok());
  std::string sock = *dir + "/hgw.sock";
  // The socket's path has to be known before the start, while the port is known only afterwards.
  // This fixes the order of the folder, the emulator and the variables below.
  auto emu = testing::Emulator::Start({"--plain-http", "--demo", "--unix-socket", sock});
  ASSERT_TRUE(emu.ok()) << emu.error().Message();
  Env host("TESSOLY_ENVOY_SIDECAR_HOST", "127.0.0.1");
  // The temporary string lives until the constructor returns, which is enough because setenv
  // copies the value. All three variables stay set until the test ends, so both the client's
  // creation and the transfers see them.
  Env port("TESSOLY_ENVOY_SIDECAR_PORT", std::to_string((*emu)->port()).c_str());
  Env gateway("MOLTRIX_ENVOY_HOST_GATEWAY", sock.c_str());
  auto sc = soap::Client::New((*emu)->url(), false);
  ASSERT_TRUE(sc.ok());
  auto api = client::Client::New(Bg(), *sc);
  ASSERT_TRUE(api.ok()) << api.error().Message();
  tessoly::Client root{*api, session::NewManager(*api)};
  ASSERT_FALSE(root.Login(Bg(), session::UserInfo{"admin", std::string("secret")}));
  auto found = object::NewSearchIndex(*api).FindByInventoryPath(Bg(), "/DC1/datastore/datastore1");
  auto h = object::NewSearchIndex(*api).FindByInventoryPath(Bg(), "/DC1/host/Cluster1/host-01.example.test");
  ASSERT_TRUE(found.ok() && *found && h.ok() && *h);
  Datastore ds = object::NewDatastore(*api, (*found)->Reference());
  // The host in the context is what brings about the tickets here; no switch is set for this
  // client.
  base::Context ctx = ds.HostContext(Bg(), object::NewHostSystem(*api, (*h)->Reference()));

  std::string local = *dir + "/up.txt", back = *dir + "/back.txt";
  ASSERT_FALSE(base::WriteFile(local, "through the gateway", 0600));
  base::Error up = ds.UploadFile(ctx, local, "gw/f.txt", nullptr);
  ASSERT_FALSE(up) << up.Message();
  ASSERT_FALSE(ds.DownloadFile(ctx, "gw/f.txt", back, nullptr));
  EXPECT_EQ(base::ReadFile(back).value_or(""), "through the gateway");
  (void)base::RemoveAll(*dir);

  auto log = (*emu)->Control("GET", "/_control/requests?since=0");
  ASSERT_TRUE(log.ok());
  std::vector<std::string> tickets, files;
  for (const json::Value& e : (*log)["items"].items()) {
    if (e.GetString({"method"}).value_or("") == "AcquireGenericServiceTicket") {
      tickets.emplace_back(e.GetString({"body"}).value_or(""));
    } else if (e.GetString({"path"}).value_or("").starts_with("/folder/")) {
      // Each transfer becomes one line of method, gateway and query. The gateway field holds the
      // host's id when the request came over the socket, and "-" replaces it otherwise, so the
      // comparison at the end also proves the route.
      files.push_back(base::Sprintf("%s %s %s", e.GetString({"httpMethod"}).value_or(""),
                                    e.GetString({"gateway"}).value_or("-"), e.GetString({"query"}).value_or("")));
      EXPECT_TRUE(e.GetString({"ticket"}).has_value());
    }
  }
  ASSERT_EQ(tickets.size(), 2u);
  // The ticket names the host's direct address with plain http, the combination that
  // NoTicketOverPlainHTTP sees refused. It is accepted here because the transfer itself goes
  // through the local gateway.
  EXPECT_NE(tickets[0].find("<method>httpPut</method><url>http://10.1.0.1/folder/gw/f.txt?dsName=datastore1</url>"),
            std::string::npos)
      << tickets[0];
  EXPECT_NE(tickets[1].find("<method>httpGet</method>"), std::string::npos);
  std::string ref = (*h)->Reference().Value;
  // The list is compared whole and in order: one upload, then one download, both without "dcPath"
  // and neither sent a second time by another route.
  EXPECT_EQ(files, (std::vector<std::string>{"PUT " + ref + " dsName=datastore1", "GET " + ref + " dsName=datastore1"}));
}

}  // namespace
}  // namespace tarn25
