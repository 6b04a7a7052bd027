// gzip streams over zlib: whole buffers at once, or a writer that compresses
// a stream too large to hold and hands its bytes to a sink as they come.
//
//   base::Result<std::string> z = base::Gzip(text);                              // default level
//   base::Result<std::string> small = base::Gzip(text, base::kGzipBestCompression);
//   base::Result<std::string> back = base::Gunzip(*z);                           // == text
//
//   base::GzipWriter w([&](std::string_view chunk) { return file.Write(chunk); });
//   BASE_RETURN_IF_ERROR(w.Write(part));
//   BASE_RETURN_IF_ERROR(w.Close());  // the rest of the stream and its trailer
//
// The header is zlib's own (no file name, no time), so the same input at the
// same level always gives the same bytes, whether written at once or in
// pieces. A GzipWriter serves one thread at a time.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <string_view>

#include "base/error.h"
#include "base/result.h"

namespace base {

// Compression levels, as zlib numbers them.
inline constexpr int kGzipDefaultCompression = -1;
inline constexpr int kGzipBestCompression = 9;

// The errors of compression; compare with Error::Is.
const Error& GzipInitFailed();  // "gzip: compressor not initialised"
const Error& GzipFailed();      // "gzip: compression failed"

// The gzip stream of `data`.
Result<std::string> Gzip(std::string_view data, int level = kGzipDefaultCompression);

// The data of the single gzip member `data`; an error for a damaged or cut
// stream, or bytes after its end.
Result<std::string> Gunzip(std::string_view data);

class GzipWriter {
 public:
  // Where the compressed bytes go, in pieces of at most 256 KiB.
  using Sink = std::function<Error(std::string_view)>;

  explicit GzipWriter(Sink sink, int level = kGzipDefaultCompression);
  ~GzipWriter();
  GzipWriter(const GzipWriter&) = delete;
  GzipWriter& operator=(const GzipWriter&) = delete;

  // Compresses `data`; the sink's error, if any, is returned.
  Error Write(std::string_view data);
  // Flushes the compressor and writes the trailer; later calls do nothing.
  Error Close();

  // Where a stream may be cut and still be ended: the CRC-32 and the length
  // of the data before that point.
  struct Mark {
    uint32_t crc = 0;
    uint64_t size = 0;
  };
  // Hands the sink everything compressed so far, ending on a byte boundary
  // (a sync flush), and returns that point. The bytes the sink had by then,
  // followed by GzipEndAt(mark, ...), are a whole gzip stream.
  Result<Mark> Flush();

 private:
  friend Result<std::string> Gzip(std::string_view data, int level);
  Error Pump(std::string_view data, int flush);
  struct Impl;
  std::unique_ptr<Impl> impl_;
  Sink sink_;
};

// The end of a gzip stream cut at `mark`: `more` compressed as its last
// blocks, then the trailer for all the data.
Result<std::string> GzipEndAt(const GzipWriter::Mark& mark, std::string_view more,
                              int level = kGzipDefaultCompression);

}  // namespace base
