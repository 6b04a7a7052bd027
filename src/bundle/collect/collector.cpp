/*
 * Copies scripts to one node, runs them there, streams the archive they leave into a tar stream
 * and cleans up afterwards. NodeCollectorBase holds the steps both systems share and asks
 * LinuxCollector or WindowCollector for what differs, such as how the folder is made and which
 * scripts apply. Upload has to come first: flags set on the way decide what the two clean-up
 * routes, CleanScript and RemoveRunFiles, may touch. Downloads pass through WriteChunks, which by
 * default borrows its large buffers from one process-wide pool. The test overrides are read while
 * a collector is built, so later changes do not reach it.
 */
#include "bundle/collect/collector.h"

#include <algorithm>
#include <atomic>

#include <re2/re2.h>

#include "base/file.h"
#include "base/format.h"
#include "base/random.h"
#include "base/strings.h"
#include "bundle/log/runlog.h"

namespace bundle {
namespace {

// Zero means no override; NodeChunkSize then falls back to kNodeChunkSize.
std::atomic<size_t> g_chunk_size{0};
std::mutex g_dir_mu;
std::string g_script_dir;  // guarded by g_dir_mu

size_t NodeChunkSize() {
  size_t n = g_chunk_size.load();
  return n == 0 ? kNodeChunkSize : n;
}

// Reads until `n` bytes, the end, or an error; returns the count and the error.
size_t ReadFull(Reader& r, char* buf, size_t n, base::Error* err, bool* eof) {
  // One Read may give less than asked for, so the loop keeps asking for the rest. With n = 100 and
  // reads of 60 and 40 it returns 100 and eof false, even if the stream ends exactly there; the
  // caller learns of the end on its next call, which gets 0 bytes and eof true.
  size_t got = 0;
  *eof = false;
  while (got < n) {
    base::Result<size_t> k = r.Read(buf + got, n - got);
    // The bytes gathered before the error are still counted, so the caller can keep them. On
    // success err is left untouched, which means the caller must pass in an empty one.
    if (!k.ok()) {
      *err = k.error();
      return got;
    }
    if (*k == 0) {
      *eof = true;
      return got;
    }
    got += *k;
  }
  return got;
}

// What both collectors share: the communicator, the node, the archive and
// the private script folder.
class NodeCollectorBase : public Collector {
 public:
  // The script folder and chunk size are fixed here for the collector's life, so upload, run and
  // clean-up agree on one folder. The tar stream is borrowed: it must outlive any download made
  // through this collector.
  NodeCollectorBase(std::unique_ptr<NodeCommunicator> comm, std::string vm_id,
                    std::string vm_host_name, TarStream* tar, const BundlerCfg& cfg, NodeOS os)
      : communicator_(std::move(comm)),
        vmId_(std::move(vm_id)),
        vmHostName_(std::move(vm_host_name)),
        tarWriter_(tar),
        outputDir_(cfg.OutputDir),
        os_(os),
        scriptDir_(NewNodeScriptDir(os)),
        chunkSize_(NodeChunkSize()) {}

  std::string GetSupportBundlePath(const Context&) override { return supportBundlePath_; }

  ExecResult RemoveFile(const Context& ctx, const std::vector<std::string>& paths) override {
    return communicator_->RemoveFiles(ctx, paths);
  }

  ExecResult CleanSupportBundleFile(const Context& ctx) override {
    return RemoveFile(ctx, {supportBundlePath_});
  }

  // The clean-up of a normal run deletes the uploaded files by name, then the folder. Without a
  // confirmed folder it does nothing, because one of that name might belong to somebody else. An
  // error in the first step returns early and leaves the folder. On Linux the folder goes with
  // rmdir, which refuses a folder that still holds something.
  ExecResult CleanScript(const Context& ctx) override {
    if (!dirCreated_) return ExecResult{};
    std::vector<std::string> paths;
    for (const std::string& name : uploaded_) paths.push_back(ScriptPath(name));
    ExecResult r = RemoveFile(ctx, paths);
    if (r.err) return r;
    return RemoveScriptDir(ctx);
  }

