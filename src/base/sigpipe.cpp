/*
 * Records in the constructor whether SIGPIPE was pending or blocked, then blocks it; the
 * destructor consumes a new signal only if neither held, and restores the mask.
 */
#include "base/sigpipe.h"

#include <pthread.h>

#include <cerrno>
#include <ctime>

namespace base {

namespace {

bool Pending() {
  sigset_t pending;
  sigemptyset(&pending);
  sigpending(&pending);
  return sigismember(&pending, SIGPIPE) == 1;
}

}  // namespace

SigpipeGuard::SigpipeGuard() {
  was_pending_ = Pending();
  sigset_t block;
  sigemptyset(&block);
  sigaddset(&block, SIGPIPE);
  pthread_sigmask(SIG_BLOCK, &block, &old_);
  was_blocked_ = sigismember(&old_, SIGPIPE) == 1;
}

SigpipeGuard::~SigpipeGuard() {
  if (!was_pending_ && !was_blocked_ && Pending()) {
    sigset_t only;
    sigemptyset(&only);
    sigaddset(&only, SIGPIPE);
    timespec zero{0, 0};
    // The zero timeout makes this a poll; only an interrupted call is repeated.
    while (sigtimedwait(&only, nullptr, &zero) < 0 && errno == EINTR) {
    }
  }
  pthread_sigmask(SIG_SETMASK, &old_, nullptr);
}

}  // namespace base
