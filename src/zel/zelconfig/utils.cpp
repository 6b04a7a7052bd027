#include "zel/zelconfig/utils.h"

#include <cstdlib>
#include <string_view>

#include "base/file.h"
#include "base/format.h"

namespace utils {
namespace {

std::string TempDir() {
  const char* t = std::getenv("TMPDIR");
  return t != nullptr && *t != '\0' ? t : "/tmp";
}

}  // namespace

std::string GenerateRandomID(int length, bool lowerAndDigitsOnly) {
  static constexpr std::string_view kAll = "abcdefghijklmnopqrstuvwxyzABCDEFGHIJKLMNOPQRSTUVWXYZ0123456789";
  static constexpr std::string_view kLower = "abcdefghijklmnopqrstuvwxyz0123456789";
  return base::RandomText(length, lowerAndDigitsOnly ? kLower : kAll);
}

base::Result<std::string> CreateTempFile(const std::string& dir, const std::string& pattern, RemoveOnExit* guard) {
  std::string folder = dir.empty() ? TempDir() : dir;
  for (int attempt = 0; attempt < 100; ++attempt) {
    std::string path = base::JoinPath(folder, pattern + GenerateRandomID(10, true));
    RemoveOnExit held;
    base::Result<base::File> f = base::CreateExclusive(path, 0600, held);
    if (f.ok()) {
      if (guard != nullptr) {
        *guard = std::move(held);
      } else {
        held.Dismiss();
      }
      return path;
    }
    if (!base::IsExist(f.error())) return f.error();
  }
  return base::Errorf("unable to create a temporary file in %s", folder);
}

base::Error DeleteFile(const std::string& path) { return base::Remove(path); }

}  // namespace utils