  base::Error Close() override { return communicator_->Close(); }

 protected:
  std::string ScriptPath(std::string_view name) const { return scriptDir_ + std::string(name); }
  bool Windows() const { return os_ == NodeOS::kWindows; }

  // Has to fail when the folder already exists, since Upload takes success as proof that the
  // folder is new.
  virtual ExecResult MakeScriptDir(const Context& ctx) = 0;
  virtual ExecResult RemoveScriptDir(const Context& ctx) = 0;
  // The script's text as uploaded, or nothing when it is not for this node.
  virtual std::optional<std::string> Prepare(const EmbeddedFile& f) = 0;

  // Makes the folder, then sends the scripts one by one until the first failure. An error can
  // leave the folder and some scripts on the node, so the clean-up still has to be called after
  // it.
  base::Error Upload(const Context& ctx, std::span<const EmbeddedFile> set,
                     std::string_view node_word) {
    runlog::Infof("Uploading files to node %s using %s protocol", vmId_,
                  communicator_->GetProtocolName());
    // From here the folder may exist, even when no answer says so.
    uploadStarted_ = true;
    ExecResult mk = MakeScriptDir(ctx);
    // Both kinds of failure must be tested: a mkdir that finds the folder already there says so
    // through its exit code.
    if (mk.err || mk.exit_code != 0) {
      base::Error e = mk.err ? base::Wrapf(mk.err, "failed to create script folder %s", scriptDir_)
                             : base::Errorf("failed to create script folder %s: exit code %d",
                                            scriptDir_, mk.exit_code);
      runlog::Errorln("Failed to Upload the file. " + e.Message());
      return e;
    }
    dirCreated_ = true;
    for (const EmbeddedFile& f : set) {
      std::optional<std::string> text = Prepare(f);
      if (!text) continue;
      runlog::GenerateLogsWithContext(
          "Upload extracted file " + std::string(f.name) + std::string(node_word) + vmId_, ctx);
      // The folder is new and ours: a file already in it (an "already exists"
      // answer) was not written by this run and is never run, so every
      // failure stops the upload.
      if (base::Error e = communicator_->UploadFile(ctx, *text, ScriptPath(f.name), 0644)) {
        runlog::Errorln("Failed to Upload the file. " + e.Message());
        return e;
      }
      // Recorded after success, so a file cut off halfway is not in the list that CleanScript
      // works from. RemoveRunFiles still gets it, as it deletes the folder whole.
      uploaded_.emplace_back(f.name);
    }
    return base::Error();
  }

  // Turns the node's file into one or more tar entries named after the host. They go straight into
  // the tar stream, each header followed by its data, so the caller must keep other writers out
  // until this returns.
  base::Error Download(const Context& ctx, const std::string& path, std::string_view ext,
                       std::string_view word, std::string_view label,
                       std::string_view empty_suffix) {
    runlog::Infof("Downloading support bundle from node %s using %s protocol", vmId_,
                  communicator_->GetProtocolName());
    auto reader = communicator_->DownloadFile(ctx, path);
    if (!reader.ok()) {
      return base::Wrap(reader.error(), "Error while downloading the tar in bytes ");
    }
    // For host node-1 on Linux a short file becomes node-1.tar.gz, a longer one
    // node-1.tar.gz.FRAG-0000001, node-1.tar.gz.FRAG-0000002 and so on; the zero padding makes
    // name order equal piece order. The pool serves just the default chunk size, because its
    // buffers have exactly that length.
    ChunkedEntry e{.single_name = vmHostName_ + std::string(ext),
                   .fragment_prefix = vmHostName_ + std::string(ext) + ".FRAG-",
                   .fragment_digits = 7,
                   .chunk_size = chunkSize_,
                   .pool = chunkSize_ == kNodeChunkSize ? &NodeChunkPool() : nullptr,
                   .local_dir = outputDir_,
                   .extract_word = std::string(word),
                   .name_label = std::string(label),
                   .warn_when_empty = !Windows()};
    base::Error err = WriteChunks(ctx, **reader, *tarWriter_, e, path, empty_suffix);
    (void)(*reader)->Close();
    return err;
  }

