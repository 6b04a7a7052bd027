// Files that live only for one operation (temporary kubeconfigs and
// manifests, the halves of atomic rewrites, lock files): created
// exclusively, never through a link, and registered for removal before they
// exist, so no signal between creation and registration can leave one behind.
//
//   base::RemoveOnExit guard;
//   BASE_ASSIGN_OR_RETURN(base::File f, base::CreateExclusive(path, 0600, guard));
//   ...  // removed when `guard` goes, or when SIGINT, SIGTERM or SIGHUP ends the process
//
// Registration is thread-safe; a RemoveOnExit is used by one thread at a time.
#pragma once

#include <sys/types.h>

#include <functional>
#include <string>
#include <string_view>

#include "base/file.h"
#include "base/random.h"
#include "base/result.h"

namespace base {

// Removes a file when it goes out of scope, and also when the process is
// ended by SIGINT, SIGTERM or SIGHUP while it lives (the signal then takes
// its default course). At most 16 files are guarded at once; more are
// removed at scope end only.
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
  // Stops guarding without removing the file (it is kept, or it was never
  // made).
  void Dismiss();

 private:
  void Release(bool remove);

  std::string path_;
  int slot_ = -1;
};

// Removes every file guarded now, as the signal handlers do; safe in a
// signal handler. For a program that takes the termination signals itself
// (blocked, then waited for) and so ends without the handlers running.
void RemoveGuardedFiles();

// `guard` is made to guard `path`, then `path` is created exclusively with
// exactly `mode`, refusing a symbolic link. On failure `guard` is dismissed
// and the error is "open <path>: <reason>".
Result<File> CreateExclusive(std::string_view path, mode_t mode, RemoveOnExit& guard);
// The name of a temporary file: the prefix, `length` symbols drawn from
// `alphabet`, then the suffix.
struct TempName {
  std::string_view prefix;
  std::string_view suffix = {};
  int length = 6;
  std::string_view alphabet = kLettersAndDigits;
};

// "<dir>/<name>" created by CreateExclusive, trying new names while one is
// taken (dir empty: $TMPDIR or /tmp). When 100 names in a row are taken the
// error is "unable to create a temporary file in <dir>".
Result<File> CreateTemp(std::string_view dir, const TempName& name, mode_t mode, RemoveOnExit& guard);

// Test seam: runs after every successful CreateExclusive, with the new path
// (for instance to raise a signal at that step). Empty: none.
void SetCreateHookForTest(std::function<void(const std::string&)> hook);

}  // namespace base
