// One file of a datastore read over HTTP as a seekable stream, without
// downloading it whole: a read that does not continue the previous one is a
// ranged GET from the current offset. Tail positions the stream at the
// start of the last lines; Follow reads on as the file grows.
//
//   auto f = ds.Open(ctx, "vm1/guest.log");
//   BASE_RETURN_IF_ERROR(f->Tail(10));                 // the last 10 lines
//   auto follow = f->Follow(2 * base::Second);
//   while (...) n = follow->Read(buf, sizeof buf, &err);   // another task may follow->Close()
//
// Transfers go through the datastore's ticket logic, so a file is read from
// the management server or straight from a host. An answer 416 (the range
// starts at the end) is the end of the file; a server that ignores the range
// and answers 200 is read from the asked offset all the same.
//
// A DatastoreFile is used by one task at a time; only a follower's Close may
// come from another task.
#pragma once

#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/context.h"
#include "base/duration.h"
#include "base/error.h"
#include "base/result.h"
#include "base/time.h"
#include "http/cookies.h"
#include "json/stream.h"
#include "tarn25/object/datastore.h"
#include "tarn25/soap/client.h"

namespace tarn25::object {

class DatastoreFile;
class FollowDatastoreFile;

// What Stat of a DatastoreFile tells: the answer to a HEAD request.
class FileStat {
 public:
  FileStat(const DatastoreFile* f, std::vector<http::Header> header) : file_(f), header_(std::move(header)) {}
  // The last element of the file's name.
  std::string Name() const;
  // The file's length as known now.
  int64_t Size() const;
  uint32_t Mode() const { return 0; }
  // The time of the call: the file's own is not read.
  base::Time ModTime() const;
  bool IsDir() const { return false; }
  const std::vector<http::Header>& Sys() const { return header_; }

 private:
  const DatastoreFile* file_;
  std::vector<http::Header> header_;
};

class DatastoreFile : public json::Reader {
 public:
  DatastoreFile(Datastore d, base::Context ctx, std::string name);
  ~DatastoreFile() override;
  DatastoreFile(const DatastoreFile&) = delete;
  DatastoreFile& operator=(const DatastoreFile&) = delete;

  // Up to n bytes from the current position; EndOfStream() at the end.
  size_t Read(char* buf, size_t n, base::Error* err) override;
  // whence 0: from the start, 1: from the current position, 2: from the end
  // (learning the length with a HEAD request first when it is not known).
  base::Result<int64_t> Seek(int64_t offset, int whence);
  // Drops the open body; the next read asks again.
  base::Error Close();
  // A HEAD request; a 404 answer is an error for which base::IsNotExist holds.
  base::Result<FileStat> Stat();
  // Positions the stream at the start of the last n lines.
  base::Error Tail(int n);
  // The same, keeping each line, counted from the end (0 the last), for
  // which `include` answers true; it sees the line's bytes within one block.
  base::Error TailFunc(int n, const std::function<bool(int line, std::string_view text)>& include);
  // A reader that waits for the file to grow, polling every `interval`.
  std::unique_ptr<FollowDatastoreFile> Follow(base::Duration interval);

  const std::string& name() const { return name_; }
  int64_t length() const { return length_; }
  const base::Context& context() const { return ctx_; }

 private:
  base::Error Get();
  // Consumes n bytes of the open body; false when it ends first.
  base::Result<bool> Skip(int64_t n);

  Datastore d_;
  base::Context ctx_;
  std::string name_;
  std::optional<std::string> buf_;  // served before any request (Tail's)
  size_t buf_pos_ = 0;
  std::unique_ptr<soap::Body> body_;
  bool open_ = false;  // a body is open (none: a 416 answer, the end)
  int64_t length_ = -1;
  int64_t read_ = 0, seek_ = 0;
};

// A follower: reads to the end of the file, then waits for more. Close
// (from any task, any number of times) makes a waiting Read give up after
// one more look; the file itself stays open.
class FollowDatastoreFile {
 public:
  FollowDatastoreFile(DatastoreFile* r, base::Duration interval);
  size_t Read(char* buf, size_t n, base::Error* err);
  base::Error Close();

 private:
  DatastoreFile* r_;
  base::Context c_;  // cancelled: the stop signal
  base::Duration i_;
  std::once_flag o_;
};

}  // namespace tarn25::object
