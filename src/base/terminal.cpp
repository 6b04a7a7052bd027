/*
 * Reads passwords with a star for each typed character, asks yes/no questions and keeps a progress
 * line current on a terminal. ReadPassword switches a terminal to byte-by-byte input and falls
 * back to a plain line read elsewhere. Shown progress lines register in one process-wide list, and
 * the last entry is the one drawn. Constructors, setters, the per-line ticker thread and
 * WriteAbove all draw under the registry's lock, while a second lock in each line serves to stop
 * its ticker.
 */
#include "base/terminal.h"

#include <sys/ioctl.h>
#include <termios.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <chrono>
#include <cstdlib>
#include <vector>

#include "base/file.h"
#include "base/format.h"
#include "base/strings.h"

namespace base {

namespace {

// A failed write is dropped on purpose: a prompt or star that can't be shown doesn't stop the
// reading.
void WriteAll(int fd, std::string_view s) { (void)base::WriteAll(fd, s, "terminal"); }

// Restores the saved terminal mode when it goes out of scope.
class ModeGuard {
 public:
  ModeGuard(int fd, const termios& saved) : fd_(fd), saved_(saved) {}
  ~ModeGuard() {
    while (::tcsetattr(fd_, TCSANOW, &saved_) != 0 && errno == EINTR) {
    }
  }

 private:
  int fd_;
  termios saved_;
};

// Removes the last rune of `s`.
void PopRune(std::string& s) {
  if (s.empty()) return;
  s.resize(s.size() - DecodeLastRune(s).size);
}

Result<std::string> ReadPlainLine(int in_fd) {
  std::string line;
  char c;
  for (;;) {
    // One byte per read, so nothing after the line break is consumed: of "s3cret\r\nrest", "rest"
    // stays in the descriptor for the next reader.
    ssize_t n = ::read(in_fd, &c, 1);
    if (n < 0) {
      if (errno == EINTR) continue;
      return PathError("read", "password", errno);
    }
    if (n == 0) {
      // Input that ends without a line break still counts as a line; end of input is an error only
      // when nothing came before it.
      if (line.empty()) return Error("EOF");
      break;
    }
    if (c == '\n') break;
    line.push_back(c);
  }
  if (!line.empty() && line.back() == '\r') line.pop_back();
  return line;
}

}  // namespace

bool IsTerminal(int fd) { return ::isatty(fd) == 1; }
bool StdinIsTerminal() { return IsTerminal(STDIN_FILENO); }
bool StdoutIsTerminal() { return IsTerminal(STDOUT_FILENO); }
bool StderrIsTerminal() { return IsTerminal(STDERR_FILENO); }

Result<std::string> ReadPassword(int in_fd, int out_fd, std::string_view prompt) {
  termios saved;
  if (::tcgetattr(in_fd, &saved) != 0) {
    WriteAll(out_fd, prompt);
    auto line = ReadPlainLine(in_fd);
    WriteAll(out_fd, "\n");
    return line;
  }
  termios raw = saved;
  // With ISIG off, Ctrl-C arrives as byte 0x03 instead of a signal, so the function returns
  // normally and ModeGuard restores the terminal. With ICANON off, bytes arrive as typed, without
  // waiting for Enter.
  raw.c_lflag &= static_cast<tcflag_t>(~(ECHO | ECHONL | ICANON | ISIG | IEXTEN));
  raw.c_cc[VMIN] = 1;
  raw.c_cc[VTIME] = 0;
  if (::tcsetattr(in_fd, TCSANOW, &raw) != 0) return PathError("tcsetattr", "terminal", errno);
  // The prompt comes once the echo is off, so nothing typed after it shows.
  WriteAll(out_fd, prompt);
  std::string line;
  {
    ModeGuard guard(in_fd, saved);
    const auto erase = static_cast<unsigned char>(saved.c_cc[VERASE]);
    const auto kill = static_cast<unsigned char>(saved.c_cc[VKILL]);
    for (;;) {
      unsigned char c;
      ssize_t n = ::read(in_fd, &c, 1);
      if (n < 0) {
        if (errno == EINTR) continue;
        // Saved first, because writing the line break may change errno.
        int e = errno;
        WriteAll(out_fd, "\n");
        return PathError("read", "terminal", e);
      }
      if (n == 0 || c == 0x04) {
        if (line.empty() || n == 0) {
          WriteAll(out_fd, "\n");
          if (line.empty()) return Error("EOF");
          return line;
        }
        // Ctrl-D after some text is ignored; it ends the input only on an empty line.
        continue;
      }
      if (c == '\n' || c == '\r') break;
      if (c == 0x03) {
        WriteAll(out_fd, "\n");
        return Error("interrupted");
      }
      // Both common backspace codes work whatever the terminal's own setting. A setting of 0 is
      // skipped, so a NUL byte doesn't erase.
      if (c == 0x7F || c == 0x08 || (erase != 0 && c == erase)) {
        if (!line.empty()) {
          PopRune(line);
          WriteAll(out_fd, "\b \b");
        }
        continue;
      }
      if (c == 0x15 || (kill != 0 && c == kill)) {
        // Must run before the clear: it rubs out one star per character, not per byte.
        for (size_t i = RuneCount(line); i > 0; --i) WriteAll(out_fd, "\b \b");
        line.clear();
        continue;
      }
      if (c < 0x20) continue;  // other control keys
      line.push_back(static_cast<char>(c));
      // One star per character: continuation bytes of UTF-8 add none.
      if ((c & 0xC0) != 0x80) WriteAll(out_fd, "*");
    }
  }
  WriteAll(out_fd, "\n");
  return line;
}

// The lines shown, newest last; the lock also serialises what they and
// WriteAbove write, so a line is never cut by another write.
struct ProgressRegistry {
  std::mutex mu;
  std::vector<ProgressLine*> lines;
  // Lets WriteAbove skip the lock when no line is shown.
  std::atomic<int> count{0};

