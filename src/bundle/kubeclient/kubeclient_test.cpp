// The node inventory read from the emulated supervisor's demo clusters.
#include "bundle/kubeclient/kubeclient.h"

#include <unistd.h>

#include <gtest/gtest.h>

#include <algorithm>

#include "base/exit.h"
#include "base/strings.h"
#include "bundle/log/runlog.h"
#include "json/json.h"
#include "kube/kubeconfig.h"
#include "kube/testing/emulator.h"

namespace bundle {
namespace {

const kube::GroupVersionResource kVMs{"kelvoro.halvex.com", "v1alpha1", "virtualmachines"};
const kube::GroupVersionResource kSecrets{"", "v1", "secrets"};

class InventoryTest : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    emu_ = new kube::testing::EmulatedSupervisor();
    start_error_ = emu_->Start("", {"--demo"});
  }
  static void TearDownTestSuite() {
    delete emu_;
    emu_ = nullptr;
  }
  void SetUp() override {
    ASSERT_FALSE(start_error_) << start_error_.Message();
    client_ = NewKubeconfigClient(emu_->kubeconfig());
    kc_ = std::make_unique<KubeClient>(client_);
  }
  json::Value VM(const std::string& ns, const std::string& name) {
    return *client_->Get(base::Context::Background(), kVMs, ns, name);
  }
  // The names of the cluster's VMs, control-plane ones first.
  std::vector<std::string> VMNames(const std::string& ns, const std::string& cluster) {
    json::Value list = *client_->ListAll(base::Context::Background(), kVMs, ns,
                                         {.label_selector = "capq.halvex.com/cluster.name=" + cluster});
    std::vector<std::string> names;
    for (const json::Value& v : list["items"].items()) names.emplace_back(*v.GetString({"metadata", "name"}));
    return names;
  }
  void UpdateStatus(json::Value vm) {
    const std::string ns(*vm.GetString({"metadata", "namespace"}));
    const std::string name(*vm.GetString({"metadata", "name"}));
    auto r = client_->rest().Do(base::Context::Background(),
                                {.method = "PUT", .path = *kube::ResourcePath(kVMs, ns, name) + "/status",
                                 .body = vm.ToString()});
    ASSERT_TRUE(r.ok()) << r.error().Message();
  }

  static kube::testing::EmulatedSupervisor* emu_;
  static base::Error start_error_;
  std::shared_ptr<kube::Client> client_;
  std::unique_ptr<KubeClient> kc_;
};

kube::testing::EmulatedSupervisor* InventoryTest::emu_ = nullptr;
base::Error InventoryTest::start_error_;

TEST_F(InventoryTest, ChecksTheClusterAsEitherKind) {
  // A Cluster API cluster only: the product-kind check fails, the second finds it.
  EXPECT_FALSE(kc_->IsConfigValid("prod-1", "team-a"));
  EXPECT_EQ(kc_->IsOKC("prod-1", "team-a").error().Message(), "cluster prod-1 not found in namespace team-a");
  EXPECT_TRUE(kc_->IsClassyCluster("prod-1", "team-a").ok());
  // The product kind is served at v1alpha2 only: v1alpha1 answers "not found".
  EXPECT_TRUE(kc_->IsOKC("legacy", "team-b").ok());
  EXPECT_EQ(kc_->IsConfigValid("nope", "team-a").Message(), "cluster nope not found in namespace team-a");
}

TEST_F(InventoryTest, ReadsCredentialsAndPoweredOnNodes) {
  base::Result<ClusterInfo> info = kc_->GetClusterInfo("prod-1", "team-a");
  ASSERT_TRUE(info.ok()) << info.error().Message();
  EXPECT_FALSE(info->ClusterSshPassword.empty());
  EXPECT_TRUE(base::HasPrefix(info->ClusterSshPrivateKey, "-----BEGIN EC PRIVATE KEY-----"));
  ASSERT_EQ(info->VmIdList.size(), 6u);  // 3 control-plane machines, pools of 2 and 1
  EXPECT_EQ(info->ControlPlaneList.size(), 3u);
  for (const std::string& id : info->VmIdList) {
    EXPECT_TRUE(base::HasPrefix(id, "vm-")) << id;
    EXPECT_FALSE(info->VmHostNameMap[id].empty());
    EXPECT_FALSE(info->VmIPMap[id].empty());
    // The demo's pool-2 runs Windows nodes (its OS image says so).
    bool windows = info->VmHostNameMap[id].find("-pool-2-") != std::string::npos;
    EXPECT_EQ(info->VmType[id], windows ? kWindowsVM : kLinuxVM) << info->VmHostNameMap[id];
  }
  // Control-plane ids keep the order of the VM list.
  std::vector<std::string> in_order;
  for (const std::string& id : info->VmIdList) {
    if (std::count(info->ControlPlaneList.begin(), info->ControlPlaneList.end(), id)) in_order.push_back(id);
  }
  EXPECT_EQ(in_order, info->ControlPlaneList);

  // A cluster driven by the product kind labels its VMs with the second prefix.
  base::Result<ClusterInfo> legacy = kc_->GetClusterInfo("legacy", "team-b");
  ASSERT_TRUE(legacy.ok()) << legacy.error().Message();
  EXPECT_EQ(legacy->VmIdList.size(), 2u);
  EXPECT_EQ(legacy->ControlPlaneList.size(), 1u);

  // No VM under either prefix: empty lists, no error.
  base::Result<ClusterInfo> none = kc_->GetClusterInfo("nope", "team-a");
  ASSERT_TRUE(none.ok());
  EXPECT_TRUE(none->VmIdList.empty() && none->VmIPMap.empty());
}

