// Running child programs: an executable and an argument vector, never a
// shell, so no argument is ever re-parsed.
//
//   base::Command cmd{.program = "kubectl", .args = {"get", "nodes", "-o", "json"}};
//   cmd.timeout = 30 * base::Second;
//   BASE_ASSIGN_OR_RETURN(base::ProcessResult r, base::Run(cmd));
//   if (base::Error e = r.Err()) return base::Wrap(e, "kubectl failed");
//   Use(r.out);
//
// Standard output and error are read concurrently (poll), so a child that
// writes a lot to both never deadlocks. The child runs in its own process
// group; on a time limit or a cancelled context the whole group is killed.
//
// Run is thread-safe.
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/context.h"
#include "base/duration.h"
#include "base/result.h"

namespace base {

enum class Output {
  kCapture,   // collected into the result
  kInherit,   // the parent's stream
  kDiscard,   // /dev/null
  kToStdout,  // stderr only: into the same capture as stdout, in order
};

struct Command {
  // A path, or a name looked up in $PATH when it has no '/'.
  std::string program{};
  std::vector<std::string> args{};  // without the program name
  // "KEY=VALUE" entries replacing the environment; unset: inherit ours.
  std::optional<std::vector<std::string>> env{};
  std::string dir{};                 // working folder; empty: ours
  std::optional<std::string> input{};  // fed to stdin; unset: /dev/null
  bool inherit_stdin = false;        // the parent's stdin instead (input ignored)
  Output stdout_mode = Output::kCapture;
  Output stderr_mode = Output::kCapture;
  Duration timeout{};                // zero: none
  const Context* context = nullptr;  // cancelling it kills the child
};

struct ProcessResult {
  int exit_code = -1;  // -1 when killed by a signal
  int signal = 0;      // the signal that ended it, or 0
  bool timed_out = false;
  bool canceled = false;
  Duration elapsed;
  Duration timeout;  // the limit it ran under
  std::string out;  // stdout (and stderr with Output::kToStdout)
  std::string err;  // stderr

  bool ok() const { return exit_code == 0; }
  // Empty on exit status 0; else "exit status 2", "signal: killed",
  // "timed out after 30s" or the context's error.
  Error Err() const;
};

// Starts the command, feeds its input, collects output and waits for it.
// Errors are reserved for failing to start it (`exec: "x": executable file
// not found in $PATH`, a bad folder); a non-zero exit is in the result.
Result<ProcessResult> Run(const Command& cmd);

// The path `name` would run as: names with a '/' are checked as they are,
// others searched in $PATH. A match through a relative $PATH entry (".", an
// empty entry) is refused rather than run from the current folder.
Result<std::string> LookPath(std::string_view name);

}  // namespace base
