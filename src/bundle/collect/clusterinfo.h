// Cluster-wide Kubernetes information from one control-plane node: the two
// control-plane scripts run there, and the archives they leave in the node
// user's home folder are added to the run's archive as "kubectl-output" and
// "tools-output" (whole, or in 500 MiB fragments).
//
// The step counts as done once both scripts were uploaded: a script that
// fails and an archive that cannot be fetched are logged (and the archive
// stays on the node), and the run asks no further control-plane node.
#pragma once

#include <string>
#include <vector>

#include "bundle/archive/archive.h"
#include "bundle/collect/settings.h"
#include "bundle/communicator.h"

namespace bundle {

inline constexpr size_t kClusterChunkSize = 524288000;  // 500 MiB
inline constexpr std::string_view kK8sScript = "jov-cp-k8s-cmds.sh";
inline constexpr std::string_view kToolsScript = "jov-cp-tools-cmds.sh";

// The node channels of a run; a channel the build or the run lacks is null.
struct NodeChannels {
  SSHCommunicatorFactory ssh;
  GuestOpsCommunicatorFactory guest;
};

// One control-plane node and what the step gathers there.
struct ClusterInfoRequest {
  std::string vm_id;
  std::string host_name;  // for log lines; may be empty
  std::string ip;         // the address the ssh channel dials
  AuthConfig auth;
  std::string output_dir;
  std::string kubectl_commands;  // "resource-types"
  std::string ns_list;           // "log-ns"
};

base::Error CollectK8sClusterInfo(const Context& ctx, TarStream* tar, const ClusterInfoRequest& req,
                                  const NodeChannels& channels);

// Uploads the named control-plane scripts into `dir` (which it creates,
// private, on the node).
base::Error UploadKubectlScripts(const Context& ctx, NodeCommunicator& comm,
                                 const std::string& vm_id, const std::string& dir,
                                 const std::vector<std::string>& names,
                                 const std::string& kubectl_commands, const std::string& ns_list);

// Runs the scripts, removes them and fetches both result archives; every
// failure is logged and none ends the step.
void ExecuteAndCollectK8sInfo(const Context& ctx, NodeCommunicator& comm, const std::string& vm_id,
                              const std::string& dir, const std::string& output_dir, TarStream* tar,
                              const std::vector<std::string>& names);

// Fetches one node file into the archive under `prefix` in 500 MiB chunks.
base::Error GenerateAndCollectSupportBundleFromNodeWithCommunicator(
    const Context& ctx, NodeCommunicator& comm, const std::string& output_dir, TarStream* tar,
    const std::string& prefix, const std::string& node_path);

void RemoveFileFromNodeWithCommunicator(const Context& ctx, NodeCommunicator& comm,
                                        const std::vector<std::string>& paths);

// Test seam: the chunk size of the step (0 restores 500 MiB).
void SetClusterChunkSizeForTest(size_t n);

}  // namespace bundle
