// cluster kubeconfig get CLUSTER_NAME.
#include "cmd/cluster/commands.h"

namespace cluster {
namespace {

struct KubeconfigGetOptions {
  std::string namespace_, export_file;
};

}  // namespace

std::unique_ptr<cli::Command> NewKubeconfigCmd(Globals g) {
  auto c = NewCommand("kubeconfig", "Cluster kubeconfig operations");
  auto o = std::make_shared<KubeconfigGetOptions>();
  auto get = NewCommand(
      "get CLUSTER_NAME", "Get kubeconfig of a cluster configured with an identity provider",
      "Get kubeconfig of a cluster and merge the context into the default kubeconfig file");
  get->args = cli::ExactArgs(1);
  get->example =
      "\n    # Get workload cluster kubeconfig\n    qel cluster kubeconfig get CLUSTER_NAME";
  AddNamespaceFlag(get->Flags(), &o->namespace_, std::string(kNamespaceCreatedHelp) + ".");
  get->Flags().String(&o->export_file, "export-file", "", "",
                      "File path to export a standalone kubeconfig for workload cluster");
  get->run = [o, g](cli::Command& cmd, const cli::Args&) {
    return RunCommonPath(cmd, *g, &o->namespace_);
  };
  c->AddCommand(std::move(get));
  return c;
}

}  // namespace cluster
