#include "base/gzip.h"

#include <zlib.h>

#include <algorithm>

namespace base {
namespace {

constexpr size_t kChunk = 256 * 1024;
// avail_in is 32-bit: input goes to zlib at most 1 GiB at a time.
constexpr size_t kMaxFeed = size_t{1} << 30;
// 15 window bits plus 16: a gzip header and trailer around the deflate stream.
constexpr int kGzipWindowBits = 15 + 16;

}  // namespace

const Error& GzipInitFailed() {
  static const Error e("gzip: compressor not initialised");
  return e;
}

const Error& GzipFailed() {
  static const Error e("gzip: compression failed");
  return e;
}

struct GzipWriter::Impl {
  z_stream z{};
  bool ok = false;
  bool closed = false;
  std::string out = std::string(kChunk, '\0');
};

GzipWriter::GzipWriter(Sink sink, int level) : impl_(std::make_unique<Impl>()), sink_(std::move(sink)) {
  impl_->ok = deflateInit2(&impl_->z, level, Z_DEFLATED, kGzipWindowBits, 8, Z_DEFAULT_STRATEGY) == Z_OK;
}

GzipWriter::~GzipWriter() {
  if (impl_->ok) deflateEnd(&impl_->z);
}

// Feeds `data` to the compressor, the last piece with `flush`, and passes on
// what comes out until zlib wants more input (or, finishing, has ended).
Error GzipWriter::Pump(std::string_view data, int flush) {
  z_stream& z = impl_->z;
  do {
    size_t n = std::min(data.size(), kMaxFeed);
    int mode = n == data.size() ? flush : Z_NO_FLUSH;
    z.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(data.data()));
    z.avail_in = static_cast<uInt>(n);
    do {
      z.next_out = reinterpret_cast<Bytef*>(impl_->out.data());
      z.avail_out = static_cast<uInt>(impl_->out.size());
      int rc = deflate(&z, mode);
      if (rc == Z_STREAM_ERROR) return GzipFailed();
      size_t have = impl_->out.size() - z.avail_out;
      if (have > 0) {
        if (Error e = sink_(std::string_view(impl_->out.data(), have))) return e;
      }
      if (mode == Z_FINISH && rc == Z_STREAM_END) break;
    } while (z.avail_out == 0 || mode == Z_FINISH);
    data.remove_prefix(n);
  } while (!data.empty());
  return Error();
}

Error GzipWriter::Write(std::string_view data) {
  if (!impl_->ok) return GzipInitFailed();
  if (impl_->closed) return Error("gzip: write after close");
  if (data.empty()) return Error();
  return Pump(data, Z_NO_FLUSH);
}

Error GzipWriter::Close() {
  if (!impl_->ok) return GzipInitFailed();
  if (impl_->closed) return Error();
  if (Error e = Pump({}, Z_FINISH)) return e;
  impl_->closed = true;
  return Error();
}

Result<GzipWriter::Mark> GzipWriter::Flush() {
  if (!impl_->ok) return GzipInitFailed();
  if (impl_->closed) return Error("gzip: write after close");
  if (Error e = Pump({}, Z_SYNC_FLUSH)) return e;
  // With a gzip wrapper zlib keeps the CRC-32 of the input in `adler`.
  return Mark{.crc = static_cast<uint32_t>(impl_->z.adler), .size = static_cast<uint64_t>(impl_->z.total_in)};
}

Result<std::string> GzipEndAt(const GzipWriter::Mark& mark, std::string_view more, int level) {
  if (more.size() > kMaxFeed) return GzipFailed();
  z_stream z{};
  // Raw deflate blocks: they follow the cut stream's own on its byte boundary.
  if (deflateInit2(&z, level, Z_DEFLATED, -15, 8, Z_DEFAULT_STRATEGY) != Z_OK) return GzipInitFailed();
  std::string out(deflateBound(&z, static_cast<uLong>(more.size())), '\0');
  z.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(more.data()));
  z.avail_in = static_cast<uInt>(more.size());
  z.next_out = reinterpret_cast<Bytef*>(out.data());
  z.avail_out = static_cast<uInt>(out.size());
  int rc = deflate(&z, Z_FINISH);
  out.resize(out.size() - z.avail_out);
  deflateEnd(&z);
  if (rc != Z_STREAM_END) return GzipFailed();
  uint32_t crc = static_cast<uint32_t>(
      crc32_z(mark.crc, reinterpret_cast<const Bytef*>(more.data()), more.size()));
  uint32_t size = static_cast<uint32_t>(mark.size + more.size());  // modulo 2^32, as gzip keeps it
  for (uint32_t v : {crc, size}) {
    for (int i = 0; i < 4; ++i) out.push_back(static_cast<char>((v >> (8 * i)) & 0xFF));
  }
  return out;
}

Result<std::string> Gzip(std::string_view data, int level) {
  std::string out;
  GzipWriter w(
      [&out](std::string_view chunk) {
        out.append(chunk);
        return Error();
      },
      level);
  if (!w.impl_->ok) return GzipInitFailed();
  // All of the input with the finish, as one call to zlib where it fits.
  if (Error e = w.Pump(data, Z_FINISH)) return e;
  w.impl_->closed = true;
  return out;
}

Result<std::string> Gunzip(std::string_view data) {
  z_stream z{};
  if (inflateInit2(&z, kGzipWindowBits) != Z_OK) return Error("gunzip: decompressor not initialised");
  std::string out;
  int rc = Z_OK;
  while (rc != Z_STREAM_END) {
    if (z.avail_in == 0) {
      if (data.empty()) break;
      size_t n = std::min(data.size(), kMaxFeed);
      z.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(data.data()));
      z.avail_in = static_cast<uInt>(n);
      data.remove_prefix(n);
    }
    size_t at = out.size();
    out.resize(at + kChunk);
    z.next_out = reinterpret_cast<Bytef*>(out.data() + at);
    z.avail_out = static_cast<uInt>(kChunk);
    rc = inflate(&z, Z_NO_FLUSH);
    out.resize(at + kChunk - z.avail_out);
    if (rc != Z_OK && rc != Z_STREAM_END && rc != Z_BUF_ERROR) break;
  }
  const size_t left = z.avail_in + data.size();
  inflateEnd(&z);
  if (rc == Z_DATA_ERROR || rc == Z_NEED_DICT) return Error("gunzip: invalid gzip stream");
  if (rc == Z_MEM_ERROR) return Error("gunzip: out of memory");
  if (rc != Z_STREAM_END) return Error("gunzip: unexpected end of stream");
  if (left > 0) return Error("gunzip: data after the end of the stream");
  return out;
}

}  // namespace base
