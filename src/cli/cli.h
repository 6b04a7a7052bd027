// A small command-line framework: nested commands, GNU-style flags, help and
// Markdown documentation.
//
//   cli::Command root("tool", "Does things");
//   auto* get = root.AddCommand("get NAME", "Get a thing");
//   get->args = cli::ExactArgs(1);
//   get->Flags().String(&ns, "namespace", "n", "", "The namespace");
//   get->run = [&](cli::Command&, const cli::Args& args) { ...; return base::Error(); };
//   int status = root.Execute(argv + 1, argv + argc) ? 1 : 0;
//
// Parsing follows the GNU conventions: "-n ns", "-nns", "--namespace=ns",
// "--namespace ns", "--yes", "--yes=false", combined short booleans ("-yA"),
// and "--" ends the flags. Every command has a local "-h, --help" flag.
//
// A flag is bound to a FlagValue, the open interface of value kinds: texts,
// booleans, integers, durations, string lists, key=value maps, enumerations
// and counts are built in, and any other kind implements Set, String and Type.
//
// Flags are local (this command only) or persistent (this command and every
// command below it). A local flag of a command shadows an inherited persistent
// flag of the same name. Hidden flags parse as usual but stay out of help.
//
// Errors of the framework itself (unknown command or flag, argument count,
// missing required flag, bad flag value) are returned from Execute as one-line
// errors, and printed as "Error: <message>" on the error stream.
//
// Thread-safety: a command tree is built and executed on one thread.
#pragma once

#include <chrono>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "base/duration.h"
#include "base/error.h"
#include "base/result.h"

namespace cli {

using Args = std::vector<std::string>;
using Duration = base::Duration;

// A flag's value kind: it parses text into the variable the flag is bound to
// and shows the current value. New kinds implement this interface and are
// added with FlagSet::Var; the kinds below are built in.
class FlagValue {
 public:
  virtual ~FlagValue() = default;
  // Parses and stores a value; the error says what is wrong with it.
  virtual base::Error Set(std::string_view text) = 0;
  // The current value in its text form.
  virtual std::string String() const = 0;
  // The kind's name, shown after the flag name in help ("string", "int32",
  // "duration", "strings"); "bool" shows nothing.
  virtual std::string Type() const = 0;
};

// One flag bound to a value owned by the caller.
class Flag {
 public:
  std::string name;
  std::string shorthand;  // one character or empty
  std::string usage;
  std::string def_value;  // the default in its text form
  // The text a flag given without a value stands for ("true" for booleans,
  // "+1" for counts); empty when the flag needs a value.
  std::string no_opt_value;
  bool hidden = false;
  bool required = false;
  bool changed = false;  // set on the command line
  std::map<std::string, std::vector<std::string>> annotations;
  // Copies of a flag record share the value, so they stay bound to the same
  // variable.
  std::shared_ptr<FlagValue> value;

  base::Error Set(std::string_view text);
  std::string Value() const { return value->String(); }
  std::string Type() const { return value->Type(); }
  // The kind's name in help; empty for booleans.
  std::string TypeName() const;
  bool IsBool() const { return value->Type() == "bool"; }
  bool TakesValue() const { return no_opt_value.empty(); }
  // Help leaves out a zero default: empty, or for kinds other than "string"
  // also "false", "0", "0s" and "[]".
  bool HasZeroDefault() const;
};

// An ordered set of flags. Flag records live as long as the set. Every
// adder stores the default in the variable and returns the record, so the
// caller can mark it hidden or required.
class FlagSet {
 public:
  // A flag of any kind; its default is the value's text form at this point.
  Flag& Var(std::shared_ptr<FlagValue> value, std::string name, std::string shorthand,
            std::string usage);

  Flag& String(std::string* p, std::string name, std::string shorthand, std::string def,
               std::string usage);
  Flag& Bool(bool* p, std::string name, std::string shorthand, bool def, std::string usage);
  Flag& Int32(int32_t* p, std::string name, std::string shorthand, int32_t def, std::string usage);
  Flag& Int(int* p, std::string name, std::string shorthand, int def, std::string usage);
  Flag& Int64(int64_t* p, std::string name, std::string shorthand, int64_t def, std::string usage);
  Flag& Duration(cli::Duration* p, std::string name, std::string shorthand, cli::Duration def,
                 std::string usage);
  // Comma-separated values (a field may be double-quoted to hold a comma);
  // the first use replaces the default, later uses append.
  Flag& StringSlice(std::vector<std::string>* p, std::string name, std::string shorthand,
                    std::vector<std::string> def, std::string usage);
  // One value per use, taken whole; the first use replaces the default.
  Flag& StringArray(std::vector<std::string>* p, std::string name, std::string shorthand,
                    std::vector<std::string> def, std::string usage);
  // "key=value" pairs separated by commas; the first use replaces the
  // default, later uses add or overwrite keys.
  Flag& StringToString(std::map<std::string, std::string>* p, std::string name,
                       std::string shorthand, std::map<std::string, std::string> def,
                       std::string usage);
  // A text that must be one of `allowed`.
  Flag& Enum(std::string* p, std::string name, std::string shorthand, std::string def,
             std::vector<std::string> allowed, std::string usage);
  // Counts its uses ("-vvv" is 3); "--name=N" sets N.
  Flag& Count(int* p, std::string name, std::string shorthand, std::string usage);

  Flag* Lookup(std::string_view name) const;
  Flag* LookupShort(std::string_view shorthand) const;
  // All flags sorted by name.
  std::vector<Flag*> Sorted() const;
  bool empty() const { return flags_.empty(); }

