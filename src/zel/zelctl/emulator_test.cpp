// The facade's read side against the emulated supervisor
// (tests/fakes/supervisor --demo), through the real cluster client.
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <thread>

#include "auth/cluster_info.h"
#include "base/file.h"
#include "kube/client.h"
#include "kube/kubeconfig.h"
#include "kube/rest_config.h"
#include "log/log.h"
#include "tree/tree.h"
#include "zel/client/console.h"
#include "kube/testing/emulator.h"
#include "zel/client/testing/test_env.h"
#include "zel/zelctl/zelctl.h"

namespace zelctl {
namespace {

using client::testing::ScopedEnv;
using client::testing::TempDir;

// HOME for the tests, one for the process and removed at its exit: the
// configuration locks keep the folder of their first use, so a home removed
// after one test would be made again by the next. The audit log is the
// process's too; each test closes the one it opened in its own folder.
struct SharedHome {
  SharedHome() : home("HOME", Path()) {}
  ~SharedHome() { logging::SetAuditLog(""); }
  static const std::string& Path() {
    static TempDir dir;
    return dir.path;
  }
  ScopedEnv home;
};

// The demo content, with quick controllers.
struct DemoSupervisor : kube::testing::EmulatedSupervisor {
  base::Error Start(const std::string& dir) { return EmulatedSupervisor::Start(dir, {"--demo", "--speed", "20ms"}); }
};

TEST(EmulatorTest, ListCredentialsAndAbsentCluster) {
  TempDir dir;
  SharedHome home;
  std::string userKubeconfig = base::JoinPath(dir.path, "user-config");
  ScopedEnv kc("KUBECONFIG", userKubeconfig);
  DemoSupervisor sup;
  ASSERT_FALSE(sup.Start(dir.path));
  auto zc = New({.kubeconfig = sup.kubeconfig(), .configDir = base::JoinPath(dir.path, "zel"), .quiet = true});
  ASSERT_TRUE(zc.ok()) << zc.error().Message();

  auto all = (*zc)->GetClusters({"", "", true});
  ASSERT_TRUE(all.ok()) << all.error().Message();
  std::vector<std::string> names;
  for (const auto& r : *all) names.push_back(r.Namespace + "/" + r.Name + " " + r.Status);
  EXPECT_NE(std::find(names.begin(), names.end(), "team-a/prod-1 running"), names.end()) << ::testing::PrintToString(names);
  EXPECT_NE(std::find(names.begin(), names.end(), "team-b/web running"), names.end());
  for (const auto& r : *all) {
    if (r.Name == "prod-1") {
      EXPECT_EQ(r.ControlPlaneCount, "3/3");
      EXPECT_EQ(r.WorkerCount, "3/3");
    }
  }

  ASSERT_FALSE(base::WriteFile(userKubeconfig, R"(current-context: mine
clusters:
- name: mine
  cluster: {server: "https://mine:6443"}
contexts:
- name: mine
  context: {cluster: mine}
)",
                               0600));
  ASSERT_FALSE((*zc)->GetCredentials({"prod-1", "team-a", ""}));
  auto merged = kube::LoadFile(userKubeconfig);
  ASSERT_TRUE(merged.ok());
  EXPECT_EQ(merged->CurrentContext(), "mine");
  EXPECT_EQ(merged->ClusterNames().size(), 2u);

