// The plug-in's descriptor and command tree.
#pragma once

#include <memory>
#include <vector>

#include "cli/cli.h"
#include "cmd/cluster/options.h"
#include "plugin/plugin.h"

namespace cluster {

plugin::PluginDescriptor Descriptor();
// The twelve visible top-level commands, in the order they are added.
std::vector<std::unique_ptr<cli::Command>> TopLevelCommands(Options& o);

// Builds the whole plug-in (root, hidden commands, persistent flags and the
// command tree); the entry point and the tests share it.
base::Result<std::unique_ptr<plugin::Plugin>> BuildPlugin(Options& o);

}  // namespace cluster
