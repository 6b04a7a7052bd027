#include "zel/client/client.h"

#include <gtest/gtest.h>
#include <re2/re2.h>

#include <cstdlib>

#include "auth/cluster_info.h"
#include "base/file.h"
#include "kube/status.h"
#include "zel/client/console.h"
#include "zel/client/testing/fake_cluster_client.h"
#include "zel/client/testing/test_env.h"

namespace client {
namespace {

using testing::FakeClusterClient;
using testing::ScopedEnv;
using testing::TempDir;

json::Value Doc(std::string_view text) {
  auto v = json::Parse(text);
  EXPECT_TRUE(v.ok()) << text;
  return v.ok() ? *v : json::Value();
}

// Hands out the supervisor fake for the supervisor kubeconfig and a fresh
// workload fake for any other file, noting what each request saw.
class FakeFactory final : public clusterclient::ClusterClientFactory {
 public:
  std::string supervisorFile;
  std::shared_ptr<FakeClusterClient> supervisor = std::make_shared<FakeClusterClient>();
  std::shared_ptr<FakeClusterClient> workload = std::make_shared<FakeClusterClient>();
  std::vector<clusterclient::Options> options;
  std::vector<std::string> workloadFiles;
  std::string workloadFileContent;
  base::Error failure;

  base::Result<std::shared_ptr<clusterclient::Client>> NewClient(std::string_view kubeconfig, std::string_view,
                                                                 clusterclient::Options opts) override {
    options.push_back(opts);
    if (failure) return failure;
    if (kubeconfig == supervisorFile) return std::shared_ptr<clusterclient::Client>(supervisor);
    workloadFiles.emplace_back(kubeconfig);
    workloadFileContent = base::ReadFile(kubeconfig).value_or("<unreadable>");
    return std::shared_ptr<clusterclient::Client>(workload);
  }
};

constexpr const char kAdminKubeconfig[] = R"(apiVersion: v1
kind: Config
current-context: wc-1-admin@wc-1
clusters:
- name: wc-1
  cluster: {server: "https://10.0.0.9:6443", certificate-authority-data: Q0E=}
users:
- name: wc-1-admin
  user: {client-certificate-data: Q0VSVA==}
contexts:
- name: wc-1-admin@wc-1
  context: {cluster: wc-1, user: wc-1-admin}
)";

struct Fixture {
  TempDir dir;
  std::shared_ptr<FakeFactory> factory = std::make_shared<FakeFactory>();
  std::shared_ptr<ZelClient> zc;

