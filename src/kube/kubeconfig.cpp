/*
 * Reads, merges, edits and writes kubeconfig files, keeping each one as a whole JSON document so
 * that unknown members survive. LoadingRules picks the files; Load parses each, makes its relative
 * paths absolute and merges it into the ones before, where the first value wins. Parse refuses
 * repeated names, and the accessors of Kubeconfig look entries up by name in the lists of doc_.
 * Modify is the path for changes: it takes the lock, reads the single target file, applies the
 * caller's edit and writes the result back before the lock is released.
 */
#include "kube/kubeconfig.h"

#include <cstdlib>
#include <map>
#include <set>
#include <unordered_set>

#include "base/file.h"
#include "base/format.h"
#include "base/retry.h"
#include "base/strings.h"
#include "yaml/json.h"

namespace kube {

namespace {

// The lists that Parse checks for type and repeated names, and that MergeDoc joins entry by entry.
// Other members are merged as whole values.
constexpr std::string_view kNamedLists[] = {"clusters", "users", "contexts", "extensions"};
// Folders made for a kubeconfig or its lock; the file itself is private (0600).
constexpr uint32_t kKubeconfigFolderMode = 0755;

json::Value EmptyDoc() {
  json::Value d = json::Value::Object();
  d.Set("apiVersion", "v1");
  d.Set("kind", "Config");
  d.Set("clusters", json::Value::Array());
  d.Set("contexts", json::Value::Array());
  d.Set("current-context", "");
  d.Set("preferences", json::Value::Object());
  d.Set("users", json::Value::Array());
  return d;
}

// Decides whether a merge may fill a member in. Numbers and booleans count as set, so false or 0
// in an earlier file is not replaced by a later one.
bool IsEmptyValue(const json::Value* v) {
  if (v == nullptr || v->is_null()) return true;
  if (v->is_string()) return v->string_value().empty();
  if (v->is_object() || v->is_array()) return v->empty();
  return false;
}

void Resolve(json::Value* body, std::string_view member, std::string_view dir) {
  if (body == nullptr) return;
  json::Value* v = body->Find(member);
  if (v == nullptr || !v->is_string()) return;
  std::string_view p = v->string_value();
  // Empty means not set, and an absolute path needs no folder. For example, certs/ca.pem in a file
  // under /etc/kube becomes /etc/kube/certs/ca.pem.
  if (p.empty() || p.front() == '/') return;
  *v = base::JoinPath(dir, p);
}

// A name given twice in one list is refused, as kubectl refuses it: which
// entry counts would otherwise depend on the reader. An entry without a name
// has the empty name.
base::Error CheckNamesOnce(const json::Value& list, std::string_view where) {
  // Holds views into the list's own strings, which stay valid because the list is not changed
  // during the check.
  std::set<std::string_view> seen;
  for (const json::Value& e : list.items()) {
    if (!e.is_object()) continue;
    const json::Value* n = e.Find("name");
    // An entry whose name is present but not text is left out of the check, while one with no name
    // at all counts as the empty name. Two entries without names are therefore a duplicate.
    if (n != nullptr && !n->is_string()) continue;
    std::string_view name = n != nullptr ? n->string_value() : std::string_view();
    if (!seen.insert(name).second) return base::Errorf("duplicate name %q in %s", name, where);
  }
  return {};
}

// The named lists of the document and the extensions of their entries.
base::Error CheckUniqueNames(const json::Value& doc) {
  for (std::string_view list : kNamedLists) {
    const json::Value* l = doc.Find(list);
    if (l == nullptr || !l->is_array()) continue;
    BASE_RETURN_IF_ERROR(CheckNamesOnce(*l, list));
    for (const json::Value& e : l->items()) {
      if (!e.is_object()) continue;
      // Looks at every member of the entry instead of a fixed body name, so the same loop serves
      // clusters, users and contexts.
      for (const auto& m : e.members()) {
        const json::Value* ext = m.value.is_object() ? m.value.Find("extensions") : nullptr;
        if (ext != nullptr && ext->is_array()) {
          BASE_RETURN_IF_ERROR(CheckNamesOnce(*ext, base::Sprintf("the extensions of %s", list)));
        }
      }
    }
  }
  return {};
}

}  // namespace

Kubeconfig::Kubeconfig() : doc_(EmptyDoc()) {}

Kubeconfig::Kubeconfig(json::Value doc) : doc_(std::move(doc)) {
  // Keeps doc_ an object whatever is passed in, as the accessors look members up by name.
  if (!doc_.is_object()) doc_ = EmptyDoc();
}

base::Result<Kubeconfig> Kubeconfig::Parse(std::string_view text) {
  if (base::TrimSpace(text).empty()) return Kubeconfig();
  // Values resolve as YAML 1.1 does, but keys stay as written, so that an
  // unknown member named "n" or "on" comes back under its own name.
  yaml::JSONDecodeOptions opts{.duplicate_keys_error = true, .keep_scalar_text = true, .resolved_paths = {"*"}};
  BASE_ASSIGN_OR_RETURN(json::Value v, yaml::DecodeJSONValue(text, opts));
  // Text with nothing but comments is not blank, yet decodes to null; it too gives an empty
  // configuration.
  if (v.is_null()) return Kubeconfig();
  if (!v.is_object()) return base::Error(base::Sprintf("a kubeconfig must be a mapping, not %s", json::KindName(v.kind())));
  for (std::string_view list : kNamedLists) {
    const json::Value* l = v.Find(list);
    // A list key with no value, such as a bare "users:", reads as null and is accepted.
    if (l != nullptr && !l->is_null() && !l->is_array()) {
      return base::Error(base::Sprintf("%q must be a list", list));
    }
  }
  BASE_RETURN_IF_ERROR(CheckUniqueNames(v));
  return Kubeconfig(std::move(v));
}

base::Result<std::string> Kubeconfig::Serialize() const { return yaml::EncodeJSONValue(doc_); }

std::string_view Kubeconfig::CurrentContext() const {
  const json::Value* v = doc_.Find("current-context");
  return v ? v->string_value() : std::string_view();
}

void Kubeconfig::SetCurrentContext(std::string_view name) { doc_.Set("current-context", json::Value(name)); }

// Returns the first entry with the name. Null means there is no such entry; an entry whose body is
// missing or not an object gives a shared empty object, so callers can tell the two apart.
const json::Value* Kubeconfig::Find(std::string_view list, std::string_view body, std::string_view name) const {
  const json::Value* l = doc_.Find(list);
  if (l == nullptr) return nullptr;
  for (const json::Value& e : l->items()) {
    const json::Value* n = e.Find("name");
    if (n != nullptr && n->string_value() == name) {
      const json::Value* b = e.Find(body);
      static const json::Value kEmpty = json::Value::Object();
      return b && b->is_object() ? b : &kEmpty;
    }
  }
  return nullptr;
}

// Returns a reference into doc_, so edits through it change the document directly. A list or body
// of the wrong type is replaced by an empty one, and a name not found gets a new entry at the end.
json::Value& Kubeconfig::Mutable(std::string_view list, std::string_view body, std::string_view name) {
  json::Value& l = doc_[list];
  if (!l.is_array()) l = json::Value::Array();
  for (json::Value& e : l.items()) {
    const json::Value* n = e.Find("name");
    if (n != nullptr && n->string_value() == name) {
      json::Value& b = e[body];
      if (!b.is_object()) b = json::Value::Object();
      return b;
    }
  }
  json::Value entry = json::Value::Object();
  entry.Set("name", json::Value(name));
  entry.Set(body, json::Value::Object());
  // The body is taken from the element now stored in the list, not from the local entry, which has
  // been moved from.
  return l.push_back(std::move(entry))[body];
}

bool Kubeconfig::Remove(std::string_view list, std::string_view name) {
  json::Value* l = doc_.Find(list);
  if (l == nullptr || !l->is_array()) return false;
  // Copies the entries to keep, in order, and so drops every entry with the name. The list is
  // replaced only when something matched.
  json::Value kept = json::Value::Array();
  bool removed = false;
  for (const json::Value& e : l->items()) {
    const json::Value* n = e.Find("name");
    if (n != nullptr && n->string_value() == name) {
      removed = true;
    } else {
      kept.push_back(e);
    }
  }
  if (removed) *l = std::move(kept);
  return removed;
}

std::vector<std::string> Kubeconfig::Names(std::string_view list) const {
  std::vector<std::string> out;
  if (const json::Value* l = doc_.Find(list)) {
    for (const json::Value& e : l->items()) {
      // Entries without a text name are left out, so the result can be shorter than the list.
      if (auto n = e.GetString({"name"})) out.emplace_back(*n);
    }
  }
  return out;
}

// Must run before a merge, since merged entries no longer show which file, and so which folder,
// they came from.
void Kubeconfig::ResolvePaths(std::string_view dir) {
  if (json::Value* l = doc_.Find("clusters")) {
    for (json::Value& e : l->items()) Resolve(e.Find("cluster"), "certificate-authority", dir);
  }
  if (json::Value* l = doc_.Find("users")) {
    for (json::Value& e : l->items()) {
      json::Value* u = e.Find("user");
      for (std::string_view m : {"client-certificate", "client-key", "tokenFile"}) Resolve(u, m, dir);
      // An exec command found through $PATH stays a bare name.
      json::Value* exec = u ? u->Find("exec") : nullptr;
      // The slash decides: bin/login is resolved against the folder, while login is left for the
      // search through $PATH.
      if (exec != nullptr && exec->GetString({"command"}).value_or("").find('/') != std::string_view::npos) {
        Resolve(exec, "command", dir);
      }
    }
  }
}

namespace {

// The names each named list of a document holds, built on first use and
// kept across the merges of one Load, so that N files cost N merges and not
// N times the entries merged so far.
using NameSets = std::map<std::string, std::unordered_set<std::string>, std::less<>>;

// Adds what other has and doc lacks. Named lists are joined by name: users a, b merged with b, c
// give a, b, c, with b as the earlier file had it. Other members are taken whole, and only where
// doc has nothing or an empty value. The set in names must match the list in doc, so each step
// that changes one also updates, clears or drops the other.
void MergeDoc(json::Value& doc, const json::Value& other, NameSets& names) {
  for (const json::Member& m : other.members()) {
    std::string_view key = m.key();
    bool named = false;
    for (std::string_view l : kNamedLists) named = named || key == l;
    if (named && m.value.is_array()) {
      json::Value& mine = doc[key];
      auto have = names.find(key);
      if (!mine.is_array()) {
        mine = json::Value::Array();
        // The list starts again from empty, so names remembered for it would wrongly keep entries
        // out.
        if (have != names.end()) have->second.clear();
      }
      // First use of this list: the set is filled from the entries already in doc, so that they
      // win over incoming ones.
      if (have == names.end()) {
        have = names.emplace(std::string(key), std::unordered_set<std::string>()).first;
        for (const json::Value& e : mine.items()) {
          if (auto n = e.GetString({"name"})) have->second.emplace(*n);
        }
      }
      // An entry without a text name counts as the empty name.
      for (const json::Value& e : m.value.items()) {
        // Inserting into the set is also the test: it succeeds only for a name not yet present,
        // and only then is the entry appended.
        if (have->second.emplace(e.GetString({"name"}).value_or("")).second) mine.push_back(e);
      }
    } else if (IsEmptyValue(doc.Find(key)) && !IsEmptyValue(&m.value)) {
      doc.Set(key, m.value);
      // The set described the value just replaced. Without it, the next merge rebuilds the names
      // from the new value.
      if (named) names.erase(std::string(key));
    }
  }
}

}  // namespace

void Kubeconfig::MergeFrom(const Kubeconfig& other) {
  // Starts with no remembered names because the document may have been edited since an earlier
  // merge.
  NameSets names;
  MergeDoc(doc_, other.doc_, names);
}

LoadingRules LoadingRules::FromEnvironment() {
  LoadingRules r;
  const char* env = std::getenv("KUBECONFIG");
  if (env != nullptr && *env != '\0') {
    std::unordered_set<std::string_view> seen;
    for (std::string_view p : base::Split(env, ":")) {
      // Empty parts are skipped and a repeated path keeps its first place: a::b:a gives a, b.
      if (!p.empty() && seen.insert(p).second) r.precedence.emplace_back(p);
    }
  }
  // Also reached when KUBECONFIG holds only separators, such as ":".
  if (r.precedence.empty()) {
    auto home = base::HomeDir();
    r.precedence.push_back(base::JoinPath(home.ok() ? *home : std::string(), ".kube/config"));
  }
  return r;
}

std::string LoadingRules::WriteTarget() const {
  // The explicit path is returned without a check that it exists, so it can name a file still to
  // be created.
  if (!explicit_path.empty()) return explicit_path;
  for (const std::string& p : precedence) {
    if (base::Exists(p)) return p;
  }
  // An empty result means there is nowhere to write, which Modify reports as an error.
  return precedence.empty() ? std::string() : precedence.front();
}

base::Result<Kubeconfig> LoadFile(std::string_view path) {
  auto text = base::ReadUserFile(path);
  if (!text.ok()) return base::Wrap(text.error(), base::Sprintf("error loading config file %q", path));
  auto cfg = Kubeconfig::Parse(*text);
  if (!cfg.ok()) return base::Wrap(cfg.error(), base::Sprintf("error loading config file %q", path));
  return cfg;
}

base::Result<Kubeconfig> Load(const LoadingRules& rules) {
  std::vector<std::string> files;
  if (!rules.explicit_path.empty()) {
    // Added without a check for existence, so a missing explicit file fails in LoadFile instead of
    // being skipped.
    files.push_back(rules.explicit_path);
  } else {
    for (const std::string& p : rules.precedence) {
      if (base::Exists(p)) files.push_back(p);
    }
  }
  Kubeconfig merged;
  NameSets names;
  bool first = true;
  for (const std::string& f : files) {
    // One unreadable or malformed file fails the whole load; the files before it are not returned
    // on their own.
    BASE_ASSIGN_OR_RETURN(Kubeconfig one, LoadFile(f));
    one.ResolvePaths(base::Dir(f));
    if (first) {
      // The first file replaces the empty document outright, so its unknown members and their
      // order are kept. The name sets are still empty here and are built from it at the first
      // merge that needs them.
      merged = std::move(one);
      first = false;
    } else {
      MergeDoc(merged.doc(), one.doc(), names);
    }
  }
  return merged;
}

base::Error WriteFile(const Kubeconfig& cfg, std::string_view path) {
  // The text is made before the file system is touched, so a document that cannot be encoded
  // leaves the old file as it was.
  BASE_ASSIGN_OR_RETURN(std::string text, cfg.Serialize());
  // A kubeconfig that is a link (to a file kept elsewhere) stays one: the
  // new content replaces its target, written beside it.
  BASE_ASSIGN_OR_RETURN(std::string real, base::FollowLinks(path));
  // The folder of the final target, not of the link, since that is where the new content is
  // written.
  std::string dir = base::Dir(real);
  if (!base::IsDir(dir)) BASE_RETURN_IF_ERROR(base::MkdirAll(dir, kKubeconfigFolderMode));
  return base::WriteFileAtomic(real, text, 0600);
}

base::Result<KubeconfigLock> KubeconfigLock::Acquire(std::string_view path, base::Duration wait, base::Clock& clock) {
  std::string lock = std::string(path) + ".lock";
  std::string dir = base::Dir(lock);
  if (!base::IsDir(dir)) BASE_RETURN_IF_ERROR(base::MkdirAll(dir, kKubeconfigFolderMode));
  KubeconfigLock held;
  // The wait is measured on the given clock and has no caller's context to cancel it.
  base::Context ctx = base::Context::WithClock(base::Context::Background(), clock);
  base::Error err = base::PollUntil(ctx, 20 * base::Millisecond, wait, [&]() -> base::Result<bool> {
    // The file's existence is the lock, so the open handle may go at the end of this attempt.
    // held.file_ is passed along to remove the file later.
    base::Result<base::File> f = base::CreateExclusive(lock, 0600, held.file_);
    if (f.ok()) return true;
    // Only an existing lock file is worth waiting for. Other failures, such as a folder without
    // write permission, end the polling at once.
    if (!base::IsExist(f.error())) return base::Wrapf(f.error(), "unable to lock kubeconfig %s", path);
    return false;
  });
  // Running out of time gets its own message naming the lock file, because one left behind by a
  // dead program has to be removed by hand.
  if (err.Is(base::PollLimitReached())) {
    return base::Errorf("unable to lock kubeconfig %s: %s exists (remove it if no other program is writing the "
                        "kubeconfig)",
                        path, lock);
  }
  if (err) return err;
  return held;
}

base::Error Modify(const LoadingRules& rules, const std::function<base::Error(Kubeconfig&)>& change) {
  std::string target = rules.WriteTarget();
  if (target.empty()) return base::Error("no kubeconfig file to write");
  // Taken before the file is read and held until return. Reading first would let another writer's
  // change land in between and be overwritten.
  BASE_ASSIGN_OR_RETURN(KubeconfigLock lock, KubeconfigLock::Acquire(target, kKubeconfigLockWait));
  BASE_ASSIGN_OR_RETURN(std::string real, base::FollowLinks(target));
  Kubeconfig cfg;
  // A missing target starts from the empty configuration, while one that exists but does not parse
  // is an error, so its content is not replaced.
  if (base::Exists(real)) {
    // LoadFile leaves relative paths as written. Load would resolve them and merge other files in,
    // and both would then be written to the target.
    BASE_ASSIGN_OR_RETURN(cfg, LoadFile(target));
  }
  BASE_RETURN_IF_ERROR(change(cfg));
  return WriteFile(cfg, target);
}

}  // namespace kube
