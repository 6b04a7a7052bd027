// The run's archive: a gzip-compressed tar stream of regular files, written
// as it goes so memory stays flat whatever the size of what is collected.
//
//   BASE_ASSIGN_OR_RETURN(auto archive, bundle::GetTarWriter(dir, "c1-ns-1700000000-support-bundle.tar.gz"));
//   archive->TarWriter().WriteHeader({.name = "node-1.tar.gz", .size = n, .mode = 0640, .mtime = now});
//   archive->TarWriter().Write(bytes);          // exactly `size` bytes in all, in any pieces
//   BASE_RETURN_IF_ERROR(archive->Close());    // end blocks, gzip trailer, then the final name
//
// The archive is a base::PartFile (".<name>.XXXXXXXX.part" beside the final
// name, 0600) renamed only when Close has written it whole, so a failed or
// interrupted run never leaves a truncated archive under the final name;
// Abort (or the destructor without a successful Close) removes the temporary
// file, and so does a termination signal.
//
// A run that a signal ends keeps what it had finished instead: each
// TarStream::Checkpoint marks the entries so far as whole, and KeepCheckpointed
// cuts the file back to the last mark, ends it as a proper archive and
// renames it:
//
//   archive->TarWriter().Checkpoint();                  // after each node's archive
//   auto kept = archive->KeepCheckpointed("c1-ns-1700000000-support-bundle.incomplete.tar.gz");
//
// An archive with no whole entry at the signal is not kept at all.
//
// Names longer than 100 bytes (or not plain ASCII) and sizes past the ustar
// limit go into a PAX extended header before the entry; names that are
// absolute or climb out with ".." are refused.
//
// Thread-safety: one writer, one thread at a time (the collection's archive
// lock serialises the node tasks); KeepCheckpointed may come from any thread
// while a writer is at work.
#pragma once

#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>

#include "base/gzip.h"
#include "base/part_file.h"
#include "base/result.h"
#include "base/time.h"

namespace bundle {

// Where a stream's bytes go.
class ByteWriter {
 public:
  virtual ~ByteWriter() = default;
  virtual base::Error Write(std::string_view data) = 0;
};

struct TarHeader {
  std::string name;
  int64_t size = 0;
  int64_t mode = 0640;
  base::Time mtime;
};

// A tar stream of regular files (ustar, with PAX extended headers).
class TarStream {
 public:
  explicit TarStream(ByteWriter* out) : out_(out) {}
  // Starts an entry; the previous one must have received all its bytes.
  base::Error WriteHeader(const TarHeader& h);
  // Bytes of the current entry; more than its size is refused.
  base::Error Write(std::string_view data);
  // Pads the last entry and writes the two end-of-archive blocks.
  base::Error Close();
  // The entries written so far are whole: the last one is padded and the
  // checkpoint hook (if any) runs. The last entry must have all its bytes.
  base::Error Checkpoint();
  void SetCheckpointHook(std::function<base::Error()> hook) { checkpoint_ = std::move(hook); }
  // The entries' bytes written so far; any thread may ask.
  int64_t BytesWritten() const { return written_.load(std::memory_order_relaxed); }
  // The entries begun so far.
  int64_t Entries() const { return entries_; }

 private:
  base::Error FinishEntry();
  base::Error WriteBlock(std::string_view name, int64_t size, int64_t mode, int64_t mtime,
                         char type);
  ByteWriter* out_;
  int64_t remaining_ = 0;  // bytes the current entry still needs
  int64_t padding_ = 0;    // zero bytes that follow the current entry
  bool closed_ = false;
  base::Error failed_;     // a failed write leaves the stream unusable
  std::atomic<int64_t> written_{0};
  int64_t entries_ = 0;
  std::function<base::Error()> checkpoint_;
};

// A gzip stream (default compression) over a sink.
class GzipStream : public ByteWriter {
 public:
  explicit GzipStream(ByteWriter* out)
      : gzip_([out](std::string_view chunk) { return out->Write(chunk); }) {}
  base::Error Write(std::string_view data) override { return gzip_.Write(data); }
  // Flushes the compressor and writes the trailer.
  base::Error Close() { return gzip_.Close(); }
  // Ends what was written so far on a byte boundary (see base::GzipWriter).
  base::Result<base::GzipWriter::Mark> Flush() { return gzip_.Flush(); }

 private:
  base::GzipWriter gzip_;
};

// The archive of one run: file, gzip stream and tar stream stacked.
class CompressedTarWriter {
 public:
  ~CompressedTarWriter();
  TarStream& TarWriter() { return tar_; }
  // Closes the tar stream, the gzip stream and the file, then renames the
  // file to its final name; the first failure is returned (and the
  // temporary file removed).
  base::Error Close();
  // Removes the temporary file without finishing the archive.
  void Abort();
  // For a run ended by a signal: the file is cut back to the last
  // checkpoint, given the tar end and the gzip trailer, and renamed to
  // `name` in the archive's folder; writes after it fail. Gives the path of
  // what is kept: that one, or the final path when Close got there first;
  // or an empty path when no entry was whole at the last checkpoint, and
  // nothing is kept. On a failure the temporary file is removed.
  base::Result<std::string> KeepCheckpointed(std::string_view name);
  const std::string& Path() const { return part_.path(); }
  const std::string& TempPath() const { return part_.TempPath(); }

 private:
  friend base::Result<std::unique_ptr<CompressedTarWriter>> GetTarWriter(std::string_view dir,
                                                                          std::string_view name);
  // The file under the gzip stream: counts what it holds, and refuses
  // writes once the archive was kept cut short.
  class FileSink : public ByteWriter {
   public:
    explicit FileSink(CompressedTarWriter* w) : w_(w) {}
    base::Error Write(std::string_view data) override;

   private:
    CompressedTarWriter* w_;
  };
  // Where the file may be cut: its length then, the gzip stream's mark and
  // the entries before it.
  struct Cut {
    int64_t offset = 0;
    base::GzipWriter::Mark gzip;
    int64_t entries = 0;
  };

  explicit CompressedTarWriter(base::PartFile part);
  base::Error MarkCheckpoint();
  void AbortLocked();
  // After `e`, the step before, succeeded: the file ends under `path`; on
  // any failure the temporary file goes.
  base::Error SettleAs(base::Error e, const std::string& path);

  std::mutex life_mu_;  // Close, Abort and KeepCheckpointed, one at a time
  std::mutex io_mu_;    // part_ writes, length_, cut_, kept_
  base::PartFile part_;
  int64_t length_ = 0;
  Cut cut_;  // the first is set before the writer is handed out
  bool kept_ = false;
  FileSink file_sink_;
  GzipStream gzip_;
  TarStream tar_;
  bool done_ = false;
  bool closed_whole_ = false;
};

// Opens the archive `name` in `dir` (under a temporary name until Close).
base::Result<std::unique_ptr<CompressedTarWriter>> GetTarWriter(std::string_view dir,
                                                                std::string_view name);

// True for a name that is safe as an archive entry and a file name: not
// empty, no "/" , not "." or "..", no control bytes.
bool IsSafeFileName(std::string_view name);

}  // namespace bundle
