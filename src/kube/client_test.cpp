// The client against the emulated supervisor (tests/fakes/supervisor).
#include "kube/client.h"

#include <gtest/gtest.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstdlib>
#include <thread>

#include "base/base64.h"
#include "base/file.h"
#include "base/process.h"
#include "http/testing/pki.h"
#include "kube/kube_test.h"
#include "kube/kubeconfig.h"
#include "kube/testing/emulator.h"

namespace kube {
namespace {

class Emulator {
 public:
  base::Error Start() {
    BASE_RETURN_IF_ERROR(emu_.Start("", {"--no-controllers"}));
    BASE_ASSIGN_OR_RETURN(cfg_, LoadFile(emu_.kubeconfig()));
    return {};
  }

  const Kubeconfig& kubeconfig() const { return cfg_; }
  const std::string& dir() const { return emu_.dir(); }

  RestConfig Config(std::string_view context = "supervisor") const {
    auto rc = RestConfigFor(cfg_, context);
    EXPECT_TRUE(rc.ok()) << rc.error().Message();
    return rc.ok() ? *rc : RestConfig();
  }

  // Calls the control API.
  base::Result<json::Value> Control(std::string method, std::string path, std::string body = "") const {
    RestConfig rc = Config();
    rc.bearer_token = std::string(cfg_.User("fake-control")->GetString({"token"}).value_or(""));
    BASE_ASSIGN_OR_RETURN(auto rest, RestClient::New(rc));
    return rest->DoJSON(base::Context::Background(),
                        {.method = std::move(method), .path = "/_fake/" + path, .body = std::move(body)});
  }

  // The logged requests whose method and path match.
  std::vector<json::Value> Requests(std::string_view method, std::string_view path) const {
    std::vector<json::Value> out;
    auto log = Control("GET", "requests");
    if (!log.ok()) return out;
    for (const json::Value& e : (*log)["items"].items()) {
      if (e.GetString({"method"}).value_or("") == method && e.GetString({"path"}).value_or("") == path) {
        out.push_back(e);
      }
    }
    return out;
  }

 private:
  testing::EmulatedSupervisor emu_;
  Kubeconfig cfg_;
};

class ClientTest : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    emu_ = new Emulator();
    if (base::Error e = emu_->Start()) {
      skip_ = e.Message();
    }
  }
  static void TearDownTestSuite() { delete emu_; }
  void SetUp() override {
    if (!skip_.empty()) GTEST_SKIP() << "emulator unavailable: " << skip_;
  }

  static std::shared_ptr<Client> NewClient(const RestConfig& rc) {
    auto c = Client::New(rc);
    EXPECT_TRUE(c.ok()) << c.error().Message();
    return c.ok() ? *c : nullptr;
  }

  static json::Value ConfigMap(std::string_view name, std::string_view label = "") {
    json::Value cm = json::Value::Object();
    cm["apiVersion"] = "v1";
    cm["kind"] = "ConfigMap";
    cm["metadata"]["name"] = name;
    cm["metadata"]["namespace"] = "default";
    if (!label.empty()) cm["metadata"]["labels"]["set"] = label;
    cm["data"]["k"] = "v";
    return cm;
  }

  // The next GET of `path` is answered 200 with `body`; an empty body
  // leaves the answer to the emulator.
  static void AnswerOnce(const std::string& path, const std::string& body) {
    if (body.empty()) return;
    json::Value rule = json::Value::Object();
    rule["path"] = path;
    rule["answer"]["status"] = 200;
    rule["answer"]["body"] = body;
    ASSERT_TRUE(emu_->Control("POST", "faults", rule.ToString()).ok());
  }

  static Emulator* emu_;
  static std::string skip_;
};
Emulator* ClientTest::emu_ = nullptr;
std::string ClientTest::skip_;

const GroupVersionResource kConfigMaps{"", "v1", "configmaps"};
const base::Context& Bg() {
  static const base::Context ctx = base::Context::Background();
  return ctx;
}

std::string WriteFile(const std::string& dir, const std::string& name, std::string_view data, mode_t mode = 0600) {
  std::string p = dir + "/" + name;
  EXPECT_FALSE(base::WriteFile(p, data, mode));
  return p;
}

