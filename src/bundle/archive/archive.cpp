/*
 * Writes a tar stream through gzip into a temporary file that gets its final name only once it is
 * complete. Bytes go from TarStream through GzipStream to FileSink, which counts them in length_
 * so that a checkpoint can record where the file may later be cut. Two mutexes split the work:
 * life_mu_ lets one of Close, Abort and KeepCheckpointed run at a time, and io_mu_ guards the file
 * and the cut point. Where both are needed, life_mu_ is taken first.
 */
#include "bundle/archive/archive.h"

#include <cerrno>
#include <cstring>

#include "base/file.h"
#include "base/format.h"
#include "base/strings.h"

namespace bundle {
namespace {

constexpr int64_t kBlock = 512;
constexpr int64_t kMaxOctalSize = 077777777777;  // 11 octal digits

// The value must fit in width - 1 octal digits: a longer one would lose its low digits in the
// copy. With width 8, 0644 becomes "0000644" and a NUL.
void PutOctal(char* field, size_t width, int64_t v) {
  // width includes the terminating NUL
  std::string digits = base::Sprintf("%0*o", static_cast<int>(width - 1), v);
  std::memcpy(field, digits.data(), width - 1);
  field[width - 1] = '\0';
}

bool NeedsPaxName(std::string_view name) {
  if (name.size() > 100) return true;
  for (unsigned char c : name) {
    if (c < 0x20 || c >= 0x7f) return true;
  }
  return false;
}

// One "<len> key=value\n" record, where len counts the whole record.
std::string PaxRecord(std::string_view key, std::string_view value) {
  // The length counts its own digits, so it is found by repetition. With a body of 98, the guess
  // 99 gives 2 + 98 = 100, then 3 + 98 = 101, which agrees with itself.
  size_t body = key.size() + value.size() + 3;  // blank, '=', '\n'
  size_t len = body + 1;
  while (std::to_string(len).size() + body != len) len = std::to_string(len).size() + body;
  return std::to_string(len) + " " + std::string(key) + "=" + std::string(value) + "\n";
}

// Compares whole path parts, so "a/../b" is refused though it stays inside, while "a..b" passes.
bool SafeEntryName(std::string_view name) {
  if (name.empty() || name.front() == '/') return false;
  for (std::string_view part : base::Split(name, "/")) {
    if (part == "..") return false;
  }
  // Read as unsigned so that UTF-8 bytes from 0x80 up pass; as signed chars they would compare
  // below 0x20.
  for (unsigned char c : name) {
    if (c < 0x20 || c == 0x7f) return false;
  }
  return true;
}

}  // namespace

bool IsSafeFileName(std::string_view name) {
  if (name.empty() || name == "." || name == "..") return false;
  for (unsigned char c : name) {
    if (c == '/' || c < 0x20 || c == 0x7f) return false;
  }
  return true;
}

// ---- tar ----

base::Error TarStream::WriteBlock(std::string_view name, int64_t size, int64_t mode, int64_t mtime,
                                  char type) {
  char h[kBlock];
  std::memset(h, 0, sizeof h);
  // A name of exactly 100 bytes fills the field with no NUL after it, which ustar allows.
  std::memcpy(h, name.data(), std::min<size_t>(name.size(), 100));
  PutOctal(h + 100, 8, mode & 07777);
  PutOctal(h + 108, 8, 0);  // uid
  PutOctal(h + 116, 8, 0);  // gid
  PutOctal(h + 124, 12, size);
  PutOctal(h + 136, 12, mtime < 0 ? 0 : mtime);
  // The checksum is defined over the header with its own field read as blanks, so they must be in
  // place before the sum is taken. The sum is at most 512 * 255, which fits in six octal digits.
  std::memset(h + 148, ' ', 8);
  h[156] = type;
  std::memcpy(h + 257, "ustar", 6);
  std::memcpy(h + 263, "00", 2);
  unsigned sum = 0;
  for (unsigned char c : h) sum += c;
  std::string chk = base::Sprintf("%06o", sum);
  std::memcpy(h + 148, chk.data(), 6);
  h[154] = '\0';
  h[155] = ' ';
  return out_->Write(std::string_view(h, sizeof h));
}

// Padding is cleared once written, so a checkpoint followed by the next header or by Close pads
// the entry only once.
base::Error TarStream::FinishEntry() {
  if (remaining_ > 0) {
    return base::Errorf("archive/tar: missed writing %d bytes", remaining_);
  }
  static const char zeros[kBlock] = {};
  if (padding_ > 0) {
    BASE_RETURN_IF_ERROR(out_->Write(std::string_view(zeros, padding_)));
    padding_ = 0;
  }
  return base::Error();
}

base::Error TarStream::WriteHeader(const TarHeader& hdr) {
  if (failed_) return failed_;
  if (closed_) return base::Error("archive/tar: write after close");
  // These refusals come before anything is written and leave failed_ unset, so the caller can go
  // on with another header. A previous entry that is still short, found by FinishEntry, does fail
  // the stream for good.
  if (!SafeEntryName(hdr.name)) return base::Errorf("archive/tar: unsafe entry name %q", hdr.name);
  if (hdr.size < 0) return base::Error("archive/tar: negative size");
  if (base::Error e = FinishEntry()) return failed_ = e;
  std::string pax;
  if (NeedsPaxName(hdr.name)) pax += PaxRecord("path", hdr.name);
  if (hdr.size > kMaxOctalSize) pax += PaxRecord("size", std::to_string(hdr.size));
  int64_t mtime = hdr.mtime.Unix();
  if (!pax.empty()) {
    std::string base_name(base::BaseName(hdr.name));
    // 13 bytes of prefix and at most 80 of the name stay within the 100-byte name field.
    std::string pax_name = "PaxHeaders.0/" + base_name.substr(0, 80);
    for (char& c : pax_name) {
      if (static_cast<unsigned char>(c) < 0x20 || static_cast<unsigned char>(c) >= 0x7f) c = '_';
    }
    int64_t n = static_cast<int64_t>(pax.size());
    if (base::Error e = WriteBlock(pax_name, n, 0644, mtime, 'x')) return failed_ = e;
    // Rounds up to whole blocks: 120 bytes of records take 512, and 513 take 1024.
    pax.resize((n + kBlock - 1) / kBlock * kBlock, '\0');
    if (base::Error e = out_->Write(pax)) return failed_ = e;
  }
  std::string short_name = hdr.name.substr(0, 100);
  for (char& c : short_name) {
    if (static_cast<unsigned char>(c) < 0x20 || static_cast<unsigned char>(c) >= 0x7f) c = '_';
  }
  // The true size is then in the PAX record, since the octal field cannot hold it.
  int64_t size_field = hdr.size > kMaxOctalSize ? 0 : hdr.size;
  if (base::Error e = WriteBlock(short_name, size_field, hdr.mode, mtime, '0')) return failed_ = e;
  ++entries_;
  remaining_ = hdr.size;
  // The outer remainder turns a full block into none: size 6 needs 506 bytes, sizes 0 and 512 need
  // 0.
  padding_ = (kBlock - hdr.size % kBlock) % kBlock;
  return base::Error();
}

base::Error TarStream::Write(std::string_view data) {
  if (failed_) return failed_;
  // Nothing has been written at this point, so the stream stays usable and the entry can still be
  // completed.
  if (static_cast<int64_t>(data.size()) > remaining_) return base::Error("archive/tar: write too long");
  if (base::Error e = out_->Write(data)) return failed_ = e;
  remaining_ -= static_cast<int64_t>(data.size());
  written_.fetch_add(static_cast<int64_t>(data.size()), std::memory_order_relaxed);
  return base::Error();
}

base::Error TarStream::Close() {
  if (failed_) return failed_;
  if (closed_) return base::Error();
  if (base::Error e = FinishEntry()) return failed_ = e;
  static const char zeros[2 * kBlock] = {};
  if (base::Error e = out_->Write(std::string_view(zeros, sizeof zeros))) return failed_ = e;
  closed_ = true;
  return base::Error();
}

base::Error TarStream::Checkpoint() {
  if (failed_) return failed_;
  if (closed_) return base::Error("archive/tar: write after close");
  // Tested ahead of FinishEntry so that a checkpoint in mid-entry is refused without failing the
  // stream; the writer may carry on with the entry.
  if (remaining_ > 0) return base::Errorf("archive/tar: missed writing %d bytes", remaining_);
  if (base::Error e = FinishEntry()) return failed_ = e;
  if (checkpoint_) {
    if (base::Error e = checkpoint_()) return failed_ = e;
  }
  return base::Error();
}

// ---- the run's archive ----

base::Error CompressedTarWriter::FileSink::Write(std::string_view data) {
  std::lock_guard<std::mutex> l(w_->io_mu_);
  // Close and KeepCheckpointed can overlap a writer; once kept_ is set, late bytes stop here
  // instead of landing after the archive's end.
  if (w_->kept_) return base::Error("the archive was closed as it stood at a termination signal");
  BASE_RETURN_IF_ERROR(w_->part_.Write(data));
  w_->length_ += static_cast<int64_t>(data.size());
  return base::Error();
}

CompressedTarWriter::CompressedTarWriter(base::PartFile part)
    : part_(std::move(part)), file_sink_(this), gzip_(&file_sink_), tar_(&gzip_) {
  tar_.SetCheckpointHook([this] { return MarkCheckpoint(); });
}

CompressedTarWriter::~CompressedTarWriter() { Abort(); }

base::Error CompressedTarWriter::MarkCheckpoint() {
  // Flushed before io_mu_ is taken, because the flushed bytes pass through FileSink::Write, which
  // locks the same non-recursive mutex.
  BASE_ASSIGN_OR_RETURN(base::GzipWriter::Mark mark, gzip_.Flush());
  std::lock_guard<std::mutex> l(io_mu_);
  // Entries() counts entries begun, but Checkpoint runs the hook only when the last one has all
  // its bytes, so here the count is of whole entries.
  cut_ = Cut{.offset = length_, .gzip = mark, .entries = tar_.Entries()};
  return base::Error();
}

void CompressedTarWriter::Abort() {
  std::lock_guard<std::mutex> l(life_mu_);
  AbortLocked();
}

// The caller holds life_mu_ and must not hold io_mu_, which is locked here.
void CompressedTarWriter::AbortLocked() {
  if (done_) return;
  done_ = true;
  std::lock_guard<std::mutex> io(io_mu_);
  kept_ = true;  // a writer still at work gets an error, not a closed descriptor
  part_.Abort();
}

base::Error CompressedTarWriter::Close() {
  std::lock_guard<std::mutex> l(life_mu_);
  if (done_) return base::Error("archive already closed");
  // The tar end must go through the compressor before the gzip trailer is written, so the order is
  // fixed and a tar failure skips the gzip step.
  base::Error e = tar_.Close();
  if (!e) e = gzip_.Close();
  BASE_RETURN_IF_ERROR(SettleAs(e, part_.path()));
  closed_whole_ = true;
  return base::Error();
}

// Call with life_mu_ held and io_mu_ free, since the failure path goes through AbortLocked. Either
// way done_ ends up set, so the file is settled only once.
base::Error CompressedTarWriter::SettleAs(base::Error e, const std::string& path) {
  e = part_.FinishAs(std::move(e), path);
  if (e) {
    AbortLocked();
    return e;
  }
  done_ = true;
  return base::Error();
}

base::Result<std::string> CompressedTarWriter::KeepCheckpointed(std::string_view name) {
  std::lock_guard<std::mutex> l(life_mu_);
  // Tested before done_, which a successful Close sets as well.
  if (closed_whole_) return part_.path();
  if (done_) return base::Error("the archive was given up");
  if (!IsSafeFileName(name)) {
    AbortLocked();
    return base::Errorf("invalid archive file name %q", name);
  }
  bool empty;
  {
    std::lock_guard<std::mutex> io(io_mu_);
    empty = cut_.entries == 0;
  }
  if (empty) {
    AbortLocked();
    return std::string();
  }
  const std::string path = base::JoinPath(base::Dir(part_.path()), name);
  base::Error e;
  {
    std::lock_guard<std::mutex> io(io_mu_);
    // Set under the same lock as the cut, so a writer waiting on io_mu_ finds it set when its turn
    // comes.
    kept_ = true;
    // The entry being written at the signal goes: the file ends where the
    // last whole one did, with the two zero blocks of the tar end.
    auto end = base::GzipEndAt(cut_.gzip, std::string(2 * kBlock, '\0'));
    if (!end.ok()) {
      e = end.error();
    } else {
      e = part_.Truncate(cut_.offset);
    }
    // Goes straight to part_, as FileSink now refuses writes.
    if (!e) e = part_.Write(*end);
  }
  // No writer reaches the file any more: it is settled outside the lock.
  BASE_RETURN_IF_ERROR(SettleAs(e, path));
  return path;
}

base::Result<std::unique_ptr<CompressedTarWriter>> GetTarWriter(std::string_view dir,
                                                                std::string_view name) {
  if (!IsSafeFileName(name)) return base::Errorf("invalid archive file name %q", name);
  base::PartFile part(base::JoinPath(dir, name),
                      {.infix = ".", .suffix = ".part", .length = 8, .alphabet = "0123456789abcdef"});
  if (base::Error e = part.Open()) {
    // Reported under the name the user asked for; an error without a system
    // cause means every name tried was taken.
    const base::OsError* os = e.Find<base::OsError>();
    // The system's error number is kept when there is one.
    return base::PathError("open", part.path(), os != nullptr ? os->err_no : EEXIST);
  }
  // From here on the destructor removes the temporary file, also when the first mark below fails.
  std::unique_ptr<CompressedTarWriter> w(new CompressedTarWriter(std::move(part)));
  // The first point the archive can be cut back to: the gzip header alone.
  BASE_RETURN_IF_ERROR(w->MarkCheckpoint());
  return w;
}

}  // namespace bundle
