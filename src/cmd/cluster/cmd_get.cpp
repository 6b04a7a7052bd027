// cluster get CLUSTER_NAME: a cluster's summary and condition tree.
#include "base/time.h"
#include "cmd/cluster/commands.h"
#include "cmd/cluster/get_printer.h"

namespace cluster {
namespace {

struct GetOptions {
  std::string namespace_, show_all_conditions;
  bool show_details = false, show_group_members = false, show_v1beta1 = false;
};

// Describes the cluster through the facade and prints its row and tree.
base::Error getCluster(zelctl::ZELClient& zel, const GetOptions& o, const std::string& name) {
  BASE_ASSIGN_OR_RETURN(zelctl::DescribeClusterResult r,
                        zel.DescribeCluster({.ClusterName = name,
                                             .Namespace = o.namespace_,
                                             .ShowOtherConditions = o.show_all_conditions,
                                             .ShowDetails = o.show_details,
                                             .ShowGroupMembers = o.show_group_members,
                                             .ShowV1Beta1 = o.show_v1beta1}));
  const client::ClusterInfo& i = r.ClusterInfo;
  SummaryRow row{i.Name, i.Namespace, i.Status, i.ControlPlaneCount, i.WorkerCount, i.K8sVersion, i.KR};
  PrintDescription(component::StdoutStream(), row, r.Objs.get(), r.Cluster.has_value(),
                   base::RealClock().Now());
  return {};
}

}  // namespace

std::unique_ptr<cli::Command> NewGetCmd(Globals g) {
  auto o = std::make_shared<GetOptions>();
  auto c = NewCommand("get CLUSTER_NAME", "Get details from a cluster");
  c->args = ClusterNameArg();
  auto& f = c->Flags();
  AddNamespaceFlag(f, &o->namespace_,
                   "The namespace from which to get workload clusters. Assumes current context "
                   "namespace if not specified.");
  f.String(&o->show_all_conditions, "show-all-conditions", "", "",
           "List of comma separated kind or kind/name for which we should show all the object's "
           "conditions (all to show conditions for all the objects)");
  f.Bool(&o->show_details, "show-details", "", false,
         "Show details of MachineInfrastructure and BootstrapConfig when ready condition is true "
         "or it has the Status, Severity and Reason of the machine's object");
  f.Bool(&o->show_group_members, "show-group-members", "", false,
         "Expand machine groups whose ready condition has the same Status, Severity and Reason");
  f.Bool(&o->show_v1beta1, "show-v1beta1", "", false,
         "Instruct tree to use V1Beta1 conditions. Only works with --show-all-conditions.");
  c->run = [o, g](cli::Command&, const cli::Args& args) -> base::Error {
    BASE_ASSIGN_OR_RETURN(Session s, CommonPath(*g, &o->namespace_));
    return getCluster(*s.zel, *o, args[0]);
  };
  return c;
}

}  // namespace cluster
