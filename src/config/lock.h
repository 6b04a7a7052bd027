// Exclusive advisory locks on whole lock files, shared with the host tool.
//
// Each acquisition opens the lock file anew (creating its folder with mode
// 0700) and waits for the flock at most the limit; the lock is released and
// the file closed when the lock is let go.
#pragma once

#include <chrono>
#include <mutex>
#include <string>

#include "base/lock.h"
#include "base/result.h"

namespace config {

// The wait limit of every configuration lock (10 minutes); tests shorten it.
std::chrono::milliseconds LockTimeout();
void SetLockTimeoutForTest(std::chrono::milliseconds limit);

// Opens (creating its folder with mode 0700) and locks `path`; the failure
// of a wait that reaches the limit is "timeout waiting for lock".
base::Result<base::FileLock> getFileLockWithTimeOut(const std::string& path,
                                                    std::chrono::milliseconds limit);

// One named configuration lock: its path (fixed at the first acquisition),
// the held descriptor and a process-wide mutex. Failures stop the process
// with the message and its reason.
class ConfigLock {
 public:
  struct Messages {
    const char* path_failure;     // "... reason: %v"
    const char* acquire_failure;  // "... reason: %v"
    const char* release_failure;  // "... reason: %v"
  };
  ConfigLock(const char* lock_name, Messages m) : name_(lock_name), msgs_(m) {}
  // `config_path` gives the file beside which the lock lives.
  void Acquire(const base::Result<std::string>& config_path);
  void Release();
  const std::string& path() const { return path_; }

 private:
  const char* name_;
  Messages msgs_;
  std::string path_;
  base::FileLock held_;
  std::mutex mu_;
};

}  // namespace config