TEST_F(InventoryTest, NodeStatesAddressesAndOperatingSystems) {
  std::vector<std::string> names = VMNames("team-b", "web");
  ASSERT_EQ(names.size(), 3u);
  json::Value off = VM("team-b", names[0]);
  off["status"]["powerState"] = "poweredOff";
  UpdateStatus(off);
  json::Value no_ip = VM("team-b", names[1]);
  json::Value status = json::Value::Object();
  for (const auto& m : no_ip["status"].members()) {
    if (m.key() != "vmIp") status[m.key()] = m.value;
  }
  no_ip["status"] = status;
  UpdateStatus(no_ip);
  // Windows by the OS image's type.
  json::Value win = VM("team-b", names[2]);
  win["spec"]["imageName"] = "windows-2022-amd64";
  ASSERT_TRUE(client_->Update(base::Context::Background(), kVMs, "team-b", win).ok());

  base::Result<ClusterInfo> info = kc_->GetClusterInfo("web", "team-b");
  ASSERT_TRUE(info.ok()) << info.error().Message();
  ASSERT_EQ(info->VmIdList.size(), 2u);  // the powered-off one is left out
  const std::string no_ip_id(*no_ip.GetString({"status", "uniqueID"}));
  const std::string win_id(*win.GetString({"status", "uniqueID"}));
  EXPECT_EQ(info->VmIdList, (std::vector<std::string>{no_ip_id, win_id}));
  EXPECT_EQ(info->VmIPMap[no_ip_id], "");
  EXPECT_EQ(info->VmType[win_id], kWindowsVM);
  EXPECT_EQ(info->VmType[no_ip_id], kLinuxVM);
  EXPECT_EQ(info->VmHostNameMap[win_id], names[2]);

  // An image that cannot be read: the infrastructure machine's annotation decides.
  win = VM("team-b", names[2]);
  win["spec"]["imageName"] = "no-such-image";
  ASSERT_TRUE(client_->Update(base::Context::Background(), kVMs, "team-b", win).ok());
  const kube::GroupVersionResource machines{"halvex.infrastructure.cluster.x-k8s.io", "v1beta1", "pelloramachines"};
  json::Value pm = *client_->Get(base::Context::Background(), machines, "team-b", names[2]);
  pm["metadata"]["annotations"]["run.orrin.halvex.com/resolve-os-image"] = "os-name=windows,version=2022";
  ASSERT_TRUE(client_->Update(base::Context::Background(), machines, "team-b", pm).ok());
  info = kc_->GetClusterInfo("web", "team-b");
  ASSERT_TRUE(info.ok());
  EXPECT_EQ(info->VmType[win_id], kWindowsVM);
}

TEST_F(InventoryTest, MissingSecretsEmptyForKubeconfigFatalInCluster) {
  for (const char* s : {"dev-1-ssh-password", "dev-1-ssh"}) {
    ASSERT_FALSE(client_->Delete(base::Context::Background(), kSecrets, "team-a", s));
  }
  base::Result<ClusterInfo> info = kc_->GetClusterInfo("dev-1", "team-a");
  ASSERT_TRUE(info.ok()) << info.error().Message();
  EXPECT_TRUE(info->ClusterSshPassword.empty() && info->ClusterSshPrivateKey.empty());
  EXPECT_EQ(info->VmIdList.size(), 2u);

  ServiceAccountClient sa(client_, kube::RestConfig{});
  base::Result<ClusterInfo> denied = sa.GetClusterInfo("dev-1", "team-a");
  ASSERT_FALSE(denied.ok());
  EXPECT_TRUE(base::HasPrefix(denied.error().Message(),
                              "unable to get cluster node ssh password: cannot access secret dev-1-ssh-password in "
                              "namespace team-a: "))
      << denied.error().Message();

  // The in-cluster client reads ids, never addresses.
  base::Result<ClusterInfo> sa_info = ServiceAccountClient(client_, kube::RestConfig{}).GetClusterInfo("prod-1", "team-a");
  ASSERT_TRUE(sa_info.ok()) << sa_info.error().Message();
  EXPECT_EQ(sa_info->VmIdList.size(), 6u);
  EXPECT_TRUE(sa_info->VmIPMap.empty());
  EXPECT_TRUE(sa_info->ClusterSshPrivateKey.empty());
}