  // Usage lines of the visible flags, sorted by name, one per line, with the
  // help texts aligned in one column.
  static std::string Usages(const std::vector<Flag*>& flags);
  // Copies of every flag record, bound to the same variables.
  void CopyFrom(const FlagSet& other);

 private:
  std::vector<std::unique_ptr<Flag>> flags_;
};

class Command;
using RunFunc = std::function<base::Error(Command&, const Args&)>;
using UsageFunc = std::function<std::string(const Command&)>;

// Argument rules.
RunFunc ExactArgs(int n);
RunFunc NoArgs();

// The annotation that names the root command in paths and help.
inline constexpr std::string_view kDisplayNameAnnotation = "cli_annotation_command_display_name";

class Command {
 public:
  Command() = default;
  Command(std::string use, std::string short_help, std::string long_help = "");
  Command(const Command&) = delete;
  Command& operator=(const Command&) = delete;

  std::string use;
  std::vector<std::string> aliases;
  std::string short_help;
  std::string long_help;
  std::string example;
  std::map<std::string, std::string> annotations;
  bool hidden = false;
  bool deprecated = false;
  bool silence_usage = true;
  bool disable_auto_gen_tag = false;  // no generated-by line in Markdown
  RunFunc args;                       // argument rule; empty: any
  RunFunc run;                        // handler; empty: a group that prints help
  RunFunc pre_run;                    // before run, this command only
  RunFunc persistent_pre_run;         // before run of this command and those below
  UsageFunc usage_func;               // usage text; inherited when empty

  // Adds a child and returns it; the child belongs to this command.
  Command* AddCommand(std::unique_ptr<Command> child);
  Command* AddCommand(std::string use, std::string short_help, std::string long_help = "");

  FlagSet& Flags() { return local_; }
  FlagSet& PersistentFlags() { return persistent_; }
  const FlagSet& Flags() const { return local_; }
  const FlagSet& PersistentFlags() const { return persistent_; }

  Command* parent() const { return parent_; }
  const std::vector<std::unique_ptr<Command>>& children() const { return children_; }
  // Children sorted by name.
  std::vector<Command*> SortedChildren() const;

  std::string Name() const;         // first word of the use line
  std::string DisplayName() const;  // the display-name annotation or the name
  std::string CommandPath() const;  // names from the root down, blank-separated
  // Parent's command path, the use line, and " [flags]" when there are flags.
  std::string UseLine() const;
  bool Runnable() const { return static_cast<bool>(run); }
  bool IsAvailable() const;  // not hidden, deprecated or the help command
  bool IsAdditionalHelpTopic() const;
  bool HasAvailableSubCommands() const;
  bool HasHelpSubCommands() const;
  // Longest name among the siblings, at least 11.
  size_t NamePadding() const;
  size_t CommandPathPadding() const;
  bool HasSubCommands() const { return !children_.empty(); }
  const Command* Root() const;
  Command* Root();
  Command* FindChild(std::string_view name) const;  // by name or alias

  // Flags that apply here: local ones, then own persistent ones.
  std::vector<Flag*> LocalFlags() const;
  // Persistent flags of the ancestors that a local flag does not shadow.
  std::vector<Flag*> InheritedFlags() const;
  bool HasAvailableLocalFlags() const;
  bool HasAvailableInheritedFlags() const;
  bool HasAvailableFlags() const;
  // Looks a flag up the way parsing does: local, own persistent, ancestors.
  Flag* LookupFlag(std::string_view name) const;

  // The usage text (the usage function of this command or an ancestor).
  std::string UsageString() const;
  // Long or short help, an empty line, and the usage text.
  std::string HelpText() const;

  // Output streams; standard output and error unless replaced.
  void SetOut(std::function<void(std::string_view)> out) { out_ = std::move(out); }
  void SetErr(std::function<void(std::string_view)> err) { err_ = std::move(err); }
  void Print(std::string_view text) const;
  void PrintErr(std::string_view text) const;

  // Adds "help [command]" below this command.
  void InitDefaultHelpCommand();
  // Adds the local "-h, --help" flag unless there is one.
  void EnsureHelpFlag();

  // Parses the arguments, runs the one command they name and returns its
  // error after printing it as "Error: <message>" (terminal controls escaped,
  // a message past base::kShownLineBytes shortened).
  base::Error Execute(const Args& args);

  // A deep copy of this command and its sub-tree; the copied flags stay
  // bound to the same variables.
  std::unique_ptr<Command> Clone() const;

 private:
  base::Error ExecuteCommand(const Args& args);
  base::Error ParseFlags(const Args& args, Args* positional, bool* help);

  Command* parent_ = nullptr;
  std::vector<std::unique_ptr<Command>> children_;
  FlagSet local_;
  FlagSet persistent_;
  bool help_flag_ = false;
  bool help_value_ = false;
  bool is_help_command_ = false;
  Command* help_command_ = nullptr;
  std::function<void(std::string_view)> out_;
  std::function<void(std::string_view)> err_;
};

// Markdown documentation: one file per available command below (and
// including) `cmd`, named by the command path with "_" for blanks and ".md".
// `link` rewrites every link target.
base::Error GenMarkdownTree(const Command& cmd, const std::string& dir,
                            const std::function<std::string(const std::string&)>& link);
std::string GenMarkdown(const Command& cmd,
                        const std::function<std::string(const std::string&)>& link);

}  // namespace cli