  std::unique_ptr<NodeCommunicator> communicator_;
  std::string vmId_, vmHostName_;
  TarStream* tarWriter_;
  std::string outputDir_;
  NodeOS os_;
  std::string scriptDir_;  // ends with the path separator
  size_t chunkSize_;
  std::string supportBundlePath_;
  // The scripts started directly, in this order. The uploaded set can be larger: the jov-cp
  // scripts are sent but not listed here.
  std::vector<std::string> fileList_;
  std::vector<std::string> uploaded_;
  // CleanScript goes by dirCreated_, RemoveRunFiles by uploadStarted_. They differ when the folder
  // was asked for but its creation was not confirmed.
  bool dirCreated_ = false;
  bool uploadStarted_ = false;
  bool collectStarted_ = false;  // the scripts may have made their files
};

class LinuxCollector : public NodeCollectorBase {
 public:
  LinuxCollector(std::unique_ptr<NodeCommunicator> comm, std::string vm_id, bool is_cp,
                 std::string host, TarStream* tar, const BundlerCfg& cfg)
      : NodeCollectorBase(std::move(comm), std::move(vm_id), std::move(host), tar, cfg,
                          NodeOS::kLinux),
        isCpVm_(is_cp),
        kubectlCommands_(cfg.KubectlCommands),
        additionalNsList_(cfg.AdditionalNsList) {
    // The order matters: the memory check follows jov-os-cmds.sh and decides whether
    // jov-get-cluster-logs.sh still runs. The optional statistics script comes before the check
    // and so does not depend on it.
    if (cfg.CollectNodeStats) fileList_.push_back("jov-get-node-stats.sh");
    fileList_.push_back("jov-os-cmds.sh");
    fileList_.push_back("jov-get-cluster-logs.sh");
    supportBundlePath_ = std::string(kNodeHome) + "/support-bundle.tar.gz";
  }

  base::Error UploadFileToNode(const Context& ctx) override {
    return Upload(ctx, LinuxScripts(), " on the node ");
  }

  // Problems go to the log and not to the caller, so a download can still be tried after a script
  // failed. A failing script does not stop the ones after it; a negative memory check does.
  void CollectLogs(const Context& ctx) override {
    runlog::Infof("Collecting logs from node %s using %s protocol", vmId_,
                  communicator_->GetProtocolName());
    collectStarted_ = true;
    for (const std::string& name : fileList_) {
      ExecResult r = communicator_->ExecuteCommand(ctx, "/usr/bin/bash", {ScriptPath(name)}, "");
      if (r.err) {
        runlog::Errorln("Error while running cluster log collection " + r.err.Message());
      } else if (r.exit_code != 0) {
        runlog::Warnf("Command execution returned non-zero exit code: %d for file %s", r.exit_code,
                      name);
      }
      // Reached even when the script itself failed, because the marker on the node decides and not
      // the exit code.
      if (base::Contains(name, "jov-os-cmds") && !MemoryAvailable(ctx)) {
        runlog::GenerateLogsWithContext(
            "The node " + vmId_ + " doesn't have enough space, hence collecting minimal support bundle",
            ctx);
        return;
      }
    }
  }

  base::Error DownloadSupportBundle(const Context& ctx, const std::string& path) override {
    return Download(ctx, path, ".tar.gz", "tar", "tarName", "");
  }