TEST_F(ClientTest, EveryAuthenticationForm) {
  const std::string& dir = emu_->dir();
  RestConfig token = emu_->Config("supervisor");
  RestConfig cert = emu_->Config("supervisor-cert");
  std::string admin_token = token.bearer_token;
  auto pki = http::testing::MakePki();
  ASSERT_TRUE(pki.ok()) << pki.error().Message();

  struct Case {
    const char* name;
    RestConfig rc;
    std::string error_part;  // empty: succeeds
  };
  std::vector<Case> cases;
  cases.push_back({"token", token, ""});
  {
    RestConfig rc = token;
    rc.bearer_token.clear();
    rc.bearer_token_file = WriteFile(dir, "token", admin_token + "\n");
    cases.push_back({"token file", rc, ""});
  }
  cases.push_back({"client certificate data", cert, ""});
  {
    RestConfig rc = cert;
    rc.tls.cert_file = WriteFile(dir, "admin.crt", rc.tls.cert_data);
    rc.tls.key_file = WriteFile(dir, "admin.key", rc.tls.key_data);
    rc.tls.cert_data.clear();
    rc.tls.key_data.clear();
    cases.push_back({"client certificate files", rc, ""});
  }
  {
    RestConfig rc = token;
    rc.tls.ca_file = WriteFile(dir, "ca.crt", rc.tls.ca_data);
    rc.tls.ca_data.clear();
    cases.push_back({"ca file", rc, ""});
  }
  {
    RestConfig rc = token;
    rc.tls.ca_data.clear();
    rc.tls.insecure = true;
    cases.push_back({"insecure", rc, ""});
  }
  {
    RestConfig rc = token;
    rc.tls.ca_data = pki->other_ca;
    cases.push_back({"wrong ca refused", rc, "certificate"});
  }
  {
    RestConfig rc = token;
    rc.bearer_token = "not-a-token";
    cases.push_back({"unknown token", rc, "Unauthorized"});
  }
  {
    RestConfig rc = token;
    rc.bearer_token.clear();
    ExecConfig x;
    x.api_version = "client.authentication.k8s.io/v1";
    x.interactive_mode = "Never";
    x.command = WriteFile(dir, "plugin",
                          "#!/bin/sh\necho '{\"apiVersion\":\"client.authentication.k8s.io/v1\",\"kind\":"
                          "\"ExecCredential\",\"status\":{\"token\":\"" + admin_token + "\"}}'\n",
                          0700);
    rc.exec = x;
    cases.push_back({"exec plug-in token", rc, ""});
    json::Value cred = json::Value::Object();
    cred["apiVersion"] = x.api_version;
    cred["status"]["clientCertificateData"] = cert.tls.cert_data;
    cred["status"]["clientKeyData"] = cert.tls.key_data;
    WriteFile(dir, "cred.json", cred.ToString());
    x.command = WriteFile(dir, "plugin-cert", "#!/bin/sh\ncat " + dir + "/cred.json\n", 0700);
    rc.exec = x;
    cases.push_back({"exec plug-in certificate", rc, ""});
    x.command = WriteFile(dir, "plugin-fail", "#!/bin/sh\necho 'no session: run login first' >&2\nexit 1\n", 0700);
    rc.exec = x;
    cases.push_back({"failing exec plug-in", rc, "failed with exit code 1: no session: run login first"});
  }

  for (const Case& c : cases) {
    auto client = NewClient(c.rc);
    ASSERT_NE(client, nullptr) << c.name;
    auto cm = client->Get(Bg(), kConfigMaps, "default", "absent-on-purpose");
    ASSERT_FALSE(cm.ok()) << c.name;
    if (c.error_part.empty()) {
      // Authenticated: the server itself answers NotFound.
      EXPECT_TRUE(IsNotFound(cm.error())) << c.name << ": " << cm.error().Message();
    } else {
      EXPECT_NE(cm.error().Message().find(c.error_part), std::string::npos) << c.name << ": " << cm.error().Message();
    }
  }
  auto bad = NewClient(cases[7].rc)->Get(Bg(), kConfigMaps, "default", "x");
  EXPECT_EQ(ReasonOf(bad.error()), reason::kUnauthorized);
}

TEST(ResourcePathTest, NamesThatWouldChangeThePathAreRefused) {
  struct Case {
    std::string ns, name, want;  // the path, or the error
  } cases[] = {
      {"team-a", "web", "/api/v1/namespaces/team-a/configmaps/web"},
      {"", "", "/api/v1/configmaps"},
      {"a.b", "...", "/api/v1/namespaces/a.b/configmaps/..."},
      {"..", "", R"(invalid namespace "..": [may not be '..'])"},
      {".", "web", R"(invalid namespace ".": [may not be '.'])"},
      {"team-a", "..", R"(invalid resource name "..": [may not be '..'])"},
      {"team-a", ".", R"(invalid resource name ".": [may not be '.'])"},
      {"a/b", "", R"(invalid namespace "a/b": [may not contain '/'])"},
      {"team-a", "%2e%2e/x", R"(invalid resource name "%2e%2e/x": [may not contain '/' may not contain '%'])"},
  };
  for (const Case& c : cases) {
    base::Result<std::string> path = ResourcePath(kConfigMaps, c.ns, c.name);
    EXPECT_EQ(path.ok() ? *path : path.error().Message(), c.want) << c.ns << " " << c.name;
  }
}

// What discovery found stays one element of the path, whatever it holds.
TEST(ResourcePathTest, DiscoveredPartsAreEscaped) {
  struct Case {
    GroupVersionResource r;
    std::string want;  // the path, or the error
  } cases[] = {
      {{"cluster.x-k8s.io", "v1beta2", "clusters"}, "/apis/cluster.x-k8s.io/v1beta2/namespaces/ns/clusters/c"},
      {{"", "v1", "clusters?x="}, "/api/v1/namespaces/ns/clusters%3Fx%3D/c"},
      {{"g.test", "v1", "a%2Fb"}, "/apis/g.test/v1/namespaces/ns/a%252Fb/c"},
      {{"g.test", "v1", "a/b"}, "/apis/g.test/v1/namespaces/ns/a%2Fb/c"},
      {{"g.test/x", "v1#f", "w s"}, "/apis/g.test%2Fx/v1%23f/namespaces/ns/w%20s/c"},
      {{"g.test", "..", "widgets"}, R"(invalid version "..": [may not be '..'])"},
      {{".", "v1", "widgets"}, R"(invalid group ".": [may not be '.'])"},
      {{"g.test", "v1", ".."}, R"(invalid resource "..": [may not be '..'])"},
  };
  for (const Case& c : cases) {
    base::Result<std::string> path = ResourcePath(c.r, "ns", "c");
    EXPECT_EQ(path.ok() ? *path : path.error().Message(), c.want) << c.r.resource;
  }
  struct GV {
    std::string gv, want;
  } gvs[] = {
      {"v1", "/api/v1"},
      {"apps/v1", "/apis/apps/v1"},
      {"g.test/v1/x?y", "/apis/g.test/v1%2Fx%3Fy"},
      {"g.test/..", R"(invalid version "..": [may not be '..'])"},
  };
  for (const GV& c : gvs) {
    base::Result<std::string> path = GroupVersionPath(c.gv);
    EXPECT_EQ(path.ok() ? *path : path.error().Message(), c.want) << c.gv;
  }
}

