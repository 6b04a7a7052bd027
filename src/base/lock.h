// An exclusive advisory lock on a whole file (flock), shared with any other
// process that flocks the same file.
//
//   BASE_ASSIGN_OR_RETURN(base::FileLock lock, base::FileLock::Acquire(path, 10 * base::Second));
//   ...  // released when `lock` goes out of scope
//
// Acquire retries a non-blocking attempt on the given Clock until the time
// limit, so a FakeClock tests a long wait at once. The lock file is opened
// read-only (flock needs no more, so a lock file the user may only read
// works), created with mode 0750 (less the umask) when missing, and is
// never reached through a symbolic link.
//
// A FileLock is used by one thread at a time.
#pragma once

#include <string>
#include <string_view>

#include "base/duration.h"
#include "base/result.h"
#include "base/time.h"

namespace base {

// Payload of the error Acquire returns when the time limit passed.
struct LockTimeout : ErrorPayload {};

class FileLock {
 public:
  // Errors: the open failure ("open /x: permission denied"), or on timeout
  // "timeout acquiring lock on /x after 10s" (with a LockTimeout payload).
  static Result<FileLock> Acquire(std::string_view path, Duration timeout, Clock& clock = RealClock(),
                                  Duration poll = 50 * Millisecond);
  // One attempt: an empty FileLock (held() false) when another holds it.
  static Result<FileLock> TryAcquire(std::string_view path);

  FileLock() = default;
  FileLock(FileLock&& o) noexcept;
  FileLock& operator=(FileLock&& o) noexcept;
  FileLock(const FileLock&) = delete;
  FileLock& operator=(const FileLock&) = delete;
  ~FileLock() { Release(); }

  bool held() const { return fd_ >= 0; }
  const std::string& path() const { return path_; }
  void Release();

 private:
  FileLock(int fd, std::string path) : fd_(fd), path_(std::move(path)) {}
  int fd_ = -1;
  std::string path_;
};

}  // namespace base
