// Listing many objects from the emulated supervisor: the client layer into
// untyped json::Value documents and into typed records, beside
// "kubectl get configmaps -o json" on the same emulator in the same run. Every
// list runs in a fresh process, as a user meets it; the parent takes the wall
// time and the child's peak resident memory (wait4).
//
//   kube_bench [--objects N] [--runs R]     (default 10000 ConfigMaps, 5 runs)
//
// kubectl runs twice: with its default pages and with one request. The last
// row fetches the same list body over the HTTP layer without decoding it: the
// emulator's own share of every row.
#include <fcntl.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <thread>
#include <vector>

#include "base/file.h"
#include "fresh.h"
#include "json/value.h"
#include "kube/client.h"
#include "kube/kubeconfig.h"
#include "bench/kube/configmaps.h"

#ifndef QEL_SOURCE_DIR
#define QEL_SOURCE_DIR "."
#endif

namespace {

constexpr const char* kNamespace = "bench";
const kube::GroupVersionResource kConfigMaps{"", "v1", "configmaps"};

// ---- child mode: one list in this fresh process ----

base::Result<std::shared_ptr<kube::Client>> ClientFor(const std::string& kubeconfig) {
  BASE_ASSIGN_OR_RETURN(kube::Kubeconfig cfg, kube::LoadFile(kubeconfig));
  BASE_ASSIGN_OR_RETURN(kube::RestConfig rc, kube::RestConfigFor(cfg, ""));
  return kube::Client::New(rc);
}

// Prints what was listed ("items N" or "bytes N") for the parent to check.
int Child(const std::string& mode, const std::string& kubeconfig) {
  auto client = ClientFor(kubeconfig);
  if (!client.ok()) {
    std::fprintf(stderr, "kube_bench: %s\n", client.error().Message().c_str());
    return 1;
  }
  base::Context ctx = base::Context::Background();
  kube::Client& c = **client;
  if (mode == "untyped") {
    auto list = c.ListAll(ctx, kConfigMaps, kNamespace);
    if (!list.ok()) {
      std::fprintf(stderr, "kube_bench: %s\n", list.error().Message().c_str());
      return 1;
    }
    std::printf("items %zu\n", (*list)["items"].size());
    return 0;
  }
  if (mode == "typed") {
    auto list = c.ListAs<kube_bench::ConfigMapList>(ctx, kConfigMaps, kNamespace);
    if (!list.ok()) {
      std::fprintf(stderr, "kube_bench: %s\n", list.error().Message().c_str());
      return 1;
    }
    std::printf("items %zu\n", list->Items.size());
    return 0;
  }
  if (mode == "raw") {
    auto body = c.rest().Do(ctx, {.path = *kube::ResourcePath(kConfigMaps, kNamespace, "")});
    if (!body.ok()) {
      std::fprintf(stderr, "kube_bench: %s\n", body.error().Message().c_str());
      return 1;
    }
    std::printf("bytes %zu\n", body->size());
    return 0;
  }
  std::fprintf(stderr, "kube_bench: unknown child mode '%s'\n", mode.c_str());
  return 1;
}

// ---- the emulator ----

class Emulator {
 public:
  explicit Emulator(std::string dir) : dir_(std::move(dir)) {}
  ~Emulator() {
    if (pid_ > 0) {
      ::kill(pid_, SIGTERM);
      ::waitpid(pid_, nullptr, 0);
    }
  }

  const std::string& kubeconfig() const { return kubeconfig_; }
  std::string log() const { return dir_ + "/emulator.log"; }

