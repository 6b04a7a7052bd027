/*
 * Builds the help text of a command and rewrites its paths when the plugin was invoked under a
 * mapped name. A context with a non-empty source path makes the usage lines and the footer start
 * from the host's invocation string; without one, the command's own path is used. printHelp joins
 * the sections in a fixed order and leaves out the optional ones that have nothing to show.
 */
#include <algorithm>

#include "base/strings.h"
#include "plugin/component.h"
#include "plugin/plugin.h"

namespace plugin {
namespace {

bool Mapped(const std::optional<InvocationContext>& ic) {
  return ic.has_value() && !ic->sourceCommandPath.empty();
}

// Strips blanks only: a newline at the end stops the loop and is kept.
std::string TrimBlanksRight(std::string s) {
  while (!s.empty() && s.back() == ' ') s.pop_back();
  return s;
}

std::string formatUsageHelpSection(const cli::Command& cmd) {
  auto ic = GetInvocationContext();
  std::string out = component::Bold("Usage:") + "\n";
  // A command that both runs and has subcommands gets two usage lines with an empty line between
  // them.
  if (cmd.Runnable()) out += buildInvocationString({"  qel", useLineEx(cmd, ic)}) + "\n";
  if (cmd.HasAvailableSubCommands()) {
    if (cmd.Runnable()) out += "\n";
    out += buildInvocationString({"  qel", commandPathEx(cmd, ic), "[command]"}) + "\n";
  }
  return out;
}

std::string formatHelpFooter(const cli::Command& cmd) {
  if (!cmd.HasAvailableSubCommands()) return "";
  auto ic = GetInvocationContext();
  // The opening quote sits in the first part and the closing one in the last, so the joined text
  // reads, for example, Use "qel kc [command] --help".
  return "\n" + buildInvocationString({"Use \"qel", commandPathEx(cmd, ic), "[command] --help\""}) +
         " for more information about a command.\n";
}

}  // namespace

std::string buildInvocationString(const std::vector<std::string>& parts) {
  std::string out;
  for (const auto& p : parts) {
    // Skipping blank parts avoids double spaces when a path is empty.
    if (base::TrimSpace(p).empty()) continue;
    if (!out.empty()) out += " ";
    out += p;
  }
  return out;
}

std::string commandPathEx(const cli::Command& cmd, const std::optional<InvocationContext>& ic) {
  if (Mapped(ic)) return ic->CLIInvocationString();
  return cmd.CommandPath();
}

base::Result<std::vector<std::string>> hierarchyFromMappedCommandPath(const std::string& path,
                                                                      const cli::Command& cmd) {
  cli::Command* root = const_cast<cli::Command&>(cmd).Root();
  // An empty path stands for the root. A path that cannot be found leaves source null, which the
  // walk below never equals, so it ends in the error.
  const cli::Command* source =
      path.empty() ? root : findSubCommandByHierarchy(root, SplitCommandPath(path)).cmd;
  std::vector<std::string> names;
  const cli::Command* c = &cmd;
  // Climbs from the command towards the root and puts each name in front, so the list reads top
  // down. The source is left out: for "kubeconfig get" mapped at "kubeconfig" the result is
  // {"get"}, and for the source itself it is empty.
  while (c != source && c->parent() != nullptr) {
    names.insert(names.begin(), c->Name());
    c = c->parent();
  }
  if (c == source) return names;
  return base::Error("fail to locate mapped command path '" + path + "'");
}

std::string useLineEx(const cli::Command& cmd, const std::optional<InvocationContext>& ic) {
  if (!Mapped(ic)) return cmd.UseLine();
  auto names = hierarchyFromMappedCommandPath(ic->sourceCommandPath, cmd);
  // The command lies outside the mapped subtree, so only the invocation string can be shown.
  if (!names.ok()) return ic->CLIInvocationString();
  std::vector<std::string> list = *names;
  if (!list.empty()) {
    // The last name gives way to the full use text, which carries the arguments: "get" becomes
    // "get CLUSTER_NAME".
    if (component::BeginsWith(cmd.use, list.back())) list.back() = cmd.use;
    std::string joined;
    for (const auto& n : list) joined += (joined.empty() ? "" : " ") + n;
    return ic->CLIInvocationString() + " " + joined;
  }
  std::string name = cmd.Name();
  // The command is the mapped source, so its name is cut from the use text. The blank after the
  // name stays and separates the arguments: "get CLUSTER_NAME" invoked as "kc" gives "kc
  // CLUSTER_NAME".
  if (component::BeginsWith(cmd.use, name))
    return ic->CLIInvocationString() + cmd.use.substr(name.size());
  return ic->CLIInvocationString();
}

std::string aliasesWithMappedName(const cli::Command& cmd) {
  std::string first;
  auto it = cmd.annotations.find(std::string(cli::kDisplayNameAnnotation));
  auto ic = GetInvocationContext();
  if (it != cmd.annotations.end()) {
    first = it->second;
  } else if (Mapped(ic)) {
    auto names = hierarchyFromMappedCommandPath(ic->sourceCommandPath, cmd);
    // Only the mapped source itself appears under the invoked name; commands below it keep their
    // own. A display-name annotation takes precedence over both.
    first = names.ok() && names->empty() ? ic->InvokedCommandName() : cmd.Name();
  } else {
    first = cmd.Name();
  }
  std::string out = first;
  for (const auto& a : cmd.aliases) out += ", " + a;
  return out;
}

std::string printHelp(const cli::Command& cmd) {
  std::string out = formatUsageHelpSection(cmd);
  if (!cmd.aliases.empty())
    out += "\n" + component::Bold("Aliases:") + "\n  " + aliasesWithMappedName(cmd) + "\n";
  if (!cmd.example.empty())
    out += "\n" + component::Bold("Examples:") + "\n  " + cmd.example + "\n";
  if (cmd.HasAvailableSubCommands()) {
    out += "\n" + component::Bold("Available Commands:") + "\n";
    for (cli::Command* c : cmd.SortedChildren()) {
      if (!c->IsAvailable()) continue;
      out += "  " + component::Rpad(c->Name(), c->NamePadding()) + " " + c->short_help + "\n";
    }
  }
  if (cmd.HasAvailableLocalFlags()) {
    out += "\n" + component::Bold("Flags:") + "\n" +
           TrimBlanksRight(cli::FlagSet::Usages(cmd.LocalFlags()));
  }
  if (cmd.HasAvailableInheritedFlags()) {
    out += "\n" + component::Bold("Global Flags:") + "\n" +
           TrimBlanksRight(cli::FlagSet::Usages(cmd.InheritedFlags()));
  }
  if (cmd.HasHelpSubCommands()) {
    out += "\n" + component::Bold("Additional help topics:") + "\n";
    for (cli::Command* c : cmd.SortedChildren()) {
      if (!c->IsAdditionalHelpTopic()) continue;
      out += "  " + component::Rpad(c->CommandPath(), c->CommandPathPadding()) + " " +
             c->short_help + "\n";
    }
  }
  out += formatHelpFooter(cmd);
  return out;
}

}  // namespace plugin
