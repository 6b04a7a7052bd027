/*
 * Opens the lock file and tries flock without blocking; the two ways to acquire share that first
 * attempt and differ in what they do when another holds the lock. The descriptor ends up owned by
 * the returned FileLock or is closed, and an fd_ of -1 marks an object that holds nothing.
 */
#include "base/lock.h"

#include <fcntl.h>
#include <sys/file.h>
#include <unistd.h>

#include <cerrno>
#include <memory>

#include "base/file.h"

namespace base {

namespace {

// The open descriptor and whether the lock was taken.
Result<std::pair<int, bool>> OpenAndTry(const std::string& path) {
  int fd;
  do {
    fd = ::open(path.c_str(), O_RDONLY | O_CREAT | O_NOFOLLOW | O_CLOEXEC, 0750);
  } while (fd < 0 && errno == EINTR);
  if (fd < 0) return PathError("open", path, errno);
  for (;;) {
    if (::flock(fd, LOCK_EX | LOCK_NB) == 0) return std::pair<int, bool>(fd, true);
    if (errno == EINTR) continue;
    // Another holder is an answer, not an error: the descriptor goes back still open, and the
    // caller must close it or keep trying on it.
    if (errno == EWOULDBLOCK) return std::pair<int, bool>(fd, false);
    // Saved first, since close may overwrite errno.
    int e = errno;
    ::close(fd);
    return PathError("flock", path, e);
  }
}

}  // namespace

Result<FileLock> FileLock::TryAcquire(std::string_view path) {
  std::string p(path);
  BASE_ASSIGN_OR_RETURN(auto r, OpenAndTry(p));
  if (!r.second) {
    ::close(r.first);
    return FileLock();
  }
  return FileLock(r.first, std::move(p));
}

Result<FileLock> FileLock::Acquire(std::string_view path, Duration timeout, Clock& clock, Duration poll) {
  std::string p(path);
  BASE_ASSIGN_OR_RETURN(auto r, OpenAndTry(p));
  int fd = r.first;
  if (r.second) return FileLock(fd, std::move(p));
  if (poll <= Duration()) poll = 50 * Millisecond;
  Duration start = clock.Monotonic();
  for (;;) {
    Duration left = timeout - (clock.Monotonic() - start);
    if (left <= Duration()) {
      ::close(fd);
      return Error("timeout acquiring lock on " + p + " after " + timeout.String())
          .WithPayload(std::make_shared<LockTimeout>());
    }
    // The last sleep is cut to the time left, and one more attempt follows it: 100ms with a 30ms
    // poll sleeps 30, 30, 30, 10.
    clock.Sleep(left < poll ? left : poll);
    if (::flock(fd, LOCK_EX | LOCK_NB) == 0) return FileLock(fd, std::move(p));
    if (errno != EWOULDBLOCK && errno != EINTR) {
      int e = errno;
      ::close(fd);
      return PathError("flock", p, e);
    }
  }
}

FileLock::FileLock(FileLock&& o) noexcept : fd_(o.fd_), path_(std::move(o.path_)) { o.fd_ = -1; }

FileLock& FileLock::operator=(FileLock&& o) noexcept {
  if (this != &o) {
    Release();
    fd_ = o.fd_;
    path_ = std::move(o.path_);
    // Otherwise o's destructor would close the descriptor now owned here.
    o.fd_ = -1;
  }
  return *this;
}

void FileLock::Release() {
  if (fd_ < 0) return;
  ::flock(fd_, LOCK_UN);
  ::close(fd_);
  fd_ = -1;
}

}  // namespace base
