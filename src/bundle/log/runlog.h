// The collector's run logger: every line goes to the console (standard
// error) and, once SetFilePath has opened it, to the run log.
//
//   bundle::runlog::SetFilePath(dir + "/" + base + ".log");
//   bundle::runlog::AddSecret(password);         // masked wherever it appears
//   bundle::runlog::Infof("Start: cluster=%s", name);
//   bundle::runlog::GenerateLogs("fetching configuration for c1...");
//
// The console logs at info level (SetLevel changes it); the run log takes
// every level. Each line passes the redaction hook first: the value after
// "SUDO_PASSWORD=" and "SUDO_PASSWORD_ENCODED=" becomes "[REDACTED]", and so
// does every secret value registered with AddSecret; then a message longer
// than base::kShownLineBytes is shortened (base::Shorten). No operation ends the
// process, the fatal-named ones included; a console that cannot be written (a
// pipe whose reader went) loses the line, and the run log still gets it.
//
// Thread-safety: all functions may be called from any thread; each line is
// written whole.
#pragma once

#include <string>
#include <string_view>

#include "base/format.h"
#include "base/time.h"
#include "bundle/communicator.h"

namespace bundle::runlog {

enum class Level { kFatal = 0, kError, kWarning, kInfo, kDebug, kTrace };

// Formats one entry and hands it to both loggers.
void Log(Level level, std::string text);

template <class... Args>
void Info(std::string_view format, const Args&... args) {
  Log(Level::kInfo, base::Sprintf(format, args...));
}
template <class... Args>
void Infof(std::string_view format, const Args&... args) {
  Log(Level::kInfo, base::Sprintf(format, args...));
}
template <class... Args>
void Warnf(std::string_view format, const Args&... args) {
  Log(Level::kWarning, base::Sprintf(format, args...));
}
template <class... Args>
void Errorf(std::string_view format, const Args&... args) {
  Log(Level::kError, base::Sprintf(format, args...));
}
template <class... Args>
void Debug(std::string_view format, const Args&... args) {
  Log(Level::kDebug, base::Sprintf(format, args...));
}
// Logged at debug level; the process goes on.
template <class... Args>
void Fatalf(std::string_view format, const Args&... args) {
  Log(Level::kDebug, base::Sprintf(format, args...));
}
inline void Errorln(std::string_view text) { Log(Level::kError, std::string(text) + "\n"); }
// A fatal-level line; the process goes on.
inline void Fatalln(std::string_view text) { Log(Level::kFatal, std::string(text) + "\n"); }

// The progress notes of a run: "Generate logs <text>", with " vm_id: <id>"
// added when the context carries a node's VM id.
void GenerateLogs(std::string_view text);
void GenerateLogsWithContext(std::string_view text, const Context& ctx);

// An entry for the run log alone (the console has a summary of it); with
// no run log open it goes to the console.
void LogToFile(Level level, std::string text);

// After a termination signal only the clean-up is heard: Interrupted writes
// its note (a GenerateLogs line) and, in the same step, every later line of
// a thread outside a CleanupLines scope is dropped, on both outputs. So the
// collection that is being stopped announces nothing after the note.
void Interrupted(std::string_view note);
// The lines of the calling thread pass after Interrupted while it lives.
class CleanupLines {
 public:
  CleanupLines();
  ~CleanupLines();
  CleanupLines(const CleanupLines&) = delete;
  CleanupLines& operator=(const CleanupLines&) = delete;
};

// Opens `path` for appending (created 0600) as the run log; an empty path
// drops the run log. A file that cannot be opened leaves things as they were
// and returns "error opening log file: <reason>".
base::Error SetFilePath(const std::string& path);
// The run log's path; empty when none is open.
std::string FilePath();
// The console's level; the run log keeps trace.
void SetLevel(Level level);
// The clock whose local time stamps each line (the real one until set or
// reset); it must outlive the logging, or be replaced first.
void SetClockForTest(base::Clock& clock);

// Registers a secret held by the run; its value (and each of its lines, for
// a multi-line key) is masked in every later line. Short values (under 4
// bytes) are not registered, since masking them would mangle ordinary text.
void AddSecret(std::string_view value);

// The redaction hook applied to every line.
std::string Redact(std::string_view text);

// The console's descriptor and whether it is a terminal (tests point it at a
// pipe); -1 restores standard error.
void SetConsoleForTest(int fd, bool terminal);
// Drops registered secrets and the run log, and restores the defaults (the
// real clock among them, and the lines Interrupted drops).
void ResetForTest();

}  // namespace bundle::runlog
