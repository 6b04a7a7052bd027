/*
 * Checks a command tree against a vocabulary decoded from kPluginWords and reports each word or
 * flag that is not in it. The lint command decodes the list, RunLint applies a word rule and a
 * flag rule starting at the lint command's parent, and OutputLint prints a table only when
 * messages were found. Messages are grouped by the use string of a command. Both rules keep
 * pointers to the tree and the terms, so these must outlive the rules.
 */
#include <algorithm>

#include "plugin/component.h"
#include "plugin/plugin.h"
#include "yaml/json.h"

namespace plugin {

extern const std::string_view kPluginWords;

namespace {

constexpr std::string_view kNoLint = "no-lint";

bool contains(const std::vector<std::string>& words, std::string_view w) {
  return std::find(words.begin(), words.end(), w) != words.end();
}

// Takes the first blank-separated word, so "get NAME" gives "get". Only the space character
// separates; an empty or all-blank string gives "".
std::string rawUse(const std::string& use) {
  size_t b = use.find_first_not_of(' ');
  if (b == std::string::npos) return "";
  size_t e = use.find(' ', b);
  return use.substr(b, e == std::string::npos ? std::string::npos : e - b);
}

// Decodes the word list: a mapping of four lists of words.
base::Result<OrrinTerms> DecodeTerms(std::string_view text) {
  BASE_ASSIGN_OR_RETURN(json::Value doc, yaml::DecodeJSONValue(text));
  OrrinTerms terms;
  // An empty document is no error: all four lists stay empty, and the rules then report each word
  // and flag they check.
  if (doc.is_null()) return terms;
  if (!doc.is_object()) return base::Error("yaml: cannot unmarshal the word list into plugin.orrinTerms");
  const std::pair<const char*, std::vector<std::string>*> lists[] = {
      {"nouns", &terms.Nouns},
      {"verbs", &terms.Verbs},
      {"global-flags", &terms.GlobalFlags},
      {"command-flags", &terms.CmdFlags}};
  // Each key fills its own member through the pointer. A missing or null key leaves that list
  // empty, and keys outside the table are ignored.
  for (const auto& [key, list] : lists) {
    const json::Value* v = doc.Find(key);
    if (v == nullptr || v->is_null()) continue;
    if (!v->is_array()) return base::Error(std::string("yaml: cannot unmarshal ") + key + " into []string");
    for (const auto& w : v->items()) {
      if (!w.is_string()) return base::Error(std::string("yaml: cannot unmarshal a non-text word of ") + key);
      list->emplace_back(w.string_value());
    }
  }
  return terms;
}

// Judges only the root and its direct children, not deeper levels. Init must run before Execute,
// which dereferences the pointers unchecked.
class ZELTerms {
 public:
  void Init(const cli::Command& root, const OrrinTerms& t) {
    cmd_ = &root;
    nouns_ = &t.Nouns;
    verbs_ = &t.Verbs;
  }
  std::optional<Results> Execute() const {
    // Only the presence of the annotation counts. No value is returned here, which merge in
    // RunLint treats as nothing found.
    if (cmd_->annotations.count(std::string(kNoLint))) return std::nullopt;
    Results r;
    std::string top = rawUse(cmd_->use);
    if (!contains(*nouns_, top))
      r[cmd_->use].push_back("unknown top-level term " + top + ", expected standard noun");
    for (const auto& child : cmd_->children()) {
      std::string w = rawUse(child->use);
      if (w == "lint" || w == "help") continue;
      // A child may be a noun or a verb, while the root above must be a noun. The message is filed
      // under the root's use string, not the child's.
      if (!contains(*nouns_, w) && !contains(*verbs_, w))
        r[cmd_->use].push_back("unknown subcommand term " + w + ", expected standard term");
    }
    return r;
  }

