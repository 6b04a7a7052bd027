// Small file helpers of the workload-cluster operations.
#pragma once

#include <string>

#include "base/result.h"
#include "base/tempfile.h"

namespace utils {

// `length` symbols drawn uniformly from a-z, A-Z, 0-9 (or a-z, 0-9 with
// `lowerAndDigitsOnly`). Not meant to be secret.
std::string GenerateRandomID(int length, bool lowerAndDigitsOnly);
// Removes a file at scope end and when a signal ends the process.
using RemoveOnExit = base::RemoveOnExit;

// A new empty file, created exclusively with mode 0600 in `dir` (the
// system's temporary directory when empty), named `pattern` plus a random
// suffix; its full name. With `guard`, the file is guarded by it from before
// it exists.
base::Result<std::string> CreateTempFile(const std::string& dir, const std::string& pattern,
                                         RemoveOnExit* guard = nullptr);
base::Error DeleteFile(const std::string& path);

}  // namespace utils
