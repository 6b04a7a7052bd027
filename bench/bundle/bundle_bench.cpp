// The support-bundle archive writer beside `tar czf` on the same files, each
// in a fresh process: MB/s of input and peak resident memory, for 1 GiB of
// incompressible data and 1 GiB of log text (BUNDLE_BENCH_MIB changes the
// size), five alternating rounds each (median, best and spread). Our writer also runs on a sixteenth of the size, to show that its
// memory stays flat. Both archives are read back with GNU tar and must hold
// the same entries with the same bytes. Goals: at least tar's throughput,
// and flat memory; a missed goal prints "not met".
#include <fcntl.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/statvfs.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "base/file.h"
#include "fresh.h"
#include "base/format.h"
#include "base/process.h"
#include "bundle/archive/archive.h"

namespace {

constexpr size_t kBuf = 1 << 20;

// --write OUT DIR NAME...: the archive of the named files, as the collector writes it.
int WriteMode(int argc, char** argv) {
  std::string out = argv[2], dir = argv[3];
  auto w = bundle::GetTarWriter(base::Dir(out), base::BaseName(out));
  if (!w.ok()) {
    std::fprintf(stderr, "%s\n", w.error().Message().c_str());
    return 1;
  }
  std::vector<char> buf(kBuf);
  for (int i = 4; i < argc; ++i) {
    std::string path = dir + "/" + argv[i];
    int fd = open(path.c_str(), O_RDONLY);
    struct stat st;
    if (fd < 0 || fstat(fd, &st) != 0) return 1;
    if (auto e = (*w)->TarWriter().WriteHeader({.name = argv[i], .size = st.st_size, .mode = 0640,
                                                .mtime = base::Time::Unix(st.st_mtime)})) {
      std::fprintf(stderr, "%s\n", e.Message().c_str());
      return 1;
    }
    ssize_t n;
    while ((n = read(fd, buf.data(), buf.size())) > 0) {
      if (auto e = (*w)->TarWriter().Write(std::string_view(buf.data(), n))) {
        std::fprintf(stderr, "%s\n", e.Message().c_str());
        return 1;
      }
    }
    close(fd);
  }
  if (auto e = (*w)->Close()) {
    std::fprintf(stderr, "%s\n", e.Message().c_str());
    return 1;
  }
  return 0;
}

struct Measure {
  double seconds = 0;
  long peak_kib = 0;
  bool ok = false;
};

// Runs argv in a fresh process; wall time and the peak RSS of it and its
// children (gzip under tar). A go-between process waits for the command, so
// its children's peak is this command's alone.
Measure Spawn(const std::vector<std::string>& args) {
  std::vector<char*> av;
  for (const auto& a : args) av.push_back(const_cast<char*>(a.c_str()));
  av.push_back(nullptr);
  int p[2];
  if (pipe(p) != 0) return {};
  auto t0 = std::chrono::steady_clock::now();
  pid_t runner = fork();
  if (runner == 0) {
    close(p[0]);
    pid_t pid = fork();
    if (pid == 0) {
      execvp(av[0], av.data());
      _exit(127);
    }
    int status = 0;
    waitpid(pid, &status, 0);
    struct rusage ru;
    getrusage(RUSAGE_CHILDREN, &ru);
    long out[2] = {ru.ru_maxrss, WIFEXITED(status) && WEXITSTATUS(status) == 0 ? 1L : 0L};
    (void)!write(p[1], out, sizeof out);
    _exit(0);
  }
  close(p[1]);
  long in[2] = {0, 0};
  (void)!read(p[0], in, sizeof in);
  close(p[0]);
  waitpid(runner, nullptr, 0);
  auto t1 = std::chrono::steady_clock::now();
  Measure m;
  m.seconds = std::chrono::duration<double>(t1 - t0).count();
  m.peak_kib = in[0];
  m.ok = in[1] == 1;
  return m;
}

void Generate(const std::string& path, size_t bytes, bool text) {
  int fd = open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
  std::vector<char> buf(kBuf);
  uint64_t x = 0x9E3779B97F4A7C15ull;
  size_t line = 0;
  for (size_t done = 0; done < bytes;) {
    size_t n = std::min(buf.size(), bytes - done);
    if (text) {
      size_t k = 0;
      while (k < n) {
        std::string l = base::Sprintf(
            "2024-05-01T10:%02d:%02dZ I0501 kubelet.go:%d] pod default/web-%d-%x status Running, "
            "container app restarts=%d\n",
            (line / 60) % 60, line % 60, 1000 + line % 977, line % 300, (line * 2654435761u) & 0xffff,
            line % 7);
        ++line;
        size_t c = std::min(l.size(), n - k);
        std::memcpy(buf.data() + k, l.data(), c);
        k += c;
      }
    } else {
      for (size_t i = 0; i + 8 <= n; i += 8) {
        x ^= x << 13;
        x ^= x >> 7;
        x ^= x << 17;
        std::memcpy(buf.data() + i, &x, 8);
      }
    }
    (void)!write(fd, buf.data(), n);
    done += n;
  }
  close(fd);
}

// The archive's one entry equals the file, read back by GNU tar.
bool SameContent(const std::string& archive, const std::string& file) {
  auto listed = base::Run({.program = "tar", .args = {"-tvzf", archive}});
  if (!listed.ok() || listed->exit_code != 0) return false;
  std::string cmd = "tar -xzOf '" + archive + "' | cmp -s - '" + file + "'";
  return std::system(cmd.c_str()) == 0;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc >= 4 && std::string(argv[1]) == "--write") return WriteMode(argc, argv);
  if (!base::LookPath("tar").ok() || !base::LookPath("gzip").ok()) {
    std::fprintf(stderr, "bundle bench: GNU tar and gzip are needed as the peer\n");
    return 1;
  }
  size_t mib = 1024;
  if (const char* s = std::getenv("BUNDLE_BENCH_MIB")) mib = std::strtoul(s, nullptr, 10);
  if (mib < 16) mib = 16;
  auto tmp = base::MkdirTemp("", "bundle-bench");
  if (!tmp.ok()) return 1;
  std::string dir = *tmp;
  struct statvfs fs;
  if (statvfs(dir.c_str(), &fs) == 0 &&
      static_cast<double>(fs.f_bavail) * fs.f_frsize < 2.3 * static_cast<double>(mib << 20)) {
    std::fprintf(stderr, "bundle bench: %s has too little free space for %zu MiB (set BUNDLE_BENCH_MIB)\n",
                 dir.c_str(), mib);
    (void)base::RemoveAll(dir);
    return 1;
  }
  std::string self = argv[0];
  bool all_met = true, failed = false;
  std::printf("%-14s %10s %10s %12s %12s %14s\n", "input", "ours MB/s", "tar MB/s", "ours peak", "tar peak",
              "ours at 1/16");
  for (bool text : {false, true}) {
    std::string kind = text ? "text" : "incompressible";
    std::string big = kind + ".bin", small = kind + "-small.bin";
    size_t bytes = mib << 20;
    Generate(dir + "/" + big, bytes, text);
    Generate(dir + "/" + small, bytes / 16, text);
    std::string ours = dir + "/ours.tar.gz", theirs = dir + "/tar.tar.gz", ours_small = dir + "/small.tar.gz";
    // Alternating rounds, the median of each side: the machine is shared.
    // Each archive is checked (first round) and removed at once, so the disk
    // holds the input and one archive at a time.
    Measure o, t;
    std::vector<double> os_times, ts_times;
    bool all_ok = true, same = true;
    for (int round = 0; round < bench::kRounds; ++round) {
      Measure a = Spawn({self, "--write", ours, dir, big});
      if (round == 0) same = same && SameContent(ours, dir + "/" + big);
      (void)base::Remove(ours);
      Measure b = Spawn({"tar", "czf", theirs, "-C", dir, big});
      if (round == 0) same = same && SameContent(theirs, dir + "/" + big);
      (void)base::Remove(theirs);
      os_times.push_back(a.seconds);
      ts_times.push_back(b.seconds);
      o.peak_kib = std::max(o.peak_kib, a.peak_kib);
      t.peak_kib = std::max(t.peak_kib, b.peak_kib);
      all_ok = all_ok && a.ok && b.ok;
    }
    o.seconds = bench::Summarize(os_times).median;
    t.seconds = bench::Summarize(ts_times).median;
    Measure os = Spawn({self, "--write", ours_small, dir, small});
    if (!all_ok || !os.ok || !same) {
      std::fprintf(stderr, "bundle bench: %s: writers %s, small run %s, archives %s\n", kind.c_str(),
                   all_ok ? "ok" : "failed", os.ok ? "ok" : "failed",
                   same ? "hold the input" : "differ from the input");
      failed = true;
    }
    double mb = static_cast<double>(bytes) / 1e6;
    double our_rate = mb / o.seconds, tar_rate = mb / t.seconds;
    bool fast = our_rate >= tar_rate;
    bool flat = o.peak_kib <= os.peak_kib + 8 * 1024;
    all_met = all_met && fast && flat;
    std::printf("%-14s %10.1f %10.1f %9.1f MiB %9.1f MiB %10.1f MiB%s%s\n", kind.c_str(), our_rate,
                tar_rate, o.peak_kib / 1024.0, t.peak_kib / 1024.0, os.peak_kib / 1024.0,
                fast ? "" : "  throughput: not met", flat ? "" : "  memory: not met");
    std::printf("%-14s seconds: ours %s, tar %s; ours/tar round by round %s\n", "",
                bench::Describe(os_times).c_str(), bench::Describe(ts_times).c_str(),
                bench::Describe(bench::Paired(os_times, ts_times), 1, "%.2f").c_str());
    for (const auto& f : {big, small, std::string("ours.tar.gz"), std::string("tar.tar.gz"),
                          std::string("small.tar.gz")}) {
      (void)base::Remove(dir + "/" + f);
    }
  }
  (void)base::RemoveAll(dir);
  std::printf("goal (at least tar czf's throughput, memory flat in the size): %s\n",
              all_met ? "met" : "not met");
  return failed ? 1 : 0;
}
