/*
 * Guards a configuration file across processes through a lock file beside it. An acquisition
 * settles the path once, waits for the file lock within the limit, then takes the mutex and stores
 * the lock; a release undoes this. Failures while acquiring end the process.
 */
#include "config/lock.h"

#include <unistd.h>

#include <cstdlib>

#include "base/exit.h"
#include "base/file.h"
#include "base/format.h"

namespace config {
namespace {

std::chrono::milliseconds lock_timeout = std::chrono::minutes(10);

// Acquire dereferences its results right after the checks that call this, so it relies on Exit not
// returning.
void Fail(const char* fmt, const std::string& reason) {
  base::Exit(1, base::Sprintf(fmt, reason));
}

}  // namespace

std::chrono::milliseconds LockTimeout() { return lock_timeout; }
void SetLockTimeoutForTest(std::chrono::milliseconds limit) { lock_timeout = limit; }

base::Result<base::FileLock> getFileLockWithTimeOut(const std::string& path,
                                                    std::chrono::milliseconds limit) {
  size_t slash = path.rfind('/');
  // "/x.lock" has its slash at 0 and a bare name has none, so neither needs a folder made.
  if (slash != std::string::npos && slash > 0) BASE_RETURN_IF_ERROR(base::MkdirAll(path.substr(0, slash), 0700));
  auto lock = base::FileLock::Acquire(path, static_cast<int64_t>(limit.count()) * base::Millisecond);
  if (!lock.ok() && !base::FileLock::TryAcquire(path).ok()) return lock.error();
  if (!lock.ok()) {
    // The file could be opened, so the wait reached the limit.
    return base::Error("timeout waiting for lock");
  }
  return lock;
}

void ConfigLock::Acquire(const base::Result<std::string>& config_path) {
  if (path_.empty()) {
    if (!config_path.ok()) Fail(msgs_.path_failure, config_path.error().Message());
    const std::string& p = *config_path;
    // "/a/b/config.yaml" with the name ".orrin.lock" gives "/a/b/.orrin.lock"; a path without a
    // slash puts the lock in the working directory.
    size_t slash = p.rfind('/');
    std::string dir = slash == std::string::npos ? "" : p.substr(0, slash + 1);
    path_ = dir + name_;
  }
  auto lock = getFileLockWithTimeOut(path_, LockTimeout());
  if (!lock.ok()) Fail(msgs_.acquire_failure, lock.error().Message());
  mu_.lock();
  held_ = std::move(*lock);
}

void ConfigLock::Release() {
  // Without a held lock there is no mutex to unlock either, so an extra release does nothing.
  if (!held_.held()) return;
  held_.Release();
  mu_.unlock();
}

}  // namespace config
