// Kubeconfig files: reading with the loading rules, merging, and writing back
// without losing anything.
//
//   kube::LoadingRules rules = kube::LoadingRules::FromEnvironment();  // KUBECONFIG or ~/.kube/config
//   BASE_ASSIGN_OR_RETURN(kube::Kubeconfig merged, kube::Load(rules));
//   std::string_view ctx = merged.CurrentContext();
//
//   // Read-modify-write of the file that writes go to:
//   BASE_RETURN_IF_ERROR(kube::Modify(rules, [](kube::Kubeconfig& cfg) {
//     cfg.MutableCluster("wc-1")["server"] = "https://10.0.0.1:6443";
//     cfg.SetCurrentContext("wc-1");
//     return base::Error();
//   }));
//
// A Kubeconfig holds the whole document as a json::Value, so members this
// code does not know (extensions, fields of newer versions) survive a
// read-modify-write. Named lists (clusters, users, contexts) keep their
// order; a new entry goes at the end.
//
// Loading rules: KUBECONFIG is a list of files separated by ':'. Reads merge
// the files that exist in order, and the first file to set a value wins (a
// named entry, the current context, preferences). Writes go to the first
// listed file that exists, else the first listed. An explicit path reads and
// writes that file alone, and it must exist to be read. Relative file
// references (certificate-authority, client-certificate, client-key,
// tokenFile, and an exec command with a '/') resolve against the folder of
// the file that holds them, in merged views; a single file read with
// LoadFile keeps them as written.
//
// Writes are atomic (a temporary file in the same folder, synced, renamed
// over the old one), with mode 0600, and never follow a link.
//
// Thread-safety: a Kubeconfig is a value used by one thread at a time.
#pragma once

#include <functional>
#include <string>
#include <string_view>
#include <vector>

#include "base/duration.h"
#include "base/result.h"
#include "base/tempfile.h"
#include "base/time.h"
#include "json/value.h"

namespace kube {

class Kubeconfig {
 public:
  // An empty configuration: apiVersion v1, kind Config, empty lists.
  Kubeconfig();
  explicit Kubeconfig(json::Value doc);

  // Parses YAML (or JSON) text; an empty text gives an empty configuration.
  // A name repeated in the clusters, users, contexts or extensions (or in an
  // entry's extensions) is refused: `duplicate name "b" in clusters`.
  static base::Result<Kubeconfig> Parse(std::string_view text);
  // The YAML text to write.
  base::Result<std::string> Serialize() const;

  const json::Value& doc() const { return doc_; }
  json::Value& doc() { return doc_; }

  std::string_view CurrentContext() const;
  void SetCurrentContext(std::string_view name);

  // The body of a named entry ("cluster", "user" or "context" member), or
  // nullptr when there is no entry of that name.
  const json::Value* Cluster(std::string_view name) const { return Find("clusters", "cluster", name); }
  const json::Value* User(std::string_view name) const { return Find("users", "user", name); }
  const json::Value* Context(std::string_view name) const { return Find("contexts", "context", name); }
  // The body, created (empty, at the end of the list) when absent.
  json::Value& MutableCluster(std::string_view name) { return Mutable("clusters", "cluster", name); }
  json::Value& MutableUser(std::string_view name) { return Mutable("users", "user", name); }
  json::Value& MutableContext(std::string_view name) { return Mutable("contexts", "context", name); }
  // Removes the entry; false when absent.
  bool RemoveUser(std::string_view name) { return Remove("users", name); }

  std::vector<std::string> ClusterNames() const { return Names("clusters"); }
  std::vector<std::string> UserNames() const { return Names("users"); }
  std::vector<std::string> ContextNames() const { return Names("contexts"); }

  // Makes relative file references absolute against `dir`.
  void ResolvePaths(std::string_view dir);
  // Adds what `other` sets and this one does not (first value wins).
  void MergeFrom(const Kubeconfig& other);

 private:
  const json::Value* Find(std::string_view list, std::string_view body, std::string_view name) const;
  json::Value& Mutable(std::string_view list, std::string_view body, std::string_view name);
  bool Remove(std::string_view list, std::string_view name);
  std::vector<std::string> Names(std::string_view list) const;

  json::Value doc_;
};

struct LoadingRules {
  // KUBECONFIG's files in order (missing ones are skipped when reading).
  std::vector<std::string> precedence{};
  // A file given on the command line; when set it alone is used.
  std::string explicit_path{};

  // KUBECONFIG when set and not empty, else $HOME/.kube/config.
  static LoadingRules FromEnvironment();
  // The file that writes go to.
  std::string WriteTarget() const;
};

// The merged configuration, relative paths resolved. No file existing gives
// an empty configuration (an explicit path must exist).
base::Result<Kubeconfig> Load(const LoadingRules& rules);
// One file as written; a missing file is an error.
base::Result<Kubeconfig> LoadFile(std::string_view path);
// Writes the file atomically with mode 0600, creating its folder (0700). A
// symbolic link at `path` is followed: its final target is replaced (the
// temporary is written beside it) and the link stays.
base::Error WriteFile(const Kubeconfig& cfg, std::string_view path);
// The lock kubectl takes while it rewrites a kubeconfig: the file
// "<path>.lock" beside it (for the path as given, links not followed),
// created exclusively and removed when the lock goes, or when a signal ends
// the process. A writer that reads, changes and writes the kubeconfig holds
// it throughout, so no other writer's change is lost.
class KubeconfigLock {
 public:
  // Polls (every 20 ms on `clock`) while another writer holds the lock; after
  // `wait`: "unable to lock kubeconfig <path>: <path>.lock exists (remove it
  // if no other program is writing the kubeconfig)". The folder is made
  // (0700) when missing.
  static base::Result<KubeconfigLock> Acquire(std::string_view path, base::Duration wait,
                                              base::Clock& clock = base::RealClock());

 private:
  base::RemoveOnExit file_;
};

// How long a kubeconfig writer waits for another's lock.
inline constexpr base::Duration kKubeconfigLockWait = 30 * base::Second;

// Reads the write target (empty when missing), lets `change` edit it and
// writes it back, under the target's KubeconfigLock. Nothing is written when
// `change` fails.
base::Error Modify(const LoadingRules& rules, const std::function<base::Error(Kubeconfig&)>& change);

}  // namespace kube
