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

namespace {

// What posix_spawn is given: the descriptor actions, the attributes and the
// argument and environment vectors (pointing into the command).
struct SpawnPlan {
  SpawnPlan() {
    posix_spawn_file_actions_init(&fa);
    posix_spawnattr_init(&attr);
  }
  ~SpawnPlan() {
    posix_spawn_file_actions_destroy(&fa);
    posix_spawnattr_destroy(&attr);
  }
  SpawnPlan(const SpawnPlan&) = delete;
  SpawnPlan& operator=(const SpawnPlan&) = delete;

  void SetArguments(const Command& cmd) {
    argv.reserve(cmd.args.size() + 2);
    argv.push_back(const_cast<char*>(cmd.program.c_str()));
    for (const auto& a : cmd.args) argv.push_back(const_cast<char*>(a.c_str()));
    argv.push_back(nullptr);
    if (!cmd.env) return;
    envp.reserve(cmd.env->size() + 1);
    for (const auto& e : *cmd.env) envp.push_back(const_cast<char*>(e.c_str()));
    envp.push_back(nullptr);
    env = envp.data();
  }

  posix_spawn_file_actions_t fa;
  posix_spawnattr_t attr;
  std::vector<char*> argv, envp;
  char** env = environ;
};

// One child's run, in its steps: the pipes, the spawn, the exchange of its
// input and output, and the wait for its end. From the spawn on, its time
// limit or a cancelled context kills it: its whole group when it has one.
class Child {
 public:
  explicit Child(const Command& cmd)
      : cmd_(cmd), feed_(!cmd.inherit_stdin && cmd.input.has_value()), own_group_(!cmd.inherit_stdin) {
    res_.timeout = cmd.timeout;
  }

  Result<ProcessResult> Run(const std::string& exe) {
    BASE_RETURN_IF_ERROR(OpenPipes());
    SigpipeGuard sigpipe_guard;  // a child that stops reading fails our writes with EPIPE
    BASE_RETURN_IF_ERROR(Spawn(exe));
    Exchange();
    Finish(Reap());
    return std::move(res_);
  }

 private:
  // What one poll of the pipes saw: each pipe's place in `fds` (-1: closed).
  struct Polled {
    pollfd fds[3];
    int in = -1, out = -1, err = -1;
    int ready = 0;  // poll's result
    int error = 0;  // its errno when it failed
  };

  // A pipe for each stream the child is fed from or captured into.
  Error OpenPipes() {
    if ((feed_ && !MakePipe(in_r_, in_w_)) || (cmd_.stdout_mode == Output::kCapture && !MakePipe(out_r_, out_w_)) ||
        (cmd_.stderr_mode == Output::kCapture && !MakePipe(err_r_, err_w_))) {
      return Error(std::string("pipe: ") + ErrnoText(errno));
    }
    return Error();
  }

  // The child's standard streams, its folder, and no other descriptor of ours.
  void Redirect(posix_spawn_file_actions_t* fa) const {
    if (feed_) {
      posix_spawn_file_actions_adddup2(fa, in_r_.get(), 0);
    } else if (!cmd_.inherit_stdin) {
      posix_spawn_file_actions_addopen(fa, 0, "/dev/null", O_RDONLY, 0);
    }
    switch (cmd_.stdout_mode) {
      case Output::kCapture: posix_spawn_file_actions_adddup2(fa, out_w_.get(), 1); break;
      case Output::kDiscard:
      case Output::kToStdout: posix_spawn_file_actions_addopen(fa, 1, "/dev/null", O_WRONLY, 0); break;
      case Output::kInherit: break;
    }
    switch (cmd_.stderr_mode) {
      case Output::kCapture: posix_spawn_file_actions_adddup2(fa, err_w_.get(), 2); break;
      case Output::kDiscard: posix_spawn_file_actions_addopen(fa, 2, "/dev/null", O_WRONLY, 0); break;
      case Output::kToStdout: posix_spawn_file_actions_adddup2(fa, 1, 2); break;
      case Output::kInherit: break;
    }
    if (!cmd_.dir.empty()) posix_spawn_file_actions_addchdir_np(fa, cmd_.dir.c_str());
    // Only stdin, stdout and stderr reach the child, whatever else is open here.
    posix_spawn_file_actions_addclosefrom_np(fa, 3);
  }

