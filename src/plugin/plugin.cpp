/*
 * Turns a plug-in descriptor into a runnable command tree and implements its hidden helper
 * commands. NewPlugin fills defaults, validates, then moves the descriptor into shared storage
 * that the info, generate-docs and post-install commands keep alive through their closures.
 * Command map entries are resolved by splitting a path into words and walking the tree by name;
 * info uses this to complete entries and generate-docs to rearrange a cloned tree. Plugin::Execute
 * spreads target annotations downwards before it hands the arguments to the root command.
 */
#include "plugin/plugin.h"

#include <sys/stat.h>

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <cstring>

#include "base/format.h"
#include "plugin/component.h"

namespace plugin {
namespace {

std::string Quote(std::string_view s) { return component::JSONQuote(s); }
// Go-style %q quoting for messages.
std::string GoQuote(std::string_view s) { return base::Quote(s); }

// Empty text is refused, which is how ValidNumber rejects the missing middle part of "1..2".
bool IsDigits(std::string_view s) {
  return !s.empty() && std::all_of(s.begin(), s.end(), [](char c) { return c >= '0' && c <= '9'; });
}

// A lone "0" passes but "01" does not. The digits are never converted, so a long number cannot
// overflow.
bool ValidNumber(std::string_view s) { return IsDigits(s) && (s.size() == 1 || s[0] != '0'); }

// Checks dot-separated identifiers made of letters, digits and '-'. "rc.1" passes; "rc..1" and
// "rc." fail because each holds an empty identifier.
bool ValidIdentifiers(std::string_view s, bool prerelease) {
  if (s.empty()) return false;
  size_t start = 0;
  for (;;) {
    size_t dot = s.find('.', start);
    std::string_view id = s.substr(start, dot == std::string_view::npos ? s.npos : dot - start);
    if (id.empty()) return false;
    for (char c : id)
      if (!std::isalnum(static_cast<unsigned char>(c)) && c != '-') return false;
    // The ban on leading zeros covers numeric pre-release identifiers only: "-rc.01" is refused,
    // while "+01" is accepted as build data.
    if (prerelease && IsDigits(id) && id.size() > 1 && id[0] == '0') return false;
    if (dot == std::string_view::npos) return true;
    start = dot + 1;
  }
}

// "v" followed by one to three numbers, an optional pre-release and build.
bool IsSemver(std::string_view v) {
  if (v.size() < 2 || v[0] != 'v') return false;
  v.remove_prefix(1);
  // The build part is cut off first because it may itself contain '-'. In "v1.2.3+a-b" a search
  // for the dash first would take "b" for a pre-release.
  size_t plus = v.find('+');
  if (plus != std::string_view::npos) {
    if (!ValidIdentifiers(v.substr(plus + 1), false)) return false;
    v = v.substr(0, plus);
  }
  // Only the first dash separates, so "v1.0.0-a-b" has the pre-release "a-b" and leaves "1.0.0"
  // for the number loop.
  size_t dash = v.find('-');
  if (dash != std::string_view::npos) {
    if (!ValidIdentifiers(v.substr(dash + 1), true)) return false;
    v = v.substr(0, dash);
  }
  int parts = 0;
  size_t start = 0;
  for (;;) {
    size_t dot = v.find('.', start);
    if (!ValidNumber(v.substr(start, dot == std::string_view::npos ? v.npos : dot - start)))
      return false;
    ++parts;
    if (dot == std::string_view::npos) break;
    start = dot + 1;
  }
  return parts <= 3;
}

std::string JSONList(const std::vector<std::string>& v) {
  std::string out = "[";
  for (size_t i = 0; i < v.size(); ++i) out += (i ? "," : "") + Quote(v[i]);
  return out + "]";
}

// An entry with an empty source path stands for the plug-in root itself, and its destination
// replaces the plain name. When several such entries exist, the last one wins.
std::string RootName(const PluginDescriptor& d) {
  std::string name = d.Name;
  for (const auto& e : d.CommandMap)
    if (e.SourceCommandPath.empty()) name = e.DestinationCommandPath;
  return name;
}

std::unique_ptr<cli::Command> newInfoCmd(std::shared_ptr<PluginDescriptor> d) {
  auto c = std::make_unique<cli::Command>("info", "Plugin info");
  c->hidden = true;
  // Completes the shared descriptor in place, so the filled-in aliases and descriptions remain
  // after the run. The command must have a parent, because source paths are looked up from there.
  c->run = [d](cli::Command& cmd, const cli::Args&) {
    cli::Command* root = cmd.parent();
    for (auto& e : d->CommandMap) {
      if (e.SourceCommandPath.empty()) continue;
      FoundCommand f = findSubCommandByHierarchy(root, SplitCommandPath(e.SourceCommandPath));
      // An entry whose source does not resolve is kept as it stands and still appears in the JSON.
      if (f.cmd == nullptr) continue;
      // Only empty fields are filled, so text given in the descriptor takes precedence over the
      // command's own.
      if (e.Aliases.empty()) e.Aliases = f.cmd->aliases;
      if (e.Description.empty()) e.Description = f.cmd->short_help;
    }
    cmd.Print(InfoJSON(*d, kPluginRuntimeVersion, BinaryArch()) + "\n");
    return base::Error();
  };
  return c;
}

std::unique_ptr<cli::Command> newDescribeCmd(std::string description) {
  auto c = std::make_unique<cli::Command>("describe", "Describes the plugin");
  c->hidden = true;
  c->run = [description](cli::Command& cmd, const cli::Args&) {
    cmd.Print(description + "\n");
    return base::Error();
  };
  return c;
}

std::unique_ptr<cli::Command> newVersionCmd(std::string version) {
  auto c = std::make_unique<cli::Command>("version", "Version the plugin");
  c->hidden = true;
  c->run = [version](cli::Command& cmd, const cli::Args&) {
    cmd.Print(version + "\n");
    return base::Error();
  };
  return c;
}

std::unique_ptr<cli::Command> newPostInstallCmd(std::shared_ptr<PluginDescriptor> d) {
  auto c = std::make_unique<cli::Command>("post-install",
                                          "Run post install configuration for a plugin",
                                          "Run post install configuration for a plugin");
  c->hidden = true;
  // Calling an empty std::function would throw; ApplyDefaultConfig guarantees that a hook is set
  // by the time this runs.
  c->run = [d](cli::Command&, const cli::Args&) { return d->PostInstallHook(); };
  return c;
}

// Puts `copy` at the entry's destination below the documentation root.
void PlaceAtDestination(cli::Command* docs_root, std::unique_ptr<cli::Command> copy,
                        const CommandMapEntry& e) {
  std::vector<std::string> words = SplitCommandPath(e.DestinationCommandPath);
  // Looks up ever longer prefixes of the destination. For "a b c" it tries "a", "a b" and "a b c",
  // adds a bare command for each missing word before the last, and puts the copy at the last. An
  // empty destination adds nothing.
  for (size_t i = 1; i <= words.size(); ++i) {
    std::vector<std::string> prefix(words.begin(), words.begin() + static_cast<long>(i));
    FoundCommand f = findSubCommandByHierarchy(docs_root, prefix);
    // A null parent means that a word before the last is missing, so there is nowhere to attach
    // anything.
    if (f.parent == nullptr) return;
    if (f.cmd != nullptr) continue;
    if (i == words.size()) {
      // The source may have been hidden in the plug-in tree; the mapped copy has to be visible.
      copy->hidden = false;
      if (!e.Description.empty()) copy->short_help = e.Description;
      copy->use = words.back();
      if (!e.Aliases.empty()) {
        // The destination name leads the list, followed by the entry's aliases. Without entry
        // aliases the copy keeps those cloned from its source.
        copy->aliases = {words.back()};
        copy->aliases.insert(copy->aliases.end(), e.Aliases.begin(), e.Aliases.end());
      }
      f.parent->AddCommand(std::move(copy));
      // The copy has been moved from, so the loop must not go on.
      return;
    }
    f.parent->AddCommand(words[i - 1], "");
  }
}

std::unique_ptr<cli::Command> newGenDocsCmd(std::shared_ptr<PluginDescriptor> d,
                                            std::string* docs_dir) {
  auto c = std::make_unique<cli::Command>(
      "generate-docs", "Generate the command-line documentation of all sub-commands");
  c->hidden = true;
  // The flag writes into storage owned by the caller, and the closure reads it at run time. That
  // string must therefore outlive the command; NewPlugin passes a member of Plugin.
  c->Flags().String(docs_dir, "docs-dir", "d", "docs/cli/commands", "destination for docs output");
  c->run = [d, docs_dir](cli::Command& cmd, const cli::Args&) -> base::Error {
    // Covers an explicitly empty --docs-dir, which overrides the flag's default.
    if (docs_dir->empty()) *docs_dir = "docs/cli/commands";
    const std::string msg = "error reading docs output directory '" + *docs_dir +
                            "', make sure directory exists or provide docs output directory as "
                            "input value to '--docs-dir' flag";
    struct stat st {};
    // The directory has to exist already, as it is not created here. A path that exists but is not
    // a directory fails in the next check, without a system error text.
    if (::stat(docs_dir->c_str(), &st) != 0)
      return base::Error(msg + ": stat " + *docs_dir + ": " + std::strerror(errno));
    if (!S_ISDIR(st.st_mode)) return base::Error(msg);

    cli::Command docs_root("qel", "The main QEL CLI");
    docs_root.disable_auto_gen_tag = true;
    cli::Command* plugin_root = cmd.Root();
    // Works on a clone below a temporary root, so hiding and moving commands leaves the live tree
    // unchanged.
    cli::Command* root_copy = docs_root.AddCommand(plugin_root->Clone());
    if (!d->CommandMap.empty()) {
      // Sorts a copy, because info prints the map in the descriptor's own order.
      std::vector<CommandMapEntry> entries = d->CommandMap;
      // Descending order puts "a b" before "a" and the empty path, which means the root, last. The
      // stable sort keeps entries with equal sources in descriptor order.
      std::stable_sort(entries.begin(), entries.end(), [](const auto& a, const auto& b) {
        return a.SourceCommandPath > b.SourceCommandPath;
      });
      for (const auto& e : entries) {
        cli::Command* src = e.SourceCommandPath.empty()
                                ? root_copy
                                : findSubCommandByHierarchy(root_copy, SplitCommandPath(e.SourceCommandPath)).cmd;
        if (src == nullptr) continue;
        PlaceAtDestination(&docs_root, src->Clone(), e);
        // With the root's contents mapped to another place, the copy under the plug-in's own name
        // is marked hidden.
        if (src == root_copy) root_copy->hidden = true;
      }
    }
    // Adds the host prefix only where it is absent: "qel_a.md" stays as it is and "a.md" becomes
    // "qel_a.md". Searching backwards from position 0 makes rfind a plain prefix test.
    auto link = [](const std::string& s) { return s.rfind("qel", 0) == 0 ? s : "qel_" + s; };
    if (base::Error e = cli::GenMarkdownTree(docs_root, *docs_dir, link))
      return base::Error("error generating docs " + GoQuote(e.Message()), e);
    return base::Error();
  };
  return c;
}

}  // namespace

// Chosen by the preprocessor, so it names the architecture the binary was built for, not that of
// the machine running it.
const char* BinaryArch() {
#if defined(__x86_64__)
  return "amd64";
#elif defined(__aarch64__)
  return "arm64";
#elif defined(__i386__)
  return "386";
#elif defined(__arm__)
  return "arm";
#else
  return "unknown";
#endif
}

void ApplyDefaultConfig(PluginDescriptor& d) {
  // The default hook does nothing and reports success, which lets post-install call it without a
  // test.
  if (!d.PostInstallHook) d.PostInstallHook = [] { return base::Error(); };
}

// Gathers all problems into one error joined by "; " instead of stopping at the first. The name
// "builder" is accepted before any other field is looked at.
base::Error ValidatePlugin(const PluginDescriptor& d) {
  if (d.Name == "builder") return base::Error();
  std::vector<std::string> errs;
  if (d.Name.empty()) errs.push_back("plugin name cannot be empty");
  if (d.Version.empty()) errs.push_back("plugin " + GoQuote(d.Name) + ": version cannot be empty");
  // "dev" is the one version allowed without semantic form. An empty version also lands here, so
  // it yields two messages.
  if (!IsSemver(d.Version) && d.Version != "dev") {
    errs.push_back("plugin " + GoQuote(d.Name) + ": version " + GoQuote(d.Version) +
                   " is not a valid semantic version");
  }
  if (d.Description.empty())
    errs.push_back("plugin " + GoQuote(d.Name) + ": description cannot be empty");
  if (d.Group.empty()) errs.push_back("plugin " + GoQuote(d.Name) + ": group cannot be empty");
  if (errs.empty()) return base::Error();
  std::string text;
  for (const auto& e : errs) text += (text.empty() ? "" : "; ") + e;
  return base::Error(text);
}

// Writes the keys by hand in a fixed order. Plain text fields appear even when empty, while
// hidden, lists, maps and the completion command are left out when unset. The post-install hook is
// not represented.
std::string InfoJSON(const PluginDescriptor& d, std::string_view runtime_version,
                     std::string_view arch) {
  std::string o = "{";
  o += "\"name\":" + Quote(d.Name);
  o += ",\"description\":" + Quote(d.Description);
  o += ",\"version\":" + Quote(d.Version);
  o += ",\"buildSHA\":" + Quote(d.BuildSHA);
  o += ",\"digest\":" + Quote(d.Digest);
  o += ",\"group\":" + Quote(d.Group);
  o += ",\"docURL\":" + Quote(d.DocURL);
  if (d.Hidden) o += ",\"hidden\":true";
  // Written unconditionally, so the default 0 appears too.
  o += ",\"completionType\":" + std::to_string(d.CompletionType);
  if (!d.CompletionArgs.empty()) o += ",\"completionArgs\":" + JSONList(d.CompletionArgs);
  if (!d.CompletionCommand.empty()) o += ",\"completionCmd\":" + Quote(d.CompletionCommand);
  if (!d.Aliases.empty()) o += ",\"aliases\":" + JSONList(d.Aliases);
  if (!d.DefaultFeatureFlags.empty()) {
    o += ",\"defaultFeatureFlags\":{";
    bool first = true;
    for (const auto& [k, v] : d.DefaultFeatureFlags) {  // std::map: byte order
      o += (first ? "" : ",") + Quote(k) + ":" + (v ? "true" : "false");
      first = false;
    }
    o += "}";
  }
  if (!d.CommandMap.empty()) {
    o += ",\"commandMap\":[";
    for (size_t i = 0; i < d.CommandMap.size(); ++i) {
      const auto& e = d.CommandMap[i];
      o += (i ? ",{" : "{");
      o += "\"srcPath\":" + Quote(e.SourceCommandPath);
      o += ",\"dstPath\":" + Quote(e.DestinationCommandPath);
      o += ",\"overrides\":" + Quote(e.Overrides);
      o += ",\"description\":" + Quote(e.Description);
      if (!e.Aliases.empty()) o += ",\"aliases\":" + JSONList(e.Aliases);
      o += "}";
    }
    o += "]";
  }
  o += ",\"pluginRuntimeVersion\":" + Quote(runtime_version);
  o += ",\"binaryArch\":" + Quote(arch);
  o += "}";
  return o;
}

std::string InvocationContext::CLIInvocationString() const {
  return buildInvocationString({invokedGroup, invokedCommand});
}

std::optional<InvocationContext> GetInvocationContext() {
  // The values end up in help lines on the terminal.
  auto get = [](const char* name) {
    // getenv returns null for an unset variable; mapping that to "" makes unset and empty
    // indistinguishable to the caller.
    const char* v = std::getenv(name);
    return base::EscapeTerminalLine(v ? v : "");
  };
  InvocationContext ic{get("QEL_CLI_INVOKED_GROUP"), get("QEL_CLI_INVOKED_COMMAND"),
                       get("QEL_CLI_COMMAND_MAPPED_FROM")};
  // Either the group or the command is enough for a context. The mapped-from value alone is not.
  if (ic.invokedGroup.empty() && ic.invokedCommand.empty()) return std::nullopt;
  return ic;
}

// For " a  b " this gives "a" and "b"; an empty or all-blank path gives no words.
std::vector<std::string> SplitCommandPath(const std::string& path) {
  std::vector<std::string> out;
  size_t i = 0;
  while (i < path.size()) {
    while (i < path.size() && path[i] == ' ') ++i;
    size_t j = i;
    while (j < path.size() && path[j] != ' ') ++j;
    // With trailing blanks both indexes reach the end together, and this test keeps an empty word
    // out of the result.
    if (j > i) out.push_back(path.substr(i, j - i));
    i = j;
  }
  return out;
}

// The result has three forms. A hit gives the command and its parent; if only the last word is
// missing, cmd is null and parent is where it would belong; if an earlier word is missing, both
// are null. PlaceAtDestination depends on telling the last two apart. An empty word list yields
// start itself, which must not be null.
FoundCommand findSubCommandByHierarchy(cli::Command* start,
                                       const std::vector<std::string>& words) {
  if (words.empty()) return {start, start->parent()};
  for (const auto& child : start->children()) {
    // Compares names only, not aliases. The first child that matches is followed, with no return
    // to later siblings.
    if (child->Name() != words[0]) continue;
    if (words.size() == 1) return {child.get(), start};
    return findSubCommandByHierarchy(child.get(),
                                     std::vector<std::string>(words.begin() + 1, words.end()));
  }
  if (words.size() == 1) return {nullptr, start};
  return {nullptr, nullptr};
}

void Plugin::AddCommands(std::vector<std::unique_ptr<cli::Command>> cmds) {
  for (auto& c : cmds) cmd_->AddCommand(std::move(c));
}

namespace {
// Sets the child's annotation before descending, so a target on the root reaches every depth. A
// child with its own target keeps it and passes that one on to its subtree.
void PropagateTarget(cli::Command* c) {
  for (const auto& child : c->children()) {
    auto it = c->annotations.find("target");
    if (it != c->annotations.end() && !child->annotations.count("target"))
      child->annotations["target"] = it->second;
    PropagateTarget(child.get());
  }
}
}  // namespace

base::Error Plugin::Execute(const cli::Args& args) {
  // Runs at execution time so that commands attached through AddCommands inherit their targets as
  // well.
  PropagateTarget(cmd_.get());
  cmd_->InitDefaultHelpCommand();
  return cmd_->Execute(args);
}

// Takes the descriptor by value, so defaults are applied to a private copy. They come before
// validation, and no Plugin is created when validation fails.
base::Result<std::unique_ptr<Plugin>> NewPlugin(PluginDescriptor d) {
  ApplyDefaultConfig(d);
  if (base::Error e = ValidatePlugin(d)) return base::Wrap(e, "invalid PluginDescriptor specified");
  auto p = std::unique_ptr<Plugin>(new Plugin());
  p->descriptor_ = std::make_shared<PluginDescriptor>(std::move(d));
  // d has been moved from, so everything below reads the stored descriptor.
  const PluginDescriptor& desc = *p->descriptor_;
  p->cmd_ = std::make_unique<cli::Command>(desc.Name, desc.Description);
  cli::Command* root = p->cmd_.get();
  root->aliases = desc.Aliases;
  root->annotations[std::string(cli::kDisplayNameAnnotation)] = RootName(desc);
  root->disable_auto_gen_tag = true;
  root->usage_func = [](const cli::Command& c) { return printHelp(c); };
  root->AddCommand(newDescribeCmd(desc.Description));
  root->AddCommand(newVersionCmd(desc.Version));
  root->AddCommand(newInfoCmd(p->descriptor_));
  // Attached directly to the root, because RunLint begins at the parent of this command.
  root->AddCommand(newLintCmd());
  // The address of a member stays valid after the return, since only the owning pointer moves and
  // not the Plugin object. The same holds for verbose_ below.
  root->AddCommand(newGenDocsCmd(p->descriptor_, &p->docs_dir_));
  root->AddCommand(newPostInstallCmd(p->descriptor_));
  root->PersistentFlags().Int32(&p->verbose_, "verbose", "", 0,
                                "Sets the log level between 0 to 9 for this command invocation.");
  return p;
}

}  // namespace plugin
