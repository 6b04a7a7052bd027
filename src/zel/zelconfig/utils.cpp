#include "zel/zelconfig/utils.h"

#include <fcntl.h>
#include <unistd.h>

#include <signal.h>

#include <atomic>
#include <cerrno>
#include <cstring>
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

namespace utils {
namespace {

constexpr int kSlots = 16;
constexpr size_t kPathMax = 4096;

// Paths the signal handler unlinks; a slot is in use while its flag is set.
struct Guarded {
  std::atomic<bool> used[kSlots];
  char paths[kSlots][kPathMax];
};
Guarded& Registry() {
  static Guarded g{};
  return g;
}

extern "C" void RemoveGuardedAndReraise(int sig) {
  Guarded& g = Registry();
  for (int i = 0; i < kSlots; ++i) {
    if (g.used[i].load()) ::unlink(g.paths[i]);
  }
  ::signal(sig, SIG_DFL);
  ::raise(sig);
}

void InstallHandlersOnce() {
  static std::once_flag once;
  std::call_once(once, [] {
    for (int sig : {SIGINT, SIGTERM, SIGHUP}) {
      struct sigaction old {};
      ::sigaction(sig, nullptr, &old);
      // A handler the program set itself stays in charge.
      if (old.sa_handler != SIG_DFL) continue;
      struct sigaction sa {};
      sa.sa_handler = RemoveGuardedAndReraise;
      sigemptyset(&sa.sa_mask);
      ::sigaction(sig, &sa, nullptr);
    }
  });
}

int Claim(const std::string& path) {
  if (path.size() >= kPathMax) return -1;
  InstallHandlersOnce();
  static std::mutex mu;
  std::lock_guard<std::mutex> lock(mu);
  Guarded& g = Registry();
  for (int i = 0; i < kSlots; ++i) {
    if (g.used[i].load()) continue;
    // The path is in place before the flag shows it to the handler.
    std::memcpy(g.paths[i], path.c_str(), path.size() + 1);
    g.used[i].store(true);
    return i;
  }
  return -1;
}

}  // namespace

RemoveOnExit::RemoveOnExit(std::string path) : path_(std::move(path)), slot_(Claim(path_)) {}

RemoveOnExit::RemoveOnExit(RemoveOnExit&& o) noexcept : path_(std::move(o.path_)), slot_(o.slot_) {
  o.path_.clear();
  o.slot_ = -1;
}

RemoveOnExit& RemoveOnExit::operator=(RemoveOnExit&& o) noexcept {
  if (this != &o) {
    Release();
    path_ = std::move(o.path_);
    slot_ = o.slot_;
    o.path_.clear();
    o.slot_ = -1;
  }
  return *this;
}

RemoveOnExit::~RemoveOnExit() { Release(); }

void RemoveOnExit::Release() {
  if (!path_.empty()) (void)base::Remove(path_);
  if (slot_ >= 0) Registry().used[slot_].store(false);
  path_.clear();
  slot_ = -1;
}

}  // namespace utils
