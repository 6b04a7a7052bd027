// cluster scale CLUSTER_NAME.
#include "cmd/cluster/commands.h"

namespace cluster {
namespace {

struct ScaleOptions {
  int32_t worker_count = 0, control_plane_count = 0;
  std::string node_pool_name, namespace_;
};

}  // namespace

std::unique_ptr<cli::Command> NewScaleCmd(Globals g) {
  auto o = std::make_shared<ScaleOptions>();
  auto c = NewCommand("scale CLUSTER_NAME", "Scale a cluster");
  c->args = ClusterNameArg();
  auto& f = c->Flags();
  f.Int32(&o->worker_count, "worker-machine-count", "w", 0,
          "The number of worker nodes to scale to. Assumes unchanged if not specified");
  f.Int32(&o->control_plane_count, "controlplane-machine-count", "c", 0,
          "The number of control plane nodes to scale to. Assumes unchanged if not specified");
  f.String(&o->node_pool_name, "node-pool-name", "p", "", "The name of the node-pool to scale");
  AddNamespaceFlag(f, &o->namespace_, std::string(kNamespaceCreatedHelp) + ".");
  c->run = [o, g](cli::Command&, const cli::Args& args) -> base::Error {
    BASE_ASSIGN_OR_RETURN(Session s, CommonPath(*g, &o->namespace_));
    return s.zel->ScaleCluster(
        {args[0], o->worker_count, o->control_plane_count, o->namespace_, o->node_pool_name});
  };
  return c;
}

}  // namespace cluster
