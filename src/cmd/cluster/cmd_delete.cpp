// cluster delete CLUSTER_NAME.
#include "cmd/cluster/commands.h"

namespace cluster {
namespace {

struct DeleteOptions {
  std::string namespace_;
  bool yes = false;
};

}  // namespace

std::unique_ptr<cli::Command> NewDeleteCmd(Globals g) {
  auto o = std::make_shared<DeleteOptions>();
  auto c = NewCommand("delete CLUSTER_NAME", "Delete a cluster");
  c->args = ClusterNameArg();
  AddNamespaceFlag(c->Flags(), &o->namespace_, std::string(kNamespaceCreatedHelp) + ".");
  AddYesFlag(c->Flags(), &o->yes, "Delete workload cluster without asking for confirmation");
  c->run = [o, g](cli::Command&, const cli::Args& args) -> base::Error {
    BASE_ASSIGN_OR_RETURN(Session s, CommonPath(*g, &o->namespace_));
    return s.zel->DeleteCluster(
        {.ClusterName = args[0], .Namespace = o->namespace_, .SkipPrompt = o->yes});
  };
  return c;
}

}  // namespace cluster
