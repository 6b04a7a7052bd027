#include "log/stdlog.h"

#include <unistd.h>

#include <cerrno>
#include <mutex>

namespace logging {
namespace {

std::mutex mu;
base::Clock* clock_override = nullptr;                // guarded by mu
std::function<void(const std::string&)> output;       // guarded by mu

// One write call at a time, so that a line is never cut by another.
void WriteStderr(const std::string& line) {
  size_t done = 0;
  while (done < line.size()) {
    ssize_t n = ::write(STDERR_FILENO, line.data() + done, line.size() - done);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return;  // a console that cannot be written loses the line
    done += static_cast<size_t>(n);
  }
}

// Under mu.
void WriteLine(base::Clock& clock, std::string_view text) {
  std::string line = base::FormatLocal(clock.Now(), "%Y/%m/%d %H:%M:%S ");
  line.append(text);
  if (line.back() != '\n') line.push_back('\n');
  if (output) {
    output(line);
  } else {
    WriteStderr(line);
  }
}

}  // namespace

void StdPrint(std::string_view text) {
  std::lock_guard<std::mutex> lock(mu);
  WriteLine(clock_override ? *clock_override : base::RealClock(), text);
}

void StdPrint(base::Clock& clock, std::string_view text) {
  std::lock_guard<std::mutex> lock(mu);
  WriteLine(clock, text);
}

void SetStdClockForTest(base::Clock* clock) {
  std::lock_guard<std::mutex> lock(mu);
  clock_override = clock;
}

void SetStdOutputForTest(std::function<void(const std::string&)> out) {
  std::lock_guard<std::mutex> lock(mu);
  output = std::move(out);
}

}  // namespace logging
