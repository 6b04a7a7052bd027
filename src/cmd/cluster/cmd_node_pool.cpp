// cluster node-pool: list, set and delete the node pools of a cluster.
#include "cmd/cluster/commands.h"

namespace cluster {
namespace {

struct NodePoolListOptions {
  std::string namespace_, output;
};
struct NodePoolSetOptions {
  std::string file, namespace_, base_machine_deployment;
};
struct NodePoolDeleteOptions {
  std::string name, namespace_;
};

std::unique_ptr<cli::Command> NewPoolListCmd(const Globals& g) {
  auto o = std::make_shared<NodePoolListOptions>();
  auto c = NewCommand("list [CLUSTER_NAME]", "List node pools of a kubernetes cluster");
  c->args = cli::ExactArgs(1);
  AddNamespaceFlag(c->Flags(), &o->namespace_, std::string(kNodePoolNamespaceHelp) + ".");
  AddOutputFlag(c->Flags(), &o->output);
  c->run = [o, g](cli::Command& cmd, const cli::Args&) {
    return RunCommonPath(cmd, *g, &o->namespace_);
  };
  return c;
}

std::unique_ptr<cli::Command> NewPoolSetCmd(const Globals& g) {
  auto o = std::make_shared<NodePoolSetOptions>();
  auto c = NewCommand("set CLUSTER_NAME", "Set node pool for a kubernetes cluster");
  c->args = cli::ExactArgs(1);
  auto& f = c->Flags();
  f.String(&o->file, "file", "f", "", "The file describing the node pool (required)").required =
      true;
  AddNamespaceFlag(f, &o->namespace_, std::string(kNodePoolNamespaceHelp) + ".", "");
  f.String(&o->base_machine_deployment, "base-machine-deployment", "", "",
           "The machine deployment is used as a base for creating a new node pool");
  c->run = [o, g](cli::Command& cmd, const cli::Args&) {
    return RunCommonPath(cmd, *g, &o->namespace_);
  };
  return c;
}

std::unique_ptr<cli::Command> NewPoolDeleteCmd(const Globals& g) {
  auto o = std::make_shared<NodePoolDeleteOptions>();
  auto c = NewCommand("delete CLUSTER_NAME", "Delete a NodePool object of a kubernetes cluster",
                      "Delete a NodePool object of a kubernetes cluster");
  c->args = cli::ExactArgs(1);
  c->Flags().String(&o->name, "name", "n", "", "Name of the NodePool object").required = true;
  AddNamespaceFlag(c->Flags(), &o->namespace_, kNodePoolNamespaceHelp, "");
  c->run = [o, g](cli::Command& cmd, const cli::Args&) {
    return RunCommonPath(cmd, *g, &o->namespace_);
  };
  return c;
}

}  // namespace

std::unique_ptr<cli::Command> NewNodePoolCmd(Globals g) {
  auto c = NewCommand("node-pool", "Cluster node-pool operations");
  c->AddCommand(NewPoolListCmd(g));
  c->AddCommand(NewPoolSetCmd(g));
  c->AddCommand(NewPoolDeleteCmd(g));
  return c;
}

}  // namespace cluster
