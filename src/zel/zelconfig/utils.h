// Small file helpers of the workload-cluster operations.
#pragma once

#include <string>

#include "base/result.h"

namespace utils {

// `length` symbols drawn uniformly from a-z, A-Z, 0-9 (or a-z, 0-9 with
// `lowerAndDigitsOnly`). Not meant to be secret.
std::string GenerateRandomID(int length, bool lowerAndDigitsOnly);
// A new empty file, created exclusively with mode 0600 in `dir` (the
// system's temporary directory when empty), named `pattern` plus a random
// suffix; its full name.
base::Result<std::string> CreateTempFile(const std::string& dir, const std::string& pattern);
base::Error DeleteFile(const std::string& path);

}  // namespace utils

namespace utils {

// Removes a file when it goes out of scope, and also when the process is
// ended by SIGINT, SIGTERM or SIGHUP while it lives (the signal then takes
// its default course). For files that hold credentials only for the length
// of one operation. At most 16 files are guarded at once; more are removed
// at scope end only.
class RemoveOnExit {
 public:
  RemoveOnExit() = default;
  explicit RemoveOnExit(std::string path);
  RemoveOnExit(RemoveOnExit&& o) noexcept;
  RemoveOnExit& operator=(RemoveOnExit&& o) noexcept;
  RemoveOnExit(const RemoveOnExit&) = delete;
  RemoveOnExit& operator=(const RemoveOnExit&) = delete;
  ~RemoveOnExit();

  const std::string& path() const { return path_; }

 private:
  void Release();

  std::string path_;
  int slot_ = -1;
};

}  // namespace utils
