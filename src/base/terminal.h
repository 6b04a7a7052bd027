// The terminal: detection, masked password prompts, yes/no questions and
// the progress line of long work.
//
//   if (base::IsTerminal(STDIN_FILENO)) ...
//   BASE_ASSIGN_OR_RETURN(std::string pw, base::ReadPassword(STDIN_FILENO, STDERR_FILENO, "VQPassword: "));
//   bool yes = base::AskYesNo(std::cin, std::cerr, "Delete cluster 'a'?");  // "Delete cluster 'a'? [y/N]: "
//   base::ProgressLine line("Waiting for the control plane nodes");  // "Waiting for ... (1m5s)"
//
// Everything takes its descriptors or streams as parameters, so tests drive
// it with pipes and pseudo-terminals.
#pragma once

#include <condition_variable>
#include <functional>
#include <istream>
#include <mutex>
#include <optional>
#include <ostream>
#include <string>
#include <string_view>
#include <thread>

#include "base/result.h"
#include "base/time.h"

namespace base {

bool IsTerminal(int fd);
bool StdinIsTerminal();
bool StdoutIsTerminal();
bool StderrIsTerminal();

// Writes `prompt` to `out_fd`, then reads one line from `in_fd`. On a
// terminal, echo is turned off, each typed character is shown as '*', erase
// (backspace) removes the last one, and the terminal mode is restored on
// every path; Ctrl-C fails with "interrupted" and Ctrl-D on an empty line with
// "EOF". Elsewhere (a pipe, a file) the line is read as it is. A line break
// is written after the answer. The line ending is not part of the result.
Result<std::string> ReadPassword(int in_fd, int out_fd, std::string_view prompt);

// True only for a line that is exactly "y" or "Y" (surrounding spaces
// aside); anything else or the end of input is a no.
bool IsYes(std::string_view line);
// Reads one line from `in` and applies IsYes.
bool ReadYesNo(std::istream& in);
// Writes `question` and " [y/N]: " to `out`, then ReadYesNo(in).
bool AskYesNo(std::istream& in, std::ostream& out, std::string_view question);

struct ProgressOptions {
  int fd = 2;
  // Whether `fd` shows the line; unset: when it is a terminal (not "dumb").
  std::optional<bool> terminal;
  Clock* clock = nullptr;   // the elapsed time; null: RealClock()
  Duration tick = Second;   // redraw period; zero: only on changes
  int columns = 0;          // the line's width; 0: the terminal's
};

// One line that tells, on a terminal, what long work is doing and for how
// long: "<text> (<elapsed>)", then ": <detail>" when there is one, cut to
// the terminal's width and redrawn in place every tick. It is erased when
// it goes; nothing at all is written when the descriptor is not a terminal.
// The newest line alive is the one shown; an older one comes back when it
// goes. Lines written with WriteAbove appear above it, never mixed with it.
//
// Thread-safety: every member may be called from any thread.
class ProgressLine {
 public:
  explicit ProgressLine(std::string text, ProgressOptions o = {});
  // `text` is asked for at every redraw, for counters that move on their own.
  explicit ProgressLine(std::function<std::string()> text, ProgressOptions o = {});
  ~ProgressLine();
  ProgressLine(const ProgressLine&) = delete;
  ProgressLine& operator=(const ProgressLine&) = delete;

  void Set(std::string text);
  // What the work last reported (control bytes become blanks); "" for none.
  void SetDetail(std::string detail);
  // Draws the line now (when it is the one shown).
  void Redraw();
  bool shown() const { return shown_; }

 private:
  friend struct ProgressRegistry;
  std::string Render();
  void Tick();

  ProgressOptions o_;
  bool shown_;
  Duration start_;
  std::function<std::string()> text_;  // guarded by the registry's lock
  std::string detail_;                 // likewise
  std::mutex tick_mu_;
  std::condition_variable tick_cv_;
  bool stop_ = false;
  std::thread ticker_;
};

// WriteAll(fd, data, name), with a progress line that is showing erased
// before and drawn again after, so log lines and output pass above it.
Error WriteAbove(int fd, std::string_view data, std::string_view name);

}  // namespace base
