/*
 * Starts a program in a child process with exactly the given arguments and environment, and
 * gathers its output and exit status into an Outcome. The pipe route keeps standard output and
 * error apart, reads both to their end and only then reaps the child. The terminal route gives the
 * child one pseudo-terminal, types answers as questions appear, and afterwards tidies the text and
 * moves progress draws out of it. Both build their argument and environment arrays before forking,
 * so the child has little to do but exec.
 */
#include "runner.h"

#include <fcntl.h>
#include <poll.h>
#include <pty.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <cstring>
#include <fstream>
#include <sstream>
#include <stdexcept>

namespace clustertest {
namespace {

// The pointers lead into `storage`, which must outlive the array and stay unchanged. All strings
// are added before the first pointer is taken, since a growing vector would move them.
std::vector<char*> Argv(const std::string& program, const std::vector<std::string>& args,
                        std::vector<std::string>& storage) {
  storage.clear();
  storage.push_back(program);
  storage.insert(storage.end(), args.begin(), args.end());
  std::vector<char*> argv;
  for (auto& s : storage) argv.push_back(s.data());
  argv.push_back(nullptr);
  return argv;
}

std::vector<char*> Envp(const std::map<std::string, std::string>& env, std::vector<std::string>& storage) {
  storage.clear();
  for (const auto& [k, v] : env) storage.push_back(k + "=" + v);
  std::vector<char*> envp;
  for (auto& s : storage) envp.push_back(s.data());
  envp.push_back(nullptr);
  return envp;
}

// Waits on both pipes at once: reading one to its end first could leave the child stuck writing to
// the other when that pipe is full.
void Drain(int out_fd, int err_fd, Outcome& o) {
  std::vector<pollfd> fds;
  if (out_fd >= 0) fds.push_back({out_fd, POLLIN, 0});
  if (err_fd >= 0) fds.push_back({err_fd, POLLIN, 0});
  char buf[4096];
  while (!fds.empty()) {
    if (::poll(fds.data(), fds.size(), 60000) <= 0) break;
    for (size_t i = 0; i < fds.size();) {
      if (fds[i].revents == 0) {
        ++i;
        continue;
      }
      ssize_t n = ::read(fds[i].fd, buf, sizeof buf);
      if (n <= 0) {
        ::close(fds[i].fd);
        // The next entry slides into this slot, so the index stays where it is.
        fds.erase(fds.begin() + static_cast<long>(i));
        continue;
      }
      (fds[i].fd == out_fd ? o.out : o.err).append(buf, static_cast<size_t>(n));
      ++i;
    }
  }
}

}  // namespace

std::string ClusterBinary() {
  const char* dir = std::getenv("QEL_BUILD_DIR");
  return std::string(dir ? dir : "build") + "/bin/cluster";
}

Outcome RunCluster(const std::vector<std::string>& args, const std::map<std::string, std::string>& env,
                   const std::string& cwd) {
  return RunProgram(ClusterBinary(), args, env, cwd);
}

Outcome RunProgram(const std::string& program, const std::vector<std::string>& args,
                   const std::map<std::string, std::string>& env, const std::string& cwd) {
  int out[2], err[2];
  if (::pipe(out) != 0 || ::pipe(err) != 0) throw std::runtime_error("pipe");
  std::vector<std::string> as, es;
  auto argv = Argv(program, args, as);
  auto envp = Envp(env, es);
  pid_t pid = ::fork();
  if (pid == 0) {
    ::dup2(out[1], 1);
    ::dup2(err[1], 2);
    // Input is at its end from the start, so a program that asks a question can't hang waiting on
    // the tester's terminal.
    int devnull = ::open("/dev/null", O_RDONLY);
    ::dup2(devnull, 0);
    ::close(out[0]);
    ::close(err[0]);
    // The directory changes before execve, so a relative program path is looked up from `cwd`.
    // Status 126 means this step failed, 127 that the program couldn't be started.
    if (!cwd.empty() && ::chdir(cwd.c_str()) != 0) ::_exit(126);
    ::execve(argv[0], argv.data(), envp.data());
    ::_exit(127);
  }
  ::close(out[1]);
  ::close(err[1]);
  Outcome o;
  // End of file arrives only because the parent closed its own write ends above. Draining comes
  // before waitpid, as a child blocked on a full pipe would never exit.
  Drain(out[0], err[0], o);
  int st = 0;
  ::waitpid(pid, &st, 0);
  // A child killed by a signal has no exit code and reports -1.
  o.status = WIFEXITED(st) ? WEXITSTATUS(st) : -1;
  return o;
}

Outcome RunInTerminal(const std::vector<std::string>& args,
                      const std::map<std::string, std::string>& env,
                      const std::vector<std::pair<std::string, std::string>>& answers) {
  std::vector<std::string> as, es;
  auto argv = Argv(ClusterBinary(), args, as);
  auto envp = Envp(env, es);
  int master = -1;
  pid_t pid = ::forkpty(&master, nullptr, nullptr, nullptr);
  if (pid == 0) {
    ::execve(argv[0], argv.data(), envp.data());
    ::_exit(127);
  }
  Outcome o;
  size_t next = 0;
  char buf[4096];
  for (;;) {
    ssize_t n = ::read(master, buf, sizeof buf);
    // On Linux, reading the master fails once the child's side is closed, so an error is the usual
    // end here.
    if (n <= 0) break;
    o.out.append(buf, static_cast<size_t>(n));
    // Compares against all output so far, so a question split over two reads still matches. Line
    // breaks are still CR LF at this point.
    if (next < answers.size() && o.out.ends_with(answers[next].first)) {
      std::string a = answers[next].second + "\n";
      (void)!::write(master, a.data(), a.size());
      ++next;
    }
  }
  ::close(master);
  int st = 0;
  ::waitpid(pid, &st, 0);
  o.status = WIFEXITED(st) ? WEXITSTATUS(st) : -1;
  // The terminal writes line breaks as CR LF.
  std::string fixed;
  for (size_t i = 0; i < o.out.size(); ++i)
    if (!(o.out[i] == '\r' && i + 1 < o.out.size() && o.out[i + 1] == '\n')) fixed += o.out[i];
  // Progress-line draws come out of the text, which stays comparable.
  o.out.clear();
  for (size_t i = 0; i < fixed.size();) {
    if (fixed[i] == '\r') {
      size_t erase = fixed.find("\x1b[K", i + 1), stop = fixed.find_first_of("\r\n", i + 1);
      // "\rWaiting\x1b[K" adds "Waiting" and a line break to the progress and nothing to the
      // output. The erase code must come before the next CR or LF; with neither ahead, `stop` is
      // npos, larger than any position found.
      if (erase != std::string::npos && erase < stop) {
        o.progress += fixed.substr(i + 1, erase - i - 1) + "\n";
        i = erase + 3;
        continue;
      }
    }
    o.out += fixed[i++];
  }
  return o;
}

// A file that can't be opened reads as an empty string.
std::string ReadFile(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  std::stringstream ss;
  ss << in.rdbuf();
  return ss.str();
}

void WriteFile(const std::string& path, const std::string& content) {
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  out << content;
}

// mkdtemp fills in the X's in place and creates the directory; removing it is up to the caller.
std::string TempDir() {
  char tmpl[] = "/tmp/qel-cluster-test-XXXXXX";
  char* d = ::mkdtemp(tmpl);
  if (d == nullptr) throw std::runtime_error("mkdtemp");
  return d;
}

}  // namespace clustertest
