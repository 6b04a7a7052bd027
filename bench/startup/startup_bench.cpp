// Start-up cost of the plug-in: wall time and peak memory of "cluster --help"
// beside "kubectl --help" and of "cluster info" beside "kubectl version
// --client", each pair taking turns in the same run. With QEL_CLUSTER_BEFORE naming an earlier build of the plug-in,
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

#include "fresh.h"

#ifndef QEL_CLUSTER_BINARY
#define QEL_CLUSTER_BINARY "build/release/bin/cluster"
#endif

namespace {

struct Summary {
  double median_ms = 0, min_ms = 0, max_ms = 0;
  std::vector<double> ms;  // run by run, in the order taken
  long peak_kib = 0;
  bool ok = true;
};

// Each command of `argvs` run `runs` times as a fresh process, the commands
// taking turns run by run, so that a change in the machine's load falls on
// all of them alike.
std::vector<Summary> MeasureTogether(const std::vector<std::vector<std::string>>& argvs, int runs) {
  for (const auto& argv : argvs) bench::RunFresh(argv);  // warm the page cache
  std::vector<std::vector<double>> times(argvs.size());
  std::vector<Summary> out(argvs.size());
  for (int i = 0; i < runs; ++i) {
    for (size_t c = 0; c < argvs.size(); ++c) {
      bench::Fresh x = bench::RunFresh(argvs[c]);
      out[c].ok = out[c].ok && x.ok;
      times[c].push_back(x.wall * 1e3);
      out[c].peak_kib = std::max(out[c].peak_kib, x.peak_kib);
    }
  }
  for (size_t c = 0; c < argvs.size(); ++c) {
    bench::Stats st = bench::Summarize(times[c]);
    out[c].ms = times[c];
    out[c].median_ms = st.median;
    out[c].min_ms = st.best;
    out[c].max_ms = st.worst;
  }
  return out;
}

void Print(const char* name, const Summary& s) {
  std::printf("%-28s median %8.3f ms   best %8.3f ms (spread %.3f-%.3f)   peak RSS %7ld KiB%s\n", name,
              s.median_ms, s.min_ms, s.min_ms, s.max_ms, s.peak_kib, s.ok ? "" : "   (FAILED)");
}

long FileSize(const std::string& path) {
  struct stat st {};
  return ::stat(path.c_str(), &st) == 0 ? static_cast<long>(st.st_size) : -1;
}

// The earlier build beside this one: same commands, same number of runs.
bool CompareBefore(const std::string& before, const std::string& after, const Summary& info, const Summary& help,
                   int runs) {
  std::vector<Summary> b = MeasureTogether({{before, "info"}, {before, "--help"}}, runs);
  const Summary &b_info = b[0], &b_help = b[1];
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
  std::string kubectl = "kubectl";
  if (!bench::RunFresh({kubectl, "--help"}).ok) return bench::Fail("the peer kubectl is missing (install kubectl)");
  // The kubectl on the PATH may be a dispatcher that execs a versioned binary: time
  // the binary it runs for each command.
  std::string k_help_bin = bench::ExecTarget({kubectl, "--help"});
  std::string k_version_bin = bench::ExecTarget({kubectl, "version", "--client"});
  if (k_help_bin.empty() || k_version_bin.empty()) return bench::Fail("the peer strace is missing (install strace)");
  std::printf("kubectl --help runs %s; kubectl version --client runs %s\n", k_help_bin.c_str(), k_version_bin.c_str());
  std::printf("runs per command: %d, the commands taking turns (info has no like in kubectl: version --client\n"
              "is the nearest)\n", runs);
  std::vector<Summary> s = MeasureTogether(
      {{cluster, "--help"}, {k_help_bin, "--help"}, {cluster, "info"}, {k_version_bin, "version", "--client"}}, runs);
  const Summary &help = s[0], &k_help = s[1], &info = s[2], &k_version = s[3];
  Print("cluster --help", help);
  Print("kubectl --help", k_help);
  Print("cluster info", info);
  Print("kubectl version --client", k_version);
  if (!help.ok || !info.ok) return bench::Fail("the plug-in did not run");
  if (!k_help.ok || !k_version.ok) return bench::Fail("kubectl did not run");
  std::printf("ratio to kubectl (median wall time): --help %.3f, info %.3f (against version --client)\n",
              help.median_ms / k_help.median_ms, info.median_ms / k_version.median_ms);
  std::printf("ratio to kubectl run by run: --help %s; info %s\n",
              bench::Describe(bench::Paired(help.ms, k_help.ms)).c_str(),
              bench::Describe(bench::Paired(info.ms, k_version.ms)).c_str());
  std::printf("ratio to kubectl (peak RSS): --help %.3f, info %.3f\n",
              static_cast<double>(help.peak_kib) / static_cast<double>(k_help.peak_kib),
              static_cast<double>(info.peak_kib) / static_cast<double>(k_version.peak_kib));
  if (const char* before = std::getenv("QEL_CLUSTER_BEFORE")) {
    if (!CompareBefore(before, cluster, info, help, runs)) return 1;
  }
  bench::Goal("median at most 0.05x kubectl's for the same command",
              info.median_ms <= k_version.median_ms * 0.05 && help.median_ms <= k_help.median_ms * 0.05);
  return 0;
}