  static ProgressRegistry& Get() {
    static ProgressRegistry* r = new ProgressRegistry;  // outlives every line
    return *r;
  }
  static constexpr std::string_view kErase = "\r\x1b[K";
  // Both with `mu` held.
  void DrawTop() {
    if (!lines.empty()) WriteAll(lines.back()->o_.fd, lines.back()->Render());
  }
  void EraseTop() {
    if (!lines.empty()) WriteAll(lines.back()->o_.fd, kErase);
  }
};

namespace {

bool ShowsProgress(int fd) {
  if (!IsTerminal(fd)) return false;
  const char* term = std::getenv("TERM");
  return term == nullptr || std::string_view(term) != "dumb";
}

int Columns(int fd) {
  struct winsize ws;
  if (::ioctl(fd, TIOCGWINSZ, &ws) == 0 && ws.ws_col > 0) return ws.ws_col;
  return 80;
}

}  // namespace

ProgressLine::ProgressLine(std::string text, ProgressOptions o)
    : ProgressLine(std::function<std::string()>([t = std::move(text)] { return t; }), o) {}

// `text` is called with the registry's lock held, so it must not call Set, SetDetail, Redraw or
// WriteAbove. The ticker starts last, once the line is registered and its start time set.
ProgressLine::ProgressLine(std::function<std::string()> text, ProgressOptions o)
    : o_(o), shown_(o.terminal.value_or(ShowsProgress(o.fd))), text_(std::move(text)) {
  if (o_.clock == nullptr) o_.clock = &RealClock();
  start_ = o_.clock->Monotonic();
  if (!shown_) return;
  ProgressRegistry& r = ProgressRegistry::Get();
  {
    std::lock_guard<std::mutex> l(r.mu);
    r.lines.push_back(this);
    r.count.fetch_add(1);
    r.DrawTop();
  }
  if (o_.tick > Duration()) ticker_ = std::thread([this] { Tick(); });
}

// The ticker is joined before the registry's lock is taken, since its Redraw needs that lock and
// joining while holding it would deadlock. A line that isn't on top leaves the screen untouched.
ProgressLine::~ProgressLine() {
  if (!shown_) return;
  if (ticker_.joinable()) {
    {
      std::lock_guard<std::mutex> l(tick_mu_);
      stop_ = true;
    }
    tick_cv_.notify_all();
    ticker_.join();
  }
  ProgressRegistry& r = ProgressRegistry::Get();
  std::lock_guard<std::mutex> l(r.mu);
  bool top = !r.lines.empty() && r.lines.back() == this;
  if (top) r.EraseTop();
  r.lines.erase(std::remove(r.lines.begin(), r.lines.end(), this), r.lines.end());
  r.count.fetch_sub(1);
  if (top) r.DrawTop();
}

void ProgressLine::Set(std::string text) {
  ProgressRegistry& r = ProgressRegistry::Get();
  std::lock_guard<std::mutex> l(r.mu);
  text_ = [t = std::move(text)] { return t; };
  if (shown_ && r.lines.back() == this) r.DrawTop();
}

void ProgressLine::SetDetail(std::string detail) {
  ProgressRegistry& r = ProgressRegistry::Get();
  std::lock_guard<std::mutex> l(r.mu);
  detail_ = std::move(detail);
  if (shown_ && r.lines.back() == this) r.DrawTop();
}

void ProgressLine::Redraw() {
  if (!shown_) return;
  ProgressRegistry& r = ProgressRegistry::Get();
  std::lock_guard<std::mutex> l(r.mu);
  if (r.lines.back() == this) r.DrawTop();
}

std::string ProgressLine::Render() {
  Duration elapsed = (o_.clock->Monotonic() - start_).Truncate(Second);
  std::string line = text_() + " (" + elapsed.String() + ")";
  if (!detail_.empty()) line += ": " + detail_;
  // A line break or tab would break the line in two; direction marks, C1
  // controls and bytes that are not UTF-8 in a name are shown escaped.
  for (char& c : line) {
    if (static_cast<unsigned char>(c) < 0x20 || c == 0x7f) c = ' ';
  }
  // Escaping can lengthen the line, so it comes before the cut.
  line = EscapeTerminal(line);
  // The last column stays free: a line that fills it wraps on some terminals.
  size_t width = static_cast<size_t>(std::max(2, o_.columns > 0 ? o_.columns : Columns(o_.fd)) - 1);
  if (line.size() > width) {
    // line[cut] is the first byte dropped; while it continues a character, the cut moves back. At
    // width 39, a two-byte character starting at offset 38 moves the cut to 38.
    size_t cut = width;
    while (cut > 0 && (static_cast<unsigned char>(line[cut]) & 0xC0) == 0x80) --cut;
    line.resize(cut);
  }
  return "\r" + line + "\x1b[K";
}

void ProgressLine::Tick() {
  std::unique_lock<std::mutex> l(tick_mu_);
  auto period = std::chrono::nanoseconds(o_.tick.Nanoseconds());
  // A timeout yields false and redraws; stop_ yields true and ends the loop at once. The lock is
  // released while drawing, so the destructor can set stop_ meanwhile.
  while (!tick_cv_.wait_for(l, period, [this] { return stop_; })) {
    l.unlock();
    Redraw();
    l.lock();
  }
}

// `data` should end with a line break, because the redraw starts with a carriage return and would
// overwrite an unfinished line.
Error WriteAbove(int fd, std::string_view data, std::string_view name) {
  ProgressRegistry& r = ProgressRegistry::Get();
  if (r.count.load() == 0) return base::WriteAll(fd, data, name);
  std::lock_guard<std::mutex> l(r.mu);
  r.EraseTop();
  Error e = base::WriteAll(fd, data, name);
  r.DrawTop();
  return e;
}

bool IsYes(std::string_view line) {
  std::string_view t = TrimSpace(line);
  return t == "y" || t == "Y";
}

bool ReadYesNo(std::istream& in) {
  std::string line;
  // A final "y" without a line break is still read; only input with nothing left fails here.
  if (!std::getline(in, line)) return false;
  return IsYes(line);
}

bool AskYesNo(std::istream& in, std::ostream& out, std::string_view question) {
  out << EscapeTerminal(question) << " [y/N]: ";  // it may quote a name from outside
  out.flush();
  return ReadYesNo(in);
}

}  // namespace base
