// Start-up cost of the plug-in: wall time and peak memory of "cluster info"
// and "cluster --help", measured beside "kubectl version --client" in the
// same run. With QEL_CLUSTER_BEFORE naming an earlier build of the plug-in,
// that build is measured in the same run too, for a before/after comparison
// of start-up time and executable size.
//
//   startup_bench [RUNS]      (default 50 runs per command)
#include <fcntl.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#ifndef QEL_CLUSTER_BINARY
#define QEL_CLUSTER_BINARY "build/release/bin/cluster"
#endif

namespace {

struct Sample {
  double millis = 0;
  long max_rss_kib = 0;
  bool ok = false;
};

Sample RunOnce(const std::vector<std::string>& argv) {
  std::vector<char*> args;
  for (const auto& a : argv) args.push_back(const_cast<char*>(a.c_str()));
  args.push_back(nullptr);
  auto start = std::chrono::steady_clock::now();
  pid_t pid = ::fork();
  if (pid == 0) {
    int devnull = ::open("/dev/null", O_WRONLY);
    ::dup2(devnull, 1);
    ::dup2(devnull, 2);
    ::execvp(args[0], args.data());
    ::_exit(127);
  }
  int status = 0;
  rusage ru{};
  ::wait4(pid, &status, 0, &ru);
  Sample s;
  s.millis = std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - start).count();
  s.max_rss_kib = ru.ru_maxrss;
  s.ok = WIFEXITED(status) && WEXITSTATUS(status) == 0;
  return s;
}

struct Summary {
  double median_ms = 0, min_ms = 0;
  long peak_kib = 0;
  bool ok = true;
};

Summary Measure(const std::vector<std::string>& argv, int runs) {
  RunOnce(argv);  // warm the page cache
  std::vector<double> times;
  Summary s;
  for (int i = 0; i < runs; ++i) {
    Sample x = RunOnce(argv);
    s.ok = s.ok && x.ok;
    times.push_back(x.millis);
    s.peak_kib = std::max(s.peak_kib, x.max_rss_kib);
  }
  std::sort(times.begin(), times.end());
  s.median_ms = times[times.size() / 2];
  s.min_ms = times.front();
  return s;
}

void Print(const char* name, const Summary& s) {
  std::printf("%-28s median %8.3f ms   min %8.3f ms   peak RSS %7ld KiB%s\n", name, s.median_ms,
              s.min_ms, s.peak_kib, s.ok ? "" : "   (FAILED)");
}

long FileSize(const std::string& path) {
  struct stat st {};
  return ::stat(path.c_str(), &st) == 0 ? static_cast<long>(st.st_size) : -1;
}

// The earlier build beside this one: same commands, same number of runs.
bool CompareBefore(const std::string& before, const std::string& after, const Summary& info, const Summary& help,
                   int runs) {
  Summary b_info = Measure({before, "info"}, runs);
  Summary b_help = Measure({before, "--help"}, runs);
  Print("before: cluster info", b_info);
  Print("before: cluster --help", b_help);
  if (!b_info.ok || !b_help.ok) {
    std::printf("FAILED: the earlier build %s did not run\n", before.c_str());
    return false;
  }
  std::printf("after/before (median wall time): info %.3f, --help %.3f; (peak RSS): info %.3f, --help %.3f\n",
              info.median_ms / b_info.median_ms, help.median_ms / b_help.median_ms,
              static_cast<double>(info.peak_kib) / static_cast<double>(b_info.peak_kib),
              static_cast<double>(help.peak_kib) / static_cast<double>(b_help.peak_kib));
  long sb = FileSize(before), sa = FileSize(after);
  std::printf("executable size: before %ld bytes, after %ld bytes (%+.1f%%)\n", sb, sa,
              sb > 0 ? 100.0 * static_cast<double>(sa - sb) / static_cast<double>(sb) : 0.0);
  return true;
}

}  // namespace

int main(int argc, char** argv) {
  int runs = argc > 1 ? std::atoi(argv[1]) : 50;
  if (runs < 1) runs = 1;
  const std::string cluster = std::getenv("QEL_CLUSTER") ? std::getenv("QEL_CLUSTER") : QEL_CLUSTER_BINARY;
  std::printf("runs per command: %d\n", runs);
  Summary info = Measure({cluster, "info"}, runs);
  Summary help = Measure({cluster, "--help"}, runs);
  Summary kubectl = Measure({"kubectl", "version", "--client"}, runs);
  Print("cluster info", info);
  Print("cluster --help", help);
  Print("kubectl version --client", kubectl);
  if (kubectl.ok) {
    std::printf("ratio to kubectl (median wall time): info %.3f, --help %.3f\n",
                info.median_ms / kubectl.median_ms, help.median_ms / kubectl.median_ms);
    std::printf("ratio to kubectl (peak RSS): info %.3f, --help %.3f\n",
                static_cast<double>(info.peak_kib) / static_cast<double>(kubectl.peak_kib),
                static_cast<double>(help.peak_kib) / static_cast<double>(kubectl.peak_kib));
  }
  bool before_ok = true;
  if (const char* before = std::getenv("QEL_CLUSTER_BEFORE")) before_ok = CompareBefore(before, cluster, info, help, runs);
  if (!kubectl.ok) {
    // Without the peer there is nothing to compare against.
    std::printf("FAILED: kubectl is missing or failed; no comparison, goal not checked\n");
    return 1;
  }
  bool goal = info.median_ms < 5 && help.median_ms < 5 && info.median_ms < kubectl.median_ms / 10 &&
              help.median_ms < kubectl.median_ms / 10;
  std::printf("goal (median under 5 ms and under a tenth of kubectl): %s\n", goal ? "met" : "not met");
  return info.ok && help.ok && before_ok ? 0 : 1;
}
