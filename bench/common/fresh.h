// Helpers every benchmark program shares: one command run as a fresh process
// through bench/tools/fresh-run (wall and CPU time of the whole process, its
// peak memory, its output), and the one verdict rule of all benchmarks:
// a missing peer or outputs that differ fail the run (exit 1); a missed goal
// prints "not met" and leaves the exit status at 0.
#pragma once

#include <sys/wait.h>
#include <time.h>
#include <unistd.h>

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <functional>
#include <string>
#include <string_view>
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

// Every timed comparison runs at least this many rounds, the sides taking turns.
constexpr int kRounds = 5;

// Median, best and worst of a sample of timings.
struct Stats {
  double median = 0, best = 0, worst = 0;
};

inline Stats Summarize(std::vector<double> v) {
  Stats s;
  if (v.empty()) return s;
  std::sort(v.begin(), v.end());
  size_t n = v.size();
  s.median = n % 2 ? v[n / 2] : (v[n / 2 - 1] + v[n / 2]) / 2;
  s.best = v.front();
  s.worst = v.back();
  return s;
}

// "median M best B (spread L-H)", each value times `scale`, printed with `fmt`.
inline std::string Describe(const std::vector<double>& v, double scale = 1, const char* fmt = "%.3f") {
  Stats s = Summarize(v);
  std::string f = std::string("median ") + fmt + " best " + fmt + " (" + fmt + "-" + fmt + ")";
  char buf[160];
  std::snprintf(buf, sizeof buf, f.c_str(), s.median * scale, s.best * scale, s.best * scale, s.worst * scale);
  return buf;
}

// The per-round ratios a/b of two samples taken in turns.
inline std::vector<double> Paired(const std::vector<double>& a, const std::vector<double>& b) {
  std::vector<double> r;
  for (size_t i = 0; i < a.size() && i < b.size(); i++) r.push_back(a[i] / b[i]);
  return r;
}

// Seconds of each closure over `rounds` rounds, the closures taking turns; each
// runs once untimed first (`warm`), so that none pays for the state another left.
inline std::vector<std::vector<double>> Interleave(const std::vector<std::function<void()>>& fns, int rounds,
                                                   bool warm = true) {
  std::vector<std::vector<double>> t(fns.size());
  for (int r = 0; r < rounds; r++) {
    for (size_t i = 0; i < fns.size(); i++) {
      if (warm) fns[i]();
      struct timespec a, b;
      clock_gettime(CLOCK_MONOTONIC, &a);
      fns[i]();
      clock_gettime(CLOCK_MONOTONIC, &b);
      t[i].push_back(static_cast<double>(b.tv_sec - a.tv_sec) + static_cast<double>(b.tv_nsec - a.tv_nsec) / 1e9);
    }
  }
  return t;
}

// The runs of one command among several taking turns as fresh processes.
struct FreshSeries {
  std::vector<double> wall, cpu;     // seconds, round by round
  std::vector<std::string> outputs;  // its standard output, round by round
  long peak_kib = 0;                 // the largest peak resident memory
  bool ok = true;                    // every run exited 0
};

// Runs every command of `argvs` once a round as a fresh process, `rounds`
// rounds; the first to go moves on by one each round, so that none always
// runs right after the same other. Standard output passes through the file `out`.
inline std::vector<FreshSeries> FreshTurns(const std::vector<std::vector<std::string>>& argvs, int rounds,
                                           const std::string& out) {
  std::vector<FreshSeries> s(argvs.size());
  for (int r = 0; r < rounds; r++) {
    for (size_t k = 0; k < argvs.size(); k++) {
      size_t i = (static_cast<size_t>(r) + k) % argvs.size();
      Fresh f = RunFresh(argvs[i], out);
      s[i].ok = s[i].ok && f.ok;
      s[i].wall.push_back(f.wall);
      s[i].cpu.push_back(f.cpu);
      s[i].outputs.push_back(ReadAll(out));
      s[i].peak_kib = std::max(s[i].peak_kib, f.peak_kib);
    }
  }
  return s;
}

// Texts folded into one number (FNV-1a), for two sides to show they read
// the same values.
class Digest {
 public:
  void Add(std::string_view s) {
    for (unsigned char c : s) Mix(c);
    Mix(0x100);  // ends the text, so that "ab","c" differs from "a","bc"
  }
  uint64_t value() const { return h_; }

 private:
  void Mix(unsigned c) {
    h_ ^= c;
    h_ *= 1099511628211ull;
  }
  uint64_t h_ = 14695981039346656037ull;
};

// The call times a command's fresh runs reported, each run's output being
// "<count> <digest in hex> <seconds>"; empty when a run failed or reported
// another count or digest.
inline std::vector<double> ReportedTimes(const FreshSeries& s, size_t count, uint64_t digest) {
  std::vector<double> secs;
  if (!s.ok) return {};
  for (const std::string& out : s.outputs) {
    size_t got = 0;
    unsigned long long d = 0;
    double t = 0;
    if (std::sscanf(out.c_str(), "%zu %llx %lf", &got, &d, &t) != 3 || got != count || d != digest) return {};
    secs.push_back(t);
  }
  return secs;
}

// The report ReportedTimes reads, on standard output.
inline void Report(size_t count, uint64_t digest, double secs) {
  std::printf("%zu %016llx %.9f\n", count, static_cast<unsigned long long>(digest), secs);
}

// The path of the running program, for runs of itself in a child mode.
inline std::string SelfPath() {
  char exe[4096] = {};
  ssize_t n = readlink("/proc/self/exe", exe, sizeof exe - 1);
  return n > 0 ? std::string(exe, static_cast<size_t>(n)) : "";
}

// The program that `argv` ends up running: a launcher that execs another binary (a
// version dispatcher) gives that binary, so the timing is the binary's. Traced with
// strace; empty when strace is missing.
inline std::string ExecTarget(const std::vector<std::string>& argv) {
  char log[] = "/tmp/exec-target-XXXXXX";
  int fd = mkstemp(log);
  if (fd < 0) return "";
  close(fd);
  std::string cmd = "strace -f -qq -e trace=execve -e signal=none -o " + std::string(log);
  for (const auto& a : argv) cmd += " '" + a + "'";
  cmd += " >/dev/null 2>&1";
  int rc = std::system(cmd.c_str());
  std::string text = ReadAll(log);
  unlink(log);
  if (rc == -1 || text.empty()) return "";
  std::string last;
  size_t at = 0;
  while ((at = text.find("execve(\"", at)) != std::string::npos) {
    size_t end = text.find('\n', at);
    std::string line = text.substr(at, end == std::string::npos ? std::string::npos : end - at);
    if (line.size() >= 3 && line.compare(line.size() - 3, 3, "= 0") == 0) {
      last = line.substr(8, line.find('"', 8) - 8);
    }
    at += 8;
  }
  return last;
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
