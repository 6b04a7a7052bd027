// cluster get CLUSTER_NAME: a cluster's summary and condition tree.
#include "cmd/cluster/commands.h"

namespace cluster {
namespace {

struct GetOptions {
  std::string namespace_, show_all_conditions;
  bool show_details = false, show_group_members = false, show_v1beta1 = false;
};

}  // namespace

std::unique_ptr<cli::Command> NewGetCmd(Globals g) {
  auto o = std::make_shared<GetOptions>();
  auto c = NewCommand("get CLUSTER_NAME", "Get details from a cluster");
  c->args = cli::ExactArgs(1);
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
  c->run = [o, g](cli::Command& cmd, const cli::Args&) {
    return RunCommonPath(cmd, *g, &o->namespace_);
  };
  return c;
}

}  // namespace cluster
