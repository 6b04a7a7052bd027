// cluster machinehealthcheck (mhc): get, set and delete the health check of a
// cluster's control plane or of its nodes.
#include "cmd/cluster/commands.h"

namespace cluster {
namespace {

// `node get` keeps the health checks that select worker machines.
bool SelectsNodes(const client::MachineHealthCheck& m) {
  const json::Value* labels = m.Spec.Find({"selector", "matchLabels"});
  if (labels == nullptr) return false;
  for (const char* key : {"node-pool", "topology.cluster.x-k8s.io/deployment-name"}) {
    const json::Value* v = labels->Find(key);
    if (v != nullptr && !v->string_value().empty()) return true;
  }
  return false;
}

void PrintHealthChecks(const std::vector<client::MachineHealthCheck>& rows) {
  json::Value list = json::Value::Array();
  for (const client::MachineHealthCheck& m : rows) {
    json::Value row = json::Value::Object();
    row.Set("name", m.Name);
    row.Set("namespace", m.Namespace);
    row.Set("spec", m.Spec);
    row.Set("status", m.Status);
    list.push_back(std::move(row));
  }
  component::StdoutStream()(list.ToString({.indent = "    "}) + "\n");
}

struct MhcGetOptions {
  std::string mhc_name, namespace_;
};
struct MhcSetOptions {
  std::string mhc_name, machine_deployment, namespace_, max_unhealthy, node_startup_timeout,
      match_labels, unhealthy_conditions;
};
struct MhcDeleteOptions {
  bool yes = false;
  std::string mhc_name, namespace_, machine_deployment;
  std::string match_label;  // not settable from the command line
};

// The texts in which the control-plane and the node commands differ.
struct Target {
  bool control_plane;
  const char *get_short, *get_long, *set_short, *set_long, *delete_long;
  const char *max_unhealthy_help, *match_labels_help, *condition_subject;
  const char* match_label;  // the delete command's label selector key
};

constexpr Target kControlPlane = {
    true,
    "Get a MachineHealthCheck object",
    "Get a MachineHealthCheck object of the control plane for the given cluster",
    "Create or update a MachineHealthCheck for a cluster",
    "Create or update a MachineHealthCheck for the control plane of a cluster",
    "Delete a MachineHealthCheck object of the control plane of a cluster",
    "Remediation will not be performed when the number of unhealthy Machines exceeds the value. "
    "It should be either an absolute number or a percentage.",
    "Label selector to match machines whose health will be exercised",
    "contol-plane node",
    "cluster.x-k8s.io/control-plane",
};

constexpr Target kNode = {
    false,
    "Get a MachineHealthCheck object of the nodes of a cluster",
    "Get a MachineHealthCheck object of the nodes for the given cluster",
    "Create or update a MachineHealthCheck",
    "Create or update a MachineHealthCheck for the worker nodes of a cluster",
    "Delete a MachineHealthCheck object of the nodes of a cluster",
    "Remediation will not be performed when the number of unhealthy Machines exceeds the value. "
    "Either an absolute number or a percentage of the total Machines.",
    "Label selector to match machines whose health will be exercised. It should be in key:value "
    "format",
    "node",
    "node-pool",
};

constexpr const char* kIgnoredForClassyHelp =
    "Name of the MachineHealthCheck object (ignored for Classy Clusters)";

std::unique_ptr<cli::Command> NewMhcGetCmd(const Globals& g, const Target& t) {
  auto o = std::make_shared<MhcGetOptions>();
  auto c = NewCommand("get CLUSTER_NAME", t.get_short, t.get_long);
  c->args = ClusterNameArg();
  AddMhcNameFlag(c->Flags(), &o->mhc_name, "Name of the MachineHealthCheck object");
  AddNamespaceFlag(c->Flags(), &o->namespace_, kMhcNamespaceHelp);
  bool control_plane = t.control_plane;
  c->run = [o, g, control_plane](cli::Command&, const cli::Args& args) -> base::Error {
    BASE_ASSIGN_OR_RETURN(Session s, CommonPath(*g, &o->namespace_));
    BASE_ASSIGN_OR_RETURN(std::vector<client::MachineHealthCheck> rows,
                          s.zel->GetMachineHealthCheck(
                              {args[0], o->mhc_name, o->namespace_,
                               control_plane ? "cluster.x-k8s.io/control-plane" : ""}));
    if (!control_plane) std::erase_if(rows, [](const auto& m) { return !SelectsNodes(m); });
    PrintHealthChecks(rows);
    return {};
  };
  return c;
}

std::unique_ptr<cli::Command> NewMhcSetCmd(const Globals& g, const Target& t) {
  auto o = std::make_shared<MhcSetOptions>();
  auto c = NewCommand("set CLUSTER_NAME", t.set_short, t.set_long);
  c->args = ClusterNameArg();
  auto& f = c->Flags();
  AddMhcNameFlag(f, &o->mhc_name, kIgnoredForClassyHelp);
  if (!t.control_plane) AddMachineDeploymentFlag(f, &o->machine_deployment);
  AddNamespaceFlag(f, &o->namespace_, "Namespace of the cluster");
  f.String(&o->max_unhealthy, "max-unhealthy", "", "", t.max_unhealthy_help);
  f.String(&o->node_startup_timeout, "node-startup-timeout", "", "",
           "Any machine being created that takes longer than this duration to join the cluster "
           "is considered to have failed and will be remediated");
  f.String(&o->match_labels, "match-labels", "", "", t.match_labels_help);
  f.String(&o->unhealthy_conditions, "unhealthy-conditions", "", "",
           std::string("A list of the conditions that determine whether a ") +
               t.condition_subject +
               " is considered unhealthy. Available condition types: [Ready, MemoryPressure,"
               "DiskPressure,PIDPressure, NetworkUnavailable], Available condition status: "
               "[True, False, Unknown]");
  bool control_plane = t.control_plane;
  c->run = [o, g, control_plane](cli::Command&, const cli::Args& args) -> base::Error {
    BASE_ASSIGN_OR_RETURN(Session s, CommonPath(*g, &o->namespace_));
    std::string labels = o->match_labels;
    if (control_plane && labels.empty()) labels = "cluster.x-k8s.io/control-plane: ";
    return s.zel->SetMachineHealthCheck({args[0], o->mhc_name, control_plane ? "" : o->machine_deployment,
                                         o->namespace_, labels, o->unhealthy_conditions,
                                         o->node_startup_timeout, o->max_unhealthy});
  };
  return c;
}

std::unique_ptr<cli::Command> NewMhcDeleteCmd(const Globals& g, const Target& t) {
  auto o = std::make_shared<MhcDeleteOptions>();
  auto c = NewCommand("delete CLUSTER_NAME", "Delete a MachineHealthCheck object", t.delete_long);
  c->args = ClusterNameArg();
  auto& f = c->Flags();
  AddYesFlag(f, &o->yes, "Delete the MachineHealthCheck object without asking for confirmation");
  AddMhcNameFlag(f, &o->mhc_name, kIgnoredForClassyHelp);
  AddNamespaceFlag(f, &o->namespace_,
                   std::string(kMhcNamespaceHelp) +
                       " Assumes current context namespace if not specified.");
  if (!t.control_plane) AddMachineDeploymentFlag(f, &o->machine_deployment);
  const char* match_label = t.match_label;
  c->run = [o, g, match_label](cli::Command&, const cli::Args& args) -> base::Error {
    BASE_ASSIGN_OR_RETURN(Session s, CommonPath(*g, &o->namespace_));
    if (o->match_label.empty()) o->match_label = match_label;
    zelctl::DeleteMachineHealthCheckOptions d{args[0],         o->namespace_, o->mhc_name,
                                              o->machine_deployment, o->yes,  o->match_label};
    return s.zel->DeleteMachineHealthCheck(d);
  };
  return c;
}

std::unique_ptr<cli::Command> NewTargetCmd(const Globals& g, const Target& t, std::string use,
                                           std::string short_help, std::string long_help) {
  auto c = NewCommand(std::move(use), std::move(short_help), std::move(long_help));
  c->AddCommand(NewMhcGetCmd(g, t));
  c->AddCommand(NewMhcSetCmd(g, t));
  c->AddCommand(NewMhcDeleteCmd(g, t));
  return c;
}

}  // namespace

std::unique_ptr<cli::Command> NewMachineHealthCheckCmd(Globals g) {
  auto c = NewCommand("machinehealthcheck", "MachineHealthCheck operations for a cluster",
                      "Get, set, or delete a MachineHealthCheck object for a Kubernetes cluster");
  c->aliases = {"mhc"};
  c->AddCommand(NewTargetCmd(
      g, kControlPlane, "control-plane",
      "MachineHealthCheck operations for the control plane a cluster",
      "Get, set, or delete a MachineHealthCheck object for the control plane of a Kubernetes "
      "cluster"));
  c->AddCommand(NewTargetCmd(
      g, kNode, "node", "MachineHealthCheck operations for the nodes of a cluster",
      "Get, set, or delete a MachineHealthCheck object for the nodes of a Kubernetes cluster"));
  return c;
}

}  // namespace cluster
