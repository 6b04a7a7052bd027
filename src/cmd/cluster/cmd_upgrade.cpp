// cluster upgrade CLUSTER_NAME and cluster available-upgrades get.
#include <algorithm>

#include "apis/clusters.h"
#include "apis/version.h"
#include "apis/kubernetes_v1alpha1/KubernetesRelease.h"
#include "base/format.h"
#include "base/strings.h"
#include "capi/core_v1beta2_fwd.h"
#include "log/log.h"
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
  clusterclient::Options opts;
  opts.GetClientInterval = 2 * base::Second;
  opts.GetClientTimeout = 5 * base::Second;
  return clusterclient::NewClient(ctx.ClusterOpts ? ctx.ClusterOpts->Path : "",
                                  ctx.ClusterOpts ? ctx.ClusterOpts->Context : "", std::move(opts));
}

// One read of the Cluster API Cluster (v1beta2), untyped, without polling.
base::Result<json::Value> getClusterResource(clusterclient::Client& cc, const std::string& name,
                                             const std::string& ns) {
  json::Value cluster = json::Value::Object();
  cluster.Set("apiVersion", capi::core::v1beta2::kGroupVersion);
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
  BASE_RETURN_IF_ERROR(ApplyNamespaceRule(ctx, &o.namespace_, false));
  BASE_RETURN_IF_ERROR(cc->SetNamespace(o.namespace_));
  BASE_ASSIGN_OR_RETURN(json::Value cluster, getClusterResource(*cc, name, o.namespace_));
  // A Cluster without the condition has no candidates either.
  apis::sets::StringSet candidates = apis::clusters::AvailableUpgrades(cluster);
  if (candidates.empty()) {
    component::StdoutStream()(base::EscapeTerminalLine(base::Sprintf(
        "no available upgrades for cluster '%s', namespace '%s'",
        std::string(cluster.GetString({"metadata", "name"}).value_or("")),
        std::string(cluster.GetString({"metadata", "namespace"}).value_or("")))));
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

base::Result<std::string> getClusterKRNameFromClusterLabels(const json::Value& cluster) {
  for (std::string_view key : {"run.orrin.halvex.com/okr", "orrinKubernetesRelease"}) {
    if (auto v = cluster.GetString({"metadata", "labels", key})) return std::string(*v);
  }
  return base::Error("failed to get cluster Kr name from cluster labels");
}

// The greatest by release-version order; a text that does not parse sorts
// first.
std::string latestKRVersion(std::vector<std::string> versions) {
  std::vector<std::pair<std::optional<apis::version::Version>, std::string>> parsed;
  for (std::string& v : versions) {
    auto p = apis::version::ParseSemantic(v);
    parsed.emplace_back(p.ok() ? std::optional<apis::version::Version>(*p) : std::nullopt, std::move(v));
  }
  std::stable_sort(parsed.begin(), parsed.end(), [](const auto& a, const auto& b) {
    return apis::version::LessThan(a.first ? &*a.first : nullptr, b.first ? &*b.first : nullptr);
  });
  logging::V(4)->Infof("Using the Kr version '%s' ", parsed.back().second);
  return parsed.back().second;
}

base::Result<std::string> getValidKRVersionFromClusterForUpgrade(const json::Value& cluster, const std::string& kr) {
  std::string name(cluster.GetString({"metadata", "name"}).value_or(""));
  std::string ns(cluster.GetString({"metadata", "namespace"}).value_or(""));
  auto noUpgrades = [&] {
    return base::Errorf("no available upgrades for cluster '%s', namespace '%s'", name, ns);
  };
  apis::sets::StringSet candidates = apis::clusters::AvailableUpgrades(cluster);
  if (kr.empty()) {
    if (candidates.empty()) return noUpgrades();
    return latestKRVersion({candidates.begin(), candidates.end()});
  }
  std::string wanted = base::ReplaceAll(kr, "---", "+");
  auto current = getClusterKRNameFromClusterLabels(cluster);
  if (current.ok() && *current == kr) return wanted;
  if (candidates.empty()) return noUpgrades();
  std::vector<std::string> matching, all;
  for (const std::string& c : candidates) {
    if (apis::version::Prefixes(c).count(wanted) > 0) matching.push_back(c);
    all.push_back(base::ReplaceAll(c, "+", "---"));
  }
  if (!matching.empty()) return latestKRVersion(std::move(matching));
  std::sort(all.begin(), all.end());  // any order will do; a sorted one reads the same every run
  return base::Errorf(
      "cluster cannot be upgraded, no compatible upgrades found matching the KR name/prefix '%s', available "
      "compatible upgrades [%s]",
      kr, base::Join(all, " "));
}

base::Error upgradeCluster(const GlobalOptions& g, const UpgradeOptions& opts, const std::string& name) {
  UpgradeOptions o = opts;
  BASE_ASSIGN_OR_RETURN(Session s, CommonPath(g, &o.namespace_));
  BASE_ASSIGN_OR_RETURN(std::shared_ptr<clusterclient::Client> cc, newClusterClient(s.ctx));
  BASE_RETURN_IF_ERROR(cc->SetNamespace(o.namespace_));
  BASE_ASSIGN_OR_RETURN(json::Value cluster, getClusterResource(*cc, name, o.namespace_));
  // A Cluster without the "UpdatesAvailable" condition has no candidates.
  BASE_ASSIGN_OR_RETURN(std::string version, getValidKRVersionFromClusterForUpgrade(cluster, o.kr));
  zelctl::DescribeZELClustersOptions describe;
  describe.ClusterName = name;
  describe.Namespace = o.namespace_;
  BASE_ASSIGN_OR_RETURN(zelctl::DescribeClusterResult d, s.zel->DescribeCluster(describe));
  if (d.ClusterInfo.Status != "running" && !o.force) {
    return base::Error("cannot upgrade the cluster when it is not running. Instead, use --force to ignore the check");
  }
  return s.zel->UpgradeCluster({name, o.namespace_, version, o.yes, o.timeout});
}

}  // namespace

std::unique_ptr<cli::Command> NewUpgradeCmd(Globals g) {
  auto o = std::make_shared<UpgradeOptions>();
  auto c = NewCommand("upgrade CLUSTER_NAME", "Upgrade a cluster");
  c->args = ClusterNameArg();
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
  c->run = [o, g](cli::Command&, const cli::Args& args) { return upgradeCluster(*g, *o, args[0]); };
  return c;
}

std::unique_ptr<cli::Command> NewAvailableUpgradesCmd(Globals) {
  auto c = NewCommand("available-upgrades", "Get upgrade information for a cluster",
                      "Get upgrade information for a cluster");
  c->aliases = {"avup"};
  auto o = std::make_shared<AvailableUpgradesGetOptions>();
  auto get = NewCommand("get CLUSTER_NAME", "Get all available upgrades for a cluster",
                        "Get all available upgrades for a cluster");
  get->args = ClusterNameArg();
  AddNamespaceFlag(get->Flags(), &o->namespace_, kNamespaceCreatedHelp);
  get->run = [o](cli::Command&, const cli::Args& args) { return availableUpgradesGet(*o, args[0]); };
  c->AddCommand(std::move(get));
  return c;
}

}  // namespace cluster