  base::Error Start() {
    const char* src = std::getenv("QEL_SOURCE_DIR");
    std::string program = std::string(src ? src : QEL_SOURCE_DIR) + "/tests/fakes/supervisor";
    if (!base::Exists(program)) return base::Error("no emulator at " + program);
    kubeconfig_ = dir_ + "/kubeconfig";
    std::string log_path = log();
    pid_ = ::fork();
    if (pid_ < 0) return base::Error("fork failed");
    if (pid_ == 0) {
      int fd = ::open(log_path.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
      if (fd >= 0) {
        ::dup2(fd, STDOUT_FILENO);
        ::dup2(fd, STDERR_FILENO);
      }
      ::execl(program.c_str(), program.c_str(), "--kubeconfig", kubeconfig_.c_str(), "--no-controllers",
              static_cast<char*>(nullptr));
      ::_exit(127);
    }
    for (int i = 0; i < 600; ++i) {
      auto cfg = kube::LoadFile(kubeconfig_);
      if (cfg.ok() && cfg->User("fake-control") != nullptr) {
        cfg_ = *cfg;
        return {};
      }
      if (::waitpid(pid_, nullptr, WNOHANG) == pid_) {
        pid_ = -1;
        return base::Error("the emulator exited at start");
      }
      std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }
    return base::Error("the emulator did not write its kubeconfig");
  }

  // Stores the objects as given through the control API.
  base::Error Seed(const json::Value& objects) {
    BASE_ASSIGN_OR_RETURN(kube::RestConfig rc, kube::RestConfigFor(cfg_, ""));
    rc.bearer_token = std::string(cfg_.User("fake-control")->GetString({"token"}).value_or(""));
    BASE_ASSIGN_OR_RETURN(auto rest, kube::RestClient::New(rc));
    auto answer = rest->Do(base::Context::Background(),
                           {.method = "POST", .path = "/_fake/objects", .body = objects.ToString()});
    return answer.ok() ? base::Error() : answer.error();
  }

 private:
  std::string dir_;
  std::string kubeconfig_;
  kube::Kubeconfig cfg_;
  pid_t pid_ = -1;
};

// A ConfigMap of about 700 bytes, as an application's settings look.
json::Value ConfigMap(int i) {
  std::string n = std::to_string(i);
  json::Value cm = json::Value::Object();
  cm["apiVersion"] = "v1";
  cm["kind"] = "ConfigMap";
  json::Value& meta = cm["metadata"];
  meta = json::Value::Object();
  meta["name"] = "settings-" + n;
  meta["namespace"] = kNamespace;
  meta["labels"] = json::Value::Object();
  meta["labels"]["app.kubernetes.io/name"] = "service-" + std::to_string(i % 97);
  meta["labels"]["app.kubernetes.io/part-of"] = "bench";
  meta["labels"]["tier"] = i % 2 ? "backend" : "frontend";
  meta["annotations"] = json::Value::Object();
  meta["annotations"]["owner"] = "team-" + std::to_string(i % 13) + "@example.com";
  json::Value& data = cm["data"];
  data = json::Value::Object();
  data["mode"] = i % 3 ? "fast" : "safe";
  data["replica"] = n;
  data["config.yaml"] =
      "server:\n  port: " + std::to_string(8000 + i % 1000) +
      "\n  timeout: 30s\nlogging:\n  level: info\n  format: json\nfeatures:\n  - caching\n  - tracing\n"
      "database:\n  host: db-" + std::to_string(i % 7) + ".bench.svc.cluster.local\n  pool: 20\n";
  data["banner.txt"] = "Welcome to service " + n + ". This text is here so that the value has some bulk to it.";
  return cm;
}

base::Error Load(Emulator& emu, int count) {
  json::Value ns = json::Value::Object();
  ns["apiVersion"] = "v1";
  ns["kind"] = "Namespace";
  ns["metadata"] = json::Value::Object();
  ns["metadata"]["name"] = kNamespace;
  BASE_RETURN_IF_ERROR(emu.Seed(ns));
  const int batch = 1000;
  for (int start = 0; start < count; start += batch) {
    json::Value list = json::Value::Array();
    for (int i = start; i < std::min(count, start + batch); ++i) list.push_back(ConfigMap(i));
    BASE_RETURN_IF_ERROR(emu.Seed(list));
  }
  return {};
}

// ---- runs in fresh processes ----

struct Sample {
  double millis = 0;
  double cpu_millis = 0;  // user and system time of the child
  long max_rss_kib = 0;
  bool ok = false;
  std::string out;  // the child's standard output
};

Sample RunOnce(const std::vector<std::string>& argv, const std::string& out_path) {
  bench::Fresh f = bench::RunFresh(argv, out_path);
  Sample s;
  s.millis = f.wall * 1e3;
  s.cpu_millis = f.cpu * 1e3;
  s.max_rss_kib = f.peak_kib;
  s.ok = f.ok;
  auto text = base::ReadFile(out_path);
  if (text.ok()) s.out = std::move(*text);
  return s;
}

struct Row {
  std::string name;
  std::vector<std::string> argv;
  // Whether the child's output shows the whole list.
  bool (*check)(const std::string& out, int count);
  std::vector<double> millis{};
  std::vector<double> cpu_millis{};
  long peak_kib = 0;
  bool ok = true;
  std::string failure{};

