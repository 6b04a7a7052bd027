#include "bundle/collect/clusterinfo.h"

#include <atomic>

#include "base/format.h"
#include "base/strings.h"
#include "bundle/collect/batch.h"
#include "bundle/collect/collector.h"
#include "bundle/collect/interrupt.h"
#include "bundle/log/runlog.h"
#include "bundle/scripts/scripts.h"

namespace bundle {
namespace {

std::atomic<size_t> g_cluster_chunk{0};

std::string NodeHomeFile(std::string_view name) { return std::string(kNodeHome) + "/" + std::string(name); }

}  // namespace

void SetClusterChunkSizeForTest(size_t n) { g_cluster_chunk = n; }

void RemoveFileFromNodeWithCommunicator(const Context& ctx, NodeCommunicator& comm,
                                        const std::vector<std::string>& paths) {
  (void)comm.RemoveFiles(ctx, paths);
}

base::Error GenerateAndCollectSupportBundleFromNodeWithCommunicator(
    const Context& ctx, NodeCommunicator& comm, const std::string& output_dir, TarStream* tar,
    const std::string& prefix, const std::string& node_path) {
  auto reader = comm.DownloadFile(ctx, node_path);
  if (!reader.ok()) return base::Wrap(reader.error(), "Error while downloading the tar in bytes");
  size_t chunk = g_cluster_chunk.load();
  ChunkedEntry e{.single_name = prefix + ".tar.gz",
                 .fragment_prefix = prefix + ".tar.gz.FRAG-",
                 .fragment_digits = 0,
                 .chunk_size = chunk == 0 ? kClusterChunkSize : chunk,
                 .pool = nullptr,
                 .local_dir = output_dir};
  base::Error err = WriteChunks(ctx, **reader, *tar, e, node_path, "");
  (void)(*reader)->Close();
  return err;
}

base::Error UploadKubectlScripts(const Context& ctx, NodeCommunicator& comm,
                                 const std::string& vm_id, const std::string& dir,
                                 const std::vector<std::string>& names,
                                 const std::string& kubectl_commands, const std::string& ns_list) {
  ExecResult mk = comm.ExecuteCommand(ctx, kMkdir, {"-m", "0700", dir}, "");
  if (mk.err) return base::Wrapf(mk.err, "failed to create script folder %s", dir);
  if (mk.exit_code != 0) {
    return base::Errorf("failed to create script folder %s: exit code %d", dir, mk.exit_code);
  }
  for (const EmbeddedFile& f : LinuxScripts()) {
    if (std::find(names.begin(), names.end(), f.name) == names.end()) continue;
    std::string text(f.content);
    if (f.name == kK8sScript) text = WithScriptLists(text, kubectl_commands, ns_list);
    runlog::GenerateLogsWithContext(
        "Upload extracted file " + std::string(f.name) + " on the control plane " + vm_id, ctx);
    // A fresh private folder: an "already exists" answer is not ours to run.
    if (base::Error e = comm.UploadFile(ctx, text, dir + "/" + std::string(f.name), 0644)) {
      return base::Wrapf(e, "failed to upload file %s", f.name);
    }
  }
  return base::Error();
}

void ExecuteAndCollectK8sInfo(const Context& ctx, NodeCommunicator& comm,
                              const std::string& vm_id, const std::string& dir, const std::string& output_dir,
                              TarStream* tar, const std::vector<std::string>& names) {
  std::vector<std::string> uploaded;
  for (const std::string& name : names) {
    runlog::GenerateLogsWithContext("Invoke " + name + " on the control plane " + vm_id, ctx);
    std::string path = dir + "/" + name;
    uploaded.push_back(path);
    ExecResult r = comm.ExecuteCommand(ctx, "/usr/bin/bash", {path}, "");
    if (r.err) {
      runlog::Warnf("Error executing %s on control plane %s: %v (exit code: %d)", name, vm_id, r.err,
                    r.exit_code);
    } else if (r.exit_code != 0) {
      runlog::Warnf(
          "Script %s on control plane %s exited with non-zero code: %d (continuing with best effort)",
          name, vm_id, r.exit_code);
    }
  }
  RemoveFileFromNodeWithCommunicator(ctx, comm, uploaded);
  (void)comm.ExecuteCommand(ctx, kRmdir, {dir}, "");

  // A result that cannot be fetched is logged and stays on the node; the
  // step has done its part once the scripts ran.
  struct Result {
    const char* file;
    const char* prefix;
    const char* failure;
  } results[] = {
      {"kubectl-objects.tar.gz", "kubectl-output",
       "Error while downloading kubectl output tar from %s: %v (continuing with best effort)"},
      {"tool-logs.tar.gz", "tools-output",
       "Error while downloading tools output tar from %s: %v (continuing with best effort)"},
  };
  for (const Result& r : results) {
    std::string path = NodeHomeFile(r.file);
    base::Error e = GenerateAndCollectSupportBundleFromNodeWithCommunicator(ctx, comm, output_dir,
                                                                           tar, r.prefix, path);
    if (e) {
      runlog::Errorf(r.failure, vm_id, e);
      continue;
    }
    RemoveFileFromNodeWithCommunicator(ctx, comm, {path});
  }
}

base::Error CollectK8sClusterInfo(const Context& ctx, TarStream* tar, const ClusterInfoRequest& req,
                                  const NodeChannels& channels) {
  const std::string& vm_id = req.vm_id;
  const std::string& host_name = req.host_name;
  const std::string& ip = req.ip;
  const AuthConfig& auth = req.auth;
  runlog::GenerateLogs("Collecting kubernetes objects and tools info...");
  auto line = ShowProgress(base::Sprintf("Collecting kubernetes objects from control plane %s", vm_id),
                           [tar] { return ByteCount(tar != nullptr ? tar->BytesWritten() : 0) + " written"; });
  std::unique_ptr<NodeCommunicator> comm;
  if (auth.Type == kChannelSSH) {
    const SSHAuth* a = auth.GetSSHAuth();
    if (a == nullptr) return base::Error("SSH authentication is required but not provided");
    if (ip.empty()) {
      return base::Errorf("control plane IP is required for SSH protocol, but not found for VM %s",
                          vm_id);
    }
    runlog::Infof("Collecting K8s info using SSH - VMID: %s, VMIP: %s", vm_id, ip);
    if (!channels.ssh) return base::Error("the ssh channel is not available in this build");
    auto made = channels.ssh(NodeOS::kLinux,
                    SSHTarget{ip, host_name, a->Port, a->Username, a->PrivateKey, a->Password, vm_id});
    if (!made.ok()) return base::Wrap(made.error(), "error creating SSH communicator");
    comm = std::move(*made);
  } else if (auth.Type == kChannelGuestOps) {
    const VMAuth* a = auth.GetGuestOpsAuth();
    if (a == nullptr) return base::Error("GuestOps authentication is required but not provided");
    runlog::Infof("Collecting K8s info using GuestOps - VMID: %s", vm_id);
    if (!channels.guest) return base::Error("the guestops channel is not available in this build");
    auto made = channels.guest(NodeOS::kLinux, GuestTarget{vm_id, host_name, a->Username, a->Password});
    if (!made.ok()) return base::Wrap(made.error(), "error creating GuestOps communicator");
    comm = std::move(*made);
  } else {
    return base::Errorf("unsupported communicator type: %s", auth.Type);
  }
  std::string dir = NewNodeScriptDir(NodeOS::kLinux);
  dir.pop_back();  // without the trailing "/"
  std::vector<std::string> names = {std::string(kK8sScript), std::string(kToolsScript)};
  const std::string node = host_name.empty() ? vm_id : vm_id + " (" + host_name + ")";
  NodeReached(ctx, node);
  base::Error e = UploadKubectlScripts(ctx, *comm, vm_id, dir, names, req.kubectl_commands, req.ns_list);
  if (e && !ctx.cancel.Done()) {
    RemoveFileFromNodeWithCommunicator(ctx, *comm, {dir + "/" + names[0], dir + "/" + names[1]});
    (void)comm->ExecuteCommand(ctx, kRmdir, {dir}, "");
  } else if (!e) {
    ExecuteAndCollectK8sInfo(ctx, *comm, vm_id, dir, req.output_dir, tar, names);
  }
  if (ctx.cancel.Done()) {
    // Cut short by a signal: the folder with its partial uploads and the archives go.
    CleanUpCutShortNode(ctx, node, [&](const Context& bounded) {
      return comm->ExecuteCommand(bounded, kRm,
                                  {"-rf", dir, NodeHomeFile("kubectl-objects.tar.gz"), NodeHomeFile("tool-logs.tar.gz")},
                                  "");
    });
  } else {
    NodeDone(ctx, node);
  }
  (void)comm->Close();
  return e;
}

}  // namespace bundle
