// For tests: a step run in a child process on a pseudo-terminal of its own,
// to see that it asks nothing there (a prompt would wait for an answer).
//
//   base::testing::TerminalRun r = base::testing::RunOnTerminal([] { return Load(key) ? 1 : 0; });
//   EXPECT_TRUE(r.ended) << r.screen;
//   EXPECT_EQ(r.screen, "");
#pragma once

#include <poll.h>
#include <pty.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <functional>
#include <string>
#include <thread>

namespace base::testing {

struct TerminalRun {
  bool ended = false;   // by itself, within the limit (else it was killed)
  int exit_status = -1;  // when it ended with one
  std::string screen;   // what it wrote on the terminal
};

// Runs `step` in a forked child whose controlling terminal is a new
// pseudo-terminal; the child exits with what `step` returns.
inline TerminalRun RunOnTerminal(const std::function<int()>& step,
                                 std::chrono::milliseconds limit = std::chrono::seconds(5)) {
  TerminalRun run;
  int master = -1;
  pid_t pid = forkpty(&master, nullptr, nullptr, nullptr);
  if (pid < 0) return run;
  if (pid == 0) _exit(step());
  int status = 0;
  bool open = true;  // until the child's side of the terminal closes
  const auto deadline = std::chrono::steady_clock::now() + limit;
  while (!run.ended && std::chrono::steady_clock::now() < deadline) {
    pollfd p{master, POLLIN, 0};
    if (open && poll(&p, 1, 50) > 0) {
      char buf[256];
      ssize_t n = read(master, buf, sizeof buf);
      if (n > 0) run.screen.append(buf, static_cast<size_t>(n));
      open = n > 0;
    } else if (!open) {
      std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    run.ended = waitpid(pid, &status, WNOHANG) == pid;
  }
  if (!run.ended) {
    kill(pid, SIGKILL);
    waitpid(pid, &status, 0);
  }
  // What the child wrote just before it ended is still in the terminal.
  for (pollfd p{master, POLLIN, 0}; open && poll(&p, 1, 0) > 0;) {
    char buf[256];
    ssize_t n = read(master, buf, sizeof buf);
    if (n <= 0) break;
    run.screen.append(buf, static_cast<size_t>(n));
  }
  close(master);
  if (run.ended && WIFEXITED(status)) run.exit_status = WEXITSTATUS(status);
  return run;
}

}  // namespace base::testing
