// The node inventory of one workload cluster, read from the supervisor
// cluster's Kubernetes API: the credentials stored for its nodes and every
// powered-on node virtual machine with its id, host name, address, role and
// operating system.
//
//   std::unique_ptr<bundle::KubectlClientInterface> kc = bundle::NewKubeClient(kubeconfig_path);
//   if (base::Error e = kc->IsConfigValid("wc-1", "team-a")) return e;
//   BASE_ASSIGN_OR_RETURN(bundle::ClusterInfo info, kc->GetClusterInfo("wc-1", "team-a"));
//   for (const std::string& id : info.VmIdList) Collect(info.VmHostNameMap[id], info.VmIPMap[id]);
//
// Two clients: KubeClient, over a kubeconfig's current context, and
// ServiceAccountClient, over the in-cluster service account of the pod the
// collector runs in (no addresses, the password secret required).
//
// Thread-safety: a client may serve one call at a time; the records are
// plain values.
#pragma once

#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "base/result.h"
#include "base/time.h"
#include "json/value.h"
#include "kube/client.h"
#include "kube/rest_config.h"

namespace bundle {

// Node VM types.
inline constexpr int kLinuxVM = 0;
inline constexpr int kWindowsVM = 1;

// The node inventory of one workload cluster. A VM id is the VM's id on the
// management server (its managed-object id).
struct ClusterInfo {
  std::string ClusterSshPassword;    // decoded
  std::string ClusterSshPrivateKey;  // decoded PEM; empty from the in-cluster client
  std::vector<std::string> ControlPlaneList;  // powered-on control-plane VM ids, in list order
  std::vector<std::string> VmIdList;          // every powered-on VM id, in list order
  std::map<std::string, std::string> VmHostNameMap;  // VM id -> the VM object's name
  std::map<std::string, std::string> VmIPMap;        // VM id -> address, "" when none
  std::map<std::string, int> VmType;                 // VM id -> kLinuxVM or kWindowsVM
};

// What the collection run asks of the supervisor.
class KubectlClientInterface {
 public:
  virtual ~KubectlClientInterface() = default;
  // The cluster's credentials and powered-on nodes.
  virtual base::Result<ClusterInfo> GetClusterInfo(const std::string& cluster, const std::string& ns) = 0;
  // Empty when the cluster exists in `ns` as an OrrinKubernetesCluster or a
  // Cluster API cluster; else the product-kind check's error.
  virtual base::Error IsConfigValid(const std::string& cluster, const std::string& ns) = 0;
};

// Over a kubeconfig's current context.
class KubeClient : public KubectlClientInterface {
 public:
  // `clock` dates the lines printed before the run log exists.
  explicit KubeClient(std::shared_ptr<kube::Client> client, base::Clock& clock = base::RealClock())
      : Client(std::move(client)), clock_(&clock) {}
  base::Result<ClusterInfo> GetClusterInfo(const std::string& cluster, const std::string& ns) override;
  base::Error IsConfigValid(const std::string& cluster, const std::string& ns) override;
  // Found, or "cluster %s not found in namespace %s", or the access error.
  base::Result<bool> IsOKC(const std::string& cluster, const std::string& ns);
  base::Result<bool> IsClassyCluster(const std::string& cluster, const std::string& ns);

  std::shared_ptr<kube::Client> Client;

 protected:
  base::Clock* clock_;
};

// Over the in-cluster service account: the password secret is required,
// the private key is not read, and no addresses are read.
class ServiceAccountClient : public KubeClient {
 public:
  ServiceAccountClient(std::shared_ptr<kube::Client> client, kube::RestConfig config,
                       base::Clock& clock = base::RealClock())
      : KubeClient(std::move(client), clock), Config(std::move(config)) {}
  base::Result<ClusterInfo> GetClusterInfo(const std::string& cluster, const std::string& ns) override;

  kube::RestConfig Config;
};

// The client of `kubeconfig_path`'s current context. A file that cannot be
// read, or a client that cannot be built, ends the process with status 1
// after one dated line on standard error.
std::shared_ptr<kube::Client> NewClient(const std::string& kubeconfig_path);
// The KubeClient over NewClient(kubeconfig_path).
std::unique_ptr<KubectlClientInterface> NewKubeClient(const std::string& kubeconfig_path);

struct ClientAndConfig {
  std::shared_ptr<kube::Client> client;
  kube::RestConfig config;
};
// A client over `config`; nullptr gives "rest config cannot be nil".
base::Result<ClientAndConfig> NewClientFromConfig(const kube::RestConfig* config);
// A client over the running pod's service account (its token and CA, the API
// server from KUBERNETES_SERVICE_HOST and KUBERNETES_SERVICE_PORT).
base::Result<ClientAndConfig> NewClientFromInCluster();

// An OS image by name, as the supervisor holds it.
using OSImageReader = std::function<base::Result<json::Value>(const std::string& name)>;

// The node walk of both clients over a listed VM set ({"items": [...]}):
// every powered-on node with its id, name, address, role and operating
// system; the in-cluster walk reports on standard error, reads the VM id
// plainly and no addresses. `machines` is the infrastructure machine list
// (null when it could not be read). A node without a usable id fails it.
// `clock` dates the in-cluster walk's reports.
base::Error ReadNodeList(const json::Value& vms, const json::Value* machines, bool in_cluster,
                         const OSImageReader& read_image, ClusterInfo& info,
                         base::Clock& clock = base::RealClock());

// The node's operating system from its image: kWindowsVM or kLinuxVM.
// `machines` is the infrastructure machine list (null when it could not be read).
int DetermineVmType(const json::Value& vm, const json::Value* machines, kube::Client& client);

}  // namespace bundle