  // Lists only what the progress flags say may exist. If the node calls itself vm while the
  // collector knows it as node-1, both folders under kNodeHome are listed; if the two names are
  // equal, the folder is listed once.
  ExecResult RemoveRunFiles(const Context& ctx) override {
    if (!uploadStarted_) return ExecResult{};
    // The last character of scriptDir_ is the separator and is cut off, so /tmp/x/ becomes /tmp/x.
    std::vector<std::string> args = {"-rf", scriptDir_.substr(0, scriptDir_.size() - 1)};
    if (collectStarted_) {
      // The scripts' per-node folder is named by the node's own host name,
      // which may differ from the VM's; never the home itself.
      for (const std::string& name : {NodeOwnHostName(ctx), vmHostName_}) {
        std::string dir = std::string(kNodeHome) + "/" + name;
        // An empty name would yield the home folder and .. its parent, and rm -rf would take
        // either, so the name is tested before the path is added.
        if (IsFolderName(name) && std::find(args.begin(), args.end(), dir) == args.end()) args.push_back(dir);
      }
      args.push_back(supportBundlePath_);
    }
    return communicator_->ExecuteCommand(ctx, kRm, args, "");
  }

 protected:
  // Returning nothing makes Upload skip the file, which keeps the jov-cp scripts off worker nodes
  // and out of the clean-up list. The text is changed for jov-cp-k8s-cmds.sh alone.
  std::optional<std::string> Prepare(const EmbeddedFile& f) override {
    if (base::HasPrefix(f.name, "jov-cp") && !isCpVm_) {
      runlog::Warnf("Skip uploading %s for worker node %s", f.name, vmId_);
      return std::nullopt;
    }
    std::string text(f.content);
    if (f.name == "jov-cp-k8s-cmds.sh") text = WithScriptLists(text, kubectlCommands_, additionalNsList_);
    return text;
  }
  // There is no -p here on purpose of the contract with Upload: with it mkdir would accept an
  // existing folder and somebody else's files in it.
  ExecResult MakeScriptDir(const Context& ctx) override {
    std::string dir = scriptDir_.substr(0, scriptDir_.size() - 1);
    return communicator_->ExecuteCommand(ctx, kMkdir, {"-m", "0700", dir}, "");
  }
  ExecResult RemoveScriptDir(const Context& ctx) override {
    std::string dir = scriptDir_.substr(0, scriptDir_.size() - 1);
    return communicator_->ExecuteCommand(ctx, kRmdir, {dir}, "");
  }

 private:
  // Three things must hold: the existence check works, the marker is there, and cat can read it. A
  // check that fails counts as too little memory, so in doubt the smaller collection is made. What
  // the marker contains is not examined.
  bool MemoryAvailable(const Context& ctx) {
    auto exists = communicator_->CheckFileExists(ctx, kLinuxMemoryMarker);
    if (!exists.ok()) {
      runlog::Errorln("Error while running the memory check " + exists.error().Message());
      return false;
    }
    if (!*exists) return false;
    ExecResult r =
        communicator_->ExecuteCommand(ctx, "/usr/bin/cat", {std::string(kLinuxMemoryMarker)}, "");
    if (r.err) {
      runlog::Errorln("Error while running the memory check " + r.err.Message());
      return false;
    }
    return r.exit_code == 0;
  }

  // What the scripts read as the host name (/etc/hostname); empty when it
  // cannot be read.
  std::string NodeOwnHostName(const Context& ctx) {
    auto reader = communicator_->DownloadFile(ctx, "/etc/hostname");
    if (!reader.ok()) return "";
    // A file of 256 bytes or more fills the buffer before the end is seen. eof then stays false
    // and the name is refused, not cut short.
    char buf[256];
    base::Error err;
    bool eof = false;
    size_t n = ReadFull(**reader, buf, sizeof buf, &err, &eof);
    (void)(*reader)->Close();
    if (err || !eof) return "";
    // The file normally ends with a newline, which IsFolderName would reject.
    return std::string(base::TrimSpace(std::string_view(buf, n)));
  }
  // Accepts a single path component of ASCII letters, digits, hyphen, dot and underscore. A slash
  // is not in the set, so a name cannot lead out of kNodeHome: node-1 passes, while .. and a/b do
  // not.
  static bool IsFolderName(std::string_view s) {
    if (s.empty() || s == "." || s == ".." || s.size() > 253) return false;
    return std::all_of(s.begin(), s.end(), [](char c) {
      return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '-' ||
             c == '.' || c == '_';
    });
  }

