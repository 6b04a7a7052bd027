// The plug-in's descriptor and command tree. Each top-level command (with its
// sub-commands) is built in its own file with its own option records; the
// flag values live as long as the command records.
#pragma once

#include <memory>
#include <vector>

#include "cli/cli.h"
#include "cmd/cluster/common.h"
#include "plugin/plugin.h"

namespace cluster {

plugin::PluginDescriptor Descriptor();

std::unique_ptr<cli::Command> NewCreateCmd(Globals g);
std::unique_ptr<cli::Command> NewListCmd(Globals g);
std::unique_ptr<cli::Command> NewDeleteCmd(Globals g);
std::unique_ptr<cli::Command> NewUpgradeCmd(Globals g);
std::unique_ptr<cli::Command> NewScaleCmd(Globals g);
std::unique_ptr<cli::Command> NewMachineHealthCheckCmd(Globals g);
std::unique_ptr<cli::Command> NewKubeconfigCmd(Globals g);
std::unique_ptr<cli::Command> NewSupportBundlerCmd(Globals g);
std::unique_ptr<cli::Command> NewGetCmd(Globals g);
std::unique_ptr<cli::Command> NewAvailableUpgradesCmd(Globals g);
std::unique_ptr<cli::Command> NewNodePoolCmd(Globals g);
std::unique_ptr<cli::Command> NewRegisterCmd(Globals g);

// The twelve visible top-level commands, in the order they are added.
std::vector<std::unique_ptr<cli::Command>> TopLevelCommands(const Globals& g);

// Builds the whole plug-in (root, hidden commands, persistent flags and the
// command tree); the entry point and the tests share it.
base::Result<std::unique_ptr<plugin::Plugin>> BuildPlugin();

}  // namespace cluster
