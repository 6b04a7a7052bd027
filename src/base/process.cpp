#include "base/process.h"

#include <fcntl.h>
#include <poll.h>
#include <pthread.h>
#include <signal.h>
#include <spawn.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstdlib>
#include <cstring>

#include "base/file.h"
#include "base/format.h"
#include "base/sigpipe.h"
#include "base/strings.h"

extern char** environ;

namespace base {

namespace {

class Fd {
 public:
  Fd() = default;
  explicit Fd(int fd) : fd_(fd) {}
  Fd(const Fd&) = delete;
  Fd& operator=(const Fd&) = delete;
  ~Fd() { Reset(); }
  int get() const { return fd_; }
  void Reset(int fd = -1) {
    if (fd_ >= 0) ::close(fd_);
    fd_ = fd;
  }

 private:
  int fd_ = -1;
};

bool MakePipe(Fd& r, Fd& w) {
  int p[2];
  if (::pipe2(p, O_CLOEXEC) != 0) return false;
  r.Reset(p[0]);
  w.Reset(p[1]);
  return true;
}

void SetNonBlocking(int fd) {
  int fl = ::fcntl(fd, F_GETFL);
  if (fl >= 0) ::fcntl(fd, F_SETFL, fl | O_NONBLOCK);
}

bool IsExecutable(const std::string& path) {
  struct stat st;
  return ::stat(path.c_str(), &st) == 0 && S_ISREG(st.st_mode) && ::access(path.c_str(), X_OK) == 0;
}

Error ExecError(std::string_view name, std::string_view reason) {
  return Error("exec: " + Quote(name) + ": " + std::string(reason));
}

using SteadyClock = std::chrono::steady_clock;

}  // namespace

Error ProcessResult::Err() const {
  if (timed_out) return Error("timed out after " + timeout.String());
  if (canceled) return Error("context canceled");
  if (signal != 0) {
    const char* text = ::strsignal(signal);
    return Error("signal: " + (text != nullptr ? ToLowerASCII(text) : std::to_string(signal)));
  }
  if (exit_code != 0) return Error("exit status " + std::to_string(exit_code));
  return Error();
}

Result<std::string> LookPath(std::string_view name) {
  std::string n(name);
  if (n.empty()) return ExecError(name, "executable file not found in $PATH");
  if (n.find('/') != std::string::npos) {
    struct stat st;
    if (::stat(n.c_str(), &st) != 0) return Wrap(PathError("stat", n, errno), "exec: " + Quote(n));
    if (!S_ISREG(st.st_mode) || ::access(n.c_str(), X_OK) != 0) {
      return Wrap(PathError("stat", n, EACCES), "exec: " + Quote(n));
    }
    return n;
  }
  const char* path = std::getenv("PATH");
  std::string_view dirs = path != nullptr ? path : "";
  for (std::string_view dir : Split(dirs, ":")) {
    std::string candidate = dir.empty() ? "./" + n : std::string(dir) + "/" + n;
    if (!IsExecutable(candidate)) continue;
    // A relative $PATH entry would run whatever sits in the current folder.
    if (candidate[0] != '/') return ExecError(name, "cannot run executable found relative to current directory");
    return candidate;
  }
  return ExecError(name, "executable file not found in $PATH");
}

Result<ProcessResult> Run(const Command& cmd) {
  BASE_ASSIGN_OR_RETURN(std::string exe, LookPath(cmd.program));
  if (!cmd.dir.empty() && !IsDir(cmd.dir)) {
    return Error("chdir " + cmd.dir + ": " + ErrnoText(Exists(cmd.dir) ? ENOTDIR : ENOENT));
  }

  Fd in_r, in_w, out_r, out_w, err_r, err_w;
  bool feed = !cmd.inherit_stdin && cmd.input.has_value();
  if ((feed && !MakePipe(in_r, in_w)) || (cmd.stdout_mode == Output::kCapture && !MakePipe(out_r, out_w)) ||
      (cmd.stderr_mode == Output::kCapture && !MakePipe(err_r, err_w))) {
    return Error(std::string("pipe: ") + ErrnoText(errno));
  }

  posix_spawn_file_actions_t fa;
  posix_spawn_file_actions_init(&fa);
  posix_spawnattr_t attr;
  posix_spawnattr_init(&attr);
  struct Cleanup {
    posix_spawn_file_actions_t* fa;
    posix_spawnattr_t* attr;
    ~Cleanup() {
      posix_spawn_file_actions_destroy(fa);
      posix_spawnattr_destroy(attr);
    }
  } cleanup{&fa, &attr};

  if (feed) {
    posix_spawn_file_actions_adddup2(&fa, in_r.get(), 0);
  } else if (!cmd.inherit_stdin) {
    posix_spawn_file_actions_addopen(&fa, 0, "/dev/null", O_RDONLY, 0);
  }
  switch (cmd.stdout_mode) {
    case Output::kCapture: posix_spawn_file_actions_adddup2(&fa, out_w.get(), 1); break;
    case Output::kDiscard:
    case Output::kToStdout: posix_spawn_file_actions_addopen(&fa, 1, "/dev/null", O_WRONLY, 0); break;
    case Output::kInherit: break;
  }
  switch (cmd.stderr_mode) {
    case Output::kCapture: posix_spawn_file_actions_adddup2(&fa, err_w.get(), 2); break;
    case Output::kDiscard: posix_spawn_file_actions_addopen(&fa, 2, "/dev/null", O_WRONLY, 0); break;
    case Output::kToStdout: posix_spawn_file_actions_adddup2(&fa, 1, 2); break;
    case Output::kInherit: break;
  }
  if (!cmd.dir.empty()) posix_spawn_file_actions_addchdir_np(&fa, cmd.dir.c_str());
  // Only stdin, stdout and stderr reach the child, whatever else is open here.
  posix_spawn_file_actions_addclosefrom_np(&fa, 3);

  short flags = POSIX_SPAWN_SETSIGMASK | POSIX_SPAWN_SETSIGDEF;
  // A child that reads our terminal must stay in the terminal's foreground
  // group; every other child gets a group of its own so a kill reaches its
  // descendants too.
  bool own_group = !cmd.inherit_stdin;
  if (own_group) {
    flags |= POSIX_SPAWN_SETPGROUP;
    posix_spawnattr_setpgroup(&attr, 0);
  }
  posix_spawnattr_setflags(&attr, flags);
  sigset_t none, defaults;
  sigemptyset(&none);
  posix_spawnattr_setsigmask(&attr, &none);
  sigemptyset(&defaults);
  for (int s : {SIGPIPE, SIGINT, SIGQUIT, SIGTERM, SIGHUP, SIGCHLD, SIGALRM, SIGUSR1, SIGUSR2}) sigaddset(&defaults, s);
  posix_spawnattr_setsigdefault(&attr, &defaults);

  std::vector<char*> argv;
  argv.reserve(cmd.args.size() + 2);
  argv.push_back(const_cast<char*>(cmd.program.c_str()));
  for (const auto& a : cmd.args) argv.push_back(const_cast<char*>(a.c_str()));
  argv.push_back(nullptr);
  std::vector<char*> envp;
  char** env = environ;
  if (cmd.env) {
    envp.reserve(cmd.env->size() + 1);
    for (const auto& e : *cmd.env) envp.push_back(const_cast<char*>(e.c_str()));
    envp.push_back(nullptr);
    env = envp.data();
  }

  SigpipeGuard sigpipe_guard;
  auto start = SteadyClock::now();
  pid_t pid;
  int rc = posix_spawn(&pid, exe.c_str(), &fa, &attr, argv.data(), env);
  if (rc != 0) return Error("fork/exec " + exe + ": " + ErrnoText(rc));

  // Our copies of the child's ends must go, or EOF never comes.
  in_r.Reset();
  out_w.Reset();
  err_w.Reset();

  ProcessResult res;
  res.timeout = cmd.timeout;
  std::string_view pending = feed ? std::string_view(*cmd.input) : std::string_view();
  if (feed) {
    if (pending.empty()) {
      in_w.Reset();
    } else {
      SetNonBlocking(in_w.get());
    }
  }
  if (out_r.get() >= 0) SetNonBlocking(out_r.get());
  if (err_r.get() >= 0) SetNonBlocking(err_r.get());

  std::optional<SteadyClock::time_point> deadline;
  if (cmd.timeout > Duration()) deadline = start + std::chrono::nanoseconds(cmd.timeout.Nanoseconds());
  std::optional<SteadyClock::time_point> killed_at;
  auto kill_child = [&] {
    if (killed_at) return;
    killed_at = SteadyClock::now();
    if (own_group) {
      ::killpg(pid, SIGKILL);
    } else {
      ::kill(pid, SIGKILL);
    }
  };

  char buf[65536];
  while (in_w.get() >= 0 || out_r.get() >= 0 || err_r.get() >= 0) {
    pollfd fds[3];
    int n = 0;
    int in_i = -1, out_i = -1, err_i = -1;
    if (in_w.get() >= 0) {
      in_i = n;
      fds[n++] = {in_w.get(), POLLOUT, 0};
    }
    if (out_r.get() >= 0) {
      out_i = n;
      fds[n++] = {out_r.get(), POLLIN, 0};
    }
    if (err_r.get() >= 0) {
      err_i = n;
      fds[n++] = {err_r.get(), POLLIN, 0};
    }
    int wait_ms = -1;
    auto now = SteadyClock::now();
    if (deadline && !killed_at) {
      auto left = std::chrono::duration_cast<std::chrono::milliseconds>(*deadline - now).count();
      wait_ms = left < 0 ? 0 : static_cast<int>(std::min<long long>(left + 1, 1 << 30));
    }
    if (cmd.context != nullptr && !killed_at) wait_ms = wait_ms < 0 ? 50 : std::min(wait_ms, 50);
    if (killed_at) {
      // Descendants outside the group may hold the pipes; give up on them soon.
      if (now - *killed_at > std::chrono::seconds(2)) break;
      wait_ms = 100;
    }
    int pr = ::poll(fds, static_cast<nfds_t>(n), wait_ms);
    if (pr < 0 && errno != EINTR) break;
    if (!killed_at) {
      if (deadline && SteadyClock::now() >= *deadline) {
        res.timed_out = true;
        kill_child();
      } else if (cmd.context != nullptr && cmd.context->Done()) {
        res.canceled = true;
        kill_child();
      }
    }
    if (pr <= 0) continue;
    if (in_i >= 0 && fds[in_i].revents != 0) {
      ssize_t w = ::write(in_w.get(), pending.data(), std::min<size_t>(pending.size(), 65536));
      if (w > 0) {
        pending.remove_prefix(static_cast<size_t>(w));
        if (pending.empty()) in_w.Reset();
      } else if (w < 0 && errno != EAGAIN && errno != EINTR) {
        in_w.Reset();  // the child stopped reading (EPIPE)
      }
    }
    auto drain = [&](Fd& fd, std::string& into, short revents) {
      if (revents == 0) return;
      for (;;) {
        ssize_t r = ::read(fd.get(), buf, sizeof buf);
        if (r > 0) {
          into.append(buf, static_cast<size_t>(r));
          if (static_cast<size_t>(r) < sizeof buf) return;
          continue;
        }
        if (r < 0 && (errno == EAGAIN || errno == EINTR)) return;
        fd.Reset();  // EOF or error
        return;
      }
    };
    if (out_i >= 0) drain(out_r, res.out, fds[out_i].revents);
    if (err_i >= 0) drain(err_r, cmd.stderr_mode == Output::kToStdout ? res.out : res.err, fds[err_i].revents);
  }
  in_w.Reset();
  out_r.Reset();
  err_r.Reset();

  int status = 0;
  for (;;) {
    pid_t w;
    if (deadline && !killed_at) {
      // Output is closed but the child may still run: keep the limit.
      w = ::waitpid(pid, &status, WNOHANG);
      if (w == 0) {
        if (SteadyClock::now() >= *deadline) {
          res.timed_out = true;
          kill_child();
          continue;
        }
        if (cmd.context != nullptr && cmd.context->Done()) {
          res.canceled = true;
          kill_child();
          continue;
        }
        ::usleep(2000);
        continue;
      }
    } else if (cmd.context != nullptr && !killed_at) {
      w = ::waitpid(pid, &status, WNOHANG);
      if (w == 0) {
        if (cmd.context->Done()) {
          res.canceled = true;
          kill_child();
          continue;
        }
        ::usleep(2000);
        continue;
      }
    } else {
      w = ::waitpid(pid, &status, 0);
    }
    if (w < 0 && errno == EINTR) continue;
    break;
  }
  res.elapsed = Duration(std::chrono::duration_cast<std::chrono::nanoseconds>(SteadyClock::now() - start).count());
  if (WIFEXITED(status)) {
    res.exit_code = WEXITSTATUS(status);
  } else if (WIFSIGNALED(status)) {
    res.exit_code = -1;
    res.signal = WTERMSIG(status);
  }
  return res;
}

}  // namespace base