  bool isCpVm_;
  std::string kubectlCommands_, additionalNsList_;
};

class WindowCollector : public NodeCollectorBase {
 public:
  WindowCollector(std::unique_ptr<NodeCommunicator> comm, std::string vm_id, TarStream* tar,
                  std::string host, const BundlerCfg& cfg)
      : NodeCollectorBase(std::move(comm), std::move(vm_id), std::move(host), tar, cfg,
                          NodeOS::kWindows),
        windowsEventHoursAgo_(cfg.WindowsEventHoursAgo),
        skipEvents_(Environment::Given(cfg.Env.SkipCollectWindowsEvent)),
        skipMemoryCheck_(Environment::Given(cfg.Env.SkipWindowsMemoryCheck)) {
    // The OS script has to stay first, because the memory check after it decides whether the
    // cluster log script runs.
    fileList_ = {"jov-get-os-cmds.ps1", "jov-get-cluster-logs.ps1"};
    supportBundlePath_ = std::string(kWindowsTemp) + "support-bundle.zip";
  }

  base::Error UploadFileToNode(const Context& ctx) override {
    return Upload(ctx, WindowsScripts(), " on the windows node ");
  }

  // Starts each script in the form its channel needs. Over SSH the program text already carries
  // the PowerShell switches, and the script follows -File with its full path. Otherwise the
  // program is the bare executable, and script name and parameters form one argument.
  void CollectLogs(const Context& ctx) override {
    runlog::Infof("Collecting logs from node %s using %s protocol", vmId_,
                  communicator_->GetProtocolName());
    collectStarted_ = true;
    bool ssh = communicator_->GetProtocolName() == kChannelSSH;
    for (const std::string& name : fileList_) {
      bool os_script = base::Contains(name, "jov-get-os-cmds");
      std::string program;
      std::vector<std::string> args;
      if (ssh) {
        program = std::string(kPowerShell) + " -ExecutionPolicy Bypass -NonInteractive -NoLogo";
        args = {"-File", ScriptPath(name)};
        if (os_script) {
          args.push_back("-HoursAgo");
          args.push_back(windowsEventHoursAgo_);
          if (skipEvents_) {
            args.push_back("-SkipCollectWindowEvent");
            args.push_back("$true");
          }
        }
      } else {
        program = std::string(kPowerShell);
        std::string line = name;
        if (os_script) {
          // Within a single-quoted PowerShell string a quote is written twice, so 1'2 becomes
          // '1''2' and remains one value.
          line += " -HoursAgo '" + base::ReplaceAll(windowsEventHoursAgo_, "'", "''") + "'";
          if (skipEvents_) line += " -SkipCollectWindowEvent $true";
        }
        args = {line};
      }
      ExecResult r = communicator_->ExecuteCommand(ctx, program, args, scriptDir_);
      if (r.err) {
        runlog::Errorf("Error while running cluster log collection script %s on node %s: %v", name,
                       vmId_, r.err);
        // This goes on to the next script without a memory check, whereas a non-zero exit is just
        // logged and the check still follows.
        continue;
      }
      if (r.exit_code != 0) {
        runlog::Errorf(
            "Script %s execution failed on node %s with exit code: %d. The support bundle file may "
            "not be created.",
            name, vmId_, r.exit_code);
      }
      if (os_script) {
        // A missing marker and a check that could not be made both come back as an error, and
        // either one ends the loop before the next script.
        base::Error e = CheckMemory(ctx, ssh);
        if (e) {
          runlog::Errorln("Error while running the memory check " + e.Message());
          runlog::GenerateLogsWithContext("The node " + vmId_ +
                                              " doesn't have enough space, hence collecting minimal "
                                              "support bundle",
                                          ctx);
          return;
        }
      }
    }
  }

  base::Error DownloadSupportBundle(const Context& ctx, const std::string& path) override {
    return Download(ctx, path, ".zip", "zip", "zipName", " on node " + vmId_);
  }

