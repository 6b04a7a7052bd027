/*
 * Assembles the cluster plug-in: BuildPlugin creates it from Descriptor, binds the persistent
 * log-file flag to a shared options record, and passes that record to each top-level command
 * factory.
 */
#include "cmd/cluster/commands.h"

namespace cluster {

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

std::vector<std::unique_ptr<cli::Command>> TopLevelCommands(const Globals& g) {
  std::vector<std::unique_ptr<cli::Command>> out;
  // The braced list deduces one function pointer type, so a factory added here needs the same
  // signature as the others.
  for (auto make : {NewCreateCmd, NewListCmd, NewDeleteCmd, NewUpgradeCmd, NewScaleCmd,
                    NewMachineHealthCheckCmd, NewKubeconfigCmd, NewSupportBundlerCmd, NewGetCmd,
                    NewAvailableUpgradesCmd, NewNodePoolCmd, NewRegisterCmd})
    out.push_back(make(g));
  return out;
}

base::Result<std::unique_ptr<plugin::Plugin>> BuildPlugin() {
  BASE_ASSIGN_OR_RETURN(std::unique_ptr<plugin::Plugin> p, plugin::NewPlugin(Descriptor()));
  auto globals = std::make_shared<GlobalOptions>();
  // The flag writes into the record that the factories receive as shared const, so a value parsed
  // later is visible through their pointers.
  p->Cmd()->PersistentFlags().String(&globals->log_file, "log-file", "", "", "Log file path");
  p->Cmd()->silence_usage = true;
  p->AddCommands(TopLevelCommands(globals));
  return p;
}

}  // namespace cluster