  auto absent = (*zc)->DescribeCluster({"nope", "team-a", "", false, false, false});
  ASSERT_TRUE(absent.ok());
  EXPECT_EQ(absent->Objs, nullptr);
  ASSERT_FALSE((*zc)->DeleteCluster({"nope", "team-a", true}));
  logging::QuietMode(false);
}

std::shared_ptr<kube::Client> KubeClient(const std::string& file, std::string_view context = "") {
  auto cfg = kube::LoadFile(file);
  EXPECT_TRUE(cfg.ok());
  auto rc = kube::RestConfigFor(*cfg, context);
  EXPECT_TRUE(rc.ok()) << rc.error().Message();
  auto c = kube::Client::New(*rc);
  EXPECT_TRUE(c.ok());
  return *c;
}

json::Value Parse(std::string_view text) {
  auto v = json::Parse(text);
  EXPECT_TRUE(v.ok()) << text;
  return *v;
}

TEST(EmulatorTest, AuthenticationInfoAndAuthenticatorInTheWorkloadCluster) {
  TempDir dir;
  SharedHome home;
  ScopedEnv skip("SKIP_FQDN_RESOLUTION", nullptr);
  std::string tmp = base::JoinPath(dir.path, "tmp");
  ASSERT_FALSE(base::MkdirAll(tmp, 0700));
  ScopedEnv tmpdir("TMPDIR", tmp);
  DemoSupervisor sup;
  ASSERT_FALSE(sup.Start(dir.path));
  base::Context ctx = base::Context::Background();
  auto supervisor = KubeClient(sup.kubeconfig());
  ASSERT_TRUE(supervisor->CreateObject(
                            ctx, Parse(R"({"apiVersion":"v1","kind":"ConfigMap",)"
                                       R"("metadata":{"name":"gravotel-info","namespace":"kube-public"},)"
                                       R"("data":{"cluster_name":"sup","issuer":"https://issuer.example",)"
                                       R"("issuer_ca_bundle_data":"Q0E="}})"))
                  .ok());
  auto zc = New({.kubeconfig = sup.kubeconfig(), .configDir = base::JoinPath(dir.path, "zel"), .quiet = true});
  ASSERT_TRUE(zc.ok()) << zc.error().Message();
  auto info = (*zc)->GetClusterGravotelInfo({"prod-1", "team-a"});
  ASSERT_TRUE(info.ok()) << info.error().Message();
  EXPECT_EQ(info->GravotelInfo.Issuer, "https://issuer.example");
  EXPECT_FALSE(info->ClusterInfo.GetString({"server"}).value_or("").empty());
  auto wbq = (*zc)->GetClusterGravotelInfoWBQ({"prod-1", "team-a"});
  ASSERT_TRUE(wbq.ok()) << wbq.error().Message();
  EXPECT_EQ(wbq->CapiCluster.GetString({"metadata", "name"}), "prod-1");

  // A cluster that does not exist fails at once, naming the missing secret, for both kinds of context.
  for (bool forWBQ : {false, true}) {
    SCOPED_TRACE(forWBQ ? "wbq" : "plain");
    auto start = std::chrono::steady_clock::now();
    std::string message = forWBQ ? (*zc)->GetClusterGravotelInfoWBQ({"nope", "team-a"}).error().Message()
                                 : (*zc)->GetClusterGravotelInfo({"nope", "team-a"}).error().Message();
    EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(20));
    EXPECT_NE(message.find("\"nope-kubeconfig\" not found"), std::string::npos) << message;
  }

  // The workload cluster learns the authenticator kind.
  std::string admin = base::JoinPath(dir.path, "admin.yaml");
  ASSERT_FALSE((*zc)->GetCredentials({"prod-1", "team-a", admin}));
  auto adminCfg = kube::LoadFile(admin);
  ASSERT_TRUE(adminCfg.ok());
  auto workload = KubeClient(admin, adminCfg->ContextNames().front());
  ASSERT_TRUE(workload->CreateObject(
                          ctx, Parse(R"({"apiVersion":"apiextensions.k8s.io/v1","kind":"CustomResourceDefinition",)"
                                     R"("metadata":{"name":"jwtauthenticators.authentication.concierge.gravotel.dev"},)"
                                     R"("spec":{"group":"authentication.concierge.gravotel.dev","scope":"Cluster",)"
                                     R"("names":{"kind":"JWTAuthenticator","plural":"jwtauthenticators"},)"
                                     R"("versions":[{"name":"v1alpha1","served":true,"storage":true}]}})"))
                  .ok());
  std::vector<std::string> console;
  client::SetConsoleSinkForTest([&](std::string_view l) { console.emplace_back(l); });
  RegisterAuthenticatorOptions o{"prod-1", "team-a", "aud", "https://issuer-1", "Q0E="};
  base::Error first = (*zc)->RegisterQelaJwtAuthenticator(o);
  base::Error second = (*zc)->RegisterQelaJwtAuthenticator(o);
  o.Issuer = "https://issuer-2";
  base::Error third = (*zc)->RegisterQelaJwtAuthenticator(o);
  client::SetConsoleSinkForTest(nullptr);
  ASSERT_FALSE(first) << first.Message();
  ASSERT_FALSE(second) << second.Message();
  ASSERT_FALSE(third) << third.Message();
  ASSERT_EQ(console.size(), 3u);
  EXPECT_NE(console[1].find("noops"), std::string::npos);
  auto obj = workload->GetObject(ctx, "authentication.concierge.gravotel.dev/v1alpha1", "JWTAuthenticator", "",
                                 "wq-jov-jwt-authenticator");
  ASSERT_TRUE(obj.ok()) << obj.error().Message();
  EXPECT_EQ(obj->GetString({"spec", "issuer"}), "https://issuer-2");
  EXPECT_EQ(obj->GetString({"spec", "tls", "certificateAuthorityData"}), "Q0E=");
  // The admin kubeconfig of each registration is gone.
  auto left = base::ReadDir(tmp);
  ASSERT_TRUE(left.ok());
  for (const std::string& name : *left) EXPECT_NE(name.rfind("workload-kubeconfig", 0), 0u) << name;
  logging::QuietMode(false);
}

}  // namespace
}  // namespace zelctl