  // Follows the same progress flags as the Linux version, but joins the paths into one PowerShell
  // list: a and b become 'a','b'. SilentlyContinue keeps quiet about paths that are not there,
  // such as an archive not yet made.
  ExecResult RemoveRunFiles(const Context& ctx) override {
    if (!uploadStarted_) return ExecResult{};
    std::vector<std::string> paths = {DirNoSlash()};
    if (collectStarted_) {
      // The scripts' log folder (they remove it whole themselves) and their archive.
      paths.push_back(std::string(kWindowsTemp) + "jov_log");
      paths.push_back(supportBundlePath_);
    }
    std::string list;
    for (const std::string& p : paths) {
      list += (list.empty() ? "'" : ",'") + EscapeWindowsPathForPowerShell(p) + "'";
    }
    return RunPowerShell(ctx, "Remove-Item -Path " + list + " -Recurse -Force -ErrorAction SilentlyContinue");
  }

 protected:
  std::optional<std::string> Prepare(const EmbeddedFile& f) override {
    return std::string(f.content);
  }
  // Without -Force, New-Item reports an existing folder as an error. Stop makes that error end the
  // command, so PowerShell exits with a non-zero code and Upload gives up.
  ExecResult MakeScriptDir(const Context& ctx) override {
    return RunPowerShell(ctx, "New-Item -ItemType Directory -Path '" +
                                  EscapeWindowsPathForPowerShell(DirNoSlash()) +
                                  "' -ErrorAction Stop | Out-Null");
  }
  ExecResult RemoveScriptDir(const Context& ctx) override { return RemoveFile(ctx, {DirNoSlash()}); }

 private:
  std::string DirNoSlash() const { return scriptDir_.substr(0, scriptDir_.size() - 1); }
  // Over SSH the command travels inside double quotes, so text passed to this method must not
  // contain a double quote. The callers here put their paths in single quotes.
  ExecResult RunPowerShell(const Context& ctx, const std::string& command) {
    if (communicator_->GetProtocolName() == kChannelSSH) {
      return communicator_->ExecuteCommand(ctx, "powershell -Command \"" + command + "\"", {}, "");
    }
    return communicator_->ExecuteCommand(ctx, std::string(kPowerShell), {command}, "");
  }
  // The folder level is vmHostName_, so the marker is found only if the script on the node uses
  // the same name for its folder.
  std::string MarkerPath() const {
    return std::string(kWindowsTemp) + "jov_log\\" + vmHostName_ + "\\memory_usage.out";
  }
  // Empty when the node had memory enough.
  base::Error CheckMemory(const Context& ctx, bool ssh) {
    // With the check switched off the node is not asked, and the cluster log script runs whether
    // or not the marker exists.
    if (skipMemoryCheck_) return base::Error();
    if (ssh) {
      // Over SSH an argument reaches PowerShell quoted, where "cat <path>"
      // would be a string literal; the file test is asked directly.
      auto exists = communicator_->CheckFileExists(ctx, MarkerPath());
      if (!exists.ok()) return base::Errorf("failed to check memory usage file: %v", exists.error());
      return *exists ? base::Error() : base::Error("memory usage file does not exist");
    }
    // On this channel the text runs as a PowerShell command, so a missing file shows as a non-zero
    // exit code from cat.
    ExecResult r = communicator_->ExecuteCommand(ctx, std::string(kPowerShell),
                                                 {"cat " + MarkerPath()}, "");
    if (r.err) return base::Errorf("failed to check memory usage file: %v", r.err);
    if (r.exit_code != 0) return base::Error("memory usage file does not exist");
    return base::Error();
  }

