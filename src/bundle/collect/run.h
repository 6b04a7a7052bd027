// One collection run: the supervisor's node inventory, the node channel's
// credentials, the archive, the batched node collection, the cluster-wide
// information from the first control-plane node that serves it, and the
// clean-up.
//
//   bundle::BundleDeps deps = NewDefaultBundleDeps();   // or with fakes in tests
//   base::Error err = bundle::CreateSupportBundle(deps, cfg);
//
// The run fails (and the command ends with status 1) when no node archive
// was collected, when the cluster-wide step failed on every control-plane
// node, or when the archive could not be closed; the failed nodes are named
// in the error. A failed or interrupted run leaves no truncated archive
// under the final name. INT, TERM and HUP during a run remove the unfinished
// archive and end the process with status 1; once the temporary user of the
// guest-operations channel exists, INT, TERM, TSTP, HUP and QUIT first
// remove that user, its role and its permission. Before both, what the run
// put on the nodes it reached is removed (a few seconds per node at most),
// and the nodes that could not be cleaned are named.
//
// Thread-safety: one run per process.
#pragma once

#include <functional>
#include <memory>
#include <string>

#include "base/time.h"
#include "bundle/archive/archive.h"
#include "bundle/collect/batch.h"
#include "bundle/collect/settings.h"
#include "bundle/inventory.h"

namespace bundle {

// The run's management-server client, defined where it is built.
class TarnClient;

struct BundleDeps {
  // Removes the temporary user, its permission and its role (the default
  // binding of CleanUpUserIfNeeded calls it).
  std::function<base::Error(const Context&, const BundlerCfg&, const std::string& user, int32_t role_id)>
      removeUserAccountFunc;
  // A client logged in to the management server (address, user, password,
  // insecure switch, CA file list).
  std::function<base::Result<std::shared_ptr<TarnClient>>(const Context&, const std::string&, const std::string&,
                                                          const std::string&, bool, const std::string&)>
      NewTarnClient;
  std::function<VMAuth(const std::string&, const std::string&)> GetVMAuth;
  std::function<base::Result<std::unique_ptr<CompressedTarWriter>>(std::string_view,
                                                                    std::string_view)>
      GetTarWriter;
  std::function<base::Error(const Context&, TarStream*, const std::string&, const std::string&,
                            const std::string&, const AuthConfig&, const std::string&,
                            const std::string&, const std::string&)>
      CollectK8sClusterInfo;
  std::function<base::Error(const Context&, const BundlerCfg&, const std::string& user, int32_t role_id)>
      CleanUpUserIfNeeded;
  std::function<std::unique_ptr<KubectlClientInterface>(const std::string&)> KubeClientNew;
  std::function<base::Result<std::unique_ptr<KubectlClientInterface>>()> InClusterClientNew;
  std::function<base::Result<CollectionReport>(const Context&, TarStream*, const ClusterInfo&,
                                               const AuthConfig&, const BundlerCfg&,
                                               const LogCollectorFactory&)>
      SupportBundleCollectionFromEachNodes;
  // Creates the temporary user (name without domain) with the given password
  // and its guest-operations role; the role id. A failure leaves nothing of
  // the user behind.
  std::function<base::Result<int32_t>(const Context&, const BundlerCfg&, const std::string& user,
                                      const std::string& role, const std::string& password)>
      CreateUserAccount;
  // The temporary user's password, fresh for each run.
  std::function<base::Result<std::string>()> NewUserPassword;
  LogCollectorFactory NewLogCollector;
  // How the process ends after a termination signal (tests replace it).
  std::function<void(int)> Exit;
  // The run's wall clock: the archive's name and the request time.
  base::Clock* clock = &base::RealClock();
};

// The bindings that need no outside service: archive, batches and the
// cluster-wide step over `ssh` and `guest`, the guest login and the user's
// password; the supervisor and management-server clients are left to the
// caller.
BundleDeps NewBundleDepsWith(SSHCommunicatorFactory ssh, GuestOpsCommunicatorFactory guest = nullptr);

// The temporary user's and role's names before a run adds its suffix.
inline constexpr std::string_view kTempUserName = "jov-support-bundler-user";
inline constexpr std::string_view kTempRoleName = "jov-support-bundler-guestops-role";

// The run's management-server client once the guest-operations channel has
// logged in; null before, and on the ssh channel.
std::shared_ptr<TarnClient> ActiveTarnClient();
void SetActiveTarnClient(std::shared_ptr<TarnClient> c);

// A random password of 20 characters from OpenSSL's generator, with upper-
// and lower-case letters, digits and signs, no character three times in a
// row: what password policies of directories ask for.
base::Result<std::string> NewTemporaryPassword();

// Nothing with SkipCreateUser; otherwise removeUserAccountFunc.
base::Error CleanUpUserIfNeeded(const BundleDeps& deps, const Context& ctx, const BundlerCfg& cfg,
                                const std::string& user, int32_t role_id);

base::Error CreateSupportBundle(const BundleDeps& deps, BundlerCfg cfg);

// The archive's file name of a run started at `unix_seconds`.
std::string BundleArchiveName(const BundlerCfg& cfg, int64_t unix_seconds);

// Verbose mode: the console logs at trace level, and a folder named for
// `clock`'s local time is made (0700) in the collector home folder for
// request traces.
base::Error InitializeDebugIfNeeded(bool verbose, base::Clock& clock = base::RealClock());

}  // namespace bundle
