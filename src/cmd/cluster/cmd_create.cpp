// cluster create: creates a workload cluster from a configuration file.
#include "cmd/cluster/commands.h"

namespace cluster {
namespace {

struct CreateOptions {
  std::string file, namespace_;
  cli::Duration timeout{};
  bool yes = false;
};

}  // namespace

std::unique_ptr<cli::Command> NewCreateCmd(Globals g) {
  auto o = std::make_shared<CreateOptions>();
  auto c = NewCommand("create", "Create a cluster");
  auto& f = c->Flags();
  f.String(&o->file, "file", "f", "",
           "Configuration file or Cluster objects from which to create a cluster")
      .required = true;
  AddNamespaceFlag(f, &o->namespace_,
                   "The namespace where the cluster should be deployed. Assumes current context "
                   "namespace if not specified")
      .hidden = true;
  AddTimeoutFlag(f, &o->timeout).hidden = true;
  AddYesFlag(f, &o->yes, "Create workload cluster without asking for confirmation");
  c->run = [o, g](cli::Command&, const cli::Args&) -> base::Error {
    BASE_ASSIGN_OR_RETURN(Session s, CommonPath(*g, &o->namespace_));
    return s.zel->CreateCluster({.SkipPrompt = o->yes,
                                 .ClusterConfigFile = o->file,
                                 .ClusterName = "",
                                 .Namespace = o->namespace_,
                                 .Timeout = o->timeout});
  };
  return c;
}

}  // namespace cluster
