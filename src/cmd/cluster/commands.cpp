#include "cmd/cluster/commands.h"

#include <cstdlib>

#include "cmd/cluster/handlers.h"

namespace cluster {
namespace {

using cli::Command;

constexpr const char* kOutputHelp = "Output format (yaml|json|table)";
constexpr const char* kTimeoutHelp =
    "Time duration to wait for an operation before timeout. Timeout duration in "
    "hours(h)/minutes(m)/seconds(s) units or as some combination of them (e.g. 2h, 30m, 2h30m10s)";
constexpr const char* kNsCreatedHelp =
    "The namespace where the workload cluster was created. Assumes current context namespace if "
    "not specified.";
constexpr const char* kUnhealthyConditionsTail =
    " is considered unhealthy. Available condition types: [Ready, MemoryPressure,DiskPressure,"
    "PIDPressure, NetworkUnavailable], Available condition status: [True, False, Unknown]";
constexpr const char* kNodeStartupHelp =
    "Any machine being created that takes longer than this duration to join the cluster is "
    "considered to have failed and will be remediated";

std::unique_ptr<Command> Make(std::string use, std::string short_help, std::string long_help = "") {
  auto c = std::make_unique<Command>(std::move(use), std::move(short_help), std::move(long_help));
  c->silence_usage = true;
  return c;
}

std::unique_ptr<Command> CreateCmd(Options& o) {
  auto c = Make("create", "Create a cluster");
  auto& f = c->Flags();
  f.String(&o.create.file, "file", "f", "",
           "Configuration file or Cluster objects from which to create a cluster")
      .required = true;
  f.String(&o.create.namespace_, "namespace", "n", "",
           "The namespace where the cluster should be deployed. Assumes current context namespace "
           "if not specified")
      .hidden = true;
  f.Duration(&o.create.timeout, "timeout", "t", 30 * base::Minute, kTimeoutHelp).hidden = true;
  f.Bool(&o.create.yes, "yes", "y", false, "Create workload cluster without asking for confirmation");
  c->run = CreateHandler(o);
  return c;
}

std::unique_ptr<Command> ListCmd(Options& o) {
  auto c = Make("list", "List clusters");
  auto& f = c->Flags();
  f.String(&o.list.namespace_, "namespace", "n", "",
           "The namespace from which to list workload clusters. Assumes current context namespace "
           "if not specified.");
  f.Bool(&o.list.all_namespaces, "all-namespaces", "A", false,
         "If present, list the cluster(s) across all namespaces. Namespace in current context is "
         "ignored even if specified with --namespace.");
  f.String(&o.list.output, "output", "o", "", kOutputHelp);
  c->run = ListHandler(o);
  return c;
}

std::unique_ptr<Command> DeleteCmd(Options& o) {
  auto c = Make("delete CLUSTER_NAME", "Delete a cluster");
  c->args = cli::ExactArgs(1);
  c->Flags().String(&o.del.namespace_, "namespace", "n", "", kNsCreatedHelp);
  c->Flags().Bool(&o.del.yes, "yes", "y", false, "Delete workload cluster without asking for confirmation");
  c->run = DeleteHandler(o);
  return c;
}

std::unique_ptr<Command> UpgradeCmd(Options& o) {
  auto c = Make("upgrade CLUSTER_NAME", "Upgrade a cluster");
  c->args = cli::ExactArgs(1);
  c->example =
      "\n  # Upgrade a workload cluster\n  qel cluster upgrade wc-1\n\n"
      "  # Upgrade a workload cluster with specific okr v1.20.1---halvex.1-zel.2\n"
      "  qel cluster upgrade wc-1 --kr v1.20.1---halvex.1-zel.2\n\n"
      "  # Upgrade a workload cluster with okr prefix v1.20.1\n"
      "  qel cluster upgrade wc-1 --kr v1.20.1\n";
  auto& f = c->Flags();
  f.String(&o.upgrade.kr, "kr", "", "",
           "KubernetesRelease to upgrade to. If KubernetesRelease name prefix is provided, the "
           "latest compatible KubernetesRelease matching the KubernetesRelease name prefix would "
           "be used");
  f.String(&o.upgrade.namespace_, "namespace", "n", "",
           "The namespace where the workload cluster was created. Assumes current context "
           "namespace if not specified");
  f.Duration(&o.upgrade.timeout, "timeout", "t", 30 * base::Minute, kTimeoutHelp);
  f.Bool(&o.upgrade.yes, "yes", "y", false, "Upgrade workload cluster without asking for confirmation");
  f.Bool(&o.upgrade.force, "force", "", false, "Upgrade workload cluster even it is not in running status");
  c->run = UpgradeHandler(o);
  return c;
}

std::unique_ptr<Command> ScaleCmd(Options& o) {
  auto c = Make("scale CLUSTER_NAME", "Scale a cluster");
  c->args = cli::ExactArgs(1);
  auto& f = c->Flags();
  f.Int32(&o.scale.worker_count, "worker-machine-count", "w", 0,
          "The number of worker nodes to scale to. Assumes unchanged if not specified");
  f.Int32(&o.scale.control_plane_count, "controlplane-machine-count", "c", 0,
          "The number of control plane nodes to scale to. Assumes unchanged if not specified");
  f.String(&o.scale.node_pool_name, "node-pool-name", "p", "", "The name of the node-pool to scale");
  f.String(&o.scale.namespace_, "namespace", "n", "", kNsCreatedHelp);
  c->run = ScaleHandler(o);
  return c;
}

std::unique_ptr<Command> MhcGetCmd(Options& o, bool control_plane) {
  auto c = control_plane
               ? Make("get CLUSTER_NAME", "Get a MachineHealthCheck object",
                      "Get a MachineHealthCheck object of the control plane for the given cluster")
               : Make("get CLUSTER_NAME", "Get a MachineHealthCheck object of the nodes of a cluster",
                      "Get a MachineHealthCheck object of the nodes for the given cluster");
  c->args = cli::ExactArgs(1);
  MhcGetOptions& opt = control_plane ? o.cp_get : o.node_get;
  c->Flags().String(&opt.mhc_name, "mhc-name", "m", "", "Name of the MachineHealthCheck object");
  c->Flags().String(&opt.namespace_, "namespace", "n", "",
                    "The namespace where the MachineHealthCheck object was created.");
  c->run = MhcGetHandler(o, control_plane);
  return c;
}

std::unique_ptr<Command> MhcSetCmd(Options& o, bool control_plane) {
  auto c = control_plane
               ? Make("set CLUSTER_NAME", "Create or update a MachineHealthCheck for a cluster",
                      "Create or update a MachineHealthCheck for the control plane of a cluster")
               : Make("set CLUSTER_NAME", "Create or update a MachineHealthCheck",
                      "Create or update a MachineHealthCheck for the worker nodes of a cluster");
  c->args = cli::ExactArgs(1);
  MhcSetOptions& opt = control_plane ? o.cp_set : o.node_set;
  auto& f = c->Flags();
  f.String(&opt.mhc_name, "mhc-name", "m", "",
           "Name of the MachineHealthCheck object (ignored for Classy Clusters)");
  if (!control_plane) {
    f.String(&opt.machine_deployment, "machine-deployment", "", "",
             "Name of the Machine Deployment (only for Classy Clusters)");
  }
  f.String(&opt.namespace_, "namespace", "n", "", "Namespace of the cluster");
  f.String(&opt.max_unhealthy, "max-unhealthy", "", "",
           control_plane
               ? "Remediation will not be performed when the number of unhealthy Machines exceeds "
                 "the value. It should be either an absolute number or a percentage."
               : "Remediation will not be performed when the number of unhealthy Machines exceeds "
                 "the value. Either an absolute number or a percentage of the total Machines.");
  f.String(&opt.node_startup_timeout, "node-startup-timeout", "", "", kNodeStartupHelp);
  f.String(&opt.match_labels, "match-labels", "", "",
           control_plane ? "Label selector to match machines whose health will be exercised"
                         : "Label selector to match machines whose health will be exercised. It "
                           "should be in key:value format");
  f.String(&opt.unhealthy_conditions, "unhealthy-conditions", "", "",
           std::string("A list of the conditions that determine whether a ") +
               (control_plane ? "contol-plane node" : "node") + kUnhealthyConditionsTail);
  c->run = MhcSetHandler(o, control_plane);
  return c;
}

std::unique_ptr<Command> MhcDeleteCmd(Options& o, bool control_plane) {
  auto c = control_plane
               ? Make("delete CLUSTER_NAME", "Delete a MachineHealthCheck object",
                      "Delete a MachineHealthCheck object of the control plane of a cluster")
               : Make("delete CLUSTER_NAME", "Delete a MachineHealthCheck object",
                      "Delete a MachineHealthCheck object of the nodes of a cluster");
  c->args = cli::ExactArgs(1);
  MhcDeleteOptions& opt = control_plane ? o.cp_delete : o.node_delete;
  auto& f = c->Flags();
  f.Bool(&opt.yes, "yes", "y", false,
         "Delete the MachineHealthCheck object without asking for confirmation");
  f.String(&opt.mhc_name, "mhc-name", "m", "",
           "Name of the MachineHealthCheck object (ignored for Classy Clusters)");
  f.String(&opt.namespace_, "namespace", "n", "",
           "The namespace where the MachineHealthCheck object was created. Assumes current "
           "context namespace if not specified.");
  if (!control_plane) {
    f.String(&opt.machine_deployment, "machine-deployment", "", "",
             "Name of the Machine Deployment (only for Classy Clusters)");
  }
  c->run = MhcDeleteHandler(o, control_plane);
  return c;
}

std::unique_ptr<Command> MhcCmd(Options& o) {
  auto c = Make("machinehealthcheck", "MachineHealthCheck operations for a cluster",
                "Get, set, or delete a MachineHealthCheck object for a Kubernetes cluster");
  c->aliases = {"mhc"};
  auto cp = Make("control-plane", "MachineHealthCheck operations for the control plane a cluster",
                 "Get, set, or delete a MachineHealthCheck object for the control plane of a "
                 "Kubernetes cluster");
  cp->AddCommand(MhcGetCmd(o, true));
  cp->AddCommand(MhcSetCmd(o, true));
  cp->AddCommand(MhcDeleteCmd(o, true));
  auto node = Make("node", "MachineHealthCheck operations for the nodes of a cluster",
                   "Get, set, or delete a MachineHealthCheck object for the nodes of a Kubernetes "
                   "cluster");
  node->AddCommand(MhcGetCmd(o, false));
  node->AddCommand(MhcSetCmd(o, false));
  node->AddCommand(MhcDeleteCmd(o, false));
  c->AddCommand(std::move(cp));
  c->AddCommand(std::move(node));
  return c;
}

std::unique_ptr<Command> KubeconfigCmd(Options& o) {
  auto c = Make("kubeconfig", "Cluster kubeconfig operations");
  auto get = Make("get CLUSTER_NAME", "Get kubeconfig of a cluster configured with an identity provider",
                  "Get kubeconfig of a cluster and merge the context into the default kubeconfig file");
  get->args = cli::ExactArgs(1);
  get->example =
      "\n    # Get workload cluster kubeconfig\n    qel cluster kubeconfig get CLUSTER_NAME";
  get->Flags().String(&o.kubeconfig_get.namespace_, "namespace", "n", "", kNsCreatedHelp);
  get->Flags().String(&o.kubeconfig_get.export_file, "export-file", "", "",
                      "File path to export a standalone kubeconfig for workload cluster");
  get->run = KubeconfigGetHandler(o);
  c->AddCommand(std::move(get));
  return c;
}

std::string DefaultKubeconfig() {
  const char* home = std::getenv("HOME");
  if (home == nullptr || *home == '\0') return ".kube/config";
  std::string h(home);
  while (!h.empty() && h.back() == '/') h.pop_back();  // "/" and "/home/u/" join cleanly
  return h + "/.kube/config";
}

// The collector's "create" command, bound to its flag record.
std::unique_ptr<Command> NewCreateCmd(CreateFlags& b) {
  auto c = Make("create", "Create a Kubernetes cluster support bundle");
  auto& f = c->Flags();
  f.String(&b.KubeConfig, "kubeconfig", "k", DefaultKubeconfig(), "Absolute path to the kubeconfig");
  f.String(&b.OutputDir, "output", "o", "",
           "Absolute path to the directory where the support-bundle will be stored, e.g. "
           "/home/myuser/mybundle");
  f.String(&b.ClusterName, "cluster", "c", "", "Kubernetes cluster to collect support-bundle for");
  f.String(&b.ClusterNamespace, "namespace", "n", "",
           "Supervisor Cluster namespace where the Kubernetes cluster resides");
  f.String(&b.VqIP, "vq", "v", "", "VQ IP or FQDN with optional port (default: 443 for HTTPS).");
  f.String(&b.User, "user", "u", "", "VQ User name");
  f.String(&b.KubectlCommands, "resource-types", "t", "",
           "Comma separated list of Kubernetes resource types (e.g. pvc,pv)");
  f.String(&b.AdditionalNsList, "log-ns", "l", "",
           "Comma separated namespaces list whose logs should be included");
  f.Bool(&b.CollectNodeStats, "node-stats", "s", false, "To include the node stats in the support bundle");
  f.Bool(&b.ControlPlaneNodeOnly, "controlplane-node-only", "", false,
         "To collect support bundle only from control plane nodes");
  f.Int(&b.BatchSize, "batch-size", "b", 5, "Number of nodes on which parallel collection is triggered");
  f.Bool(&b.InsecureFlag, "insecure", "i", false, "Creates an insecure connection to the VQ");
  f.String(&b.CAFilePath, "ca-certificate", "", "", "Path to the endpoint public certificate file");
  f.Bool(&b.ProgressBar, "progress-bar", "p", false,
         "To progress-bar for support-bundle collection per node");
  f.Bool(&b.Verbose, "verbose", "V", false,
         "Collect additional logs to help debug support-bundle collection failures and print to "
         "stderr");
  f.Bool(&b.SkipCreateUser, "skip-create-user", "", false,
         "Use the provided user to run GuestOps without creating a temporary user");
  f.String(&b.WindowsUserName, "windows-admin-username", "w", "", "Windows vm admin username");
  f.String(&b.WindowsEventHoursAgo, "windows-event-hours-ago", "e", "12",
           "Specify the collection of windows events within a few hours");
  f.String(&b.Channel, "channel", "", "guestops",
           "Communication protocol to use for support bundle collection (guestops, ssh)");
  f.String(&b.ConfigFile, "config", "", "", "Path to the YAML config file");
  c->run = SupportBundleCreateHandler(b);
  return c;
}

std::unique_ptr<Command> SupportBundlerCmd(Options& o) {
  auto c = Make("support-bundler",
                "Create and manage support bundles to collect diagnostics and logs for Kubernetes "
                "clusters");
  c->persistent_pre_run = SupportBundlerPreRun(o);
  c->AddCommand(NewCreateCmd(o.bundle));
  return c;
}

std::unique_ptr<Command> GetCmd(Options& o) {
  auto c = Make("get CLUSTER_NAME", "Get details from a cluster");
  c->args = cli::ExactArgs(1);
  auto& f = c->Flags();
  f.String(&o.get.namespace_, "namespace", "n", "",
           "The namespace from which to get workload clusters. Assumes current context namespace "
           "if not specified.");
  f.String(&o.get.show_all_conditions, "show-all-conditions", "", "",
           "List of comma separated kind or kind/name for which we should show all the object's "
           "conditions (all to show conditions for all the objects)");
  f.Bool(&o.get.show_details, "show-details", "", false,
         "Show details of MachineInfrastructure and BootstrapConfig when ready condition is true "
         "or it has the Status, Severity and Reason of the machine's object");
  f.Bool(&o.get.show_group_members, "show-group-members", "", false,
         "Expand machine groups whose ready condition has the same Status, Severity and Reason");
  f.Bool(&o.get.show_v1beta1, "show-v1beta1", "", false,
         "Instruct tree to use V1Beta1 conditions. Only works with --show-all-conditions.");
  c->run = GetHandler(o);
  return c;
}

std::unique_ptr<Command> AvailableUpgradesCmd(Options& o) {
  auto c = Make("available-upgrades", "Get upgrade information for a cluster",
                "Get upgrade information for a cluster");
  c->aliases = {"avup"};
  auto get = Make("get CLUSTER_NAME", "Get all available upgrades for a cluster",
                  "Get all available upgrades for a cluster");
  get->args = cli::ExactArgs(1);
  get->Flags().String(&o.avup_get.namespace_, "namespace", "n", "",
                      "The namespace where the workload cluster was created. Assumes current "
                      "context namespace if not specified");
  get->run = AvailableUpgradesGetHandler(o);
  c->AddCommand(std::move(get));
  return c;
}

std::unique_ptr<Command> NodePoolCmd(Options& o) {
  auto c = Make("node-pool", "Cluster node-pool operations");
  auto list = Make("list [CLUSTER_NAME]", "List node pools of a kubernetes cluster");
  list->args = cli::ExactArgs(1);
  list->Flags().String(&o.np_list.namespace_, "namespace", "n", "",
                       "The namespace the kubernetes cluster is found in.");
  list->Flags().String(&o.np_list.output, "output", "o", "", kOutputHelp);
  list->run = NodePoolListHandler(o);

  auto set = Make("set CLUSTER_NAME", "Set node pool for a kubernetes cluster");
  set->args = cli::ExactArgs(1);
  set->Flags().String(&o.np_set.file, "file", "f", "", "The file describing the node pool (required)").required = true;
  set->Flags().String(&o.np_set.namespace_, "namespace", "", "",
                      "The namespace the kubernetes cluster is found in.");
  set->Flags().String(&o.np_set.base_machine_deployment, "base-machine-deployment", "", "",
                      "The machine deployment is used as a base for creating a new node pool");
  set->run = NodePoolSetHandler(o);

  auto del = Make("delete CLUSTER_NAME", "Delete a NodePool object of a kubernetes cluster",
                  "Delete a NodePool object of a kubernetes cluster");
  del->args = cli::ExactArgs(1);
  del->Flags().String(&o.np_delete.name, "name", "n", "", "Name of the NodePool object").required = true;
  del->Flags().String(&o.np_delete.namespace_, "namespace", "", "",
                      "The namespace the kubernetes cluster is found in");
  del->run = NodePoolDeleteHandler(o);

  c->AddCommand(std::move(list));
  c->AddCommand(std::move(set));
  c->AddCommand(std::move(del));
  return c;
}

std::unique_ptr<Command> RegisterCmd(Options& o) {
  auto c = Make("register-qela-jwt-authenticator CLUSTER_NAME", "Register a QELA JWTAuthenticator");
  c->args = cli::ExactArgs(1);
  c->run = RegisterHandler(o);
  return c;
}

}  // namespace

plugin::PluginDescriptor Descriptor() {
  plugin::PluginDescriptor d;
  d.Name = "cluster";
  d.Description = "Kubernetes cluster operations";
  d.Version = plugin::BuildInfo::Version();
  d.BuildSHA = plugin::BuildInfo::SHA();
  d.Group = "Run";
  d.Aliases = {"cl", "clusters"};
  d.DefaultFeatureFlags = {{"features.cluster.allow-legacy-cluster", false},
                           {"features.management-cluster.package-based-cc", true}};
  return d;
}

std::vector<std::unique_ptr<cli::Command>> TopLevelCommands(Options& o) {
  std::vector<std::unique_ptr<cli::Command>> out;
  out.push_back(CreateCmd(o));
  out.push_back(ListCmd(o));
  out.push_back(DeleteCmd(o));
  out.push_back(UpgradeCmd(o));
  out.push_back(ScaleCmd(o));
  out.push_back(MhcCmd(o));
  out.push_back(KubeconfigCmd(o));
  out.push_back(SupportBundlerCmd(o));
  out.push_back(GetCmd(o));
  out.push_back(AvailableUpgradesCmd(o));
  out.push_back(NodePoolCmd(o));
  out.push_back(RegisterCmd(o));
  return out;
}

}  // namespace cluster

namespace cluster {

base::Result<std::unique_ptr<plugin::Plugin>> BuildPlugin(Options& o) {
  BASE_ASSIGN_OR_RETURN(std::unique_ptr<plugin::Plugin> p, plugin::NewPlugin(Descriptor()));
  p->Cmd()->PersistentFlags().String(&o.log_file, "log-file", "", "", "Log file path");
  p->Cmd()->silence_usage = true;
  p->AddCommands(TopLevelCommands(o));
  return p;
}

}  // namespace cluster
