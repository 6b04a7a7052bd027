// A file or a folder for targets whose code under test reads a path: made
// on first use in the temporary folder and removed when the process ends,
// however it ends.
//
// libFuzzer leaves through _Exit on a crash, a timeout or running out of
// memory, and a sanitizer through a bare exit system call: no destructor or
// atexit handler runs then. So a watcher process removes the file or the
// folder: it waits on a pipe whose only writer is this process, and the
// pipe's end comes when this process ends, by exit, by a signal or by SIGKILL
// alike. The watcher runs in a process group of its own, so that a signal
// sent to this process's whole group (a runner's time-out, Ctrl-C) leaves
// it to clean up.
#pragma once

#include <dirent.h>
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

namespace temp_internal {

// Removes what the open folder `dir` holds, down to `depth` folders below
// it. System calls only: the watcher is forked from a process that may have
// threads, so it may not allocate.
inline void RemoveBelow(int dir, int depth) {
  alignas(dirent64) char buf[2048];
  // Entries removed while the folder is read may hide others: read it again
  // until a reading removes nothing.
  for (bool removed = true; removed;) {
    removed = false;
    if (lseek(dir, 0, SEEK_SET) < 0) return;
    ssize_t n;
    while ((n = getdents64(dir, buf, sizeof buf)) > 0) {
      for (ssize_t off = 0; off < n;) {
        const auto* e = reinterpret_cast<const dirent64*>(buf + off);
        off += e->d_reclen;
        const char* name = e->d_name;
        if (name[0] == '.' && (name[1] == '\0' || (name[1] == '.' && name[2] == '\0'))) continue;
        if (unlinkat(dir, name, 0) == 0) {
          removed = true;
          continue;
        }
        if (depth == 0) continue;
        int sub = openat(dir, name, O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
        if (sub < 0) continue;
        RemoveBelow(sub, depth - 1);
        close(sub);
        if (unlinkat(dir, name, AT_REMOVEDIR) == 0) removed = true;
      }
    }
  }
}

// The watcher of one path; the path is removed once the pipe ends, and at
// once when this is destroyed.
class Watcher {
 public:
  Watcher(const std::string& path, bool folder) {
    int fds[2];
    // Close-on-exec: a program the code under test starts must not hold
    // the pipe open past this process.
    if (pipe2(fds, O_CLOEXEC) != 0) std::abort();
    pid_t pid = fork();
    if (pid < 0) std::abort();
    if (pid == 0) {
      // Only async-signal-safe calls from here on. Keeping none of its
      // descriptors, the watcher holds no output pipe open.
      setpgid(0, 0);
      struct sigaction ignore = {};
      ignore.sa_handler = SIG_IGN;
      for (int sig : {SIGINT, SIGTERM, SIGHUP, SIGQUIT, SIGPIPE}) sigaction(sig, &ignore, nullptr);
      if (dup2(fds[0], STDIN_FILENO) < 0) _exit(1);
      close_range(STDIN_FILENO + 1, ~0U, 0);
      char c;
      while (read(STDIN_FILENO, &c, 1) < 0 && errno == EINTR) {
      }
      if (folder) {
        int dir = open(path.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
        if (dir >= 0) {
          RemoveBelow(dir, 32);
          close(dir);
        }
        rmdir(path.c_str());
      } else {
        unlink(path.c_str());
      }
      _exit(0);
    }
    // A group of its own before this returns: both sides set it, so that a
    // signal to this process's group right after cannot reach the watcher.
    setpgid(pid, pid);
    close(fds[0]);
    pipe_ = fds[1];
    pid_ = pid;
  }
  ~Watcher() {
    close(pipe_);
    while (waitpid(pid_, nullptr, 0) < 0 && errno == EINTR) {
    }
  }
  Watcher(const Watcher&) = delete;
  Watcher& operator=(const Watcher&) = delete;

 private:
  int pipe_ = -1;  // the write end; closed when this process ends
  pid_t pid_ = -1;
};

inline std::string MakeFile(std::string_view suffix) {
  std::string path = base::TempDir() + "/qel-fuzz-XXXXXX" + std::string(suffix);
  int fd = mkstemps(path.data(), static_cast<int>(suffix.size()));
  if (fd < 0) std::abort();
  close(fd);
  return path;
}

inline std::string MakeFolder(std::string_view prefix) {
  std::string path = base::TempDir() + "/" + std::string(prefix) + "XXXXXX";
  if (mkdtemp(path.data()) == nullptr) std::abort();
  return path;
}

}  // namespace temp_internal

class TempFile {
 public:
  // `suffix` is kept at the end of the name (".yaml", ".json").
  explicit TempFile(std::string_view suffix) : path_(temp_internal::MakeFile(suffix)), watcher_(path_, false) {}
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
  std::string path_;
  temp_internal::Watcher watcher_;
};

// A folder named `prefix` and six random characters, removed with all it
// holds.
class TempDir {
 public:
  explicit TempDir(std::string_view prefix) : path_(temp_internal::MakeFolder(prefix)), watcher_(path_, true) {}
  TempDir(const TempDir&) = delete;
  TempDir& operator=(const TempDir&) = delete;

  const std::string& path() const { return path_; }

 private:
  std::string path_;
  temp_internal::Watcher watcher_;
};

}  // namespace fuzz
