#include "zel/zelconfig/utils.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstdlib>
#include <mutex>
#include <random>
#include <string_view>

#include "base/file.h"

namespace utils {
namespace {

// The process-wide generator, seeded from the clock at start-up.
struct Rng {
  std::mutex mu;
  std::mt19937_64 gen{static_cast<uint64_t>(std::chrono::system_clock::now().time_since_epoch().count())};
};
Rng& ProcessRng() {
  static Rng rng;
  return rng;
}

std::string TempDir() {
  const char* t = std::getenv("TMPDIR");
  return t != nullptr && *t != '\0' ? t : "/tmp";
}

}  // namespace

std::string GenerateRandomID(int length, bool lowerAndDigitsOnly) {
  static constexpr std::string_view kAll = "abcdefghijklmnopqrstuvwxyzABCDEFGHIJKLMNOPQRSTUVWXYZ0123456789";
  static constexpr std::string_view kLower = "abcdefghijklmnopqrstuvwxyz0123456789";
  std::string_view alphabet = lowerAndDigitsOnly ? kLower : kAll;
  Rng& rng = ProcessRng();
  std::lock_guard<std::mutex> lock(rng.mu);
  std::uniform_int_distribution<size_t> pick(0, alphabet.size() - 1);
  std::string out;
  for (int i = 0; i < length; ++i) out += alphabet[pick(rng.gen)];
  return out;
}

base::Result<std::string> CreateTempFile(const std::string& dir, const std::string& pattern) {
  std::string folder = dir.empty() ? TempDir() : dir;
  for (int attempt = 0; attempt < 100; ++attempt) {
    std::string path = base::JoinPath(folder, pattern + GenerateRandomID(10, true));
    int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600);
    if (fd >= 0) {
      ::close(fd);
      return path;
    }
    if (errno != EEXIST) return base::PathError("open", path, errno);
  }
  return base::Errorf("unable to create a temporary file in %s", folder);
}

base::Error DeleteFile(const std::string& path) { return base::Remove(path); }

}  // namespace utils
