// Keeps SIGPIPE away from the process while a thread writes to a pipe or a
// socket whose other end may be gone: the write then fails with EPIPE
// instead of ending the program.
//
//   {
//     base::SigpipeGuard guard;
//     write(fd, buf, n);  // EPIPE, no signal
//   }
//
// The guard blocks the signal in the calling thread only; a SIGPIPE that
// one of its writes raised is taken before the thread's old mask comes
// back, so it is never delivered later. A signal that was already pending,
// or a thread that had it blocked already, is left as it was.
#pragma once

#include <signal.h>

namespace base {

class SigpipeGuard {
 public:
  SigpipeGuard();
  ~SigpipeGuard();
  SigpipeGuard(const SigpipeGuard&) = delete;
  SigpipeGuard& operator=(const SigpipeGuard&) = delete;

 private:
  sigset_t old_;
  bool was_pending_ = false;
  bool was_blocked_ = false;
};

}  // namespace base