 private:
  const cli::Command* cmd_ = nullptr;
  const std::vector<std::string>* nouns_ = nullptr;
  const std::vector<std::string>* verbs_ = nullptr;
};

// Walks the tree depth first and gathers messages in results_. That member is not cleared, so a
// second Execute on the same object would add the same messages again.
class ZELFlags {
 public:
  void Init(const cli::Command& root, const OrrinTerms& t) {
    cmd_ = &root;
    cmd_flags_ = &t.CmdFlags;
    global_flags_ = &t.GlobalFlags;
  }
  std::optional<Results> Execute() {
    Lint(*cmd_);
    return results_;
  }

 private:
  void Lint(const cli::Command& c) {
    if (c.use == "lint") return;
    for (cli::Flag* f : c.Flags().Sorted()) {
      // A flag that is also in the persistent set is left to the loop below, which compares it
      // with the global list instead of the command list.
      if (c.PersistentFlags().Lookup(f->name) != nullptr) continue;
      if (f->annotations.count(std::string(kNoLint))) continue;
      if (!contains(*cmd_flags_, f->name))
        results_[c.use].push_back("unexpected flag " + f->name + ", expected standard flag");
    }
    for (cli::Flag* f : c.PersistentFlags().Sorted()) {
      if (!contains(*global_flags_, f->name))
        results_[c.use].push_back("unexpected global flag " + f->name + ", expected standard flag");
    }
    for (const auto& child : c.children()) {
      if (child->Flags().empty() && child->PersistentFlags().empty()) continue;
      Lint(*child);
    }
  }

  const cli::Command* cmd_ = nullptr;
  const std::vector<std::string>* cmd_flags_ = nullptr;
  const std::vector<std::string>* global_flags_ = nullptr;
  Results results_;
};

}  // namespace

base::Result<OrrinTerms> loadPluginWords(const cli::Command& cmd) {
  auto terms = DecodeTerms(kPluginWords);
  if (!terms.ok()) cmd.PrintErr("Unmarshal: " + terms.error().Message());
  return terms;
}

// Appends to *results without clearing it, so the pointer must not be null. The return value
// reflects only messages added by this call.
bool RunLint(const cli::Command& lint_cmd, const OrrinTerms& terms, Results* results) {
  const cli::Command* root = lint_cmd.parent() != nullptr ? lint_cmd.parent() : &lint_cmd;
  bool ok = true;
  auto merge = [&](const std::optional<Results>& r) {
    if (!r) return;
    for (const auto& [key, msgs] : *r) {
      for (const auto& m : msgs) {
        (*results)[key].push_back(m);
        ok = false;
      }
    }
  };
  ZELTerms terms_rule;
  terms_rule.Init(*root, terms);
  // The word rule goes first, so its messages precede flag messages stored under the same command.
  merge(terms_rule.Execute());
  ZELFlags flags_rule;
  flags_rule.Init(*root, terms);
  merge(flags_rule.Execute());
  return ok;
}

void OutputLint(const cli::Command& lint_cmd, const Results& results) {
  auto w = component::NewOutputWriterWithOptions(
      [&lint_cmd](std::string_view s) { lint_cmd.Print(s); }, std::string(component::kTableOutputType),
      {}, {"command", "lint"});
  // Results is a std::map, so rows come out sorted by use string, with one row per message.
  for (const auto& [cmd, msgs] : results)
    for (const auto& m : msgs) w->AddRow({cmd, m});
  w->Render();
  lint_cmd.Print("---\n");
}

std::unique_ptr<cli::Command> newLintCmd() {
  auto c = std::make_unique<cli::Command>(
      "lint", "Lint the command structure",
      "Lint this command's full flag and cmd tree. The cmd or flag will be skipped when annotated "
      "with 'no-lint'");
  c->hidden = true;
  c->run = [](cli::Command& cmd, const cli::Args&) -> base::Error {
    // A word list that fails to decode ends the command here, before any rule runs.
    BASE_ASSIGN_OR_RETURN(OrrinTerms terms, loadPluginWords(cmd));
    Results results;
    if (RunLint(cmd, terms, &results)) return base::Error();
    OutputLint(cmd, results);
    return base::Error("the command-tree lint failed");
  };
  return c;
}

}  // namespace plugin
