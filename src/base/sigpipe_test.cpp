#include "base/sigpipe.h"

#include <gtest/gtest.h>
#include <pthread.h>
#include <unistd.h>

#include <cerrno>
#include <thread>

namespace base {
namespace {

bool Blocked() {
  sigset_t now;
  pthread_sigmask(SIG_BLOCK, nullptr, &now);
  return sigismember(&now, SIGPIPE) == 1;
}

bool Pending() {
  sigset_t pending;
  sigpending(&pending);
  return sigismember(&pending, SIGPIPE) == 1;
}

// A write to a pipe whose reader is gone: the errno it failed with.
int WriteToClosedPipe() {
  int fds[2];
  EXPECT_EQ(pipe(fds), 0);
  close(fds[0]);
  errno = 0;
  EXPECT_EQ(write(fds[1], "x", 1), -1);
  int err = errno;
  close(fds[1]);
  return err;
}

// Each case runs on a thread of its own, so its signal mask starts clean
// and stays there.
TEST(SigpipeGuardTest, WriteFailsAndTheSignalNeverArrives) {
  struct Case {
    const char* name;
    bool blocked_before;  // the thread already blocks SIGPIPE, with one pending
  } cases[] = {{"unblocked thread", false}, {"thread that blocks it itself", true}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    std::thread([&] {
      sigset_t pipe_set;
      sigemptyset(&pipe_set);
      sigaddset(&pipe_set, SIGPIPE);
      if (c.blocked_before) {
        pthread_sigmask(SIG_BLOCK, &pipe_set, nullptr);
        pthread_kill(pthread_self(), SIGPIPE);
      }
      {
        SigpipeGuard guard;
        EXPECT_TRUE(Blocked());
        EXPECT_EQ(WriteToClosedPipe(), EPIPE);
      }
      // Nothing of the guard's own write is left to arrive later; what the
      // thread had before is untouched.
      EXPECT_EQ(Blocked(), c.blocked_before);
      EXPECT_EQ(Pending(), c.blocked_before);
      if (c.blocked_before) {
        timespec zero{0, 0};
        EXPECT_EQ(sigtimedwait(&pipe_set, nullptr, &zero), SIGPIPE);
      }
    }).join();
  }
}

}  // namespace
}  // namespace base
