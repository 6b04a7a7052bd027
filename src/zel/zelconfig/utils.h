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
