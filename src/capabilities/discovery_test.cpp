/*
 * Checks the capability queries in two ways: against an in-memory discovery client with fixed
 * answers, and through the Kubernetes client against a test server. The table tests run single
 * targets and compare the unmatched strings or the exact error text. The query tests cover what
 * Execute adds: unique names, recorded results and stopping at an error. The fake's data, its
 * failure switches and its call counter are public, so a test can change them before a run and
 * read them after it.
 */
#include "capabilities/discovery.h"

#include <gtest/gtest.h>

#include "base/format.h"
#include "http/testing/pki.h"

namespace capabilities {
namespace {

// Serves a fixed set of groups and counts the calls.
class FakeDiscovery : public DiscoveryClient {
 public:
  // groups_ and lists_ have to agree, as some lookups read one and some the other. "osimages" is
  // only in v1alpha3 and "orrinkubernetesclusters" only in v1alpha2, which lets the cases tell a
  // search of one version from a search of them all.
  FakeDiscovery() {
    groups_ = {{"", {"v1"}, "v1"}, {"run.orrin.halvex.com", {"v1alpha3", "v1alpha2"}, "v1alpha3"}};
    lists_ = {{"v1", {Res("configmaps")}},
              {"run.orrin.halvex.com/v1alpha3", {Res("osimages"), Res("orrinkubernetesreleases")}},
              {"run.orrin.halvex.com/v1alpha2", {Res("orrinkubernetesclusters")}}};
  }
  static kube::APIResource Res(std::string name) {
    kube::APIResource r;
    r.name = std::move(name);
    return r;
  }

  base::Result<std::vector<kube::APIGroup>> ServerGroups() override {
    // Counted before the failure switch is looked at, so failed calls count too.
    ++calls;
    // This switch fails both group calls, while fail_resources fails just the lookup by version.
    // Each error path can therefore be reached on its own.
    if (fail_groups) return base::Error("boom");
    return groups_;
  }
  base::Result<GroupsAndResources> ServerGroupsAndResources() override {
    ++calls;
    if (fail_groups) return base::Error("boom");
    return GroupsAndResources{groups_, lists_};
  }
  base::Result<APIResourceList> ServerResourcesForGroupVersion(std::string_view gv) override {
    ++calls;
    if (fail_resources) return base::Error("boom");
    for (const APIResourceList& l : lists_) {
      // Compares the exact string, so cases that ask for a version together with a resource must
      // spell both group and version as in lists_.
      if (l.group_version == gv) return l;
    }
    // A plain error and not a NotFound status. The query recognises it by the words "GroupVersion
    // ... not found", so changing them would turn the unserved-version cases into failures.
    return base::Errorf("the server could not find the requested resource, GroupVersion %q not found", gv);
  }

