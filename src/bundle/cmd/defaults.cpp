// The run's default bindings: the SSH and guest-operations channels, the
// management-server side and the supervisor clients.
#include "bundle/cmd/create.h"
#include "bundle/guestops/guestops.h"
#include "bundle/kubeclient/kubeclient.h"
#include "bundle/ssh/ssh_communicator.h"
#include "bundle/tarnclient/tarnclient.h"

namespace bundle {
namespace {

// The kubeconfig's client, or the pod's service account.
class SupervisorClients : public Supervisor {
 public:
  explicit SupervisorClients(Environment env) : env_(std::move(env)) {}
  base::Result<std::unique_ptr<KubectlClientInterface>> Connect(const SupervisorLogin& login) override {
    if (!login.in_cluster) return NewKubeClient(login.kubeconfig);
    BASE_ASSIGN_OR_RETURN(ClientAndConfig c, NewClientFromInCluster(env_));
    return std::unique_ptr<KubectlClientInterface>(new ServiceAccountClient(std::move(c.client), std::move(c.config)));
  }

 private:
  Environment env_;
};

// The management server through the tarnclient package.
class TarnServer : public ManagementServer {
 public:
  explicit TarnServer(std::string powershell) : powershell_(std::move(powershell)) {}
  base::Result<int32_t> CreateUser(const Context& ctx, const UserAccountOptions& opts,
                                   const TempUser& user) override {
    return CreateUserAccount(ctx, opts, user.name, user.role, user.password);
  }
  base::Error RemoveUser(const Context& ctx, const UserAccountOptions& opts, const std::string& user,
                         int32_t role_id) override {
    return RemoveUserAccount(ctx, opts, user, role_id);
  }
  base::Result<GuestOpsCommunicatorFactory> Login(const Context& ctx, const ServerLogin& login) override {
    BASE_ASSIGN_OR_RETURN(std::shared_ptr<TarnClient> tarn, NewTarnClient(ctx, login.address, login.user, login.password,
                                                                         login.insecure, login.ca_files));
    return NewGuestOpsCommunicatorFactory(std::move(tarn), powershell_);
  }

 private:
  std::string powershell_;  // of the Windows guests
};

}  // namespace

BundleDeps NewDefaultBundleDeps(const Environment& env) {
  BundleDeps d = NewBundleDepsWith([files = UserSSHClientFiles(env)](NodeOS os, const SSHTarget& t) {
    return NewSSHCommunicator(os, t, files);
  });
  d.supervisor = std::make_shared<SupervisorClients>(env);
  d.management = std::make_shared<TarnServer>(guestops::GetPowerShellLocation(env));
  return d;
}

}  // namespace bundle
