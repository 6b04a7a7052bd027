// cluster upgrade CLUSTER_NAME and cluster available-upgrades get.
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
  // Reads the active context; the cluster client and the namespace rule come
  // with the cluster operations.
  get->run = [o](cli::Command& cmd, const cli::Args&) -> base::Error {
    BASE_ASSIGN_OR_RETURN(config::Context ctx, contexthelpers::GetActiveContext());
    (void)ctx;
    return FacadeUnavailable(cmd);
  };
  c->AddCommand(std::move(get));
  return c;
}

}  // namespace cluster
