// What the cluster commands share: the root's flag values, command records,
// the flags several commands define alike, and the common command path.
#pragma once

#include <memory>
#include <string>

#include "cli/cli.h"
#include "config/config.h"
#include "plugin/component.h"
#include "zel/zelctl/zelctl.h"

namespace cluster {

// Values of the root's persistent flags, shared by every command.
struct GlobalOptions {
  std::string log_file;
};
using Globals = std::shared_ptr<const GlobalOptions>;

// A command record with usage printing on failure switched off.
std::unique_ptr<cli::Command> NewCommand(std::string use, std::string short_help,
                                         std::string long_help = "");

// Help texts several commands share.
inline constexpr const char* kNamespaceCreatedHelp =
    "The namespace where the workload cluster was created. Assumes current context namespace if "
    "not specified";
inline constexpr const char* kMhcNamespaceHelp =
    "The namespace where the MachineHealthCheck object was created.";
inline constexpr const char* kNodePoolNamespaceHelp =
    "The namespace the kubernetes cluster is found in";

// The argument rule of the commands that take one cluster name: exactly one
// argument, and a name that can stand in a request path (kubectl's messages
// for ".", ".." and names with "/" or "%").
cli::RunFunc ClusterNameArg();

// "--namespace" (shorthand "-n" unless `shorthand` says otherwise).
cli::Flag& AddNamespaceFlag(cli::FlagSet& f, std::string* p, std::string help,
                            std::string shorthand = "n");
// "--yes, -y".
cli::Flag& AddYesFlag(cli::FlagSet& f, bool* p, std::string help);
// "--output, -o" with the output-format help.
cli::Flag& AddOutputFlag(cli::FlagSet& f, std::string* p);
// "--timeout, -t", 30 minutes by default.
cli::Flag& AddTimeoutFlag(cli::FlagSet& f, cli::Duration* p);
// "--mhc-name, -m".
cli::Flag& AddMhcNameFlag(cli::FlagSet& f, std::string* p, std::string help);
// "--machine-deployment".
cli::Flag& AddMachineDeploymentFlag(cli::FlagSet& f, std::string* p);

// What the common command path gives a handler: the active context, the
// namespace after the rule, and the facade for the context's supervisor.
struct Session {
  config::Context ctx;
  std::unique_ptr<zelctl::ZELClient> zel;
};

// The namespace given on the command line checked (kubectl's messages for
// ".", ".." and names with "/" or "%"), then the context's namespace rule.
base::Error ApplyNamespaceRule(const config::Context& ctx, std::string* namespace_, bool all_namespaces);

// The common command path: active context, the namespace rule on
// `namespace_` (when given, with the all-namespaces switch when given), the
// facade. Returns the first error, unchanged.
base::Result<Session> CommonPath(const GlobalOptions& g, std::string* namespace_,
                                 const bool* all_namespaces = nullptr);
// Builds the facade for a context's supervisor cluster.
base::Result<std::unique_ptr<zelctl::ZELClient>> CreateZELClient(const GlobalOptions& g,
                                                                 const config::Context& ctx);

// The console logger's information line on standard output: the mark (cyan
// when colour is on), two blanks and the message.
void ConsoleInfo(std::string_view message);

}  // namespace cluster
