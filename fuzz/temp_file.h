// A file for targets whose parser reads a path: each input is written to
// one temporary file, made on first use and removed when the process ends,
// however it ends.
//
// libFuzzer leaves through _Exit on a crash, a timeout or running out of
// memory, and a sanitizer through a bare exit system call: no destructor or
// atexit handler runs then. So a watcher process removes the file: it waits
// on a pipe whose only writer is this process, and the pipe's end comes when
// this process ends, by exit, by a signal or by SIGKILL alike.
#pragma once

#include <fcntl.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <string_view>

#include "base/environment.h"

namespace fuzz {

class TempFile {
 public:
  // `suffix` is kept at the end of the name (".yaml", ".json").
  explicit TempFile(std::string_view suffix) {
    path_ = base::TempDir() + "/qel-fuzz-XXXXXX" + std::string(suffix);
    int fd = mkstemps(path_.data(), static_cast<int>(suffix.size()));
    if (fd < 0) std::abort();
    close(fd);
    Watch();
  }
  // Removes the file now: the watcher sees the pipe end and is waited for.
  ~TempFile() {
    close(pipe_);
    while (waitpid(watcher_, nullptr, 0) < 0 && errno == EINTR) {
    }
  }
  TempFile(const TempFile&) = delete;
  TempFile& operator=(const TempFile&) = delete;

  // Replaces the file's bytes by `data`; the path to read.
  const std::string& Write(std::string_view data) {
    std::FILE* f = std::fopen(path_.c_str(), "wb");
    if (f == nullptr) std::abort();
    if (!data.empty() && std::fwrite(data.data(), 1, data.size(), f) != data.size()) std::abort();
    std::fclose(f);
    return path_;
  }

 private:
  void Watch() {
    int fds[2];
    // Close-on-exec: a program the code under test starts must not hold
    // the pipe open past this process.
    if (pipe2(fds, O_CLOEXEC) != 0) std::abort();
    pid_t pid = fork();
    if (pid < 0) std::abort();
    if (pid == 0) {
      // The process forked may have threads: only async-signal-safe calls
      // from here on. Keeping none of its descriptors, the watcher holds no
      // output pipe open; ignoring the terminal's signals, it outlives a
      // Ctrl-C sent to the whole process group.
      struct sigaction ignore = {};
      ignore.sa_handler = SIG_IGN;
      for (int sig : {SIGINT, SIGTERM, SIGHUP, SIGQUIT, SIGPIPE}) sigaction(sig, &ignore, nullptr);
      if (dup2(fds[0], STDIN_FILENO) < 0) _exit(1);
      close_range(STDIN_FILENO + 1, ~0U, 0);
      char c;
      while (read(STDIN_FILENO, &c, 1) < 0 && errno == EINTR) {
      }
      unlink(path_.c_str());
      _exit(0);
    }
    close(fds[0]);
    pipe_ = fds[1];
    watcher_ = pid;
  }

  std::string path_;
  int pipe_ = -1;      // the write end; closed when this process ends
  pid_t watcher_ = -1;
};

}  // namespace fuzz
