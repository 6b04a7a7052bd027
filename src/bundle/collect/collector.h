// Node collectors: upload the embedded node scripts into a private folder on
// the node, run them, check that the node had memory enough for a full
// collection, stream the archive they leave into the run's tar archive in
// chunks, and remove what they left behind. They act on the node only
// through a NodeCommunicator, so one collector serves every channel.
//
//   auto c = bundle::NewLinuxCollector(std::move(comm), vm_id, is_cp, host, &archive->TarWriter(), cfg);
//   if (auto e = c->UploadFileToNode(ctx)) return e;   // the only step whose failure ends the node
//   c->CollectLogs(ctx);
//   c->CleanScript(ctx);
//   { lock; c->DownloadSupportBundle(ctx, c->GetSupportBundlePath(ctx)); }
//   c->CleanSupportBundleFile(ctx);
//   c->Close();
//
// The scripts go to a folder created for this collector alone (mode 0700, a
// random name, refused when it exists), so a file already on the node is
// never run unless this collector wrote it.
//
// Thread-safety: a collector belongs to one node task; the chunk buffer pool
// is shared and safe for concurrent use.
#pragma once

#include <cstdint>
#include <memory>
#include <mutex>
#include <span>
#include <string>
#include <vector>

#include "bundle/archive/archive.h"
#include "bundle/collect/settings.h"
#include "bundle/communicator.h"
#include "bundle/scripts/scripts.h"

namespace bundle {

inline constexpr size_t kNodeChunkSize = 104857600;  // 100 MiB
inline constexpr std::string_view kLinuxMemoryMarker = "/tmp/free.out";
// Full paths: guest operations start programs by path, with no shell search.
inline constexpr std::string_view kMkdir = "/usr/bin/mkdir";
inline constexpr std::string_view kRmdir = "/usr/bin/rmdir";
inline constexpr std::string_view kRm = "/usr/bin/rm";
inline constexpr std::string_view kWindowsTemp = "C:\\Windows\\Temp\\";


class Collector {
 public:
  virtual ~Collector() = default;
  virtual ExecResult CleanScript(const Context& ctx) = 0;
  virtual ExecResult CleanSupportBundleFile(const Context& ctx) = 0;
  virtual base::Error Close() = 0;
  virtual void CollectLogs(const Context& ctx) = 0;
  virtual base::Error DownloadSupportBundle(const Context& ctx, const std::string& path) = 0;
  virtual std::string GetSupportBundlePath(const Context& ctx) = 0;
  virtual ExecResult RemoveFile(const Context& ctx, const std::vector<std::string>& paths) = 0;
  virtual base::Error UploadFileToNode(const Context& ctx) = 0;
  // For a run cut short: removes in one command whatever this collector may
  // have put on the node so far (its script folder with partial uploads, and
  // what its scripts make). Nothing to remove by default.
  virtual ExecResult RemoveRunFiles(const Context&) { return ExecResult{}; }
};

// A process-wide pool of chunk buffers, each `size` bytes.
class BufferPool {
 public:
  explicit BufferPool(size_t size) : size_(size) {}
  std::unique_ptr<char[]> Get();
  void Put(std::unique_ptr<char[]> buf);
  size_t size() const { return size_; }

 private:
  size_t size_;
  std::mutex mu_;
  std::vector<std::unique_ptr<char[]>> free_;
};
BufferPool& NodeChunkPool();

// How one node file becomes archive entries.
struct ChunkedEntry {
  std::string single_name;           // the entry when the file is shorter than one chunk
  std::string fragment_prefix;       // fragments: prefix + number
  int fragment_digits = 0;           // zero-padded width of the number (0: none)
  size_t chunk_size = kNodeChunkSize;
  BufferPool* pool = nullptr;        // null: a fresh buffer per chunk
  std::string local_dir;             // for the "Extracting" progress line
  std::string extract_word = "tar";  // "Extracting tar file: " / "zip"
  std::string name_label = "tarName";
  bool warn_when_empty = true;       // a warning before the empty file's error (Linux nodes)
};

// Reads `reader` to its end in chunks and writes one entry per chunk (or the
// single entry). Fails with "downloaded file %s has size 0" for an empty file
// (`empty_suffix` is added to that message, and the warning of
// `warn_when_empty` comes first) and writes nothing then; a read
// error after some bytes writes those bytes first and then returns the error.
// A whole file ends with a checkpoint of the archive (TarStream::Checkpoint),
// unless the run was cancelled meanwhile.
base::Error WriteChunks(const Context& ctx, Reader& reader, TarStream& tar, const ChunkedEntry& e,
                        std::string_view node_path, std::string_view empty_suffix);

// Adds the comma-separated `list` to the bash array `array_name` declared in
// `script` ("declare -a name=(...)"), each entry as one single-quoted word.
std::string AppendCommands(std::string_view list, std::string_view script,
                           std::string_view array_name);

// The control-plane script with the resource types and the log namespaces
// added to its two arrays.
std::string WithScriptLists(std::string_view script, std::string_view commands, std::string_view namespaces);

// A fresh private folder name for scripts on a node of that system.
std::string NewNodeScriptDir(NodeOS os);

std::unique_ptr<Collector> NewLinuxCollector(std::unique_ptr<NodeCommunicator> comm,
                                             std::string vm_id, bool is_cp_vm,
                                             std::string vm_host_name, TarStream* tar,
                                             const BundlerCfg& cfg);
std::unique_ptr<Collector> NewWindowsCollector(std::unique_ptr<NodeCommunicator> comm,
                                               std::string vm_id, TarStream* tar,
                                               std::string vm_host_name, const BundlerCfg& cfg);

// Test seams: the chunk size of collectors made afterwards (0 restores the
// default) and the script folder (empty: a fresh random one each time).
void SetNodeChunkSizeForTest(size_t n);
void SetNodeScriptDirForTest(std::string dir);

}  // namespace bundle
