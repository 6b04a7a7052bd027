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
// archive and end the process with status 1.
//
// Thread-safety: one run per process.
#pragma once

#include <functional>
#include <memory>
#include <string>

#include "bundle/archive/archive.h"
#include "bundle/collect/batch.h"
#include "bundle/collect/settings.h"
#include "bundle/inventory.h"

namespace bundle {

struct BundleDeps {
  // The guest-operations channel's credentials (temporary user, login);
  // unset: the channel is refused with a clear error.
  std::function<base::Result<AuthConfig>(const Context&, const BundlerCfg&, const ClusterInfo&)>
      PrepareGuestOps;
  std::function<base::Result<std::unique_ptr<CompressedTarWriter>>(std::string_view,
                                                                    std::string_view)>
      GetTarWriter;
  std::function<base::Error(const Context&, TarStream*, const std::string&, const std::string&,
                            const std::string&, const AuthConfig&, const std::string&,
                            const std::string&, const std::string&)>
      CollectK8sClusterInfo;
  std::function<std::unique_ptr<KubectlClientInterface>(const std::string&)> KubeClientNew;
  std::function<base::Result<std::unique_ptr<KubectlClientInterface>>()> InClusterClientNew;
  std::function<base::Result<CollectionReport>(const Context&, TarStream*, const ClusterInfo&,
                                               const AuthConfig&, const BundlerCfg&,
                                               const LogCollectorFactory&)>
      SupportBundleCollectionFromEachNodes;
  LogCollectorFactory NewLogCollector;
  // How the process ends after a termination signal (tests replace it).
  std::function<void(int)> Exit;
};

// The bindings that need no outside service: archive, batches and the
// cluster-wide step over `ssh`; the supervisor clients are left to the caller.
BundleDeps NewBundleDepsWith(SSHCommunicatorFactory ssh);

base::Error CreateSupportBundle(const BundleDeps& deps, BundlerCfg cfg);

// The archive's file name of a run started at `unix_seconds`.
std::string BundleArchiveName(const BundlerCfg& cfg, int64_t unix_seconds);

// Verbose mode: the console logs at trace level, and a time-named folder is
// made (0700) in the collector home folder for request traces.
base::Error InitializeDebugIfNeeded(bool verbose);

}  // namespace bundle