TEST_F(InventoryTest, TwoVMsWithOneIdAreOneNodeAndNamed) {
  std::vector<std::string> names = VMNames("team-a", "dev-1");
  ASSERT_EQ(names.size(), 2u);
  json::Value first = VM("team-a", names[0]);
  json::Value second = VM("team-a", names[1]);
  const std::string id(*first.GetString({"status", "uniqueID"}));
  json::Value twin = second;
  twin["status"]["uniqueID"] = id;
  UpdateStatus(twin);

  int p[2];
  ASSERT_EQ(pipe(p), 0);
  runlog::SetConsoleForTest(p[1], false);
  base::Result<ClusterInfo> info = kc_->GetClusterInfo("dev-1", "team-a");
  runlog::ResetForTest();
  close(p[1]);
  std::string console;
  char buf[4096];
  for (ssize_t n; (n = read(p[0], buf, sizeof buf)) > 0;) console.append(buf, n);
  close(p[0]);
  json::Value back = VM("team-a", names[1]);
  back["status"]["uniqueID"] = *second.GetString({"status", "uniqueID"});
  UpdateStatus(back);

  ASSERT_TRUE(info.ok()) << info.error().Message();
  EXPECT_EQ(info->VmIdList, std::vector<std::string>{id});  // collected once
  EXPECT_EQ(info->VmHostNameMap[id], names[0]);
  EXPECT_NE(console.find("level=warning msg=\"VM " + names[1] + " has the same VM id \\\"" + id + "\\\" as VM " +
                         names[0] + "; collecting " + names[0] + " only\""),
            std::string::npos)
      << console;
}

// The in-cluster walk reports on standard error, dated by the clock it is given.
TEST(ReadNodeListTest, InClusterReportsCarryTheClocksTime) {
  base::FakeClock clock(base::Time::Unix(1700000000));
  auto vms = json::Parse(R"({"items": [{"metadata": {"name": "wc-1-np-0"}, "status": {"powerState": "poweredOff"}}]})");
  ASSERT_TRUE(vms.ok());
  ClusterInfo info;
  ::testing::internal::CaptureStderr();
  base::Error e = ReadNodeList(*vms, nullptr, true, [](const std::string&) -> base::Result<json::Value> {
    return base::Error("no image");
  }, info, clock);
  std::string err = ::testing::internal::GetCapturedStderr();
  ASSERT_FALSE(e) << e.Message();
  EXPECT_TRUE(info.VmIdList.empty());
  EXPECT_EQ(err, base::FormatLocal(clock.Now(), "%Y/%m/%d %H:%M:%S ") + "warning: cluster node wc-1-np-0 not powered on\n");
  // A node name from the supervisor is shown, not obeyed.
  vms = json::Parse(R"({"items": [{"metadata": {"name": "wc-1\u001b[2J\u202e"}, "status": {"powerState": "poweredOff"}}]})");
  ASSERT_TRUE(vms.ok());
  ::testing::internal::CaptureStderr();
  e = ReadNodeList(*vms, nullptr, true, [](const std::string&) -> base::Result<json::Value> {
    return base::Error("no image");
  }, info, clock);
  err = ::testing::internal::GetCapturedStderr();
  ASSERT_FALSE(e) << e.Message();
  EXPECT_EQ(err, base::FormatLocal(clock.Now(), "%Y/%m/%d %H:%M:%S ") +
                     "warning: cluster node wc-1\\x1b[2J\\u202e not powered on\n");
}

TEST(InventoryClientTest, ConstructionFailures) {
  EXPECT_EQ(NewClientFromConfig(nullptr).error().Message(), "rest config cannot be nil");
  EXPECT_TRUE(base::HasPrefix(NewClientFromInCluster({}).error().Message(),
                              "failed to get in-cluster configuration: unable to load in-cluster configuration"));
  base::ExitHook old = base::SetExitHook(base::ThrowingExitHook);
  try {
    NewKubeconfigClient("/nonexistent/kubeconfig");
    ADD_FAILURE() << "no exit";
  } catch (const base::ExitCalled& e) {
    EXPECT_EQ(e.status, 1);
  }
  base::SetExitHook(old);
}

}  // namespace
}  // namespace bundle