  std::vector<kube::APIGroup> groups_;
  std::vector<APIResourceList> lists_;
  int calls = 0;
  bool fail_groups = false;
  bool fail_resources = false;
};

constexpr const char* kGroup = "run.orrin.halvex.com";

// The rows cover the three lookups: without versions, with versions alone, and with versions and a
// resource. Two rows differ only in how they treat letter case: "V1ALPHA3" matches as a version,
// but "OSImages" does not match as a resource.
TEST(QueryGVR, RunAgainstServedGroups) {
  struct Case {
    const char* what;
    std::shared_ptr<QueryGVR> target;
    std::vector<std::string> unmatched;  // empty: found
  } cases[] = {
      {"group in another letter case", Group("t", "RUN.Orrin.Halvex.COM"), {}},
      {"core group", Group("t", ""), {}},
      {"unserved group", Group("t", "nope.example"), {"nope.example/, Resource="}},
      {"resource of any version", Group("t", kGroup)->WithResource("orrinkubernetesclusters"), {}},
      {"resource names match exactly", Group("t", kGroup)->WithResource("OSImages"),
       {"run.orrin.halvex.com/, Resource=OSImages"}},
      {"versions match regardless of case", Group("t", kGroup)->WithVersions({"V1ALPHA3", "v1alpha2"}), {}},
      {"second version unserved", Group("t", kGroup)->WithVersions({"v1alpha3", "v9"}),
       {"run.orrin.halvex.com/v9, Resource="}},
      {"no versions given means any", Group("t", kGroup)->WithVersions({"v9"})->WithVersions(), {}},
      {"version and resource served", Group("t", kGroup)->WithVersions({"v1alpha3"})->WithResource("osimages"), {}},
      {"resource in an unserved version",
       Group("t", kGroup)->WithVersions({"v1alpha3", "v9"})->WithResource("osimages"),
       {"run.orrin.halvex.com/v9, Resource=osimages"}},
      {"resource missing from a served version", Group("t", kGroup)->WithVersions({"v1alpha2"})->WithResource("osimages"),
       {"run.orrin.halvex.com/v1alpha2, Resource=osimages"}},
  };
  for (const Case& c : cases) {
    // A new fake for each row keeps the rows independent of each other.
    auto fake = std::make_shared<FakeDiscovery>();
    clusterQueryClientConfig cfg{nullptr, fake};
    base::Result<bool> found = c.target->Run(&cfg);
    ASSERT_TRUE(found.ok()) << c.what << ": " << found.error().Message();
    EXPECT_EQ(*found, c.unmatched.empty()) << c.what;
    EXPECT_EQ(c.target->unmatchedGVRs(), c.unmatched) << c.what;
    if (!c.unmatched.empty()) {
      // The expected text formats the list with the same %v, so this pins the words around the
      // list. The literal bracketed form is checked in the Execute test.
      EXPECT_EQ(c.target->Reason(), base::Sprintf("GVRs=%v status=unmatched presence=true", c.unmatched));
    }
  }
}

// Compares whole messages, so the order of the wrapping prefixes is pinned as well. Where a run
// has two validation problems, they are expected in brackets with the resource first, in the order
// Validate looks at them.
TEST(QueryGVR, RunFailures) {
  const std::string validation = "failed GroupVersionResource API query validation: ";
  const std::string versions_msg =
      "WithVersions method must be comprised of non-empty string argument(s); omit method to indicate any version";
  const std::string resource_msg =
      "WithResource method must have non-empty string argument; omit method to indicate any resource";
  struct Case {
    std::shared_ptr<QueryGVR> target;
    // The flags choose which failure a row provokes; with all of them false, the target's own
    // settings must fail validation.
    bool no_config = false;
    bool fail_groups = false;
    bool fail_resources = false;
    bool bad_list = false;
    std::string want;
  } cases[] = {
      {Group("t", kGroup), true, false, false, false, validation + "clusterQueryClientConfig must not be nil"},
      {Group("t", kGroup)->WithVersions({"v1alpha3", " "}), false, false, false, false, validation + versions_msg},
      {Group("t", kGroup)->WithResource(""), false, false, false, false, validation + resource_msg},
      {Group("t", kGroup)->WithResource("")->WithVersions({""}), false, false, false, false,
       validation + "[" + resource_msg + ", " + versions_msg + "]"},
      {Group("t", kGroup), false, true, false, false,
       "failed to discover unmatched GroupResource: failed to discover server group and resource: boom"},
      {Group("t", kGroup)->WithVersions({"v1"}), false, true, false, false,
       "failed to discover unmatched GroupVersions: failed to discover server groups: boom"},
      {Group("t", kGroup)->WithVersions({"v1"})->WithResource("r"), false, false, true, false,
       "failed to discover unmatched GroupVersionResources: boom"},
      {Group("t", kGroup)->WithResource("r"), false, false, false, true,
       "failed to discover unmatched GroupResource: failed to find resource list in run.orrin.halvex.com group: "
       "unexpected GroupVersion string: a/b/c"},
  };
  for (const Case& c : cases) {
    auto fake = std::make_shared<FakeDiscovery>();
    fake->fail_groups = c.fail_groups;
    fake->fail_resources = c.fail_resources;
    // Placed in front so that it is parsed before the lists of the asked group. "a/b/c" has three
    // parts, which is no group and version, and its error ends the search.
    if (c.bad_list) fake->lists_.insert(fake->lists_.begin(), APIResourceList{"a/b/c", {}});
    clusterQueryClientConfig cfg{nullptr, fake};
    // A null config stops in validation, before the fake is asked anything.
    base::Result<bool> found = c.target->Run(c.no_config ? nullptr : &cfg);
    ASSERT_FALSE(found.ok()) << c.want;
    EXPECT_EQ(found.error().Message(), c.want);
  }
}

TEST(ClusterQuery, Execute) {
  auto fake = std::make_shared<FakeDiscovery>();
  ClusterQueryClient client = NewClusterQueryClient(nullptr, fake);

  // The groups differ, which shows that the name alone decides what is a duplicate.
  ClusterQuery dup = client.Query({Group("a", kGroup), Group("a", "other")});
  base::Result<bool> r = dup.Execute();
  ASSERT_FALSE(r.ok());
  EXPECT_EQ(r.error().Message(), "query target names must be unique");
  // No discovery call was made, so the name check comes before the first target runs.
  EXPECT_EQ(fake->calls, 0);

  auto missing = Group("missing", kGroup)->WithVersions({"v9"});
  // The served target comes first and the missing one second; both results must be there
  // afterwards, next to an overall answer of false.
  ClusterQuery q = client.Query({Group("served", kGroup), missing});
  r = q.Execute();
  ASSERT_TRUE(r.ok());
  EXPECT_FALSE(*r);
  EXPECT_TRUE(q.results().at("served").Found);
  EXPECT_FALSE(q.results().at("missing").Found);
  EXPECT_EQ(q.results().at("missing").NotFoundReason,
            "GVRs=[run.orrin.halvex.com/v9, Resource=] status=unmatched presence=true");

  ClusterQuery all = client.Query({Group("core", ""), Group("run", kGroup)->WithResource("osimages")});
  r = all.Execute();
  ASSERT_TRUE(r.ok());
  EXPECT_TRUE(*r);

  // A run error ends the query; what came before stays recorded.
  ClusterQuery broken = client.Query({Group("first", kGroup), Group("second", kGroup)->WithResource("")});
  // "second" has an empty resource, so it fails validation after "first" has already run. That
  // leaves exactly one result.
  r = broken.Execute();
  ASSERT_FALSE(r.ok());
  EXPECT_EQ(broken.results().size(), 1u);
  EXPECT_TRUE(broken.results().at("first").Found);
}

// The same queries through the Kubernetes client's discovery, against a
// server speaking the discovery API.
TEST(KubeDiscoveryClient, AgainstADiscoveryServer) {
  base::Result<http::testing::Pki> pki = http::testing::MakePki();
  ASSERT_TRUE(pki.ok()) << pki.error().Message();
  base::Result<http::testing::Server*> s = http::testing::Server::Start(*pki, "src/capabilities/testing/discovery_server.py");
  ASSERT_TRUE(s.ok()) << s.error().Message();
  // Takes over the raw pointer from Start, so the server is destroyed on leaving the test, also
  // when a later ASSERT returns early.
  std::unique_ptr<http::testing::Server> server(*s);

  kube::RestConfig rc;
  rc.host = server->url();
  rc.tls.ca_data = pki->ca;
  base::Result<std::shared_ptr<kube::Client>> kc = kube::Client::New(rc);
  ASSERT_TRUE(kc.ok()) << kc.error().Message();
  ClusterQueryClient client = NewClusterQueryClient(*kc, NewKubeDiscoveryClient(*kc));

  // Together the four targets take the three lookups: gvr and core go by version and resource, gv
  // by versions alone, and gr by group and resource. The capitals in gv's group check the
  // case-insensitive match against names that come from a server.
  auto gvr = Group("gvr", kGroup)->WithVersions({"v1alpha3", "v9"})->WithResource("osimages");
  auto gv = Group("gv", "Cluster.X-K8S.io")->WithVersions({"v1beta1"});
  auto gr = Group("gr", "cluster.x-k8s.io")->WithResource("machines");
  auto core = Group("core", "")->WithVersions({"v1"})->WithResource("secrets");
  ClusterQuery q = client.Query({gvr, gv, gr, core});
  base::Result<bool> r = q.Execute();
  // Also shows that the client's error for the unserved v9 is recognised as a miss; otherwise the
  // run would fail here.
  ASSERT_TRUE(r.ok()) << r.error().Message();
  // False only because gvr also asks for v9; the other three targets are found.
  EXPECT_FALSE(*r);
  EXPECT_EQ(gvr->unmatchedGVRs(), std::vector<std::string>{"run.orrin.halvex.com/v9, Resource=osimages"});
  EXPECT_TRUE(q.results().at("gv").Found);
  EXPECT_TRUE(q.results().at("gr").Found);
  EXPECT_TRUE(q.results().at("core").Found);
}

}  // namespace
}  // namespace capabilities