  std::string windowsEventHoursAgo_;
  bool skipEvents_;       // SKIP_COLLECT_WINDOWS_EVENT
  bool skipMemoryCheck_;  // SKIP_WINDOWS_MEMORY_CHECK
};

}  // namespace

// Hands out the buffer returned last, or a new one when none is free, so a caller never waits for
// another to finish. The bytes are not cleared: use only those you have written yourself.
std::unique_ptr<char[]> BufferPool::Get() {
  std::lock_guard<std::mutex> lock(mu_);
  if (free_.empty()) return std::unique_ptr<char[]>(new char[size_]);
  auto b = std::move(free_.back());
  free_.pop_back();
  return b;
}

// The length is not checked, so the buffer must be one of size_ bytes. Returned buffers stay
// allocated: after three collectors have each held a 100 MiB chunk at the same time, the pool
// keeps 300 MiB.
void BufferPool::Put(std::unique_ptr<char[]> buf) {
  std::lock_guard<std::mutex> lock(mu_);
  free_.push_back(std::move(buf));
}

BufferPool& NodeChunkPool() {
  // The pool is never destroyed, so a thread still working at program exit does not meet a dead
  // one. A local static is initialized once even when several threads arrive together.
  static BufferPool* pool = new BufferPool(kNodeChunkSize);
  return *pool;
}

namespace {

// A whole archive is in: a run that a signal ends keeps it. One that ended
// as the signal came may have been cut off by it, and is left out.
base::Error Finished(const Context& ctx, TarStream& tar) {
  return ctx.cancel.Done() ? base::Error() : tar.Checkpoint();
}

}  // namespace

// With 100-byte chunks a 250-byte file gives fragments of 100, 100 and 50 bytes and ends when the
// third read sees the end. A file of exactly 100 bytes gives fragment 1, and then an empty second
// read ends the loop without another entry.
base::Error WriteChunks(const Context& ctx, Reader& reader, TarStream& tar, const ChunkedEntry& e,
                        std::string_view node_path, std::string_view empty_suffix) {
  for (int64_t i = 1;; ++i) {
    std::unique_ptr<char[]> buf = e.pool ? e.pool->Get() : std::unique_ptr<char[]>(new char[e.chunk_size]);
    base::Error read_err;
    bool eof = false;
    size_t n = ReadFull(reader, buf.get(), e.chunk_size, &read_err, &eof);
    // Moves the buffer away, so it must run once on each way out of the round and after the last
    // use of buf.
    auto give_back = [&] {
      if (e.pool) e.pool->Put(std::move(buf));
    };
    // No bytes and no error means the end of the stream. In the first round the file is empty; in
    // a later one its size was an exact multiple of the chunk size.
    if (n == 0 && !read_err) {
      give_back();
      if (i == 1) {
        if (e.warn_when_empty) {
          runlog::Warnf("Downloaded file %s has size 0, file may be empty or download failed", node_path);
        }
        return base::Errorf("downloaded file %s has size 0%s", node_path, empty_suffix);
      }
      return Finished(ctx, tar);
    }
    // The plain name needs a first chunk that is not full, as a full one cannot tell whether more
    // follows. A read error inside the first chunk leads here too, so the bytes saved from it
    // carry the plain name.
    std::string name = (i == 1 && n < e.chunk_size)
                           ? e.single_name
                           : e.fragment_prefix + base::Sprintf("%0*d", e.fragment_digits, i);
    runlog::GenerateLogsWithContext(
        "Extracting " + e.extract_word + " file: " + base::JoinPath(e.local_dir, name), ctx);
    // A read error with no new bytes also gets this far; it writes no entry and is returned below.
    if (n > 0) {
      // The header announces n bytes, and the Write that follows has to deliver exactly that many
      // for the next entry to start in the right place.
      TarHeader h{.name = name, .size = static_cast<int64_t>(n), .mode = 0640,
                  .mtime = base::RealClock().Now()};
      if (base::Error err = tar.WriteHeader(h)) {
        runlog::Errorln("Error writing file header." + err.Message() + "  " + e.name_label + " :" + name);
        give_back();
        return err;
      }
      if (base::Error err = tar.Write(std::string_view(buf.get(), n))) {
        runlog::Errorln("Error writing file data." + err.Message() + "  " + e.name_label + " :" + name);
        give_back();
        return err;
      }
    }
    give_back();
    // Tested after the write, so the bytes read before the failure are in the archive. Such a file
    // gets no checkpoint.
    if (read_err) return read_err;
    if (eof) return Finished(ctx, tar);
  }
}

std::string WithScriptLists(std::string_view script, std::string_view commands, std::string_view namespaces) {
  // The inner call adds the commands, and its result is the script to which the outer call adds
  // the namespaces.
  return AppendCommands(namespaces, AppendCommands(commands, script, "commands"), "namespaces");
}

std::string AppendCommands(std::string_view list, std::string_view script,
                           std::string_view array_name) {
  const std::string decl = "declare -a " + std::string(array_name) + "=";
  // The group takes at least one character up to the first closing bracket, newlines included. A
  // declaration may therefore span lines, but its words must not contain a closing bracket.
  const RE2 pattern(decl + "\\(([^)]+)\\)", RE2::Quiet);
  re2::StringPiece m[2];
  // A missing declaration is reported on standard output only; the caller gets the script back
  // unchanged and no error.
  if (!pattern.Match(script, 0, script.size(), RE2::UNANCHORED, m, 2)) {
    std::fputs("Error: Unable to find regex in the input string.\n", stdout);
    return std::string(script);
  }
  std::string combined(base::TrimSpace(std::string_view(m[1].data(), m[1].size())));
  // A declaration holding nothing but blanks is trimmed to nothing, and the new words then need no
  // space in front.
  if (!combined.empty()) combined += " ";
  std::vector<std::string> words;
  // Old words "pods" and the list pv,pvc give "pods" 'pv' 'pvc'. An empty list still splits into
  // one empty entry and adds ''.
  for (std::string_view entry : base::Split(list, ",")) {
    words.push_back("'" + EscapePathForLinux(entry) + "'");
  }
  combined += base::Join(words, " ");
  // Every declaration is replaced literally ('$' in an entry stays as it is).
  const std::string replacement = decl + "(" + combined + ")";
  std::string out;
  size_t begin = 0;
  // The search runs over the original text and resumes behind the last match, so inserted text is
  // not searched again and the loop comes to an end.
  while (pattern.Match(script, begin, script.size(), RE2::UNANCHORED, m, 1)) {
    const size_t at = static_cast<size_t>(m[0].data() - script.data());
    out.append(script.substr(begin, at - begin));
    out += replacement;
    begin = at + m[0].size();  // a match is never empty
  }
  out.append(script.substr(begin));
  return out;
}

std::string NewNodeScriptDir(NodeOS os) {
  std::string fixed;
  {
    std::lock_guard<std::mutex> lock(g_dir_mu);
    fixed = g_script_dir;
  }
  if (!fixed.empty()) return fixed;
  // Sixteen hex digits allow 2^64 names, so two collectors are very unlikely to draw the same one.
  // If they did, creating the second folder would fail and no scripts would be mixed.
  std::string id = base::RandomText(16, "0123456789abcdef");
  if (os == NodeOS::kWindows) return std::string(kWindowsTemp) + "jov-support-bundler-" + id + "\\";
  return "/tmp/jov-support-bundler-" + id + "/";
}

std::unique_ptr<Collector> NewLinuxCollector(std::unique_ptr<NodeCommunicator> comm,
                                             std::string vm_id, bool is_cp_vm,
                                             std::string vm_host_name, TarStream* tar,
                                             const BundlerCfg& cfg) {
  return std::make_unique<LinuxCollector>(std::move(comm), std::move(vm_id), is_cp_vm,
                                          std::move(vm_host_name), tar, cfg);
}

std::unique_ptr<Collector> NewWindowsCollector(std::unique_ptr<NodeCommunicator> comm,
                                               std::string vm_id, TarStream* tar,
                                               std::string vm_host_name, const BundlerCfg& cfg) {
  return std::make_unique<WindowCollector>(std::move(comm), std::move(vm_id), tar,
                                           std::move(vm_host_name), cfg);
}

void SetNodeChunkSizeForTest(size_t n) { g_chunk_size = n; }

void SetNodeScriptDirForTest(std::string dir) {
  std::lock_guard<std::mutex> lock(g_dir_mu);
  g_script_dir = std::move(dir);
}

}  // namespace bundle
