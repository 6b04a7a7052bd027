// The supervisor emulator (tests/fakes/supervisor) as the integration tests
// start it, and a client configuration whose active context names it.
#pragma once

#include <sys/types.h>

#include <map>
#include <string>
#include <vector>

#include "runner.h"

namespace clustertest {

class Supervisor {
 public:
  // Starts the emulator with `args` in a fresh folder and waits for its
  // kubeconfig; throws when it does not come up.
  explicit Supervisor(const std::vector<std::string>& args);
  ~Supervisor();
  Supervisor(const Supervisor&) = delete;
  Supervisor& operator=(const Supervisor&) = delete;

  const std::string& dir() const { return dir_; }
  const std::string& kubeconfig() const { return kubeconfig_; }
  const std::string& server() const { return server_; }

  // A request to the control API (/_fake/...); returns the answer's body.
  std::string Control(const std::string& method, const std::string& path,
                      const std::string& body = "") const;
  // The number of logged API requests since the log was last cleared.
  int RequestCount() const;
  void ClearRequests() const { Control("DELETE", "/_fake/requests"); }
  // A GET of the API with the admin token; returns the body.
  std::string Get(const std::string& path) const;

  // The environment of a new user: a fresh HOME under dir(), the client
  // configuration with one "kubernetes" context for this emulator, made the
  // current one, and KUBECONFIG naming `kubeconfig` (the emulator's own when empty).
  std::map<std::string, std::string> UserEnv(const std::string& kubeconfig = "") const;
  // The same with one consumption-interface ("yonderlake") context bound to
  // `ns`, whose endpoint is the server followed by `endpoint_path`.
  std::map<std::string, std::string> ConsumptionEnv(const std::string& ns,
                                                    const std::string& endpoint_path = "") const;

 private:
  std::string Curl(const std::vector<std::string>& args) const;

  std::string dir_, kubeconfig_, server_, token_, control_token_;
  pid_t pid_ = -1;
};

// A Cluster of the current form whose workers have a VM class too small
// for the capacity floor, and that class.
inline constexpr const char kSmallCluster[] = R"(apiVersion: kelvoro.halvex.com/v1alpha2
kind: VirtualMachineClass
metadata: {name: best-effort-small, namespace: team-a}
spec: {hardware: {cpus: 2, memory: 4Gi}}
---
apiVersion: cluster.x-k8s.io/v1beta2
kind: Cluster
metadata: {name: small-1, namespace: team-a}
spec:
  topology:
    classRef: {name: orrin-cluster-class}
    version: v1.31.0+build.1
    controlPlane: {replicas: 1}
    variables:
    - {name: vmClass, value: best-effort-small}
    workers:
      machineDeployments:
      - {class: node-pool, name: pool-1, replicas: 1}
)";

}  // namespace clustertest
