// Merging workload-cluster credentials into a kubeconfig file, and the
// private kubeconfig paths under the home directory.
//
//   // kubeconfig get: the user's file gains the entries, keeps its context.
//   BASE_RETURN_IF_ERROR(client::MergeKubeConfigWithoutSwitchContext(adminKubeconfig, ""));
//
// The new kubeconfig is merged into the target with the new values winning:
// entries of clusters, users, contexts and extensions that the target lacks
// are added; an entry present in both is merged field by field (a field
// empty in the new entry keeps the old value; lists as a whole); nothing
// only in the target is dropped, unknown members included. The result is
// written atomically (a temporary file renamed over the old one) with mode
// 0600, so a crash leaves either the old file or the new one whole; a target
// that is a symbolic link stays one, its target rewritten. The target is read
// and written under its KubeconfigLock (the lock kubectl takes), so merges
// running at once each keep the others' entries. A failure before the write
// leaves the target untouched.
#pragma once

#include <functional>
#include <string>
#include <string_view>

#include "base/result.h"
#include "kube/kubeconfig.h"

namespace client {

// The target's current context stays. An empty target is the default
// kubeconfig file.
base::Error MergeKubeConfigWithoutSwitchContext(std::string_view kubeconfig, std::string target);
// The target's current context becomes the new kubeconfig's; answers it (an
// empty name when the target did not exist and was written whole).
base::Result<std::string> MergeKubeConfigAndSwitchContext(std::string_view kubeconfig, std::string target);

// Test seam: runs in every merge once the target is loaded, before it is
// written. Empty: none.
void SetMergeLoadedHookForTest(std::function<void()> hook);

// The merge rule itself: `from` merged into `into`, `from` winning.
void MergeKubeconfigInto(kube::Kubeconfig& into, const kube::Kubeconfig& from);

// KUBECONFIG's first existing file, else its first file; without KUBECONFIG
// "config" in ".kube" under the home directory.
std::string getDefaultKubeConfigFile();
// ".kube-zel/config" under the home directory (persistent), or a new name
// "config_XXXXXXXX" in ".kube-zel/tmp"; the folder is made 0700 and the file
// created empty when missing.
base::Result<std::string> getZELKubeConfigPath(bool persistent);

}  // namespace client
