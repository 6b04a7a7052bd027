/*
 * Builds a tree of commands, matches a list of words to one of them, fills in its flags and runs
 * its callbacks. Execute hands the words to ExecuteCommand, which walks down the children to pick
 * a command, has ParseFlags split the remaining words into flag values and positional arguments,
 * then checks the arguments, runs the hooks and calls run. A command owns its children and holds a
 * plain pointer to its parent. Output functions, usage functions and persistent flags are found by
 * climbing those pointers, and the help text is built from the same lookups.
 */
#include <unistd.h>

#include <algorithm>

#include "base/file.h"
#include "base/format.h"
#include "base/strings.h"
#include "cli/cli.h"

namespace cli {
namespace {

// A failed write is ignored, so it does not turn a command's result into an error. A descriptor
// other than 1 is passed on under the stderr name.
void WriteFd(int fd, std::string_view text) {
  (void)base::WriteAll(fd, text, fd == 1 ? "/dev/stdout" : "/dev/stderr");
}

std::string TrimRight(std::string_view s) { return std::string(base::TrimRight(s, " \t\n\r")); }

std::string Quoted(std::string_view s) { return "\"" + std::string(s) + "\""; }

// Shorthand "n" with name "ns" gives "-n, --ns"; without a shorthand the result is just "--ns".
std::string FlagDisplay(const Flag& f) {
  return f.shorthand.empty() ? "--" + f.name : "-" + f.shorthand + ", --" + f.name;
}

}  // namespace

// The returned check holds its own copy of n, so it outlives this call. A default-built
// base::Error means success, and any other result stops ExecuteCommand before the hooks run.
RunFunc ExactArgs(int n) {
  return [n](Command& cmd, const Args& args) {
    if (static_cast<int>(args.size()) == n) return base::Error();
    return base::Error(Quoted(cmd.CommandPath()) + " requires exactly " + std::to_string(n) +
                       (n == 1 ? " argument" : " arguments") + ", received " +
                       std::to_string(args.size()));
  };
}

// A word that names a child is normally consumed by the search in ExecuteCommand, so the first one
// left over is reported as an unknown command.
RunFunc NoArgs() {
  return [](Command& cmd, const Args& args) {
    if (args.empty()) return base::Error();
    return base::Error("unknown command " + Quoted(args[0]) + " for " + Quoted(cmd.CommandPath()));
  };
}

Command::Command(std::string use_line, std::string short_text, std::string long_text)
    : use(std::move(use_line)), short_help(std::move(short_text)), long_help(std::move(long_text)) {}

// Takes ownership of the child and links it back to this command. The returned pointer stays valid
// when children_ grows, because the vector moves the unique_ptr and not the Command itself. The
// link to the parent does not own it, so the parent must stay at its address while children use
// it.
Command* Command::AddCommand(std::unique_ptr<Command> child) {
  child->parent_ = this;
  children_.push_back(std::move(child));
  return children_.back().get();
}

Command* Command::AddCommand(std::string use_line, std::string short_text, std::string long_text) {
  return AddCommand(std::make_unique<Command>(std::move(use_line), std::move(short_text), std::move(long_text)));
}

// Sorts a list of borrowed pointers and leaves children_ in the order of registration, which
// FindChild relies on for ties.
std::vector<Command*> Command::SortedChildren() const {
  std::vector<Command*> out;
  out.reserve(children_.size());
  for (const auto& c : children_) out.push_back(c.get());
  std::stable_sort(out.begin(), out.end(),
                   [](Command* a, Command* b) { return a->Name() < b->Name(); });
  return out;
}

// The name is the first word of the use line: "help [command]" gives "help".
std::string Command::Name() const {
  size_t i = use.find(' ');
  return i == std::string::npos ? use : use.substr(0, i);
}

std::string Command::DisplayName() const {
  auto it = annotations.find(std::string(kDisplayNameAnnotation));
  return it != annotations.end() ? it->second : Name();
}

// Recurses up to the root and joins the names with spaces. The display name annotation takes
// effect here for the root alone; commands below it contribute Name().
std::string Command::CommandPath() const {
  if (parent_ != nullptr) return parent_->CommandPath() + " " + Name();
  return DisplayName();
}

// Joins the parent's path to the full use line, arguments included, and adds "[flags]" unless the
// use line already places it.
std::string Command::UseLine() const {
  std::string line = parent_ != nullptr ? parent_->CommandPath() + " " + use : use;
  if (HasAvailableFlags() && line.find("[flags]") == std::string::npos) line += " [flags]";
  return line;
}

// Calls HasAvailableSubCommands, which calls this on the children, so a command that cannot run
// itself is still listed if something below it can. Hiding a command therefore also hides what is
// reachable through it from this test.
bool Command::IsAvailable() const {
  if (hidden || deprecated || is_help_command_) return false;
  return Runnable() || HasAvailableSubCommands();
}

// A help topic is a visible command that neither runs nor leads to one that does, so its text is
// all it offers.
bool Command::IsAdditionalHelpTopic() const {
  if (Runnable() || HasAvailableSubCommands() || hidden || deprecated || is_help_command_)
    return false;
  return true;
}

bool Command::HasAvailableSubCommands() const {
  for (const auto& c : children_)
    if (c->IsAvailable()) return true;
  return false;
}

bool Command::HasHelpSubCommands() const {
  for (const auto& c : children_)
    if (c->IsAdditionalHelpTopic()) return true;
  return false;
}

// Measures all siblings, hidden ones included, so each child of one parent gets the same column
// width. The width is at least 11, also for the root.
size_t Command::NamePadding() const {
  size_t pad = 11;
  if (parent_ != nullptr)
    for (const auto& c : parent_->children_) pad = std::max(pad, c->Name().size());
  return pad;
}

size_t Command::CommandPathPadding() const {
  size_t pad = 11;
  if (parent_ != nullptr)
    for (const auto& c : parent_->children_) pad = std::max(pad, c->CommandPath().size());
  return pad;
}

const Command* Command::Root() const {
  const Command* c = this;
  while (c->parent_ != nullptr) c = c->parent_;
  return c;
}

Command* Command::Root() {
  Command* c = this;
  while (c->parent_ != nullptr) c = c->parent_;
  return c;
}

// Names are tried on all children before any alias, so an alias cannot hide a command that really
// has that name. On duplicates the child added first wins.
Command* Command::FindChild(std::string_view name) const {
  for (const auto& c : children_) {
    if (c->Name() == name) return c.get();
  }
  for (const auto& c : children_) {
    for (const auto& a : c->aliases)
      if (a == name) return c.get();
  }
  return nullptr;
}

// Merges the command's two sets. A persistent flag is dropped if a local one has the same name,
// which matches the order in LookupFlag.
std::vector<Flag*> Command::LocalFlags() const {
  std::vector<Flag*> out = local_.Sorted();
  for (Flag* f : persistent_.Sorted())
    if (local_.Lookup(f->name) == nullptr) out.push_back(f);
  std::sort(out.begin(), out.end(), [](Flag* a, Flag* b) { return a->name < b->name; });
  return out;
}

// Climbs from the parent to the root and keeps the first flag found under a name, so the nearest
// ancestor wins and the command's own flags shadow them all. The lambda refers to out, so it sees
// flags added earlier in the loop.
std::vector<Flag*> Command::InheritedFlags() const {
  std::vector<Flag*> out;
  auto seen = [&](const std::string& name) {
    if (local_.Lookup(name) != nullptr || persistent_.Lookup(name) != nullptr) return true;
    for (Flag* f : out)
      if (f->name == name) return true;
    return false;
  };
  for (const Command* p = parent_; p != nullptr; p = p->parent_) {
    for (Flag* f : p->persistent_.Sorted())
      if (!seen(f->name)) out.push_back(f);
  }
  std::sort(out.begin(), out.end(), [](Flag* a, Flag* b) { return a->name < b->name; });
  return out;
}

bool Command::HasAvailableLocalFlags() const {
  for (Flag* f : LocalFlags())
    if (!f->hidden) return true;
  return false;
}

bool Command::HasAvailableInheritedFlags() const {
  for (Flag* f : InheritedFlags())
    if (!f->hidden) return true;
  return false;
}

bool Command::HasAvailableFlags() const {
  return HasAvailableLocalFlags() || HasAvailableInheritedFlags();
}

// Local flags come first, then persistent ones from this command upwards. Local flags of an
// ancestor are not seen from here.
Flag* Command::LookupFlag(std::string_view name) const {
  if (Flag* f = local_.Lookup(name)) return f;
  for (const Command* c = this; c != nullptr; c = c->parent_)
    if (Flag* f = c->persistent_.Lookup(name)) return f;
  return nullptr;
}

namespace {
// Searches in the order of LookupFlag, but by shorthand. Without the check on the name, "-n" could
// set an ancestor's flag that "--name" can no longer reach from this command.
Flag* LookupShortIn(const Command& cmd, std::string_view s) {
  if (Flag* f = cmd.Flags().LookupShort(s)) return f;
  for (const Command* c = &cmd; c != nullptr; c = c->parent()) {
    if (Flag* f = c->PersistentFlags().LookupShort(s)) {
      // A local flag of the same name shadows the inherited one.
      if (c != &cmd && cmd.Flags().Lookup(f->name) != nullptr) continue;
      return f;
    }
  }
  return nullptr;
}

// The default usage text, used when no usage function is installed.
std::string DefaultUsage(const Command& c) {
  std::string out = "Usage:\n";
  if (c.Runnable()) out += "  " + c.UseLine() + "\n";
  if (c.HasAvailableSubCommands()) out += "  " + c.CommandPath() + " [command]\n";
  if (!c.aliases.empty()) {
    out += "\nAliases:\n  " + c.Name();
    for (const auto& a : c.aliases) out += ", " + a;
    out += "\n";
  }
  if (!c.example.empty()) out += "\nExamples:\n" + c.example + "\n";
  if (c.HasAvailableSubCommands()) {
    out += "\nAvailable Commands:\n";
    for (Command* sub : c.SortedChildren()) {
      if (!sub->IsAvailable()) continue;
      std::string name = sub->Name();
      // NamePadding looks at the siblings, so the descriptions line up. With the names "get" and
      // "describe" the minimum of 11 applies, and "get" gains 8 blanks before the separating
      // space.
      name.resize(std::max(name.size(), sub->NamePadding()), ' ');
      out += "  " + name + " " + sub->short_help + "\n";
    }
  }
  if (c.HasAvailableLocalFlags()) out += "\nFlags:\n" + FlagSet::Usages(c.LocalFlags());
  if (c.HasAvailableInheritedFlags())
    out += "\nGlobal Flags:\n" + FlagSet::Usages(c.InheritedFlags());
  if (c.HasAvailableSubCommands())
    out += "\nUse \"" + c.CommandPath() + " [command] --help\" for more information about a command.\n";
  return out;
}
}  // namespace

// The nearest usage function up the tree is used, but it receives the command that was asked
// about, not the one that installed it.
std::string Command::UsageString() const {
  for (const Command* c = this; c != nullptr; c = c->parent_)
    if (c->usage_func) return c->usage_func(*this);
  return DefaultUsage(*this);
}

// Falls back to the short text when there is no long one. Trailing blanks are trimmed first so
// that exactly one empty line separates the text from the usage.
std::string Command::HelpText() const {
  std::string text = TrimRight(long_help.empty() ? short_help : long_help);
  std::string out;
  if (!text.empty()) out = text + "\n\n";
  if (Runnable() || HasSubCommands()) out += UsageString();
  return out;
}

// The nearest output function wins, so one set on the root serves the whole tree unless a command
// below has its own. With none set, the text goes to stdout.
void Command::Print(std::string_view text) const {
  for (const Command* c = this; c != nullptr; c = c->parent_)
    if (c->out_) return c->out_(text);
  WriteFd(1, text);
}

void Command::PrintErr(std::string_view text) const {
  for (const Command* c = this; c != nullptr; c = c->parent_)
    if (c->err_) return c->err_(text);
  WriteFd(2, text);
}

// Runs at most once per command and backs off if a "help" flag is already visible, in which case
// help_value_ is not bound to it. The "-h" shorthand is left out when a local flag uses it.
void Command::EnsureHelpFlag() {
  if (help_flag_ || LookupFlag("help") != nullptr) return;
  help_flag_ = true;
  local_.Bool(&help_value_, "help", local_.LookupShort("h") ? "" : "h", false,
              "help for " + DisplayName());
}

// A second call does nothing. The is_help_command_ mark keeps the command out of the lists of
// available commands and help topics, though FindChild still finds it.
void Command::InitDefaultHelpCommand() {
  if (help_command_ != nullptr) return;
  auto help = std::make_unique<Command>(
      "help [command]", "Help about any command",
      "Help provides help for any command in the application.\n"
      "Simply type " + DisplayName() + " help [path to command] for full details.");
  help->is_help_command_ = true;
  help->run = [](Command& self, const Args& args) {
    // Starts from the parent of the command being run instead of a captured pointer, so the same
    // callback works on a cloned tree. "help get pods" steps from the parent to "get" and then to
    // "pods".
    Command* target = self.parent();
    for (const auto& word : args) {
      Command* next = target->FindChild(word);
      if (next == nullptr) {
        return base::Error("unknown help topic " + Quoted(word) + " for " +
                           Quoted(target->CommandPath()));
      }
      target = next;
    }
    // ParseFlags has run for the help command, not for the target, so without this call the
    // target's usage could lack its --help line.
    target->EnsureHelpFlag();
    self.Print(target->HelpText());
    return base::Error();
  };
  help_command_ = AddCommand(std::move(help));
}

// Reads the words from left to right, so flags and positional arguments may be mixed. It stops at
// the first error, and flags set before that point keep their new values.
base::Error Command::ParseFlags(const Args& args, Args* positional, bool* help) {
  EnsureHelpFlag();
  auto bad_value = [](const Flag& f, std::string_view value, const base::Error& why) {
    return base::Wrap(why, "invalid argument " + Quoted(value) + " for " + Quoted(FlagDisplay(f)) + " flag");
  };
  for (size_t i = 0; i < args.size(); ++i) {
    const std::string& a = args[i];
    // Everything after "--" is positional, even words that start with a dash. The "--" itself is
    // dropped.
    if (a == "--") {
      positional->insert(positional->end(), args.begin() + static_cast<long>(i) + 1, args.end());
      break;
    }
    if (a.size() >= 2 && a[0] == '-' && a[1] == '-') {
      std::string_view body(a);
      body.remove_prefix(2);
      size_t eq = body.find('=');
      // Splits at the first "=", so "--set=a=b" gives the name "set" and the value "a=b". Without
      // "=", eq is npos and substr takes the whole body.
      std::string name(body.substr(0, eq));
      Flag* f = LookupFlag(name);
      if (f == nullptr) return base::Error("unknown flag: --" + name);
      std::string value;
      if (eq != std::string_view::npos) {
        value = std::string(body.substr(eq + 1));
      } else if (!f->TakesValue()) {
        value = f->no_opt_value;
      } else if (i + 1 < args.size()) {
        // The next word is taken as it is, even if it starts with a dash.
        value = args[++i];
      } else {
        return base::Error("flag needs an argument: --" + name);
      }
      if (base::Error e = f->Set(value)) return bad_value(*f, value, e);
      continue;
    }
    if (a.size() >= 2 && a[0] == '-') {
      // One or more shorthands: "-yA", "-nns", "-n=ns", "-n ns".
      for (size_t j = 1; j < a.size(); ++j) {
        std::string s(1, a[j]);
        Flag* f = LookupShortIn(*this, s);
        if (f == nullptr) return base::Error("unknown shorthand flag: '" + s + "' in " + a);
        std::string value;
        // For "-n=ns", j is 1 and a[2] is "=", so the value starts at index 3 and is "ns". Setting
        // j to the size ends the loop, since the rest of the word has been used.
        if (j + 1 < a.size() && a[j + 1] == '=') {
          value = a.substr(j + 2);
          j = a.size();
        } else if (!f->TakesValue()) {
          value = f->no_opt_value;
        } else if (j + 1 < a.size()) {
          value = a.substr(j + 1);
          j = a.size();
        } else if (i + 1 < args.size()) {
          value = args[++i];
        } else {
          return base::Error("flag needs an argument: '" + s + "' in -" + s);
        }
        if (base::Error e = f->Set(value)) return bad_value(*f, value, e);
      }
      continue;
    }
    positional->push_back(a);
  }
  *help = help_value_;
  return base::Error();
}

base::Error Command::ExecuteCommand(const Args& all) {
  // Find the command: leading words that name sub-commands, skipping flags.
  Command* cmd = this;
  Args rest;
  size_t i = 0;
  for (; i < all.size(); ++i) {
    const std::string& a = all[i];
    // The "--" is not skipped: i still points at it, so it is copied into rest below and
    // ParseFlags can act on it.
    if (a == "--") break;
    if (!a.empty() && a[0] == '-' && a.size() > 1) {
      // Flags are set aside here and parsed once the final command is known. One given before a
      // sub-command must therefore be visible from that sub-command.
      rest.push_back(a);
      // A value-taking flag given without "=" consumes the next word.
      if (a.find('=') == std::string::npos) {
        Flag* f = nullptr;
        if (a.size() > 2 && a[1] == '-') f = cmd->LookupFlag(a.substr(2));
        else if (a.size() == 2) f = LookupShortIn(*cmd, a.substr(1));
        // In "-n dev get", where n takes a value, "dev" moves along with "-n" and is not looked up
        // as a command, so the search goes on to "get".
        if (f != nullptr && f->TakesValue() && i + 1 < all.size()) rest.push_back(all[++i]);
      }
      continue;
    }
    Command* next = cmd->FindChild(a);
    if (next == nullptr) break;
    cmd = next;
  }
  rest.insert(rest.end(), all.begin() + static_cast<long>(i), all.end());

  Args positional;
  bool help = false;
  BASE_RETURN_IF_ERROR(cmd->ParseFlags(rest, &positional, &help));
  // Help is handled before the argument and required flag checks, so it works on an otherwise
  // incomplete command line.
  if (help) {
    cmd->Print(cmd->HelpText());
    return base::Error();
  }
  if (!cmd->Runnable()) {
    // A leftover word under a pure group is taken for a mistyped command. With no such word the
    // group prints its help and succeeds.
    if (!positional.empty() && cmd->HasSubCommands()) {
      return base::Error("unknown command " + Quoted(positional[0]) + " for " +
                         Quoted(cmd->CommandPath()));
    }
    cmd->Print(cmd->HelpText());
    return base::Error();
  }
  if (cmd->args) BASE_RETURN_IF_ERROR(cmd->args(*cmd, positional));
  // Runs one persistent hook, that of the nearest command that has one; those further up are
  // skipped. The hook gets the command being run, not its owner.
  for (Command* c = cmd; c != nullptr; c = c->parent_) {
    if (c->persistent_pre_run) {
      BASE_RETURN_IF_ERROR(c->persistent_pre_run(*cmd, positional));
      break;
    }
  }
  if (cmd->pre_run) BASE_RETURN_IF_ERROR(cmd->pre_run(*cmd, positional));
  // Checked after the hooks, so a flag that a hook fills in through Flag::Set counts as given. All
  // missing names are gathered into one message.
  std::vector<std::string> missing;
  for (Flag* f : cmd->LocalFlags())
    if (f->required && !f->changed) missing.push_back(f->name);
  for (Flag* f : cmd->InheritedFlags())
    if (f->required && !f->changed) missing.push_back(f->name);
  if (!missing.empty()) {
    std::string names;
    for (const auto& m : missing) names += (names.empty() ? "" : ", ") + Quoted(m);
    return base::Error(std::string(missing.size() == 1 ? "required flag " : "required flags ") +
                       names + " not set");
  }
  return cmd->run(*cmd, positional);
}

base::Error Command::Execute(const Args& args) {
  base::Error err = ExecuteCommand(args);
  // The message may quote what a user or a server sent: shown, never obeyed,
  // and of a size that fits a line.
  if (err) PrintErr("Error: " + base::EscapeTerminal(base::Shorten(err.Message(), base::kShownLineBytes)) + "\n");
  return err;
}

// Copies this command and everything below it. The copy is not linked to this command's parent;
// children get their links from AddCommand.
std::unique_ptr<Command> Command::Clone() const {
  auto c = std::make_unique<Command>();
  c->use = use;
  c->aliases = aliases;
  c->short_help = short_help;
  c->long_help = long_help;
  c->example = example;
  c->annotations = annotations;
  c->hidden = hidden;
  c->deprecated = deprecated;
  c->silence_usage = silence_usage;
  c->disable_auto_gen_tag = disable_auto_gen_tag;
  c->args = args;
  c->run = run;
  c->pre_run = pre_run;
  c->persistent_pre_run = persistent_pre_run;
  c->usage_func = usage_func;
  c->local_.CopyFrom(local_);
  c->persistent_.CopyFrom(persistent_);
  c->help_flag_ = false;
  c->is_help_command_ = is_help_command_;
  c->out_ = out_;
  c->err_ = err_;
  for (const auto& child : children_) {
    Command* copy = c->AddCommand(child->Clone());
    // Points the clone at its own help command. Left null, InitDefaultHelpCommand would add a
    // second one to the clone.
    if (child.get() == help_command_) c->help_command_ = copy;
  }
  return c;
}

}  // namespace cli
