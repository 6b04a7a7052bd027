// The run's default bindings: the SSH and guest-operations channels, the
// management-server side and the supervisor clients.
#include "bundle/cmd/create.h"
#include "bundle/inventory.h"
#include "bundle/ssh/ssh_communicator.h"
#include "bundle/tarnclient/tarnclient.h"

namespace bundle {

BundleDeps NewDefaultBundleDeps() {
  BundleDeps d = NewBundleDepsWith(
      [](NodeOS os, const SSHTarget& t) { return NewSSHCommunicator(os, t); },
      NewGuestOpsCommunicatorFactory());
  BindTarnDeps(d);
  d.KubeClientNew = [](const std::string& path) { return NewKubeClient(path); };
  d.InClusterClientNew = []() -> base::Result<std::unique_ptr<KubectlClientInterface>> {
    BASE_ASSIGN_OR_RETURN(ClientAndConfig c, NewClientFromInCluster());
    return std::unique_ptr<KubectlClientInterface>(
        new ServiceAccountClient(std::move(c.client), std::move(c.config)));
  };
  return d;
}

}  // namespace bundle