  double Median() const { return MedianOf(millis); }
  double CPUMedian() const { return MedianOf(cpu_millis); }
  static double MedianOf(std::vector<double> t) {
    std::sort(t.begin(), t.end());
    return t.empty() ? 0 : t[t.size() / 2];
  }
  double Min() const { return millis.empty() ? 0 : *std::min_element(millis.begin(), millis.end()); }
};

bool ItemsLine(const std::string& out, int count) { return out == "items " + std::to_string(count) + "\n"; }

bool BytesLine(const std::string& out, int) { return out.rfind("bytes ", 0) == 0 && out.size() > 7; }

bool KubectlList(const std::string& out, int count) {
  auto v = json::Parse(out);
  return v.ok() && v->Find("items") != nullptr && (*v)["items"].size() == static_cast<size_t>(count);
}

void Measure(Row& row, int count, const std::string& out_path, bool timed) {
  Sample s = RunOnce(row.argv, out_path);
  if (!s.ok || !row.check(s.out, count)) {
    if (row.ok) {
      row.failure = !s.ok ? "the command failed" : "the output does not hold " + std::to_string(count) + " objects";
    }
    row.ok = false;
    return;
  }
  if (!timed) return;
  row.millis.push_back(s.millis);
  row.cpu_millis.push_back(s.cpu_millis);
  row.peak_kib = std::max(row.peak_kib, s.max_rss_kib);
}

int Fail(const std::string& why) {
  std::printf("FAILED: %s; no comparison, goal not checked\n", why.c_str());
  return 1;
}

// The kubectl binary the list runs: the one on the PATH may be a dispatcher that
// execs a versioned binary, whose time is what counts.
std::string g_kubectl = "kubectl";

std::vector<std::string> Kubectl(const std::string& kubeconfig, const std::string& dir,
                                 std::vector<std::string> extra) {
  std::vector<std::string> argv = {g_kubectl, "--kubeconfig", kubeconfig, "--cache-dir", dir + "/kubectl-cache",
                                   "get", "configmaps", "-n", kNamespace, "-o", "json"};
  argv.insert(argv.end(), extra.begin(), extra.end());
  return argv;
}

int Bench(int count, int runs) {
  // Without the peer there is nothing to compare against.
  Sample version = RunOnce({"kubectl", "version", "--client"}, "/dev/null");
  if (!version.ok) return Fail("kubectl is missing or does not run");

  auto dir = base::MkdirTemp("", "qel-kube-bench-");
  if (!dir.ok()) return Fail(dir.error().Message());
  struct Cleanup {
    std::string dir;
    ~Cleanup() { (void)base::RemoveAll(dir); }
  } cleanup{*dir};

  Emulator emu(*dir);
  if (base::Error e = emu.Start()) {
    auto log = base::ReadFile(emu.log());
    if (log.ok() && !log->empty()) std::fprintf(stderr, "%s", log->c_str());
    return Fail("emulator: " + e.Message());
  }
  std::printf("loading %d ConfigMaps into the emulator...\n", count);
  std::fflush(stdout);
  auto t0 = std::chrono::steady_clock::now();
  if (base::Error e = Load(emu, count)) return Fail("loading the objects: " + e.Message());
  std::printf("loaded in %.1f s\n", std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count());

  // This program, by its real path: the children run it in child mode.
  char exe[4096] = {};
  ssize_t n = ::readlink("/proc/self/exe", exe, sizeof exe - 1);
  if (n <= 0) return Fail("cannot find this program");
  const std::string self(exe, static_cast<size_t>(n));
  // Once first: a dispatcher may pick the binary by the server's version, which it learns on a first run.
  (void)bench::RunFresh(Kubectl(emu.kubeconfig(), *dir, {}));
  g_kubectl = bench::ExecTarget(Kubectl(emu.kubeconfig(), *dir, {}));
  if (g_kubectl.empty()) return Fail("the peer strace is missing (install strace)");
  std::printf("kubectl runs %s\n", g_kubectl.c_str());
  std::vector<Row> rows = {
      {"client -> json::Value", {self, "--child", "untyped", emu.kubeconfig()}, ItemsLine},
      {"client -> typed records", {self, "--child", "typed", emu.kubeconfig()}, ItemsLine},
      {"kubectl get -o json", Kubectl(emu.kubeconfig(), *dir, {}), KubectlList},
      {"  --chunk-size=0", Kubectl(emu.kubeconfig(), *dir, {"--chunk-size=0"}), KubectlList},
      {"(list body, not decoded)", {self, "--child", "raw", emu.kubeconfig()}, BytesLine},
  };
  const std::string out_path = *dir + "/out";
  // One untimed run each: the page cache, and kubectl's discovery cache.
  for (Row& r : rows) Measure(r, count, out_path, false);
  std::printf("runs per command: %d\n", runs);
  for (int i = 0; i < runs; ++i) {
    // The commands take turns, so a change in the machine's load touches all alike.
    for (Row& r : rows) Measure(r, count, out_path, true);
    std::printf(".");
    std::fflush(stdout);
  }
  std::printf("\n");

  std::printf("%-26s %12s %12s %12s %14s\n", "list of configmaps", "median ms", "min ms", "CPU ms", "peak RSS MiB");
  for (const Row& r : rows) {
    if (!r.ok) {
      std::printf("%-26s FAILED: %s\n", r.name.c_str(), r.failure.c_str());
      continue;
    }
    std::printf("%-26s %12.1f %12.1f %12.1f %14.1f\n", r.name.c_str(), r.Median(), r.Min(), r.CPUMedian(),
                static_cast<double>(r.peak_kib) / 1024.0);
  }
  // The goal is checked against the faster of kubectl's two ways: its default
  // pages (as a user meets it) and one request (as the client layer asks).
  const Row& paged = rows[2];
  const Row& whole = rows[3];
  if (!paged.ok || !whole.ok) return Fail("kubectl did not list the objects: " + (paged.ok ? whole : paged).failure);
  const Row& kubectl = paged.Median() <= whole.Median() ? paged : whole;
  bool all_ok = true;
  bool goal = true;
  for (size_t i = 0; i < 2; ++i) {
    const Row& r = rows[i];
    if (!r.ok) {
      all_ok = false;
      goal = false;
      continue;
    }
    double memory = static_cast<double>(r.peak_kib) / static_cast<double>(kubectl.peak_kib);
    std::printf("%-26s %.2fx faster than kubectl (%.2fx than its default pages), %.2f of its memory\n",
                r.name.c_str(), kubectl.Median() / r.Median(), paged.Median() / r.Median(), memory);
    goal = goal && kubectl.Median() / r.Median() >= 3 && memory <= 1.0 / 3;
  }
  if (rows[4].ok) {
    std::printf("the emulator's share (list body, not decoded): %.1f ms\n", rows[4].Median());
  }
  std::printf("the outputs differ: the client rows decode the list and print its item count, kubectl decodes it\n"
              "and writes it out again as indented JSON (the raw row shows the transfer alone);\n");
  std::printf("%d objects; the client layer asks once, kubectl pages by 500 unless --chunk-size=0;\n"
              "\"kubectl\" in the ratios is the faster of its two rows; CPU ms = the child's user and system time\n"
              "(median), peak RSS = the child's largest resident set over the runs.\n",
              count);
  std::printf("goal (at least 3x faster than kubectl with a third of its memory): %s\n", goal ? "met" : "not met");
  if (!all_ok) std::printf("FAILED: a client row did not list the objects\n");
  return all_ok ? 0 : 1;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc == 4 && std::strcmp(argv[1], "--child") == 0) return Child(argv[2], argv[3]);
  int count = 10000, runs = 5;
  for (int i = 1; i + 1 < argc; i += 2) {
    if (std::strcmp(argv[i], "--objects") == 0) {
      count = std::atoi(argv[i + 1]);
    } else if (std::strcmp(argv[i], "--runs") == 0) {
      runs = std::atoi(argv[i + 1]);
    } else {
      std::fprintf(stderr, "usage: kube_bench [--objects N] [--runs R]\n");
      return 1;
    }
  }
  if (argc % 2 == 0 || count < 1 || runs < 1) {
    std::fprintf(stderr, "usage: kube_bench [--objects N] [--runs R]\n");
    return 1;
  }
  return Bench(count, runs);
}
