// Decoding and encoding a list of typed product records (the run group's
// cluster kind) beside nlohmann-json parsing and writing the same bytes, in
// the same run. Decoding is timed warm (repeated in this process) and once in
// a fresh child process per run, as a command meets a list it fetched.
//
//   kube_records_bench [--items N] [--runs R]     (default 5000 clusters, 7 runs)
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <nlohmann/json.hpp>
#include <string>
#include <vector>

#include "apis/run_v1alpha2.h"
#include "base/file.h"
#include "json/json.h"

namespace {

namespace v1alpha2 = apis::run::v1alpha2;

// A cluster as the supervisor reports one: two node pools, settings, a
// ready status with conditions and addons.
v1alpha2::OrrinKubernetesCluster Cluster(int i) {
  std::string n = std::to_string(i);
  v1alpha2::OrrinKubernetesCluster c;
  c.APIVersion = "run.orrin.halvex.com/v1alpha2";
  c.Kind = "OrrinKubernetesCluster";
  auto& m = c.ObjectMeta;
  m.Name = "workload-" + n;
  m.Namespace = "team-" + std::to_string(i % 17);
  m.UID = "5f0c6a2e-" + std::to_string(100000 + i) + "-4d7b-9a51-0c3e8f2d1b7a";
  m.ResourceVersion = std::to_string(1000000 + i);
  m.Generation = 1 + i % 5;
  m.CreationTimestamp = "2026-11-0" + std::to_string(1 + i % 9) + "T10:15:30Z";
  m.Labels = {{"env", i % 3 ? "prod" : "dev"}, {"owner", "team-" + std::to_string(i % 17)}};
  m.Annotations = {{"example.com/ticket", "OPS-" + n}};
  m.Finalizers = {"run.orrin.halvex.com/cluster-protection"};
  auto& top = c.Spec.Topology;
  top.ControlPlane.Replicas = 3;
  top.ControlPlane.VMClass = "best-effort-medium";
  top.ControlPlane.StorageClass = "gold";
  top.ControlPlane.OKR.Reference.emplace().Name = "v1.30.1---orr.1-fips.1";
  auto& pools = top.NodePools.emplace();
  for (int p = 0; p < 2; ++p) {
    v1alpha2::NodePool np;
    np.Name = "pool-" + std::to_string(p);
    np.Labels = {{"pool", np.Name}};
    np.Replicas = 2 + (i + p) % 4;
    np.VMClass = p ? "best-effort-large" : "best-effort-small";
    np.StorageClass = "silver";
    v1alpha2::Volume vol;
    vol.Name = "containerd";
    vol.MountPath = "/var/lib/containerd";
    vol.Capacity.emplace()["storage"] = "50Gi";
    np.Volumes.push_back(vol);
    pools.push_back(std::move(np));
  }
  c.Spec.Distribution.Version = "v1.30.1+orr.1-fips.1";
  auto& net = c.Spec.Settings.emplace().Network.emplace();
  net.Services.emplace().CIDRBlocks = {"10.96.0.0/12"};
  net.Pods.emplace().CIDRBlocks = {"192.168.0.0/16"};
  net.ServiceDomain = "cluster.local";
  net.CNI.emplace().Name = "mivost";
  auto& st = c.Status;
  v1alpha2::APIEndpoint endpoint;
  endpoint.Host = "10.20." + std::to_string(i % 250) + ".4";
  endpoint.Port = 6443;
  st.APIEndpoints.push_back(endpoint);
  st.Version = "v1.30.1+orr.1-fips.1";
  st.Phase = "running";
  st.TotalWorkerReplicas = pools[0].Replicas.value_or(0) + pools[1].Replicas.value_or(0);
  for (const char* type : {"Ready", "ControlPlaneReady", "NodesHealthy", "AddonsReady"}) {
    kube::meta::Condition cond;
    cond.Type = type;
    cond.Status = "True";
    cond.LastTransitionTime = "2026-11-10T08:00:00Z";
    st.Conditions.push_back(cond);
  }
  for (const char* addon : {"CNI", "CSI", "CPI", "AuthService"}) {
    v1alpha2::AddonStatus a;
    a.Name = std::string(addon) + "-addon";
    a.Type = addon;
    a.Version = "1.2." + std::to_string(i % 4);
    st.Addons.push_back(a);
  }
  return c;
}

const json::DecodeOptions kDecode{.exact_names = true};  // as the client layer decodes

double Seconds(const std::function<void()>& f) {
  auto t0 = std::chrono::steady_clock::now();
  f();
  return std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
}

double Median(std::vector<double> v) {
  std::sort(v.begin(), v.end());
  return v.empty() ? 0 : v[v.size() / 2];
}

// This process's peak resident set (VmHWM), which starts afresh at exec;
// the rusage of a forked child would count the parent's pages too.
long PeakKiB() {
  auto status = base::ReadFile("/proc/self/status");
  if (!status.ok()) return 0;
  size_t at = status->find("VmHWM:");
  return at == std::string::npos ? 0 : std::atol(status->c_str() + at + 6);
}

// Child mode: decode the file once in this fresh process; prints the item
// count and the decoding time for the parent.
int FreshChild(const std::string& lib, const char* path) {
  auto text = base::ReadFile(path);
  if (!text.ok()) return 1;
  size_t items = 0;
  double secs = 0;
  if (lib == "typed") {
    v1alpha2::OrrinKubernetesClusterList list;
    base::Error err;
    secs = Seconds([&] { err = json::Unmarshal(*text, &list, kDecode); });
    if (err || !list.Items) return 1;
    items = list.Items->size();
  } else if (lib == "nlohmann") {
    nlohmann::json j;
    secs = Seconds([&] { j = nlohmann::json::parse(*text, nullptr, false); });
    if (j.is_discarded()) return 1;
    items = j["items"].size();
  } else {
    return 1;
  }
  std::printf("%zu %.9f %ld\n", items, secs, PeakKiB());
  return 0;
}

struct Fresh {
  double decode_secs = 0;  // median, inside the child
  double wall_secs = 0;    // median, fork to exit
  long peak_kib = 0;
  bool ok = true;
};

Fresh FreshRuns(const std::string& lib, const std::string& path, size_t items, int runs) {
  Fresh out;
  std::vector<double> decode, wall;
  for (int r = 0; r < runs; ++r) {
    int fds[2];
    if (::pipe(fds) != 0) return {.ok = false};
    auto t0 = std::chrono::steady_clock::now();
    pid_t pid = ::fork();
    if (pid == 0) {
      ::dup2(fds[1], STDOUT_FILENO);
      ::close(fds[0]);
      ::execl("/proc/self/exe", "kube_records_bench", "--fresh", lib.c_str(), path.c_str(),
              static_cast<char*>(nullptr));
      ::_exit(127);
    }
    ::close(fds[1]);
    std::string text;
    char buf[256];
    ssize_t n;
    while ((n = ::read(fds[0], buf, sizeof buf)) > 0) text.append(buf, static_cast<size_t>(n));
    ::close(fds[0]);
    int status = 0;
    ::waitpid(pid, &status, 0);
    wall.push_back(std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count());
    size_t got = 0;
    double secs = 0;
    long peak = 0;
    if (!WIFEXITED(status) || WEXITSTATUS(status) != 0 ||
        std::sscanf(text.c_str(), "%zu %lf %ld", &got, &secs, &peak) != 3 ||
        got != items) {
      out.ok = false;
      return out;
    }
    decode.push_back(secs);
    out.peak_kib = std::max(out.peak_kib, peak);
  }
  out.decode_secs = Median(decode);
  out.wall_secs = Median(wall);
  return out;
}

int Bench(int count, int runs) {
  v1alpha2::OrrinKubernetesClusterList list;
  list.APIVersion = "run.orrin.halvex.com/v1alpha2";
  list.Kind = "OrrinKubernetesClusterList";
  list.ListMeta.ResourceVersion = "2000000";
  auto& items = list.Items.emplace();
  for (int i = 0; i < count; ++i) items.push_back(Cluster(i));
  auto encoded = json::Marshal(list);
  if (!encoded.ok()) {
    std::printf("FAILED: encoding the list: %s\n", encoded.error().Message().c_str());
    return 1;
  }
  const std::string& text = *encoded;
  const double mb = static_cast<double>(text.size()) / 1e6;

  // Both sides must read the same list out of the bytes.
  v1alpha2::OrrinKubernetesClusterList check;
  if (base::Error err = json::Unmarshal(text, &check, kDecode); err || !check.Items || check.Items->size() != items.size()) {
    std::printf("FAILED: the typed decoder does not read the list back\n");
    return 1;
  }
  nlohmann::json peer = nlohmann::json::parse(text, nullptr, false);
  if (peer.is_discarded() || peer["items"].size() != items.size()) {
    std::printf("FAILED: nlohmann-json does not read the list; no comparison\n");
    return 1;
  }
  auto back = json::Marshal(check);
  if (!back.ok() || *back != text) {
    std::printf("FAILED: decoding and encoding again changes the list\n");
    return 1;
  }

  std::vector<double> typed_dec, typed_enc, nl_dec, nl_enc;
  size_t sink = 0;
  for (int r = 0; r < runs; ++r) {
    // Turns alternate, so a change in the machine's load touches both alike.
    // Only the decoding is timed; each result is freed outside the clock.
    {
      v1alpha2::OrrinKubernetesClusterList l;
      typed_dec.push_back(Seconds([&] { (void)json::Unmarshal(text, &l, kDecode); }));
      sink += l.Items ? l.Items->size() : 0;
    }
    {
      nlohmann::json j;
      nl_dec.push_back(Seconds([&] { j = nlohmann::json::parse(text); }));
      sink += j["items"].size();
    }
    typed_enc.push_back(Seconds([&] { sink += json::Marshal(check)->size(); }));
    nl_enc.push_back(Seconds([&] { sink += peer.dump().size(); }));
  }

  std::printf("%d clusters, %.1f MB of JSON; %d runs, medians\n", count, mb, runs);
  std::printf("%-34s %10s %10s\n", "warm, in this process", "ms", "MB/s");
  auto row = [&](const char* name, double secs) { std::printf("%-34s %10.1f %10.0f\n", name, secs * 1e3, mb / secs); };
  row("typed records: decode", Median(typed_dec));
  row("nlohmann-json: parse", Median(nl_dec));
  row("typed records: encode", Median(typed_enc));
  row("nlohmann-json: dump", Median(nl_enc));

  auto dir = base::MkdirTemp("", "qel-records-bench-");
  if (!dir.ok()) {
    std::printf("FAILED: %s\n", dir.error().Message().c_str());
    return 1;
  }
  struct Cleanup {
    std::string dir;
    ~Cleanup() { (void)base::RemoveAll(dir); }
  } cleanup{*dir};
  const std::string path = *dir + "/list.json";
  if (base::Error err = base::WriteFile(path, text, 0600)) {
    std::printf("FAILED: %s\n", err.Message().c_str());
    return 1;
  }
  Fresh ft = FreshRuns("typed", path, items.size(), runs);
  Fresh fn = FreshRuns("nlohmann", path, items.size(), runs);
  if (!ft.ok || !fn.ok) {
    std::printf("FAILED: a fresh-process run did not read the list; no comparison\n");
    return 1;
  }
  std::printf("%-34s %10s %10s %10s %12s\n", "fresh process (read file, decode)", "decode ms", "MB/s", "wall ms",
              "peak RSS MiB");
  auto frow = [&](const char* name, const Fresh& f) {
    std::printf("%-34s %10.1f %10.0f %10.1f %12.1f\n", name, f.decode_secs * 1e3, mb / f.decode_secs,
                f.wall_secs * 1e3, static_cast<double>(f.peak_kib) / 1024.0);
  };
  frow("typed records", ft);
  frow("nlohmann-json", fn);

  double warm = Median(nl_dec) / Median(typed_dec);
  double fresh = fn.decode_secs / ft.decode_secs;
  std::printf("typed decode vs nlohmann-json parse: %.2fx warm, %.2fx fresh; encode vs dump: %.2fx\n", warm, fresh,
              Median(nl_enc) / Median(typed_enc));
  std::printf("goal (typed decode at least 3x nlohmann-json): %s\n", warm >= 3 && fresh >= 3 ? "met" : "not met");
  return sink == 0 ? 1 : 0;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc == 4 && std::strcmp(argv[1], "--fresh") == 0) return FreshChild(argv[2], argv[3]);
  int count = 5000, runs = 7;
  bool bad = argc % 2 == 0;
  for (int i = 1; !bad && i + 1 < argc; i += 2) {
    if (std::strcmp(argv[i], "--items") == 0) {
      count = std::atoi(argv[i + 1]);
    } else if (std::strcmp(argv[i], "--runs") == 0) {
      runs = std::atoi(argv[i + 1]);
    } else {
      bad = true;
    }
  }
  if (bad || count < 1 || runs < 1) {
    std::fprintf(stderr, "usage: kube_records_bench [--items N] [--runs R]\n");
    return 1;
  }
  return Bench(count, runs);
}
