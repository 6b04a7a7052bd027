// The plug-in runtime: a descriptor that tells the host tool "qel" what a
// plug-in is, and the root command built from it with the hidden
// introspection commands ("info", "describe", "version", "post-install",
// "generate-docs", "lint") and the help layout.
//
//   plugin::PluginDescriptor d{...};
//   auto p = plugin::NewPlugin(d);
//   if (!p.ok()) ...;
//   p->AddCommands({...});
//   base::Error err = p->Execute(args);
#pragma once

#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "base/error.h"
#include "base/result.h"
#include "cli/cli.h"

namespace plugin {

using Hook = std::function<base::Error()>;

struct CommandMapEntry {
  std::string SourceCommandPath;       // "srcPath"
  std::string DestinationCommandPath;  // "dstPath"
  std::string Overrides;               // "overrides"
  std::string Description;             // "description"
  std::vector<std::string> Aliases;    // "aliases", left out when empty
};

struct PluginDescriptor {
  std::string Name;
  std::string Description;
  std::string Version;
  std::string BuildSHA;
  std::string Digest;
  std::string Group;
  std::string DocURL;
  bool Hidden = false;
  int CompletionType = 0;
  std::vector<std::string> CompletionArgs;
  std::string CompletionCommand;
  std::vector<std::string> Aliases;
  Hook PostInstallHook;
  std::map<std::string, bool> DefaultFeatureFlags;
  std::vector<CommandMapEntry> CommandMap;
};

// Build settings of the runtime, supplied when the executable is built.
struct BuildInfo {
  static const char* Version();
  static const char* SHA();
  static const char* Date();
};
// The version of this runtime library.
inline constexpr const char* kPluginRuntimeVersion = "v1.0.1";
// The processor architecture of this executable: "amd64", "arm64", ...
const char* BinaryArch();

void ApplyDefaultConfig(PluginDescriptor& d);
base::Error ValidatePlugin(const PluginDescriptor& d);
// The compact JSON of the descriptor and the runtime version and
// architecture, as "info" prints it.
std::string InfoJSON(const PluginDescriptor& d, std::string_view runtime_version,
                     std::string_view arch);

// The invocation context the host tool passes in the environment.
struct InvocationContext {
  std::string invokedGroup;
  std::string invokedCommand;
  std::string sourceCommandPath;
  std::string CLIInvocationString() const;
  const std::string& MappedSourceCommandPath() const { return sourceCommandPath; }
  const std::string& InvokedCommandName() const { return invokedCommand; }
};
std::optional<InvocationContext> GetInvocationContext();

// Help rendering.
std::string printHelp(const cli::Command& cmd);
std::string buildInvocationString(const std::vector<std::string>& parts);
std::string useLineEx(const cli::Command& cmd, const std::optional<InvocationContext>& ic);
std::string commandPathEx(const cli::Command& cmd, const std::optional<InvocationContext>& ic);
std::string aliasesWithMappedName(const cli::Command& cmd);
base::Result<std::vector<std::string>> hierarchyFromMappedCommandPath(const std::string& path,
                                                                      const cli::Command& cmd);

// Looks a command up below `start` by blank-separated words.
struct FoundCommand {
  cli::Command* cmd = nullptr;
  cli::Command* parent = nullptr;
};
FoundCommand findSubCommandByHierarchy(cli::Command* start, const std::vector<std::string>& words);
// The words of a space-separated command path; runs of spaces separate one word.
std::vector<std::string> SplitCommandPath(const std::string& path);

class Plugin {
 public:
  cli::Command* Cmd() { return cmd_.get(); }
  void AddCommands(std::vector<std::unique_ptr<cli::Command>> cmds);
  base::Error Execute(const cli::Args& args);

 private:
  friend base::Result<std::unique_ptr<Plugin>> NewPlugin(PluginDescriptor d);
  std::unique_ptr<cli::Command> cmd_;
  std::shared_ptr<PluginDescriptor> descriptor_;
  std::string docs_dir_;
  int32_t verbose_ = 0;
};

base::Result<std::unique_ptr<Plugin>> NewPlugin(PluginDescriptor d);

// Commands of the runtime (exposed for tests).
std::unique_ptr<cli::Command> newLintCmd();

// The lint of a command tree against the host tool's vocabulary.
struct OrrinTerms {
  std::vector<std::string> Nouns, Verbs, GlobalFlags, CmdFlags;
};
using Results = std::map<std::string, std::vector<std::string>>;
base::Result<OrrinTerms> loadPluginWords(const cli::Command& cmd);
// Runs both rules on the lint command's parent; false when something was found.
bool RunLint(const cli::Command& lint_cmd, const OrrinTerms& terms, Results* results);
void OutputLint(const cli::Command& lint_cmd, const Results& results);

}  // namespace plugin