TEST_F(ClientTest, ObjectLifecycleAndStatusErrors) {
  auto c = NewClient(emu_->Config());
  ASSERT_NE(c, nullptr);
  auto created = c->Create(Bg(), kConfigMaps, "default", ConfigMap("life"));
  ASSERT_TRUE(created.ok()) << created.error().Message();
  EXPECT_FALSE(created->GetString({"metadata", "uid"}).value_or("").empty());

  auto again = c->Create(Bg(), kConfigMaps, "default", ConfigMap("life"));
  ASSERT_FALSE(again.ok());
  EXPECT_TRUE(IsAlreadyExists(again.error()));
  EXPECT_EQ(again.error().Message(), "configmaps \"life\" already exists");

  // Refused before a request: ".." would name the folder above.
  EXPECT_EQ(c->Get(Bg(), kConfigMaps, "..", "life").error().Message(), R"(invalid namespace "..": [may not be '..'])");
  EXPECT_EQ(c->Delete(Bg(), kConfigMaps, "default", "..", {}).Message(),
            R"(invalid resource name "..": [may not be '..'])");
  EXPECT_EQ(c->List(Bg(), kConfigMaps, "..", {}).error().Message(), R"(invalid namespace "..": [may not be '..'])");

  auto missing = c->Get(Bg(), kConfigMaps, "default", "nope");
  EXPECT_TRUE(IsNotFound(missing.error()));
  EXPECT_EQ(missing.error().Message(), "configmaps \"nope\" not found");

  // Read-change-write keeps fields; a second write with the old version conflicts.
  json::Value cm = *created;
  cm["data"]["k"] = "v2";
  cm["metadata"]["annotations"]["note"] = "x";
  auto updated = c->Update(Bg(), kConfigMaps, "default", cm);
  ASSERT_TRUE(updated.ok()) << updated.error().Message();
  EXPECT_EQ(updated->GetString({"data", "k"}).value_or(""), "v2");
  EXPECT_NE(updated->GetString({"metadata", "resourceVersion"}), created->GetString({"metadata", "resourceVersion"}));
  auto stale = c->Update(Bg(), kConfigMaps, "default", cm);
  ASSERT_FALSE(stale.ok());
  EXPECT_TRUE(IsConflict(stale.error())) << stale.error().Message();
  EXPECT_NE(stale.error().Message().find("the object has been modified"), std::string::npos) << stale.error().Message();

  struct PatchCase {
    PatchType type;
    const char* patch;
    const char* key;
    const char* want;
  };
  const PatchCase patches[] = {
      {PatchType::kMerge, R"({"data":{"m":"merged"}})", "m", "merged"},
      {PatchType::kJSON, R"([{"op":"add","path":"/data/j","value":"json"}])", "j", "json"},
      {PatchType::kStrategicMerge, R"({"data":{"s":"strategic"}})", "s", "strategic"},
  };
  for (const PatchCase& p : patches) {
    auto r = c->Patch(Bg(), kConfigMaps, "default", "life", p.type, p.patch);
    ASSERT_TRUE(r.ok()) << p.patch << ": " << r.error().Message();
    EXPECT_EQ(r->GetString({"data", p.key}).value_or(""), p.want);
    EXPECT_EQ(r->GetString({"data", "k"}).value_or(""), "v2");
    auto logged = emu_->Requests("PATCH", "/api/v1/namespaces/default/configmaps/life");
    ASSERT_FALSE(logged.empty());
    EXPECT_EQ(logged.back().GetString({"contentType"}).value_or(""), PatchContentType(p.type));
  }
  auto failed_test = c->Patch(Bg(), kConfigMaps, "default", "life", PatchType::kJSON,
                              R"([{"op":"test","path":"/data/k","value":"other"}])");
  EXPECT_FALSE(failed_test.ok());

  ASSERT_FALSE(c->Delete(Bg(), kConfigMaps, "default", "life", {.propagation_policy = "Foreground"}));
  auto logged = emu_->Requests("DELETE", "/api/v1/namespaces/default/configmaps/life");
  ASSERT_EQ(logged.size(), 1u);
  auto body = json::Parse(logged[0].GetString({"body"}).value_or(""));
  ASSERT_TRUE(body.ok());
  EXPECT_EQ(body->GetString({"propagationPolicy"}).value_or(""), "Foreground");
  EXPECT_TRUE(IsNotFound(c->Get(Bg(), kConfigMaps, "default", "life").error()));
  EXPECT_TRUE(IsNotFound(c->Delete(Bg(), kConfigMaps, "default", "life")));
}

TEST_F(ClientTest, InjectedFailuresKeepTheServersMessage) {
  auto c = NewClient(emu_->Config());
  ASSERT_NE(c, nullptr);
  const std::string path = "/api/v1/namespaces/default/configmaps";
  struct Case {
    std::string fault;
    std::string_view reason;
    std::string message_part;
  };
  const Case cases[] = {
      {R"({"path":")" + path + R"(","method":"POST","status":403})", reason::kForbidden, "cannot create resource"},
      {R"({"path":")" + path + R"(","method":"POST","status":422,"reason":"Invalid","message":"ConfigMap \"f\" is invalid: data: Too long"})",
       reason::kInvalid, "ConfigMap \"f\" is invalid: data: Too long"},
      {R"({"path":")" + path + R"(","method":"POST","admission":{"webhook":"policy.example.test","message":"labels required"}})",
       reason::kBadRequest, "admission webhook \"policy.example.test\" denied the request: labels required"},
      {R"({"path":")" + path + R"(","method":"POST","status":500})", reason::kInternalError, "injected fault"},
  };
  for (const Case& k : cases) {
    ASSERT_TRUE(emu_->Control("POST", "faults", k.fault).ok());
    auto r = c->Create(Bg(), kConfigMaps, "default", ConfigMap("f"));
    ASSERT_FALSE(r.ok()) << k.fault;
    EXPECT_EQ(ReasonOf(r.error()), k.reason) << r.error().Message();
    EXPECT_NE(r.error().Message().find(k.message_part), std::string::npos) << r.error().Message();
  }
  // The faults were used up: the next create goes through.
  ASSERT_TRUE(c->Create(Bg(), kConfigMaps, "default", ConfigMap("f")).ok());
  ASSERT_FALSE(c->Delete(Bg(), kConfigMaps, "default", "f"));
}

