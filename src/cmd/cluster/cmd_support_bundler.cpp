// cluster support-bundler create: the support-bundle collector's command,
// below a group that applies the namespace rule first.
#include <cstdlib>

#include "cmd/cluster/commands.h"
#include "config/contexthelpers.h"

namespace cluster {
namespace {

// The collector's flag record.
struct CreateFlags {
  std::string KubeConfig, VqIP, User, ClusterNamespace, ClusterName, OutputDir, DomainName,
      KubectlCommands, AdditionalNsList, WindowsUserName, WindowsEventHoursAgo;
  bool CollectNodeStats = false, ControlPlaneNodeOnly = false;
  int BatchSize = 0;
  bool InsecureFlag = false, ProgressBar = false, Verbose = false, SkipCreateUser = false;
  std::string Password, WindowsPassword, CAFilePath, Channel;
  std::string ConfigFile;  // "config"
};

std::string DefaultKubeconfig() {
  const char* home = std::getenv("HOME");
  if (home == nullptr || *home == '\0') return ".kube/config";
  std::string h(home);
  while (!h.empty() && h.back() == '/') h.pop_back();  // "/" and "/home/u/" join cleanly
  return h + "/.kube/config";
}

// The collector's "create" command, bound to its flag record.
std::unique_ptr<cli::Command> NewBundleCreateCmd(const std::shared_ptr<CreateFlags>& b) {
  auto c = NewCommand("create", "Create a Kubernetes cluster support bundle");
  auto& f = c->Flags();
  f.String(&b->KubeConfig, "kubeconfig", "k", DefaultKubeconfig(), "Absolute path to the kubeconfig");
  f.String(&b->OutputDir, "output", "o", "",
           "Absolute path to the directory where the support-bundle will be stored, e.g. "
           "/home/myuser/mybundle");
  f.String(&b->ClusterName, "cluster", "c", "", "Kubernetes cluster to collect support-bundle for");
  AddNamespaceFlag(f, &b->ClusterNamespace,
                   "Supervisor Cluster namespace where the Kubernetes cluster resides");
  f.String(&b->VqIP, "vq", "v", "", "VQ IP or FQDN with optional port (default: 443 for HTTPS).");
  f.String(&b->User, "user", "u", "", "VQ User name");
  f.String(&b->KubectlCommands, "resource-types", "t", "",
           "Comma separated list of Kubernetes resource types (e.g. pvc,pv)");
  f.String(&b->AdditionalNsList, "log-ns", "l", "",
           "Comma separated namespaces list whose logs should be included");
  f.Bool(&b->CollectNodeStats, "node-stats", "s", false,
         "To include the node stats in the support bundle");
  f.Bool(&b->ControlPlaneNodeOnly, "controlplane-node-only", "", false,
         "To collect support bundle only from control plane nodes");
  f.Int(&b->BatchSize, "batch-size", "b", 5,
        "Number of nodes on which parallel collection is triggered");
  f.Bool(&b->InsecureFlag, "insecure", "i", false, "Creates an insecure connection to the VQ");
  f.String(&b->CAFilePath, "ca-certificate", "", "", "Path to the endpoint public certificate file");
  f.Bool(&b->ProgressBar, "progress-bar", "p", false,
         "To progress-bar for support-bundle collection per node");
  f.Bool(&b->Verbose, "verbose", "V", false,
         "Collect additional logs to help debug support-bundle collection failures and print to "
         "stderr");
  f.Bool(&b->SkipCreateUser, "skip-create-user", "", false,
         "Use the provided user to run GuestOps without creating a temporary user");
  f.String(&b->WindowsUserName, "windows-admin-username", "w", "", "Windows vm admin username");
  f.String(&b->WindowsEventHoursAgo, "windows-event-hours-ago", "e", "12",
           "Specify the collection of windows events within a few hours");
  f.String(&b->Channel, "channel", "", "guestops",
           "Communication protocol to use for support bundle collection (guestops, ssh)");
  f.String(&b->ConfigFile, "config", "", "", "Path to the YAML config file");
  c->run = [b](cli::Command&, const cli::Args&) -> base::Error {
    return base::Error(
        "support bundle collection is not available yet: the collector is not part of this build");
  };
  return c;
}

}  // namespace

std::unique_ptr<cli::Command> NewSupportBundlerCmd(Globals) {
  auto b = std::make_shared<CreateFlags>();
  auto c = NewCommand("support-bundler",
                      "Create and manage support bundles to collect diagnostics and logs for "
                      "Kubernetes clusters");
  // Without an active context the collector's namespace stays as given.
  c->persistent_pre_run = [b](cli::Command&, const cli::Args&) -> base::Error {
    auto ctx = contexthelpers::GetActiveContext();
    if (!ctx.ok()) return base::Error();
    return contexthelpers::validateAndSetNamespace(*ctx, &b->ClusterNamespace, false);
  };
  c->AddCommand(NewBundleCreateCmd(b));
  return c;
}

}  // namespace cluster
