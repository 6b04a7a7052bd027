/*
 * Creates files that must not exist yet and ties each to a guard that deletes it unless dismissed.
 * CreateTemp draws random names and passes them to CreateExclusive, which arms the guard before
 * opening. A guard also claims a slot in a static registry, from which a signal handler unlinks
 * files when the process is interrupted.
 */
#include "base/tempfile.h"

#include <fcntl.h>
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <mutex>

#include "base/environment.h"
#include "base/format.h"

namespace base {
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

// Restoring the default action and raising again lets the process still die by the signal, which
// is what its parent then sees.
extern "C" void RemoveGuardedAndReraise(int sig) {
  RemoveGuardedFiles();
  ::signal(sig, SIG_DFL);
  ::raise(sig);
}

void InstallHandlersOnce() {
  static std::once_flag once;
  std::call_once(once, [] {
    // An ignored signal, such as SIGHUP under nohup, also differs from SIG_DFL and stays ignored.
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

// Returns -1 for a path that does not fit with its terminator or when all slots are taken; the
// guard then still deletes in its destructor, but not on a signal.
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

std::function<void(const std::string&)>& CreateHook() {
  static std::function<void(const std::string&)> hook;
  return hook;
}

}  // namespace

void RemoveGuardedFiles() {
  Guarded& g = Registry();
  for (int i = 0; i < kSlots; ++i) {
    if (g.used[i].load()) ::unlink(g.paths[i]);
  }
}

RemoveOnExit::RemoveOnExit(std::string path) : path_(std::move(path)), slot_(Claim(path_)) {}

RemoveOnExit::RemoveOnExit(RemoveOnExit&& o) noexcept : path_(std::move(o.path_)), slot_(o.slot_) {
  // The source must end up empty, or its destructor would delete the file the new owner holds.
  o.path_.clear();
  o.slot_ = -1;
}

RemoveOnExit& RemoveOnExit::operator=(RemoveOnExit&& o) noexcept {
  if (this != &o) {
    Release(true);
    path_ = std::move(o.path_);
    slot_ = o.slot_;
    o.path_.clear();
    o.slot_ = -1;
  }
  return *this;
}

RemoveOnExit::~RemoveOnExit() { Release(true); }

void RemoveOnExit::Dismiss() { Release(false); }

// Deletes before freeing the slot, so a signal in between still finds the path. Clearing both
// members makes a second call do nothing.
void RemoveOnExit::Release(bool remove) {
  if (remove && !path_.empty()) (void)Remove(path_);
  if (slot_ >= 0) Registry().used[slot_].store(false);
  path_.clear();
  slot_ = -1;
}

Result<File> CreateExclusive(std::string_view path, mode_t mode, RemoveOnExit& guard) {
  std::string p(path);
  // This assignment also deletes any file the guard held before.
  guard = RemoveOnExit(p);
  int fd;
  do {
    fd = ::open(p.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, mode);
  } while (fd < 0 && errno == EINTR);
  if (fd < 0) {
    int e = errno;
    // The name may belong to an existing file, so the guard lets go without deleting; otherwise
    // the next attempt's assignment would remove that file.
    guard.Dismiss();
    return PathError("open", p, e);
  }
  // The requested mode exactly, whatever the umask.
  if (::fchmod(fd, mode) != 0) {
    int e = errno;
    ::close(fd);
    guard = RemoveOnExit();
    ::unlink(p.c_str());
    return PathError("chmod", p, e);
  }
  if (CreateHook()) CreateHook()(p);
  return File(fd, std::move(p));
}

Result<File> CreateTemp(std::string_view dir, const TempName& name, mode_t mode, RemoveOnExit& guard) {
  std::string folder = dir.empty() ? TempDir() : std::string(dir);
  for (int attempt = 0; attempt < 100; ++attempt) {
    std::string base_name(name.prefix);
    base_name += RandomText(name.length, name.alphabet);
    base_name += name.suffix;
    std::string path = JoinPath(folder, base_name);
    Result<File> f = CreateExclusive(path, mode, guard);
    // Only a name collision is worth another random name; other errors return at once.
    if (f.ok() || !IsExist(f.error())) return f;
  }
  return Errorf("unable to create a temporary file in %s", folder);
}

void SetCreateHookForTest(std::function<void(const std::string&)> hook) { CreateHook() = std::move(hook); }

}  // namespace base
