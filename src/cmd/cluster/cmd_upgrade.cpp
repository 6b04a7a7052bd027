// cluster upgrade CLUSTER_NAME and cluster available-upgrades get.
#include "apis/clusters.h"
#include "apis/kubernetes_v1alpha1/KubernetesRelease.h"
#include "base/format.h"
#include "clusterclient/client.h"
#include "cmd/cluster/commands.h"
#include "config/contexthelpers.h"

namespace cluster {
namespace {

struct UpgradeOptions {
  std::string kr, namespace_;
  cli::Duration timeout{};
  bool yes = false, force = false;
};

struct AvailableUpgradesGetOptions {
  std::string namespace_;
};

// The cluster client of both commands: client retrieval every 2 s for at
// most 5 s, the rest at its defaults.
base::Result<std::shared_ptr<clusterclient::Client>> newClusterClient(const config::Context& ctx) {
  return clusterclient::NewClient(ctx.ClusterOpts ? ctx.ClusterOpts->Path : "",
                                  ctx.ClusterOpts ? ctx.ClusterOpts->Context : "",
                                  {.GetClientInterval = 2 * base::Second, .GetClientTimeout = 5 * base::Second});
}

// One read of the Cluster API Cluster (v1beta2), untyped, without polling.
base::Result<json::Value> getClusterResource(clusterclient::Client& cc, const std::string& name,
                                             const std::string& ns) {
  json::Value cluster = json::Value::Object();
  cluster.Set("apiVersion", "cluster.x-k8s.io/v1beta2");
  cluster.Set("kind", "Cluster");
  base::Error err = cc.GetResource(cluster, name, ns, nullptr, std::nullopt);
  if (err) return base::Wrap(err, base::Sprintf("unable to get cluster %q from namespace %q", name, ns));
  return cluster;
}

base::Error availableUpgradesGet(const AvailableUpgradesGetOptions& opts, const std::string& name) {
  AvailableUpgradesGetOptions o = opts;
  BASE_ASSIGN_OR_RETURN(config::Context ctx, contexthelpers::GetActiveContext());
  BASE_ASSIGN_OR_RETURN(std::shared_ptr<clusterclient::Client> cc, newClusterClient(ctx));
  BASE_ASSIGN_OR_RETURN(auto releases, cc->GetKubernetesReleases(""));
  BASE_RETURN_IF_ERROR(contexthelpers::validateAndSetNamespace(ctx, &o.namespace_, false));
  BASE_RETURN_IF_ERROR(cc->SetNamespace(o.namespace_));
  BASE_ASSIGN_OR_RETURN(json::Value cluster, getClusterResource(*cc, name, o.namespace_));
  // A Cluster without the condition has no candidates either.
  apis::sets::StringSet candidates = apis::clusters::AvailableUpgrades(cluster);
  if (candidates.empty()) {
    component::StdoutStream()(base::Sprintf(
        "no available upgrades for cluster '%s', namespace '%s'",
        std::string(cluster.GetString({"metadata", "name"}).value_or("")),
        std::string(cluster.GetString({"metadata", "namespace"}).value_or(""))));
    return {};
  }
  auto w = component::NewOutputWriterWithOptions(component::StdoutStream(), "table",
                                                 {component::WithAutoStringify()},
                                                 {"NAME", "VERSION", "COMPATIBLE"});
  for (const auto& kr : releases) {
    if (candidates.count(kr.Spec.Version) > 0) w->AddRow({kr.ObjectMeta.Name, kr.Spec.Version, "True"});
  }
  w->Render();
  return {};
}

}  // namespace

std::unique_ptr<cli::Command> NewUpgradeCmd(Globals g) {
  auto o = std::make_shared<UpgradeOptions>();
  auto c = NewCommand("upgrade CLUSTER_NAME", "Upgrade a cluster");
  c->args = cli::ExactArgs(1);
  c->example =
      "\n  # Upgrade a workload cluster\n  qel cluster upgrade wc-1\n\n"
      "  # Upgrade a workload cluster with specific okr v1.20.1---halvex.1-zel.2\n"
      "  qel cluster upgrade wc-1 --kr v1.20.1---halvex.1-zel.2\n\n"
      "  # Upgrade a workload cluster with okr prefix v1.20.1\n"
      "  qel cluster upgrade wc-1 --kr v1.20.1\n";
  auto& f = c->Flags();
  f.String(&o->kr, "kr", "", "",
           "KubernetesRelease to upgrade to. If KubernetesRelease name prefix is provided, the "
           "latest compatible KubernetesRelease matching the KubernetesRelease name prefix would "
           "be used");
  AddNamespaceFlag(f, &o->namespace_, kNamespaceCreatedHelp);
  AddTimeoutFlag(f, &o->timeout);
  AddYesFlag(f, &o->yes, "Upgrade workload cluster without asking for confirmation");
  f.Bool(&o->force, "force", "", false, "Upgrade workload cluster even it is not in running status");
  c->run = [o, g](cli::Command& cmd, const cli::Args&) {
    return RunCommonPath(cmd, *g, &o->namespace_);
  };
  return c;
}

std::unique_ptr<cli::Command> NewAvailableUpgradesCmd(Globals) {
  auto c = NewCommand("available-upgrades", "Get upgrade information for a cluster",
                      "Get upgrade information for a cluster");
  c->aliases = {"avup"};
  auto o = std::make_shared<AvailableUpgradesGetOptions>();
  auto get = NewCommand("get CLUSTER_NAME", "Get all available upgrades for a cluster",
                        "Get all available upgrades for a cluster");
  get->args = cli::ExactArgs(1);
  AddNamespaceFlag(get->Flags(), &o->namespace_, kNamespaceCreatedHelp);
  get->run = [o](cli::Command&, const cli::Args& args) { return availableUpgradesGet(*o, args[0]); };
  c->AddCommand(std::move(get));
  return c;
}

}  // namespace cluster
