/*
 * Turns log entries into masked, shortened and timestamped lines, and sends them to a console
 * descriptor and, while one is open, to a log file. The settings live in one process-wide state
 * behind one mutex: public functions that touch it take the mutex, and the helpers ending in
 * Locked expect it to be held already. An entry passes the interrupt gate and the level check
 * before it is masked, cut, stamped and formatted. A secret or level that is set affects only the
 * lines written after it.
 */
#include "bundle/log/runlog.h"

#include <unistd.h>

#include <algorithm>
#include <mutex>
#include <optional>
#include <vector>

#include "base/file.h"
#include "base/scrub.h"
#include "base/strings.h"
#include "base/terminal.h"
#include "base/time.h"

namespace bundle::runlog {
namespace {

// Counted in bytes and applied to each line of a multi-line value separately, so a very short line
// inside a key is not masked throughout the output.
constexpr size_t kMinSecret = 4;

struct State {
  std::mutex mu;
  Level console_level = Level::kInfo;
  int console_fd = STDERR_FILENO;
  std::optional<bool> console_terminal;  // unset: asked of the descriptor
  std::optional<base::File> file;
  std::string file_path;  // the run log's, while `file` is open
  bool interrupted = false;  // only the clean-up's lines pass
  base::Clock* clock = &base::RealClock();  // stamps every line
  // The registered secrets are its values, longest first so a longer one is masked whole.
  base::ScrubRules redaction{.mask = "[REDACTED]", .keywords = {"SUDO_PASSWORD=", "SUDO_PASSWORD_ENCODED="}};
};

// Built on first use and never destroyed, so code that logs from a static destructor at exit still
// finds a live mutex.
State& St() {
  static State* s = new State();
  return *s;
}

// The depth of CleanupLines scopes on this thread.
thread_local int cleanup_depth = 0;

std::string_view LevelName(Level l) {
  switch (l) {
    case Level::kFatal: return "fatal";
    case Level::kError: return "error";
    case Level::kWarning: return "warning";
    case Level::kInfo: return "info";
    case Level::kDebug: return "debug";
    case Level::kTrace: return "trace";
  }
  return "info";
}

// ANSI foreground codes: 31 red, 33 yellow, 36 cyan, 37 white.
int LevelColor(Level l) {
  switch (l) {
    case Level::kFatal:
    case Level::kError: return 31;
    case Level::kWarning: return 33;
    case Level::kInfo: return 36;
    default: return 37;
  }
}


// Bytes are compared as unsigned, so each byte of a non-ASCII character is above 'z' and forces
// quotes. An empty message needs none and prints as a bare msg=.
bool NeedsQuote(std::string_view s) {
  for (unsigned char c : s) {
    bool plain = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') ||
                 c == '-' || c == '.' || c == '_' || c == '/' || c == '@' || c == '^' || c == '+';
    if (!plain) return true;
  }
  return false;
}

std::string QuoteIfNeeded(std::string_view s) {
  return NeedsQuote(s) ? base::Quote(s) : std::string(s);
}

std::string TextLine(Level l, std::string_view stamp, std::string_view msg) {
  return "time=\"" + std::string(stamp) + "\" level=" + std::string(LevelName(l)) +
         " msg=" + QuoteIfNeeded(msg) + "\n";
}

std::string TerminalLine(Level l, std::string_view stamp, std::string_view msg) {
  // Four letters keep the column even: WARNING becomes WARN, DEBUG becomes DEBU.
  std::string name = base::ToUpperASCII(LevelName(l)).substr(0, 4);
  // Errorln and Fatalln end their text with a newline; it goes before the escaping, since the
  // format below adds the line's own.
  if (!msg.empty() && msg.back() == '\n') msg.remove_suffix(1);
  // Names from the user, the supervisor and the nodes are shown, never obeyed.
  std::string padded = base::EscapeTerminal(msg);
  // The width is counted in bytes after escaping: "short" gets 39 spaces, and a message of 44
  // bytes or more gets none.
  if (padded.size() < 44) padded.append(44 - padded.size(), ' ');
  return base::Sprintf("\x1b[%dm%s\x1b[0m[%s] %s \n", LevelColor(l), name, stamp, padded);
}

std::string RedactLocked(State& s, std::string_view text) {
  return base::Scrub(s.redaction, base::ScrubKind::kText, text);
}

void AddSecretLocked(State& s, std::string_view v) {
  if (v.size() < kMinSecret) return;
  std::vector<std::string>& secrets = s.redaction.values;
  if (std::find(secrets.begin(), secrets.end(), v) != secrets.end()) return;
  secrets.emplace_back(v);
  // With "abcd" and "abcdef" both registered, masking the shorter first would leave "ef" readable.
  std::stable_sort(secrets.begin(), secrets.end(),
                   [](const std::string& a, const std::string& b) { return a.size() > b.size(); });
}

// Writes one entry with `s.mu` held: to the console when its level passes
// (and `console` allows it), and to the run log.
void WriteLocked(State& s, Level level, const std::string& text, bool console) {
  // The depth is per thread, so it is the calling thread that decides, not the one that reported
  // the interrupt.
  if (s.interrupted && cleanup_depth == 0) return;
  // A lower number is more severe: at kInfo (3) a kWarning (2) entry passes and a kDebug (4) entry
  // does not.
  bool to_console = console && level <= s.console_level;
  if (!to_console && !s.file) return;
  // A server's text of any size stays one readable line (masked before it is cut).
  std::string msg = base::Shorten(RedactLocked(s, text), base::kShownLineBytes);
  // Taken once, so both outputs show the same time for an entry.
  std::string stamp = s.clock->Now().Local().FormatRFC3339();
  if (to_console) {
    bool term = s.console_terminal ? *s.console_terminal : base::IsTerminal(s.console_fd);
    std::string line = term ? TerminalLine(level, stamp, msg) : TextLine(level, stamp, msg);
    // A console that is gone (a closed pipe) loses the line; the run log keeps it.
    (void)base::WriteAbove(s.console_fd, line, "console");
  }
  // The file gets the text form even when the console is a terminal.
  if (s.file) (void)s.file->Write(TextLine(level, stamp, msg));
}

}  // namespace

void Log(Level level, std::string text) {
  State& s = St();
  std::lock_guard<std::mutex> lock(s.mu);
  WriteLocked(s, level, text, true);
}

void LogToFile(Level level, std::string text) {
  State& s = St();
  std::lock_guard<std::mutex> lock(s.mu);
  // Whether a file is open is read under the same lock as the write, so a concurrent SetFilePath
  // cannot make the entry miss both outputs. The console level still applies to the fallback.
  WriteLocked(s, level, text, !s.file);
}

void Interrupted(std::string_view note) {
  State& s = St();
  std::lock_guard<std::mutex> lock(s.mu);
  // The note goes out before the flag is set, or the gate would drop it. It calls WriteLocked
  // directly because Log would lock the same non-recursive mutex again.
  WriteLocked(s, Level::kInfo, "Generate logs " + std::string(note), true);
  s.interrupted = true;
}

// A counter rather than a flag, so leaving an inner scope does not silence the outer one. A scope
// must end on the thread that began it.
CleanupLines::CleanupLines() { ++cleanup_depth; }
CleanupLines::~CleanupLines() { --cleanup_depth; }

void GenerateLogs(std::string_view text) { Info("Generate logs %s", text); }

void GenerateLogsWithContext(std::string_view text, const Context& ctx) {
  std::string t(text);
  if (ctx.vm_id) t += " vm_id: " + *ctx.vm_id;
  Info("Generate logs %s", t);
}

base::Error SetFilePath(const std::string& path) {
  State& s = St();
  if (path.empty()) {
    std::lock_guard<std::mutex> lock(s.mu);
    s.file.reset();
    s.file_path.clear();
    return base::Error();
  }
  // Opened before the mutex is taken, so a slow open does not hold up other threads' lines, and a
  // failure returns with the state untouched.
  auto f = base::OpenAppend(path, 0600);
  if (!f.ok()) {
    // A link at the name is refused, not followed; say so plainly.
    if (auto st = base::Lstat(path); st.ok() && st->is_symlink) {
      return base::Errorf("error opening log file: %s is a symbolic link, which is not followed", path);
    }
    return base::Errorf("error opening log file: %w", f.error());
  }
  std::lock_guard<std::mutex> lock(s.mu);
  s.file = std::move(*f);
  s.file_path = path;
  return base::Error();
}

std::string FilePath() {
  State& s = St();
  std::lock_guard<std::mutex> lock(s.mu);
  return s.file_path;
}

void SetLevel(Level level) {
  State& s = St();
  std::lock_guard<std::mutex> lock(s.mu);
  s.console_level = level;
}

void AddSecret(std::string_view value) {
  State& s = St();
  std::lock_guard<std::mutex> lock(s.mu);
  AddSecretLocked(s, value);
  // The whole value is registered first, then its trimmed lines, because a key is often printed
  // one line at a time. The empty piece after a final newline falls under the minimum length.
  if (value.find('\n') != std::string_view::npos) {
    for (std::string_view line : base::Split(value, "\n")) AddSecretLocked(s, base::TrimSpace(line));
  }
}

std::string Redact(std::string_view text) {
  State& s = St();
  std::lock_guard<std::mutex> lock(s.mu);
  return RedactLocked(s, text);
}

void SetClockForTest(base::Clock& clock) {
  State& s = St();
  std::lock_guard<std::mutex> lock(s.mu);
  s.clock = &clock;
}

void SetConsoleForTest(int fd, bool terminal) {
  State& s = St();
  std::lock_guard<std::mutex> lock(s.mu);
  s.console_fd = fd < 0 ? STDERR_FILENO : fd;
  s.console_terminal = fd < 0 ? std::nullopt : std::optional<bool>(terminal);
}

// Clears the registered values but not the keywords, and leaves the console descriptor and its
// terminal override alone, so a test can reset and go on reading its pipe.
void ResetForTest() {
  State& s = St();
  std::lock_guard<std::mutex> lock(s.mu);
  s.redaction.values.clear();
  s.file.reset();
  s.file_path.clear();
  s.interrupted = false;
  s.console_level = Level::kInfo;
  s.clock = &base::RealClock();
}

}  // namespace bundle::runlog
