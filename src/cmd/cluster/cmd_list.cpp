// cluster list: lists the workload clusters of a namespace or of all.
#include "cmd/cluster/commands.h"
#include "cmd/cluster/list_printer.h"

namespace cluster {
namespace {

struct ListOptions {
  std::string namespace_, output;
  bool all_namespaces = false;
};

}  // namespace

std::unique_ptr<cli::Command> NewListCmd(Globals g) {
  auto o = std::make_shared<ListOptions>();
  auto c = NewCommand("list", "List clusters");
  auto& f = c->Flags();
  AddNamespaceFlag(f, &o->namespace_,
                   "The namespace from which to list workload clusters. Assumes current context "
                   "namespace if not specified.");
  f.Bool(&o->all_namespaces, "all-namespaces", "A", false,
         "If present, list the cluster(s) across all namespaces. Namespace in current context is "
         "ignored even if specified with --namespace.");
  AddOutputFlag(f, &o->output);
  c->run = [o, g](cli::Command&, const cli::Args&) -> base::Error {
    BASE_ASSIGN_OR_RETURN(Session s, CommonPath(*g, &o->namespace_, &o->all_namespaces));
    BASE_ASSIGN_OR_RETURN(std::vector<client::ClusterInfo> infos,
                          s.zel->GetClusters({.ClusterName = "",
                                              .Namespace = o->namespace_,
                                              .AllNamespaces = o->all_namespaces}));
    PrintClusterList(std::move(infos), o->output, component::StdoutStream());
    return {};
  };
  return c;
}

}  // namespace cluster
