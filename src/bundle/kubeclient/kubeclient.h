// The supervisor's clients behind the node inventory (bundle/inventory.h):
// KubeClient, over a kubeconfig's current context, and ServiceAccountClient,
// over the in-cluster service account of the pod the collector runs in (no
// addresses, the password secret required).
//
//   std::unique_ptr<bundle::KubectlClientInterface> kc = bundle::NewKubeClient(kubeconfig_path);
//   BASE_ASSIGN_OR_RETURN(bundle::ClientAndConfig c, bundle::NewClientFromInCluster(env));
//
// Thread-safety: a client may serve one call at a time.
#pragma once

#include <functional>
#include <memory>
#include <string>

#include "base/result.h"
#include "base/time.h"
#include "bundle/environment.h"
#include "bundle/inventory.h"
#include "json/value.h"
#include "kube/client.h"
#include "kube/rest_config.h"

namespace bundle {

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
std::shared_ptr<kube::Client> NewKubeconfigClient(const std::string& kubeconfig_path);
// The KubeClient over NewKubeconfigClient(kubeconfig_path).
std::unique_ptr<KubectlClientInterface> NewKubeClient(const std::string& kubeconfig_path);

struct ClientAndConfig {
  std::shared_ptr<kube::Client> client;
  kube::RestConfig config;
};
// A client over `config`; nullptr gives "rest config cannot be nil".
base::Result<ClientAndConfig> NewClientFromConfig(const kube::RestConfig* config);
// Where the running pod's service account keeps its token and CA.
inline constexpr std::string_view kServiceAccountDir = "/var/run/secrets/kubernetes.io/serviceaccount";
// The configuration of the pod's service account in `account_dir`, the API
// server from KUBERNETES_SERVICE_HOST and KUBERNETES_SERVICE_PORT.
base::Result<kube::RestConfig> InClusterConfig(const Environment& env,
                                               const std::string& account_dir = std::string(kServiceAccountDir));
// A client over InClusterConfig.
base::Result<ClientAndConfig> NewClientFromInCluster(const Environment& env);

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