  // No blocked signal and default dispositions. A child that reads our
  // terminal must stay in the terminal's foreground group; every other child
  // gets a group of its own so a kill reaches its descendants too.
  void SetAttributes(posix_spawnattr_t* attr) const {
    short flags = POSIX_SPAWN_SETSIGMASK | POSIX_SPAWN_SETSIGDEF;
    if (own_group_) {
      flags |= POSIX_SPAWN_SETPGROUP;
      posix_spawnattr_setpgroup(attr, 0);
    }
    posix_spawnattr_setflags(attr, flags);
    sigset_t none, defaults;
    sigemptyset(&none);
    posix_spawnattr_setsigmask(attr, &none);
    sigemptyset(&defaults);
    for (int s : {SIGPIPE, SIGINT, SIGQUIT, SIGTERM, SIGHUP, SIGCHLD, SIGALRM, SIGUSR1, SIGUSR2}) sigaddset(&defaults, s);
    posix_spawnattr_setsigdefault(attr, &defaults);
  }

  // Starts the child; its time limit runs from here.
  Error Spawn(const std::string& exe) {
    SpawnPlan plan;
    Redirect(&plan.fa);
    SetAttributes(&plan.attr);
    plan.SetArguments(cmd_);
    start_ = SteadyClock::now();
    int rc = posix_spawn(&pid_, exe.c_str(), &plan.fa, &plan.attr, plan.argv.data(), plan.env);
    if (rc != 0) return Error("fork/exec " + exe + ": " + ErrnoText(rc));
    if (cmd_.timeout > Duration()) deadline_ = start_ + std::chrono::nanoseconds(cmd_.timeout.Nanoseconds());
    // Our copies of the child's ends must go, or EOF never comes.
    in_r_.Reset();
    out_w_.Reset();
    err_w_.Reset();
    return Error();
  }

  // Feeds the input and collects the output until every pipe is closed, or
  // until the pipes are given up after a kill.
  void Exchange() {
    pending_ = feed_ ? std::string_view(*cmd_.input) : std::string_view();
    if (feed_ && pending_.empty()) in_w_.Reset();
    for (const Fd* fd : {&in_w_, &out_r_, &err_r_}) {
      if (fd->get() >= 0) SetNonBlocking(fd->get());
    }
    Polled p;
    while (in_w_.get() >= 0 || out_r_.get() >= 0 || err_r_.get() >= 0) {
      if (!PollPipes(p)) break;
      if (p.ready < 0 && p.error != EINTR) break;
      WatchLimit();
      if (p.ready <= 0) continue;
      if (p.in >= 0 && p.fds[p.in].revents != 0) Feed();
      if (p.out >= 0) Drain(out_r_, res_.out, p.fds[p.out].revents);
      if (p.err >= 0) Drain(err_r_, cmd_.stderr_mode == Output::kToStdout ? res_.out : res_.err, p.fds[p.err].revents);
    }
    in_w_.Reset();
    out_r_.Reset();
    err_r_.Reset();
  }

  // How long a poll may wait: until the time limit, and 50 ms at most while
  // a context may be cancelled. After a kill, 100 ms; none (the pipes are
  // given up) once 2 s have passed, as descendants outside the group may
  // hold them.
  std::optional<int> PollWait() const {
    auto now = SteadyClock::now();
    if (killed_at_) {
      if (now - *killed_at_ > std::chrono::seconds(2)) return std::nullopt;
      return 100;
    }
    int wait_ms = -1;
    if (deadline_) {
      auto left = std::chrono::duration_cast<std::chrono::milliseconds>(*deadline_ - now).count();
      wait_ms = left < 0 ? 0 : static_cast<int>(std::min<long long>(left + 1, 1 << 30));
    }
    if (cmd_.context != nullptr) wait_ms = wait_ms < 0 ? 50 : std::min(wait_ms, 50);
    return wait_ms;
  }

