// One collection run: the supervisor's node inventory, the node channel's
// credentials, the archive, the batched node collection, the cluster-wide
// information from the first control-plane node that serves it, and the
// clean-up.
//
//   bundle::BundleDeps deps = NewDefaultBundleDeps(env);   // or with fakes in tests
//   base::Error err = bundle::CreateSupportBundle(deps, cfg);
//
// The run reaches the outside through three small interfaces: Supervisor
// (the node inventory), ManagementServer (the temporary user and the login
// that the guest-operations channel works over) and NodeWork (the node
// collection and the cluster-wide step). A test fakes the one it needs.
//
// The run fails (and the command ends with status 1) when no node archive
// was collected, when the cluster-wide step failed on every control-plane
// node, or when the archive could not be closed; the error is one short line
// that counts the failed nodes and says where the run log is, which names
// each node and its reason in a line of its own. A failed or interrupted run
// leaves no truncated archive under the final name, and an archive without
// an entry is not kept. INT, TERM and HUP during a run end the process with
// status 1, keeping the node archives finished so far in an archive named
// by IncompleteArchiveName (a node archive being written then is left out,
// and with no archive finished none is kept);
// once the temporary user of the guest-operations channel exists, INT, TERM,
// TSTP, HUP and QUIT do the same and also remove that user, its role and its
// permission; one that comes once the archive is closed (while that user is
// removed) leaves the archive as it is and says where it is, and whether it
// is incomplete. Before all that, what the run put on the nodes it reached is
// removed (a few seconds per node at most), and the nodes that could not be
// cleaned are named; after the signal's note only that clean-up is heard.
// From the run's start a broken standard output or error never ends the
// process (SIGPIPE is ignored for the rest of it): the lost lines are in
// the run log, and the clean-up goes to its end.
//
// Thread-safety: one run per process.
#pragma once

#include <functional>
#include <memory>
#include <string>

#include "base/time.h"
#include "bundle/archive/archive.h"
#include "bundle/collect/batch.h"
#include "bundle/collect/clusterinfo.h"
#include "bundle/collect/settings.h"
#include "bundle/inventory.h"

namespace bundle {

// Which supervisor client the run uses.
struct SupervisorLogin {
  bool in_cluster = false;  // the service account of the pod the run is in
  std::string kubeconfig;   // otherwise this file's current context
};

// The supervisor cluster's side of the run.
class Supervisor {
 public:
  virtual ~Supervisor() = default;
  // The client that reads the node inventory.
  virtual base::Result<std::unique_ptr<KubectlClientInterface>> Connect(const SupervisorLogin& login) = 0;
};

// The temporary user of the guest-operations channel.
struct TempUser {
  std::string name;  // without the domain
  std::string role;
  std::string password;
};

// The management server's side of the guest-operations channel.
class ManagementServer {
 public:
  virtual ~ManagementServer() = default;
  // Creates the user and its guest-operations role, logged in as the
  // operator of `opts`; the role id. A failure leaves nothing of the user
  // behind. A signal cancels `ctx`.
  virtual base::Result<int32_t> CreateUser(const Context& ctx, const UserAccountOptions& opts,
                                           const TempUser& user) = 0;
  // Removes the permission, the user and the role of `user` (no domain).
  virtual base::Error RemoveUser(const Context& ctx, const UserAccountOptions& opts, const std::string& user,
                                 int32_t role_id) = 0;
  // Logs in; guest communicators over that login, which lives as long as
  // the factory does.
  virtual base::Result<GuestOpsCommunicatorFactory> Login(const Context& ctx, const ServerLogin& login) = 0;
};

// The node side of the run.
class NodeWork {
 public:
  virtual ~NodeWork() = default;
  // Collects from every node, BatchSize at a time (see batch.h).
  virtual base::Result<CollectionReport> CollectNodes(const Context& ctx, TarStream* tar, const ClusterInfo& info,
                                                      const AuthConfig& auth, const BundlerCfg& cfg,
                                                      const NodeChannels& channels) = 0;
  // The cluster-wide information from one control-plane node (see clusterinfo.h).
  virtual base::Error CollectClusterInfo(const Context& ctx, TarStream* tar, const ClusterInfoRequest& req,
                                         const NodeChannels& channels) = 0;
};

// The batched collectors and the cluster-wide step of this package.
std::shared_ptr<NodeWork> NewNodeWork();

struct BundleDeps {
  std::shared_ptr<Supervisor> supervisor;
  // Null: no guest-operations channel in this build.
  std::shared_ptr<ManagementServer> management;
  // Null: no ssh channel in this build.
  SSHCommunicatorFactory ssh;
  std::shared_ptr<NodeWork> nodes = NewNodeWork();
  // How the process ends after a termination signal (tests replace it).
  std::function<void(int)> Exit;
  // The run's wall clock: the request time, and the archive's name when
  // the settings carry no start time.
  base::Clock* clock = &base::RealClock();
};

// The bindings that need no outside service: the node work over `ssh` and
// the process's end; the supervisor and the management server are left to
// the caller.
BundleDeps NewBundleDepsWith(SSHCommunicatorFactory ssh);

// The temporary user's and role's names before a run adds its suffix.
inline constexpr std::string_view kTempUserName = "jov-support-bundler-user";
inline constexpr std::string_view kTempRoleName = "jov-support-bundler-guestops-role";

// A random password of 20 characters from OpenSSL's generator, with upper-
// and lower-case letters, digits and signs, no character three times in a
// row: what password policies of directories ask for.
base::Result<std::string> NewTemporaryPassword();

base::Error CreateSupportBundle(const BundleDeps& deps, BundlerCfg cfg);

// "<cluster>-<namespace>-<unix_seconds>-support-bundle": the start of the
// run log's name and, unless BundleFileName is set, of the archive's.
std::string RunBaseName(const BundlerCfg& cfg, int64_t unix_seconds);
// The archive's file name of a run started at `unix_seconds`.
std::string BundleArchiveName(const BundlerCfg& cfg, int64_t unix_seconds);
// The name an interrupted run keeps its archive under: the same start, with
// ".incomplete" before ".tar.gz" (or after a name of another ending).
std::string IncompleteArchiveName(std::string_view name);

// The collector home folder: SUPPORT_BUNDLER_HOME, else ".jsb" in the home
// folder; without either, an error that says so (never a relative folder).
base::Result<std::string> CollectorHome(const Environment& env);

// Verbose mode: the console logs at trace level, and a folder named for
// `clock`'s local time is made (0700) in the collector home folder for
// request traces.
base::Error InitializeDebugIfNeeded(bool verbose, const Environment& env, base::Clock& clock = base::RealClock());

}  // namespace bundle