  explicit Fixture(std::string context = "sup-ctx") {
    std::string file = testing::WriteSupervisorKubeconfig(dir.path);
    EXPECT_FALSE(file.empty());
    factory->supervisorFile = file;
    Options o;
    o.timeout = 30 * base::Second;
    o.clusterKubeConfig = types::ClusterKubeConfig{file, context};
    o.clusterClientFactory = factory;
    o.readerwriterConfigClient = *zelconfigreaderwriter::New("");
    zc = New(std::move(o));
  }
  FakeClusterClient& sup() { return *factory->supervisor; }
  void PutAdminSecret(std::string_view ns = "team-a") {
    json::Value s = Doc(R"({"kind":"Secret","metadata":{"name":"wc-1-kubeconfig"},"data":{}})");
    s["metadata"].Set("namespace", json::Value(ns));
    s["data"].Set("value", json::Value(kAdminKubeconfig));
    sup().Put(std::move(s));
  }
};

TEST(ClientTest, RegionContext) {
  struct Case {
    std::string context;
    std::string want;  // cluster name, or the error's start
  } cases[] = {
      {"sup-ctx", "sup"},
      {"", "sup"},
      {"missing", "error while getting clustername from kubeconfig: "},
  };
  for (const auto& tc : cases) {
    Fixture f(tc.context);
    auto rc = f.zc->GetCurrentRegionContext();
    std::string got = rc.ok() ? rc->ClusterName : rc.error().Message();
    EXPECT_EQ(got.rfind(tc.want, 0), 0u) << tc.context << ": " << got;
    if (rc.ok()) {
      EXPECT_EQ(rc->ContextName, tc.context);
      EXPECT_EQ(rc->SourceFilePath, f.factory->supervisorFile);
      EXPECT_FALSE(rc->IsCurrentContext);
    }
  }
  Options none;
  EXPECT_EQ(New(none)->GetCurrentRegionContext().error().Message(),
            "error while getting current management cluster context");
  EXPECT_EQ(New(none)->ListZELClusters("").error().Message(),
            "cannot get current supervisor cluster context: error while getting current management cluster context");
}

TEST(ClientTest, ClusterNameRule) {
  struct Case {
    std::string name;
    bool ok;
  } cases[] = {
      {"a1", true},          {std::string(63, 'a'), true}, {"a.b-c", true}, {"a", false},
      {"Abc", false},        {"abc-", false},              {std::string(64, 'a'), false},
      {"../x", false},       {"a/b", false},               {"", false},
  };
  for (const auto& tc : cases) {
    base::Error err = CheckClusterNameFormat(tc.name);
    EXPECT_EQ(err.ok(), tc.ok) << tc.name;
    if (err) {
      EXPECT_EQ(err.Message(),
                "cluster name doesn't match regex ^[a-z0-9][a-z0-9-.]{0,61}[a-z0-9]$, can contain only lowercase "
                "alphanumeric characters, '.' and '-'");
    }
  }
  base::Error v = NewValidationError(1, "bad name");
  ASSERT_NE(v.Find<ValidationError>(), nullptr);
  EXPECT_EQ(v.Find<ValidationError>()->Code, 1);
  EXPECT_EQ(v.Message(), "bad name");
}

// The check agrees with the pattern its message quotes, on every short name
// over a mixed alphabet and on names around the length limit.
TEST(ClientTest, ClusterNameRuleIsItsPattern) {
  const RE2 pattern("^[a-z0-9][a-z0-9-.]{0,61}[a-z0-9]$");
  ASSERT_TRUE(pattern.ok());
  std::vector<std::string> names = {""};
  for (size_t begin = 0, len = 1; len <= 4; ++len) {
    size_t end = names.size();
    for (size_t i = begin; i < end; ++i) {
      for (char c : std::string("a9-./A_")) names.push_back(names[i] + c);
    }
    begin = end;
  }
  for (size_t n : {62, 63, 64}) {
    names.push_back(std::string(n, 'a'));
    names.push_back("a" + std::string(n - 2, '.') + "a");
  }
  for (const std::string& name : names) {
    EXPECT_EQ(CheckClusterNameFormat(name).ok(), RE2::FullMatch(name, pattern)) << name;
  }
}

TEST(ClientTest, ClusterClassBased) {
  struct Case {
    std::string cluster;
    bool want;
  } cases[] = {
      {R"({"spec":{"topology":{"classRef":{"name":"cc"}}}})", true},
      {R"({"spec":{"topology":{"classRef":{"name":""}}}})", false},
      {R"({"spec":{}})", false},
      {R"({"metadata":{"ownerReferences":[{"kind":"OrrinKubernetesCluster"}]},)"
       R"("spec":{"topology":{"classRef":{"name":"cc"}}}})",
       false},
  };
  for (const auto& tc : cases) EXPECT_EQ(CheckClusterClassBased(Doc(tc.cluster)), tc.want) << tc.cluster;
}

TEST(ClientTest, SettingsOperations) {
  ScopedEnv cni("CNI", nullptr);
  ScopedEnv force("_ZEL_CLUSTER_FORCE_ROLE", nullptr);
  Fixture f;
  auto rw = f.zc->ZELConfigReaderWriter();
  struct Case {
    std::string given;
    std::string wantError;
    std::string wantCNI;
  } cases[] = {
      {"", "", "mivost"},
      {"calico", "", "calico"},
      {"", "", "calico"},
      {"Calico", "provided CNI type 'Calico' is not in the available options: mivost, calico, none", "calico"},
      {"none", "", "none"},
  };
  for (const auto& tc : cases) {
    base::Error err = f.zc->ConfigureAndValidateCNIType(tc.given);
    EXPECT_EQ(err.Message(), tc.wantError) << tc.given;
    EXPECT_EQ(*rw->Get("CNI"), tc.wantCNI) << tc.given;
  }
  f.zc->SetZELClusterRole(kWorkloadCluster);
  EXPECT_EQ(*rw->Get("ZEL_CLUSTER_ROLE"), "workload");
  f.zc->SetZELClusterRole("Other");
  EXPECT_EQ(*rw->Get("ZEL_CLUSTER_ROLE"), "");
  setenv("_ZEL_CLUSTER_FORCE_ROLE", "", 1);
  f.zc->SetZELClusterRole(kManagementCluster);
  EXPECT_EQ(*rw->Get("ZEL_CLUSTER_ROLE"), "");
}

void PutCluster(FakeClusterClient& fc, const std::string& ns, const std::string& name, int machines) {
  fc.Put(Doc(base::Sprintf(R"({"kind":"Cluster","metadata":{"name":"%s","namespace":"%s","uid":"u-%s"},)"
                           R"("status":{"initialization":{"infrastructureProvisioned":true,)"
                           R"("controlPlaneInitialized":true}}})",
                           name, ns, name)));
  std::string label = base::Sprintf(R"("labels":{"cluster.x-k8s.io/cluster-name":"%s"})", name);
  fc.Put(Doc(base::Sprintf(R"({"kind":"KubeadmControlPlane","metadata":{"name":"%s-cp","namespace":"%s",%s},)"
                           R"("spec":{"replicas":1,"version":"v1.30.1"},)"
                           R"("status":{"replicas":1,"readyReplicas":1,"upToDateReplicas":1}})",
                           name, ns, label)));
  fc.Put(Doc(base::Sprintf(R"({"kind":"MachineDeployment","metadata":{"name":"%s-md","namespace":"%s",%s},)"
                           R"("spec":{"replicas":%d},"status":{"replicas":%d,"readyReplicas":%d,)"
                           R"("upToDateReplicas":%d}})",
                           name, ns, label, machines, machines, machines, machines)));
  for (int i = 0; i < machines; ++i) {
    fc.Put(Doc(base::Sprintf(R"({"kind":"Machine","metadata":{"name":"%s-m%d","namespace":"%s",%s},)"
                             R"("spec":{"version":"v1.30.1"}})",
                             name, i, ns, label)));
  }
}

TEST(ClientTest, ListingMakesFourRequestsWhateverTheNumberOfClusters) {
  struct Case {
    int clusters, machinesEach;
  } cases[] = {{0, 0}, {1, 3}, {1000, 10}};
  for (const auto& tc : cases) {
    Fixture f;
    for (int i = 0; i < tc.clusters; ++i) PutCluster(f.sup(), base::Sprintf("ns-%d", i % 7), base::Sprintf("c-%d", i), tc.machinesEach);
    auto rows = f.zc->ListZELClusters("");
    ASSERT_TRUE(rows.ok()) << rows.error().Message();
    EXPECT_EQ(rows->size(), static_cast<size_t>(tc.clusters));
    EXPECT_EQ(f.sup().TotalRequests(), 4) << tc.clusters;
    EXPECT_EQ(f.sup().requests["ListResources"], 4);
    for (const auto& r : *rows) {
      EXPECT_EQ(r.Status, "running") << r.Name;
      EXPECT_EQ(r.WorkerCount, base::Sprintf("%d/%d", tc.machinesEach, tc.machinesEach));
    }
    ASSERT_EQ(f.factory->options.size(), 1u);
    EXPECT_EQ(f.factory->options[0].GetClientInterval, base::Second);
    EXPECT_EQ(f.factory->options[0].GetClientTimeout, 3 * base::Second);
  }
}

TEST(ClientTest, ListingNamespaceAndFailures) {
  Fixture f;
  PutCluster(f.sup(), "team-a", "a", 1);
  PutCluster(f.sup(), "team-b", "b", 1);
  auto one = f.zc->ListZELClusters("team-b");
  ASSERT_TRUE(one.ok());
  ASSERT_EQ(one->size(), 1u);
  EXPECT_EQ((*one)[0].Name, "b");
  struct Case {
    std::string list;
    std::string want;
  } cases[] = {
      {"ClusterList", "unable to retrieve combined cluster info: unable to get list of clusters: boom"},
      {"KubeadmControlPlaneList",
       "unable to retrieve combined cluster info: unable to get list of KubeadmControlPlane objects: boom"},
      {"MachineDeploymentList",
       "unable to retrieve combined cluster info: unable to get list of MachineDeployment objects: boom"},
      {"MachineList", "unable to retrieve combined cluster info: unable to get list of Machine objects: boom"},
  };
  for (const auto& tc : cases) {
    f.sup().failures = {{"ListResources:" + tc.list, base::Error("boom")}};
    EXPECT_EQ(f.zc->ListZELClusters("").error().Message(), tc.want);
  }
  f.factory->failure = base::Error("unreachable");
  EXPECT_EQ(f.zc->ListZELClusters("").error().Message(),
            "unable to get cluster client while listing kubernetes clusters: unreachable");
}

TEST(ClientTest, EveryOperationAsksForItsOwnSupervisorClient) {
  Fixture f;
  PutCluster(f.sup(), "team-a", "a", 1);
  ASSERT_TRUE(f.zc->ListZELClusters("").ok());
  ASSERT_TRUE(f.zc->ListZELClusters("").ok());
  EXPECT_EQ(f.factory->options.size(), 2u);
  // A failed retrieval is not kept: the next operation tries again.
  f.factory->failure = base::Error("unreachable");
  EXPECT_FALSE(f.zc->ListZELClusters("").ok());
  f.factory->failure = {};
  EXPECT_TRUE(f.zc->ListZELClusters("").ok());
  EXPECT_EQ(f.factory->options.size(), 4u);
}

TEST(ClientTest, DescribeWithoutTypedClient) {
  Fixture f;
  EXPECT_EQ(f.zc->DescribeCluster("wc-1", "team-a", "", false, false, false).error().Message(),
            "unable to get cluster client while listing kubernetes clusters and return nil cluster client");
  f.factory->failure = base::Error("unreachable");
  EXPECT_EQ(f.zc->DescribeCluster("wc-1", "team-a", "", false, false, false).error().Message(),
            "unable to get cluster client while listing kubernetes clusters: unable to get cluster client: "
            "unreachable");
}

TEST(ClientTest, DeleteAndAnnotations) {
  Fixture f;
  ASSERT_FALSE(f.zc->DeleteWorkloadCluster({"wc-1", ""}));
  EXPECT_EQ(f.sup().deleted, (std::vector<std::string>{"default/wc-1"}));
  auto absent = f.zc->GetWorkloadClusterAnnotations("wc-1", "", "k");
  ASSERT_FALSE(absent.ok());
  EXPECT_TRUE(kube::IsNotFound(absent.error())) << absent.error().Message();
  f.sup().Put(Doc(R"({"kind":"Cluster","metadata":{"name":"wc-1","namespace":"default"}})"));
  f.sup().Put(Doc(R"({"kind":"Cluster","metadata":{"name":"wc-2","namespace":"default","annotations":{"k":""}}})"));
  EXPECT_EQ(*f.zc->GetWorkloadClusterAnnotations("wc-1", "", "k"), false);
  EXPECT_EQ(*f.zc->GetWorkloadClusterAnnotations("wc-2", "default", "k"), true);
  f.factory->failure = base::Error("unreachable");
  EXPECT_EQ(f.zc->DeleteWorkloadCluster({"wc-1", ""}).Message(),
            "unable to get cluster client while deleting cluster: unable to get cluster client: unreachable");
}

TEST(ClientTest, CredentialsMergeIntoTheExportFile) {
  Fixture f;
  f.PutAdminSecret();
  std::string exportFile = base::JoinPath(f.dir.path, "out/config");
  auto got = f.zc->GetWorkloadClusterCredentials({"wc-1", "team-a", exportFile});
  ASSERT_TRUE(got.ok()) << got.error().Message();
  EXPECT_EQ(got->first, "wc-1-admin@wc-1");
  EXPECT_EQ(got->second, exportFile);
  EXPECT_EQ(kube::LoadFile(exportFile)->ClusterNames(), (std::vector<std::string>{"wc-1"}));
  // An empty export file means the user's kubeconfig.
  std::string user = base::JoinPath(f.dir.path, "user-config");
  ScopedEnv kc("KUBECONFIG", user.c_str());
  auto toUser = f.zc->GetWorkloadClusterCredentials({"wc-1", "team-a", ""});
  ASSERT_TRUE(toUser.ok());
  EXPECT_EQ(toUser->second, "");
  EXPECT_TRUE(base::Exists(user));
  auto wrong = f.zc->GetWorkloadClusterCredentials({"wc-9", "team-a", exportFile});
  ASSERT_FALSE(wrong.ok());
  EXPECT_EQ(wrong.error().Message().rfind(
                "unable to get cluster kubeconfig. Make sure the cluster name and namespace is correct: ", 0),
            0u);
}

TEST(ConsoleTest, NamesAreShownEscaped) {
  std::vector<std::string> console;
  SetConsoleSinkForTest([&](std::string_view line) { console.emplace_back(line); });
  ConsoleInfo("use team-a\x1b[31m\u202e as default namespace");
  SetConsoleSinkForTest(nullptr);
  EXPECT_EQ(console, std::vector<std::string>{"ℹ  use team-a\\x1b[31m\\u202e as default namespace\n"});
}

TEST(ClientTest, JWTAuthenticatorCreateNoopUpdateAndTemporaryKubeconfigRemoved) {
  Fixture f;
  f.PutAdminSecret();
  std::vector<std::string> console;
  SetConsoleSinkForTest([&](std::string_view line) { console.emplace_back(line); });
  RegisterAuthenticatorOptions o{"wc-1", "team-a", "aud", "https://issuer-1", "Q0E="};
  ASSERT_FALSE(f.zc->RegisterQelaJwtAuthenticator(&o));
  ASSERT_FALSE(f.zc->RegisterQelaJwtAuthenticator(&o));
  o.Issuer = "https://issuer-2";
  ASSERT_FALSE(f.zc->RegisterQelaJwtAuthenticator(&o));
  SetConsoleSinkForTest(nullptr);
  EXPECT_EQ(console, (std::vector<std::string>{
                         "ℹ  creating wq-jov-jwt-authenticator JWTAuthenticator in wc-1 JOV\n",
                         "ℹ  noops since the existing wq-jov-jwt-authenticator JWTAuthenticator's spec is aleady in "
                         "desired state\n",
                         "ℹ  updating the existing wq-jov-jwt-authenticator JWTAuthenticator's spec in cluster wc-1\n",
                     }));
  FakeClusterClient& wc = *f.factory->workload;
  EXPECT_EQ(wc.requests["CreateResource"], 1);
  EXPECT_EQ(wc.requests["UpdateResource"], 1);
  const json::Value& obj = wc.objects.at({"JWTAuthenticator", "", "wq-jov-jwt-authenticator"});
  EXPECT_EQ(obj.GetString({"spec", "issuer"}), "https://issuer-2");
  EXPECT_EQ(obj.GetString({"spec", "claims", "username"}), "preferred_username");
  EXPECT_EQ(obj.GetString({"apiVersion"}), "authentication.concierge.gravotel.dev/v1alpha1");
  // Each registration wrote the admin kubeconfig to a private file, gone now.
  ASSERT_EQ(f.factory->workloadFiles.size(), 3u);
  EXPECT_NE(f.factory->workloadFileContent.find("wc-1-admin"), std::string::npos);
  for (const auto& file : f.factory->workloadFiles) EXPECT_FALSE(base::Exists(file)) << file;
}

TEST(ClientTest, JWTAuthenticatorFailures) {
  Fixture f;
  f.PutAdminSecret();
  EXPECT_EQ(f.zc->RegisterQelaJwtAuthenticator(nullptr).Message(),
            "invalid register QELA JWT Authenticator options nil");
  RegisterAuthenticatorOptions o{"wc-1", "team-a", "aud", "https://issuer", "Q0E="};
  f.factory->workload->failures["GetResource"] = base::Error("admission webhook denied the request");
  EXPECT_EQ(f.zc->RegisterQelaJwtAuthenticator(&o).Message(),
            "unable to get wq-jov-jwt-authenticator JWTAuthenticator: admission webhook denied the request");
  EXPECT_EQ(f.factory->workload->requests["CreateResource"], 0);
  RegisterAuthenticatorOptions missing{"wc-9", "team-a", "aud", "https://issuer", "Q0E="};
  base::Error err = f.zc->RegisterQelaJwtAuthenticator(&missing);
  EXPECT_EQ(err.Message().rfind("unable to get workload cluster client: unable to get workload cluster credentials: "
                                "unable to get cluster kubeconfig.",
                                0),
            0u)
      << err.Message();
  for (const auto& file : f.factory->workloadFiles) EXPECT_FALSE(base::Exists(file));
}

TEST(ClientTest, GravotelInfo) {
  ScopedEnv skip("SKIP_FQDN_RESOLUTION", nullptr);
  struct Case {
    std::string labels;
    std::optional<std::string> audience;
  } cases[] = {{R"({})", "wc-1-u-1"}, {R"({"orrinKubernetesRelease":"v1.30"})", std::nullopt}};
  for (const auto& tc : cases) {
    Fixture f;
    f.PutAdminSecret();
    f.sup().Put(Doc(R"({"kind":"ConfigMap","metadata":{"name":"gravotel-info","namespace":"kube-public"},)"
                    R"("data":{"cluster_name":"sup","issuer":"https://issuer","issuer_ca_bundle_data":"Q0E="}})"));
    json::Value cluster = Doc(R"({"kind":"Cluster","metadata":{"name":"wc-1","namespace":"team-a","uid":"u-1"},)"
                              R"("spec":{"topology":{"variables":[{"name":"kubeAPIServerFQDNs",)"
                              R"("value":["api.example"]}]}}})");
    cluster["metadata"].Set("labels", Doc(tc.labels));
    f.sup().Put(std::move(cluster));
    auto info = f.zc->GetClusterGravotelInfo("wc-1", "team-a");
    ASSERT_TRUE(info.ok()) << info.error().Message();
    EXPECT_EQ(info->ClusterAudience, tc.audience);
    EXPECT_EQ(info->GravotelInfo.Issuer, "https://issuer");
    EXPECT_EQ(info->ClusterInfo.GetString({"server"}), "https://10.0.0.9:6443");
    EXPECT_EQ(info->FqdnList, (std::vector<std::string>{"api.example"}));
    auto wbq = f.zc->GetClusterGravotelInfoForWBQ("wc-1", "team-a");
    ASSERT_TRUE(wbq.ok());
    EXPECT_EQ(wbq->CapiCluster.GetString({"metadata", "uid"}), "u-1");
    ScopedEnv on("SKIP_FQDN_RESOLUTION", "1");
    EXPECT_TRUE(f.zc->GetClusterGravotelInfo("wc-1", "team-a")->FqdnList.empty());
  }
  Fixture f;
  f.PutAdminSecret();
  EXPECT_EQ(f.zc->GetClusterGravotelInfo("wc-1", "team-a").error().Message(),
            "failed to get gravotel-info from management cluster");
  EXPECT_EQ(f.zc->GetClusterGravotelInfo("wc-9", "team-a").error().Message().rfind(
                "failed to get workload cluster information: failed to get kubeconfig for cluster team-a/wc-9: ", 0),
            0u);
}

TEST(ClientTest, ManagementClusterInfoFailures) {
  Fixture f;
  EXPECT_EQ(f.zc->GetMCClusterGravotelInfo(f.sup(), "wc-1", "team-a").error().Message().rfind(
                "failed to get cluster information: failed to get kubeconfig for cluster team-a/wc-1: ", 0),
            0u);
  // The admin kubeconfig names a server where nothing listens.
  json::Value s = Doc(R"({"kind":"Secret","metadata":{"name":"wc-1-kubeconfig","namespace":"team-a"},"data":{}})");
  s["data"].Set("value", json::Value("clusters:\n- name: wc-1\n  cluster: {server: \"https://127.0.0.1:1\"}\n"));
  f.sup().Put(std::move(s));
  auto got = f.zc->GetMCClusterGravotelInfo(f.sup(), "wc-1", "team-a");
  ASSERT_FALSE(got.ok());
  EXPECT_EQ(got.error().Message().rfind("failed to get gravotel-info from cluster: ", 0), 0u) << got.error().Message();
}

TEST(ClientTest, SupervisorLookups) {
  Fixture f;
  EXPECT_EQ(*f.zc->IsCoralloRegionalCluster(), false);
  EXPECT_EQ(f.zc->GetCoralloClusterObject("wc-1", "team-a").error().Message(),
            "the management cluster is not 'Orrin Kubernetes Cluster service for Pellora' management cluster");
  f.sup().servesOrrinClusters = true;
  f.sup().Put(Doc(R"({"apiVersion":"run.orrin.halvex.com/v1alpha2","kind":"OrrinKubernetesCluster",)"
                  R"("metadata":{"name":"wc-1","namespace":"team-a"}})"));
  auto okc = f.zc->GetCoralloClusterObject("wc-1", "team-a");
  ASSERT_TRUE(okc.ok()) << okc.error().Message();
  EXPECT_EQ(okc->ObjectMeta.Name, "wc-1");
  f.sup().failures["IsCoralloRegionalCluster"] = base::Error("discovery failed");
  EXPECT_EQ(f.zc->GetCoralloClusterObject("wc-1", "team-a").error().Message(),
            "error determining 'Orrin Kubernetes Cluster service for Pellora' management cluster: discovery failed");
}

}  // namespace
}  // namespace client
