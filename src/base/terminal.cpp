#include "base/terminal.h"

#include <termios.h>
#include <unistd.h>

#include <cerrno>

#include "base/file.h"
#include "base/strings.h"

namespace base {

namespace {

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
    ssize_t n = ::read(in_fd, &c, 1);
    if (n < 0) {
      if (errno == EINTR) continue;
      return PathError("read", "password", errno);
    }
    if (n == 0) {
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
        continue;
      }
      if (c == '\n' || c == '\r') break;
      if (c == 0x03) {
        WriteAll(out_fd, "\n");
        return Error("interrupted");
      }
      if (c == 0x7F || c == 0x08 || (erase != 0 && c == erase)) {
        if (!line.empty()) {
          PopRune(line);
          WriteAll(out_fd, "\b \b");
        }
        continue;
      }
      if (c == 0x15 || (kill != 0 && c == kill)) {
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

bool IsYes(std::string_view line) {
  std::string_view t = TrimSpace(line);
  return t == "y" || t == "Y";
}

bool ReadYesNo(std::istream& in) {
  std::string line;
  if (!std::getline(in, line)) return false;
  return IsYes(line);
}

bool AskYesNo(std::istream& in, std::ostream& out, std::string_view question) {
  out << question << " [y/N]: ";
  out.flush();
  return ReadYesNo(in);
}

}  // namespace base
