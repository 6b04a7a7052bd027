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
  c->args = cli::ExactArgs(1);
  AddNamespaceFlag(c->Flags(), &o->namespace_, std::string(kNamespaceCreatedHelp) + ".");
  AddYesFlag(c->Flags(), &o->yes, "Delete workload cluster without asking for confirmation");
  c->run = [o, g](cli::Command& cmd, const cli::Args&) {
    return RunCommonPath(cmd, *g, &o->namespace_);
  };
  return c;
}

}  // namespace cluster