  // Waits for the open pipes; false when they are given up.
  bool PollPipes(Polled& p) const {
    std::optional<int> wait = PollWait();
    if (!wait) return false;
    int n = 0;
    auto add = [&](const Fd& fd, short events) {
      if (fd.get() < 0) return -1;
      p.fds[n] = {fd.get(), events, 0};
      return n++;
    };
    p.in = add(in_w_, POLLOUT);
    p.out = add(out_r_, POLLIN);
    p.err = add(err_r_, POLLIN);
    p.ready = ::poll(p.fds, static_cast<nfds_t>(n), *wait);
    p.error = p.ready < 0 ? errno : 0;
    return true;
  }

  // Writes the next piece of the input; the pipe closes once all of it is
  // written or the child stops reading.
  void Feed() {
    ssize_t w = ::write(in_w_.get(), pending_.data(), std::min<size_t>(pending_.size(), 65536));
    if (w > 0) {
      pending_.remove_prefix(static_cast<size_t>(w));
      if (pending_.empty()) in_w_.Reset();
    } else if (w < 0 && errno != EAGAIN && errno != EINTR) {
      in_w_.Reset();  // the child stopped reading (EPIPE)
    }
  }

  // Reads what a ready pipe holds into `into`; the pipe closes at its end.
  void Drain(Fd& fd, std::string& into, short revents) {
    if (revents == 0) return;
    for (;;) {
      ssize_t r = ::read(fd.get(), buf_, sizeof buf_);
      if (r > 0) {
        into.append(buf_, static_cast<size_t>(r));
        if (static_cast<size_t>(r) < sizeof buf_) return;
        continue;
      }
      if (r < 0 && (errno == EAGAIN || errno == EINTR)) return;
      fd.Reset();  // EOF or error
      return;
    }
  }

  // Kills the child once its time limit has passed or its context is
  // cancelled; whether it did so now.
  bool WatchLimit() {
    if (killed_at_) return false;
    if (deadline_ && SteadyClock::now() >= *deadline_) {
      res_.timed_out = true;
    } else if (cmd_.context != nullptr && cmd_.context->Done()) {
      res_.canceled = true;
    } else {
      return false;
    }
    killed_at_ = SteadyClock::now();
    if (own_group_) {
      ::killpg(pid_, SIGKILL);
    } else {
      ::kill(pid_, SIGKILL);
    }
    return true;
  }

  // Waits for the child to end, its output closed: under its limit while
  // one is watched, then blocking. Its wait status.
  int Reap() {
    int status = 0;
    for (;;) {
      bool watched = !killed_at_ && (deadline_ || cmd_.context != nullptr);
      pid_t w = ::waitpid(pid_, &status, watched ? WNOHANG : 0);
      if (w == 0) {
        if (!WatchLimit()) ::usleep(2000);
        continue;
      }
      if (w < 0 && errno == EINTR) continue;
      return status;
    }
  }

  void Finish(int status) {
    res_.elapsed = Duration(std::chrono::duration_cast<std::chrono::nanoseconds>(SteadyClock::now() - start_).count());
    if (WIFEXITED(status)) {
      res_.exit_code = WEXITSTATUS(status);
    } else if (WIFSIGNALED(status)) {
      res_.exit_code = -1;
      res_.signal = WTERMSIG(status);
    }
  }

  const Command& cmd_;
  const bool feed_;       // the input goes through a pipe
  const bool own_group_;  // the child leads a process group
  Fd in_r_, in_w_, out_r_, out_w_, err_r_, err_w_;
  pid_t pid_ = -1;
  SteadyClock::time_point start_;
  std::optional<SteadyClock::time_point> deadline_;
  std::optional<SteadyClock::time_point> killed_at_;
  std::string_view pending_;  // the input not written yet
  ProcessResult res_;
  char buf_[65536];
};

}  // namespace

Result<ProcessResult> Run(const Command& cmd) {
  BASE_ASSIGN_OR_RETURN(std::string exe, LookPath(cmd.program));
  if (!cmd.dir.empty() && !IsDir(cmd.dir)) {
    return Error("chdir " + cmd.dir + ": " + ErrnoText(Exists(cmd.dir) ? ENOTDIR : ENOENT));
  }
  return Child(cmd).Run(exe);
}

}  // namespace base