// An answer that holds no document of the asked kind is an error naming
// the status, never an empty list: a misrouted proxy must not hide objects.
TEST_F(ClientTest, AnswersWithoutADocumentFail) {
  auto c = NewClient(emu_->Config());
  ASSERT_NE(c, nullptr);
  const std::string path = "/api/v1/namespaces/default/configmaps";
  const std::string answered = "the server answered GET " + path + " with ";
  struct Case {
    std::string name;
    std::string answer;  // the fault rule's answer
    std::string want;    // the error; empty: an empty list
  };
  const Case cases[] = {
      {"redirect with a token",
       R"({"status":302,"headers":{"Location":"https://sso.moltrix.example/login?token=canary-tok"}})",
       answered + R"(302 Found, a redirect to "https://sso.moltrix.example/login?********", which is not followed)"},
      {"redirect with a password", R"({"status":301,"headers":{"Location":"https://u:canary-pw@wendrel.local/x"}})",
       answered + R"(301 Moved Permanently, a redirect to "https://u:********@wendrel.local/x", which is not followed)"},
      {"redirect nowhere", R"({"status":307})",
       answered + "307 Temporary Redirect, a redirect without a location, which is not followed"},
      {"no content", R"({"status":204})", answered + "204 No Content and an empty body"},
      {"empty 200", R"({"status":200})", answered + "200 OK and an empty body"},
      {"blank 200", R"({"status":200,"body":" \r\n"})", answered + "200 OK and an empty body"},
      {"not an object", R"({"status":200,"body":"[]"})",
       "decoding the answer to GET " + path + ": want a JSON object, got array"},
      {"object that is no list", R"({"status":200,"body":"{\"kind\":\"Status\"}"})",
       "decoding the answer to GET " + path + ": a list holds an array of items, this answer none"},
      {"list without items", R"({"status":200,"body":"{\"kind\":\"ConfigMapList\",\"items\":null}"})", ""},
  };
  for (const Case& k : cases) {
    std::string rule = R"({"path":")" + path + R"(","method":"GET","answer":)" + k.answer + "}";
    ASSERT_TRUE(emu_->Control("POST", "faults", rule).ok()) << k.name;
    auto list = c->List(Bg(), kConfigMaps, "default");
    if (k.want.empty()) {
      ASSERT_TRUE(list.ok()) << k.name << ": " << list.error().Message();
      EXPECT_EQ((*list)["items"].size(), 0u) << k.name;
      continue;
    }
    ASSERT_FALSE(list.ok()) << k.name;
    EXPECT_EQ(list.error().Message(), k.want) << k.name;
    EXPECT_EQ(list.error().Find<StatusError>(), nullptr) << k.name << ": no Kubernetes status";
  }
  // A streamed answer is held to the same rule.
  ASSERT_TRUE(emu_->Control("POST", "faults", R"({"path":")" + path + R"(","answer":{"status":200}})").ok());
  size_t pieces = 0;
  auto streamed = c->rest().Do(Bg(), {.path = path, .on_body = [&](std::string_view) { return ++pieces > 0; }});
  ASSERT_FALSE(streamed.ok());
  EXPECT_EQ(streamed.error().Message(), answered + "200 OK and an empty body");
  // The errors of 4xx and 5xx answers stay Kubernetes statuses.
  ASSERT_TRUE(emu_->Control("POST", "faults", R"({"path":")" + path + R"(","status":503})").ok());
  auto unavailable = c->List(Bg(), kConfigMaps, "default");
  EXPECT_EQ(ReasonOf(unavailable.error()), reason::kServiceUnavailable) << unavailable.error().Message();
  ASSERT_TRUE(c->List(Bg(), kConfigMaps, "default").ok()) << "the rules were used up";
}

// The answer to a GET of one object by its kind holds an object of that
// kind: a proxy's "{}" or another kind's object is no such object.
TEST_F(ClientTest, ObjectAnswersOfAnotherKindFail) {
  auto c = NewClient(emu_->Config());
  ASSERT_NE(c, nullptr);
  ASSERT_TRUE(c->Create(Bg(), kConfigMaps, "default", ConfigMap("kind-asked")).ok());
  const std::string path = "/api/v1/namespaces/default/configmaps/kind-asked";
  const std::string decoding = "decoding the answer to GET " + path + ": ";
  struct Case {
    std::string body;  // of the fault rule's answer; empty: the object itself
    std::string want;  // the error; empty: none
  };
  const Case cases[] = {
      {"", ""},
      {R"({})", decoding + R"(want kind "ConfigMap", got an object without a kind)"},
      {R"({"kind":"","metadata":{"name":"kind-asked"}})", decoding + R"(want kind "ConfigMap", got an object without a kind)"},
      {R"({"kind":7})", decoding + R"(want kind "ConfigMap", got an object without a kind)"},
      {R"({"apiVersion":"v1","kind":"Secret","metadata":{"name":"kind-asked"}})",
       decoding + R"(want kind "ConfigMap", got kind "Secret")"},
      {R"({"kind":"Status","status":"Success"})", decoding + R"(want kind "ConfigMap", got kind "Status")"},
      {R"({"kind":"ConfigMap\u001b[2J"})", decoding + R"(want kind "ConfigMap", got kind "ConfigMap\x1b[2J")"},
  };
  auto answer = [&](const Case& k) { AnswerOnce(path, k.body); };
  for (const Case& k : cases) {
    // By kind through the mapper, and by resource with the kind named.
    answer(k);
    auto by_kind = c->GetObject(Bg(), "v1", "ConfigMap", "default", "kind-asked");
    answer(k);
    auto by_resource = c->Get(Bg(), kConfigMaps, "default", "kind-asked", "ConfigMap");
    for (const auto* got : {&by_kind, &by_resource}) {
      if (k.want.empty()) {
        ASSERT_TRUE(got->ok()) << got->error().Message();
        EXPECT_EQ((*got)->GetString({"metadata", "name"}), "kind-asked");
        continue;
      }
      ASSERT_FALSE(got->ok()) << k.body;
      EXPECT_EQ(got->error().Message(), k.want);
    }
  }
  // By resource alone no kind is asked for, and none is checked.
  answer({R"({})", ""});
  auto any = c->Get(Bg(), kConfigMaps, "default", "kind-asked");
  ASSERT_TRUE(any.ok()) << any.error().Message();
  EXPECT_TRUE(any->empty());
  ASSERT_FALSE(c->Delete(Bg(), kConfigMaps, "default", "kind-asked"));
}

// A list asked for by its kind is a list of that kind: another kind's list,
// or an item of another kind, fails naming both; a list or item
// that names no kind passes. A repeated "items" counts as its last.
TEST_F(ClientTest, ListAnswersOfAnotherKindFail) {
  auto c = NewClient(emu_->Config());
  ASSERT_NE(c, nullptr);
  ASSERT_TRUE(c->Create(Bg(), kConfigMaps, "default", ConfigMap("listed")).ok());
  const std::string path = "/api/v1/namespaces/default/configmaps";
  const std::string decoding = "decoding the answer to GET " + path + ": ";
  struct Case {
    std::string body;  // of the fault rule's answer; empty: the list itself
    std::string want;  // the error; empty: none
    size_t items = 0;
  };
  const Case cases[] = {
      {"", "", 1},
      {R"({"items":[{"metadata":{"name":"a"}}]})", "", 1},
      {R"({"kind":"","items":[{"kind":"","metadata":{"name":"a"}},{"kind":"ConfigMap"}]})", "", 2},
      {R"({"kind":"SecretList","apiVersion":"v1","metadata":{},)"
       R"("items":[{"kind":"Secret","apiVersion":"v1","metadata":{"name":"s1","namespace":"kube-system"}}]})",
       decoding + R"(want kind "ConfigMapList", got kind "SecretList")"},
      {R"({"kind":"ConfigMapList","items":[{"kind":"ConfigMap"},{"kind":"Secret"}]})",
       decoding + R"(item 2 of the list: want kind "ConfigMap", got kind "Secret")"},
      {R"({"kind":"ConfigMapList","items":[{"kind":"Secret"}],"items":[]})", "", 0},
      {R"({"items":[{}],"items":[{},{}]})", "", 2},
  };
  auto answer = [&](const Case& k) { AnswerOnce(path, k.body); };
  for (const Case& k : cases) {
    answer(k);
    auto by_kind = c->ListObjects(Bg(), "v1", "ConfigMap", "default");
    answer(k);
    auto one_page = c->List(Bg(), kConfigMaps, "default", {}, "ConfigMap");
    for (const auto* got : {&by_kind, &one_page}) {
      if (k.want.empty()) {
        ASSERT_TRUE(got->ok()) << k.body << ": " << got->error().Message();
        EXPECT_EQ((*got)->Find("items")->size(), k.items) << k.body;
        continue;
      }
      ASSERT_FALSE(got->ok()) << k.body;
      EXPECT_EQ(got->error().Message(), k.want);
    }
  }
  // By resource alone no kind is checked.
  answer(cases[3]);
  auto any = c->ListAll(Bg(), kConfigMaps, "default");
  ASSERT_TRUE(any.ok()) << any.error().Message();
}

// A list whose pages never end is stopped: a continue token the list gave
// before fails naming it, and a list runs to kMaxListPages pages at most.
TEST_F(ClientTest, PagesWithoutEndFail) {
  RestConfig rc = emu_->Config();
  rc.qps = rc.burst = 1000;
  auto c = NewClient(rc);
  ASSERT_NE(c, nullptr);
  const std::string path = "/api/v1/namespaces/default/configmaps";
  const std::string decoding = "decoding the answer to GET " + path + ": ";
  struct Case {
    std::string endless;
    std::string want;
    size_t requests;
  };
  const Case cases[] = {
      {"same-page", decoding + R"(the server repeated the continue token "page-again" of an earlier page)", 2},
      {"pages", decoding + "the list runs to more than 1024 pages", 1024},
  };
  for (const Case& k : cases) {
    ASSERT_TRUE(emu_->Control("DELETE", "requests").ok());
    ASSERT_TRUE(emu_->Control("POST", "faults", R"({"path":")" + path + R"(","count":-1,"endless":")" + k.endless +
                                                    R"("})")
                    .ok());
    auto all = c->ListAll(Bg(), kConfigMaps, "default");
    ASSERT_TRUE(emu_->Control("DELETE", "faults").ok());
    ASSERT_FALSE(all.ok()) << k.endless;
    EXPECT_EQ(all.error().Message(), k.want);
    EXPECT_EQ(emu_->Requests("GET", path).size(), k.requests) << k.endless;
  }
}

// An answer is held to what it may hold: one object's answer to
// kMaxObjectBytes on the way in, any answer's document to kMaxDocumentBytes
// of memory, whatever its text's size.
TEST_F(ClientTest, AnswersPastTheirLimitsFail) {
  auto c = NewClient(emu_->Config());
  ASSERT_NE(c, nullptr);
  const std::string object = "/api/v1/namespaces/default/configmaps/big";
  const std::string list = "/api/v1/namespaces/default/configmaps";
  auto big = [&](const std::string& path, std::string_view shape, size_t bytes, bool as_list) {
    json::Value rule = json::Value::Object();
    rule["path"] = path;
    json::Value& b = rule["big"];
    b["shape"] = shape;
    b["bytes"] = static_cast<uint64_t>(bytes);
    b["list"] = as_list;
    b["object"] = ConfigMap("big");
    ASSERT_TRUE(emu_->Control("POST", "faults", rule.ToString()).ok());
  };
  big(object, "members", kMaxObjectBytes + 1, false);
  auto over = c->Get(Bg(), kConfigMaps, "default", "big", "ConfigMap");
  ASSERT_FALSE(over.ok());
  EXPECT_EQ(over.error().Message(),
            "Get \"" + emu_->Config().host + object + "\": body exceeds " + std::to_string(kMaxObjectBytes) + " bytes");
  big(object, "members", 1 << 20, false);
  auto under = c->Get(Bg(), kConfigMaps, "default", "big", "ConfigMap");
  ASSERT_TRUE(under.ok()) << under.error().Message();
  EXPECT_GT(under->Find({"metadata", "annotations"})->size(), 50000u);
  // 48 MiB of zeros would take more than 512 MiB as a document.
  big(list, "zeros", size_t{48} << 20, true);
  auto zeros = c->ListAll(Bg(), kConfigMaps, "default");
  ASSERT_FALSE(zeros.ok());
  EXPECT_EQ(zeros.error().Message(), "decoding the answer to GET " + list + ": json: the document takes more than " +
                                         std::to_string(kMaxDocumentBytes) + " bytes");
}

// Names that discovery hands out travel as one element of the path each.
TEST_F(ClientTest, DiscoveredNamesStayOnePathElement) {
  auto c = NewClient(emu_->Config());
  ASSERT_NE(c, nullptr);
  const char* plurals[] = {"gadgets?x=", "gizmos%2Fx", "wid gets#1"};
  for (size_t i = 0; i < std::size(plurals); ++i) {
    std::string group = "odd" + std::to_string(i) + ".moltrix.example";
    std::string kind = "Odd" + std::to_string(i);
    json::Value reg = json::Value::Object();
    reg["group"] = group;
    reg["version"] = "v1";
    reg["kind"] = kind;
    reg["plural"] = plurals[i];
    ASSERT_TRUE(emu_->Control("POST", "resources", reg.ToString()).ok()) << plurals[i];
    json::Value obj = json::Value::Object();
    obj["apiVersion"] = group + "/v1";
    obj["kind"] = kind;
    obj["metadata"]["name"] = "o1";
    obj["metadata"]["namespace"] = "default";
    auto created = c->CreateObject(Bg(), obj);
    ASSERT_TRUE(created.ok()) << plurals[i] << ": " << created.error().Message();
    auto got = c->GetObject(Bg(), group + "/v1", kind, "default", "o1");
    ASSERT_TRUE(got.ok()) << plurals[i] << ": " << got.error().Message();
    auto list = c->ListObjects(Bg(), group + "/v1", kind, "default");
    ASSERT_TRUE(list.ok()) << plurals[i] << ": " << list.error().Message();
    EXPECT_EQ((*list)["items"].size(), 1u) << plurals[i];
    std::string sent = "/apis/" + group + "/v1/namespaces/default/" + PathSegment(plurals[i]) + "/o1";
    EXPECT_EQ(emu_->Requests("GET", sent).size(), 1u) << sent;
    ASSERT_FALSE(c->DeleteObject(Bg(), group + "/v1", kind, "default", "o1")) << plurals[i];
  }
}

TEST_F(ClientTest, PagesAndSelectors) {
  auto c = NewClient(emu_->Config());
  ASSERT_NE(c, nullptr);
  for (int i = 0; i < 7; ++i) {
    ASSERT_TRUE(c->Create(Bg(), kConfigMaps, "default", ConfigMap("pg-" + std::to_string(i), "pages")).ok());
  }
  ASSERT_TRUE(c->Create(Bg(), kConfigMaps, "default", ConfigMap("pg-other", "else")).ok());

  auto page = c->List(Bg(), kConfigMaps, "default", {.label_selector = "set=pages", .limit = 3});
  ASSERT_TRUE(page.ok()) << page.error().Message();
  EXPECT_EQ((*page)["items"].size(), 3u);
  EXPECT_FALSE(page->GetString({"metadata", "continue"}).value_or("").empty());

  struct Case {
    ListOptions opts;
    size_t want;
  };
  const Case cases[] = {
      {{.label_selector = "set=pages", .limit = 3}, 7},
      {{.label_selector = "set in (pages,else)", .limit = 2}, 8},
      {{.label_selector = "set!=pages,set"}, 1},
      {{.field_selector = "metadata.name=pg-3"}, 1},
  };
  for (const Case& k : cases) {
    auto all = c->ListAll(Bg(), kConfigMaps, "default", k.opts);
    ASSERT_TRUE(all.ok()) << all.error().Message();
    EXPECT_EQ((*all)["items"].size(), k.want) << k.opts.label_selector << k.opts.field_selector;
    EXPECT_EQ(all->Find({"metadata", "continue"}), nullptr);
  }
  auto all = c->ListObjects(Bg(), "v1", "ConfigMap", "default", {.label_selector = "set=pages", .limit = 4});
  ASSERT_TRUE(all.ok());
  std::vector<std::string> names;
  for (const json::Value& item : (*all)["items"].items()) {
    names.emplace_back(item.GetString({"metadata", "name"}).value_or(""));
  }
  EXPECT_EQ(names, (std::vector<std::string>{"pg-0", "pg-1", "pg-2", "pg-3", "pg-4", "pg-5", "pg-6"}));
}

TEST_F(ClientTest, DiscoveryAndMapping) {
  auto c = NewClient(emu_->Config());
  ASSERT_NE(c, nullptr);
  auto version = c->discovery().ServerVersion(Bg());
  ASSERT_TRUE(version.ok()) << version.error().Message();
  EXPECT_FALSE(version->GetString({"gitVersion"}).value_or("").empty());

  struct Case {
    const char* group;
    const char* kind;
    const char* resource;
    bool namespaced;
  };
  const Case cases[] = {
      {"", "ConfigMap", "configmaps", true},
      {"", "Namespace", "namespaces", false},
      {"cluster.x-k8s.io", "Cluster", "clusters", true},
  };
  for (const Case& k : cases) {
    auto m = c->mapper().Map(Bg(), k.group, k.kind);
    ASSERT_TRUE(m.ok()) << k.kind << ": " << m.error().Message();
    EXPECT_EQ(m->resource.resource, k.resource);
    EXPECT_EQ(m->namespaced, k.namespaced);
  }
  size_t apis_before = emu_->Requests("GET", "/apis").size();
  auto again = c->mapper().Map(Bg(), "", "ConfigMap");
  ASSERT_TRUE(again.ok());
  EXPECT_EQ(emu_->Requests("GET", "/apis").size(), apis_before) << "discovery is cached";

  auto miss = c->mapper().Map(Bg(), "widgets.example.test", "Widget");
  ASSERT_FALSE(miss.ok());
  EXPECT_EQ(miss.error().Message(), "no matches for kind \"Widget\" in group \"widgets.example.test\"");
  EXPECT_NE(miss.error().Find<NoKindMatchError>(), nullptr);
  EXPECT_EQ(emu_->Requests("GET", "/apis").size(), apis_before + 1) << "a miss discovers again once";

  // A kind registered after discovery ran is found by the one re-discovery.
  ASSERT_TRUE(emu_->Control("POST", "resources",
                            R"({"group":"widgets.example.test","version":"v1","kind":"Widget","namespaced":false})")
                  .ok());
  auto found = c->mapper().Map(Bg(), "widgets.example.test", "Widget");
  ASSERT_TRUE(found.ok()) << found.error().Message();
  EXPECT_EQ(found->resource.resource, "widgets");
  EXPECT_FALSE(found->namespaced);

  json::Value w = json::Value::Object();
  w["apiVersion"] = "widgets.example.test/v1";
  w["kind"] = "Widget";
  w["metadata"]["name"] = "w1";
  w["spec"]["size"] = 3;
  ASSERT_TRUE(c->CreateObject(Bg(), w).ok());
  auto got = c->GetObject(Bg(), "widgets.example.test/v1", "Widget", "ignored-for-cluster-scope", "w1");
  ASSERT_TRUE(got.ok()) << got.error().Message();
  EXPECT_EQ(got->GetInt64({"spec", "size"}), std::optional<int64_t>(3));
  ASSERT_TRUE(c->PatchObject(Bg(), "widgets.example.test/v1", "Widget", "", "w1", PatchType::kMerge, R"({"spec":{"size":4}})").ok());
  // Typed reads of the same objects.
  auto typed = c->GetAs<kube_test::Widget>(Bg(), found->resource, "", "w1");
  ASSERT_TRUE(typed.ok()) << typed.error().Message();
  EXPECT_EQ(typed->Metadata.Name, "w1");
  EXPECT_EQ(typed->Spec.Size, 4);
  kube_test::Widget w2;
  w2.APIVersion = "widgets.example.test/v1";
  w2.Kind = "Widget";
  w2.Metadata.Name = "w2";
  w2.Spec.Size = 9;
  auto created = c->CreateAs(Bg(), found->resource, "", w2);
  ASSERT_TRUE(created.ok()) << created.error().Message();
  EXPECT_EQ(created->Spec.Size, 9);
  created->Spec.Color = "red";
  auto updated = c->UpdateAs(Bg(), found->resource, "", *created);
  ASSERT_TRUE(updated.ok()) << updated.error().Message();
  EXPECT_EQ(updated->Spec.Color, "red");
  ASSERT_FALSE(c->Delete(Bg(), found->resource, "", "w2"));
  auto typed_list = c->ListAs<kube_test::WidgetList>(Bg(), found->resource, "");
  ASSERT_TRUE(typed_list.ok()) << typed_list.error().Message();
  ASSERT_EQ(typed_list->Items.size(), 1u);
  EXPECT_EQ(typed_list->Items[0].Spec.Size, 4);
  ASSERT_FALSE(c->DeleteObject(Bg(), "widgets.example.test/v1", "Widget", "", "w1"));
}

TEST_F(ClientTest, RefusedExecCredentialIsFetchedAgain) {
  RestConfig rc = emu_->Config();
  std::string token = rc.bearer_token;
  rc.bearer_token.clear();
  const std::string& dir = emu_->dir();
  // The first run hands out a stale token, later runs the valid one.
  std::string script = "#!/bin/sh\ncount=$(cat " + dir + "/runs 2>/dev/null || echo 0)\n"
                       "echo $((count + 1)) > " + dir + "/runs\n"
                       "tok=" + token + "; [ \"$count\" = 0 ] && tok=stale\n"
                       "echo '{\"apiVersion\":\"client.authentication.k8s.io/v1beta1\",\"status\":{\"token\":\"'$tok'\"}}'\n";
  ExecConfig x;
  x.api_version = "client.authentication.k8s.io/v1beta1";
  x.interactive_mode = "Never";
  x.command = WriteFile(dir, "rotating", script, 0700);
  rc.exec = x;
  auto c = NewClient(rc);
  ASSERT_NE(c, nullptr);
  auto v = c->discovery().ServerVersion(Bg());
  ASSERT_TRUE(v.ok()) << v.error().Message();
  EXPECT_EQ(*base::ReadFile(dir + "/runs"), "2\n");
  ASSERT_TRUE(c->discovery().ServerVersion(Bg()).ok());
  EXPECT_EQ(*base::ReadFile(dir + "/runs"), "2\n") << "the valid token is cached";
}

TEST_F(ClientTest, RotatedTokenFileIsReadAgain) {
  RestConfig rc = emu_->Config();
  std::string token = rc.bearer_token;
  rc.bearer_token.clear();
  rc.bearer_token_file = WriteFile(emu_->dir(), "rotating-token", "old-token\n");
  base::FakeClock clock;
  auto c = Client::New(rc, clock);
  ASSERT_TRUE(c.ok());
  EXPECT_EQ(ReasonOf((*c)->discovery().ServerVersion(Bg()).error()), reason::kUnauthorized);
  WriteFile(emu_->dir(), "rotating-token", token + "\n");
  EXPECT_EQ(ReasonOf((*c)->discovery().ServerVersion(Bg()).error()), reason::kUnauthorized)
      << "read at most once a minute";
  clock.Advance(61 * base::Second);
  auto v = (*c)->discovery().ServerVersion(Bg());
  EXPECT_TRUE(v.ok()) << v.error().Message();
}

// A kubeconfig we wrote is one kubectl uses to reach the same server.
TEST_F(ClientTest, KubectlUsesTheKubeconfigWeWrite) {
  auto kubectl = base::LookPath("kubectl");
  if (!kubectl.ok()) GTEST_SKIP() << "kubectl is not installed";
  std::string path = emu_->dir() + "/ours/config";
  Kubeconfig cfg;
  const json::Value* cluster = emu_->kubeconfig().Cluster("supervisor");
  const json::Value* user = emu_->kubeconfig().User("admin-cert");
  ASSERT_TRUE(cluster && user);
  cfg.MutableCluster("emu") = *cluster;
  cfg.MutableUser("me") = *user;
  json::Value& ctx = cfg.MutableContext("emu-ctx");
  ctx["cluster"] = "emu";
  ctx["user"] = "me";
  ctx["namespace"] = "default";
  cfg.SetCurrentContext("emu-ctx");
  ASSERT_FALSE(kube::WriteFile(cfg, path));
  auto c = NewClient(emu_->Config());
  ASSERT_TRUE(c->Create(Bg(), kConfigMaps, "default", ConfigMap("seen-by-kubectl")).ok());
  base::Command cmd{.program = *kubectl,
                    .args = {"--kubeconfig", path, "get", "configmap", "seen-by-kubectl", "-o", "jsonpath={.data.k}"},
                    // kubectl keeps its discovery cache below HOME.
                    .env = std::vector<std::string>{"HOME=" + emu_->dir(), "PATH=/usr/bin:/bin"}};
  auto r = base::Run(cmd);
  ASSERT_TRUE(r.ok());
  EXPECT_EQ(r->exit_code, 0) << r->err;
  EXPECT_EQ(r->out, "v");
  ASSERT_FALSE(c->Delete(Bg(), kConfigMaps, "default", "seen-by-kubectl"));
}

TEST_F(ClientTest, RateLimitUnderConcurrentCallers) {
  RestConfig rc = emu_->Config();
  rc.qps = 20;
  rc.burst = 2;
  auto c = NewClient(rc);
  ASSERT_NE(c, nullptr);
  std::atomic<int> ok{0};
  auto start = std::chrono::steady_clock::now();
  std::vector<std::thread> threads;
  for (int t = 0; t < 4; ++t) {
    threads.emplace_back([&] {
      for (int i = 0; i < 3; ++i) {
        if (c->discovery().ServerVersion(Bg()).ok()) ++ok;
      }
    });
  }
  for (auto& th : threads) th.join();
  double secs = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
  EXPECT_EQ(ok.load(), 12);
  EXPECT_GE(secs, 0.49);  // ten requests beyond the burst at 20 a second
}

TEST_F(ClientTest, CancelledContextStopsARequest) {
  auto c = NewClient(emu_->Config());
  ASSERT_NE(c, nullptr);
  ASSERT_TRUE(emu_->Control("POST", "faults",
                            R"({"path":"/api/v1/namespaces/default/configmaps/slow","method":"GET","delay":5})")
                  .ok());
  base::Context ctx = base::Context::WithCancel(Bg());
  std::thread canceller([ctx] {
    std::this_thread::sleep_for(std::chrono::milliseconds(150));
    ctx.Cancel();
  });
  auto start = std::chrono::steady_clock::now();
  auto r = c->Get(ctx, kConfigMaps, "default", "slow");
  double secs = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
  canceller.join();
  ASSERT_FALSE(r.ok());
  EXPECT_TRUE(r.error().Is(base::ContextCanceled())) << r.error().Message();
  EXPECT_LT(secs, 2.0);
}

}  // namespace
}  // namespace kube
