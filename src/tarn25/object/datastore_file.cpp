// Ranged reads of a datastore file, tail and follow.
#include "tarn25/object/datastore_file.h"

#include <algorithm>
#include <cerrno>
#include <cstring>

#include "base/file.h"
#include "base/format.h"
#include "base/numbers.h"

namespace tarn25::object {

namespace {

constexpr int64_t kTailBlock = 16384;

// 404 is the file's absence, which callers test with base::IsNotExist;
// any other unexpected status is its status line.
base::Error StatusError(const soap::Body& body, const std::string& name) {
  if (body.Status() == 404) {
    return base::Error("file does not exist").WithPayload(std::make_shared<base::OsError>(ENOENT, "stat", name));
  }
  return base::Error(body.StatusLine());
}

// The total of "bytes FIRST-LAST/TOTAL"; -1 when the header says otherwise
// or names a range that no file of that total holds.
int64_t RangeTotal(std::string_view header) {
  if (!header.starts_with("bytes ")) return -1;
  std::string_view rest = header.substr(6);
  size_t dash = rest.find('-'), slash = rest.find('/');
  if (dash == std::string_view::npos || slash == std::string_view::npos || slash < dash) return -1;
  uint64_t first = 0, last = 0, total = 0;
  if (base::ParseUint64(rest.substr(0, dash), &first) != base::NumberError::kNone ||
      base::ParseUint64(rest.substr(dash + 1, slash - dash - 1), &last) != base::NumberError::kNone ||
      base::ParseUint64(rest.substr(slash + 1), &total) != base::NumberError::kNone) {
    return -1;
  }
  if (first > last || last >= total || total > uint64_t{INT64_MAX}) return -1;
  return static_cast<int64_t>(total);
}

}  // namespace

std::string FileStat::Name() const {
  const std::string& n = file_->name();
  size_t slash = n.rfind('/');
  return slash == std::string::npos ? n : n.substr(slash + 1);
}

int64_t FileStat::Size() const { return file_->length(); }

base::Time FileStat::ModTime() const { return file_->context().clock().Now(); }

DatastoreFile::DatastoreFile(Datastore d, base::Context ctx, std::string name)
    : d_(std::move(d)), ctx_(std::move(ctx)), name_(std::move(name)) {}

DatastoreFile::~DatastoreFile() { (void)Close(); }

base::Error DatastoreFile::Get() {
  if (open_) return {};
  BASE_ASSIGN_OR_RETURN(auto t, d_.DownloadTicket(ctx_, name_, nullptr));
  soap::Download& p = t.second;
  if (read_ != 0) p.Headers = {{"Range", base::Sprintf("bytes=%d-", read_)}};
  BASE_ASSIGN_OR_RETURN(std::unique_ptr<soap::Body> body, d_.Client()->SoapClient->OpenDownload(ctx_, t.first, p));
  switch (body->Status()) {
    case 200:
      length_ = body->ContentLength();
      break;
    case 206:
      length_ = RangeTotal(body->Header("Content-Range"));
      break;
    case 416:
      // The range starts at or past the end: nothing more to read. The
      // answer's body is the server's message, not file data.
      (void)body->Close();
      open_ = true;
      return {};
    default:
      return StatusError(*body, name_);
  }
  if (length_ < 0) {
    (void)body->Close();
    return base::Error("unable to determine file size");
  }
  body_ = std::move(body);
  open_ = true;
  if (body_->Status() == 200 && read_ > 0) {
    // The server sent the whole file: its start is not what was asked for.
    BASE_ASSIGN_OR_RETURN(bool more, Skip(read_));
    if (!more) (void)body_->Close(), body_.reset();
  }
  return {};
}

base::Result<bool> DatastoreFile::Skip(int64_t n) {
  std::string scratch(static_cast<size_t>(std::min<int64_t>(n, 64 * 1024)), '\0');
  while (n > 0) {
    base::Error err;
    size_t got = body_->Read(scratch.data(), static_cast<size_t>(std::min<int64_t>(n, scratch.size())), &err);
    n -= static_cast<int64_t>(got);
    if (err.Is(json::EndOfStream())) return n <= 0;
    if (err) {
      (void)Close();
      return err;
    }
  }
  return true;
}

size_t DatastoreFile::Read(char* buf, size_t n, base::Error* err) {
  if (read_ != seek_) {
    (void)Close();
    read_ = seek_;
  } else if (buf_) {
    size_t m = std::min(n, buf_->size() - buf_pos_);
    std::memcpy(buf, buf_->data() + buf_pos_, m);
    buf_pos_ += m;
    if (buf_pos_ >= buf_->size()) {
      buf_.reset();
      buf_pos_ = 0;
    }
    // These bytes were counted when they were read into the buffer.
    if (m > 0) return m;
  }
  if (base::Error e = Get()) {
    *err = e;
    return 0;
  }
  if (!body_) {
    *err = json::EndOfStream();
    return 0;
  }
  size_t got = body_->Read(buf, n, err);
  read_ += static_cast<int64_t>(got);
  seek_ += static_cast<int64_t>(got);
  return got;
}

base::Result<int64_t> DatastoreFile::Seek(int64_t offset, int whence) {
  int64_t pos = 0;
  switch (whence) {
    case 0:
      pos = offset;
      break;
    case 1:
      pos = seek_ + offset;
      break;
    case 2:
      if (length_ < 0) BASE_RETURN_IF_ERROR(Stat());
      pos = length_ + offset;
      break;
    default:
      return base::Error("Seek: invalid whence");
  }
  if (pos < 0) return base::Error("Seek: invalid offset");
  seek_ = pos;
  return pos;
}

base::Error DatastoreFile::Close() {
  base::Error err;
  if (body_) err = body_->Close();
  body_.reset();
  open_ = false;
  buf_.reset();
  buf_pos_ = 0;
  return err;
}

base::Result<FileStat> DatastoreFile::Stat() {
  soap::Download head;
  head.Method = "HEAD";
  BASE_ASSIGN_OR_RETURN(auto t, d_.DownloadTicket(ctx_, name_, &head));
  BASE_ASSIGN_OR_RETURN(std::unique_ptr<soap::Body> body,
                        d_.Client()->SoapClient->OpenDownload(ctx_, t.first, t.second));
  if (body->Status() != 200) return StatusError(*body, name_);
  length_ = body->ContentLength();
  std::vector<http::Header> header = body->Headers();
  (void)body->Close();
  return FileStat(this, std::move(header));
}

base::Error DatastoreFile::Tail(int n) {
  return TailFunc(n, [n](int line, std::string_view) { return line < n; });
}

base::Error DatastoreFile::TailFunc(int n, const std::function<bool(int, std::string_view)>& include) {
  BASE_ASSIGN_OR_RETURN(int64_t size, Seek(0, 2));
  if (n == 0) return {};
  if (size == 0) return Seek(0, 0).error();
  std::string block(static_cast<size_t>(kTailBlock), '\0');
  int line = 0;
  // The line being judged ends (exclusive) at `end`; it starts after the
  // last line feed before its last byte, or at the start of the file.
  int64_t end = size;
  for (int64_t k = 1;; ++k) {
    int64_t start = size - k * kTailBlock;
    int64_t want = kTailBlock;
    if (start < 0) {
      want += start;
      start = 0;
    }
    BASE_ASSIGN_OR_RETURN(int64_t p, Seek(start, 0));
    size_t got = 0;
    while (got < static_cast<size_t>(want)) {
      base::Error err;
      size_t m = Read(block.data() + got, static_cast<size_t>(want) - got, &err);
      got += m;
      if (err.Is(json::EndOfStream())) break;
      if (err) return err;
    }
    std::string_view data(block.data(), got);
    // Lines are judged back to front; `cut` is where the tail starts.
    std::optional<int64_t> cut;
    for (;;) {
      int64_t last = std::min<int64_t>(end - 1 - p, static_cast<int64_t>(data.size()));
      size_t o = last > 0 ? data.rfind('\n', static_cast<size_t>(last - 1)) : std::string_view::npos;
      int64_t from = o == std::string_view::npos ? 0 : static_cast<int64_t>(o) + 1;
      if (o == std::string_view::npos && p > 0) break;  // the line goes on in the block before
      std::string_view text = data.substr(static_cast<size_t>(from),
                                          static_cast<size_t>(std::min<int64_t>(end - p, data.size()) - from));
      if (!include(line, text)) {
        cut = end;
        break;
      }
      ++line;
      end = p + from;
      if (from == 0) break;
    }
    if (cut) {
      if (k == 1) {
        // The wanted lines lie in the last block: serve them from memory.
        buf_ = std::string(data.substr(static_cast<size_t>(*cut - p)));
        buf_pos_ = 0;
        if (buf_->empty()) buf_.reset();
        return {};
      }
      return Seek(*cut, 0).error();
    }
    if (start == 0) return Seek(0, 0).error();  // the whole file is the tail
  }
}

std::unique_ptr<FollowDatastoreFile> DatastoreFile::Follow(base::Duration interval) {
  return std::make_unique<FollowDatastoreFile>(this, interval);
}

FollowDatastoreFile::FollowDatastoreFile(DatastoreFile* r, base::Duration interval)
    : r_(r), c_(base::Context::WithCancel(r->context())), i_(interval) {}

size_t FollowDatastoreFile::Read(char* buf, size_t n, base::Error* err) {
  int64_t s = r_->Seek(0, 1).value_or(0);
  bool stopped = false;
  for (;;) {
    base::Error rerr;
    size_t got = r_->Read(buf, n, &rerr);
    if (rerr.Is(json::EndOfStream())) {
      (void)r_->Close();  // the next read asks the server again
      if (stopped) {
        *err = rerr;
        return got;
      }
      rerr = base::Error();
    }
    if (got > 0) {
      *err = rerr;
      return got;
    }
    // Transient failures are waited out like the end of the file.
    if (base::Wait(c_, i_)) stopped = true;
    base::Result<FileStat> st = r_->Stat();
    if (!st.ok()) {
      if (base::IsNotExist(st.error())) {
        (void)r_->Close();
        *err = json::EndOfStream();  // the file was removed
        return 0;
      }
      *err = st.error();
      return 0;
    }
    if (st->Size() < s) {
      // Truncated or replaced: start again.
      base::Result<int64_t> pos = r_->Seek(0, 0);
      if (!pos.ok()) {
        *err = pos.error();
        return 0;
      }
      s = 0;
    }
  }
}

base::Error FollowDatastoreFile::Close() {
  std::call_once(o_, [this] { c_.Cancel(); });
  return {};
}

}  // namespace tarn25::object
