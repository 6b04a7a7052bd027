// The run's archive: a gzip-compressed tar stream of regular files, written
// as it goes so memory stays flat whatever the size of what is collected.
//
//   BASE_ASSIGN_OR_RETURN(auto archive, bundle::getTarWriter(dir, "c1-ns-1700000000-support-bundle.tar.gz"));
//   archive->TarWriter().WriteHeader({.name = "node-1.tar.gz", .size = n, .mode = 0640, .mtime = now});
//   archive->TarWriter().Write(bytes);          // exactly `size` bytes in all, in any pieces
//   BASE_RETURN_IF_ERROR(archive->Close());    // end blocks, gzip trailer, then the final name
//
// The archive is written under a temporary name beside the final one and
// renamed only when Close has written it whole, so a failed or interrupted
// run never leaves a truncated archive under the final name; Abort (or the
// destructor without a successful Close) removes the temporary file, and so
// does a termination signal (base::RemoveOnExit guards it from before it
// exists). The file is created 0600.
//
// Names longer than 100 bytes (or not plain ASCII) and sizes past the ustar
// limit go into a PAX extended header before the entry; names that are
// absolute or climb out with ".." are refused.
//
// Thread-safety: one writer, one thread at a time (the collection's archive
// lock serialises the node tasks).
#pragma once

#include <atomic>
#include <cstdint>
#include <memory>
#include <string>
#include <string_view>

#include "base/file.h"
#include "base/gzip.h"
#include "base/result.h"
#include "base/tempfile.h"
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
  // The entries' bytes written so far; any thread may ask.
  int64_t BytesWritten() const { return written_.load(std::memory_order_relaxed); }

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
};

// A gzip stream (default compression) over a sink.
class GzipStream : public ByteWriter {
 public:
  explicit GzipStream(ByteWriter* out)
      : gzip_([out](std::string_view chunk) { return out->Write(chunk); }) {}
  base::Error Write(std::string_view data) override { return gzip_.Write(data); }
  // Flushes the compressor and writes the trailer.
  base::Error Close() { return gzip_.Close(); }

 private:
  base::GzipWriter gzip_;
};

// A sink over an open file descriptor.
class FileSink : public ByteWriter {
 public:
  explicit FileSink(base::File* f) : f_(f) {}
  base::Error Write(std::string_view data) override { return f_->Write(data); }

 private:
  base::File* f_;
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
  const std::string& Path() const { return final_path_; }
  const std::string& TempPath() const { return temp_.path(); }

 private:
  friend base::Result<std::unique_ptr<CompressedTarWriter>> getTarWriter(std::string_view dir,
                                                                          std::string_view name);
  CompressedTarWriter(base::File f, base::RemoveOnExit temp, std::string final_path);
  base::File file_;
  FileSink file_sink_;
  GzipStream gzip_;
  TarStream tar_;
  base::RemoveOnExit temp_;
  std::string final_path_;
  bool done_ = false;
};

// Opens the archive `name` in `dir` (under a temporary name until Close).
base::Result<std::unique_ptr<CompressedTarWriter>> getTarWriter(std::string_view dir,
                                                                std::string_view name);

// True for a name that is safe as an archive entry and a file name: not
// empty, no "/" , not "." or "..", no control bytes.
bool IsSafeFileName(std::string_view name);

}  // namespace bundle
