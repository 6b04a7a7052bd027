// Helpers every benchmark program shares: one command run as a fresh process
// through bench/tools/fresh-run (wall and CPU time of the whole process, its
// peak memory, its output), and the one verdict rule of all benchmarks:
// a missing peer or outputs that differ fail the run (exit 1); a missed goal
// prints "not met" and leaves the exit status at 0.
#pragma once

#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#ifndef QEL_FRESH_RUN
#define QEL_FRESH_RUN "build/release/bench/tools/fresh-run"
#endif

namespace bench {

struct Fresh {
  bool ok = false;   // ran and exited 0
  double wall = 0;   // seconds, exec to exit
  double cpu = 0;    // user + system seconds
  long peak_kib = 0; // peak resident memory of the command alone
  int status = -1;
};

// Runs argv as a fresh process; its standard output goes to `out`.
inline Fresh RunFresh(const std::vector<std::string>& argv, const std::string& out = "/dev/null") {
  std::vector<std::string> full = {QEL_FRESH_RUN, "-o", out, "--"};
  full.insert(full.end(), argv.begin(), argv.end());
  std::vector<char*> args;
  for (auto& a : full) args.push_back(const_cast<char*>(a.c_str()));
  args.push_back(nullptr);
  Fresh f;
  int fds[2];
  if (pipe(fds) != 0) return f;
  pid_t pid = fork();
  if (pid == 0) {
    dup2(fds[1], 1);
    close(fds[0]);
    close(fds[1]);
    execv(args[0], args.data());
    _exit(127);
  }
  close(fds[1]);
  std::string line;
  char buf[256];
  ssize_t n;
  while ((n = read(fds[0], buf, sizeof buf)) > 0) line.append(buf, static_cast<size_t>(n));
  close(fds[0]);
  int status = 0;
  waitpid(pid, &status, 0);
  if (std::sscanf(line.c_str(), "%lf %lf %ld %d", &f.wall, &f.cpu, &f.peak_kib, &f.status) == 4) {
    f.ok = f.status == 0;
  }
  return f;
}

// The whole of a file.
inline std::string ReadAll(const std::string& path) {
  std::string s;
  if (FILE* f = std::fopen(path.c_str(), "rb")) {
    char buf[65536];
    size_t n;
    while ((n = std::fread(buf, 1, sizeof buf, f)) > 0) s.append(buf, n);
    std::fclose(f);
  }
  return s;
}

// The verdict line of a goal; the exit status does not depend on it.
inline void Goal(const char* what, bool met) { std::printf("goal (%s): %s\n", what, met ? "met" : "not met"); }

// A failed comparison: the peer is missing or the results differ.
inline int Fail(const std::string& why) {
  std::printf("FAILED: %s\n", why.c_str());
  std::fflush(stdout);
  return 1;
}

}  // namespace bench
