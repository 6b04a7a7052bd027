// Decoding and encoding a list of typed product records (the run group's
// cluster kind) beside nlohmann-json parsing and writing the same bytes, in
// the same run. Decoding is timed warm (repeated in this process) and in
// fresh processes that read the file and decode it, as a command meets a list
// it fetched; in every round each side runs once, the sides taking turns.
//
//   kube_records_bench [--items N] [--runs R]     (default 5000 clusters, 7 rounds, at least 5)
//   kube_records_bench --write FILE [--items N]   writes the list it decodes and exits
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
#include "fresh.h"
#include "nlohmann_text.h"
#include "json/json.h"

namespace {

namespace v1alpha2 = apis::run::v1alpha2;

// A cluster as the supervisor reports one: two node pools, settings, a
// ready status with conditions and addons.
v1alpha2::OrrinKubernetesCluster Cluster(int i) {
  // Each field is either fixed or computed from i, with no clock or random source, so the same
  // item count gives the same list in every run, and --write produces what a benchmark run with
  // that count decodes.
  std::string n = std::to_string(i);
  v1alpha2::OrrinKubernetesCluster c;
  c.APIVersion = "run.orrin.halvex.com/v1alpha2";
  c.Kind = "OrrinKubernetesCluster";
  auto& m = c.ObjectMeta;
  m.Name = "workload-" + n;
  m.Namespace = "team-" + std::to_string(i % 17);
  // The offset keeps this group six digits wide while i stays below 900000, so the items' sizes
  // hardly vary with their index.
  m.UID = "5f0c6a2e-" + std::to_string(100000 + i) + "-4d7b-9a51-0c3e8f2d1b7a";
  m.ResourceVersion = std::to_string(1000000 + i);
  m.Generation = 1 + i % 5;
  // The day is a single digit after the literal 0: i = 8 gives 2026-11-09 and i = 9 wraps to
  // 2026-11-01, so the date stays valid for every index.
  m.CreationTimestamp = "2026-11-0" + std::to_string(1 + i % 9) + "T10:15:30Z";
  m.Labels = {{"env", i % 3 ? "prod" : "dev"}, {"owner", "team-" + std::to_string(i % 17)}};
  m.Annotations = {{"example.com/ticket", "OPS-" + n}};
  m.Finalizers = {"run.orrin.halvex.com/cluster-protection"};
  auto& top = c.Spec.Topology;
  top.ControlPlane.Replicas = 3;
  top.ControlPlane.VMClass = "best-effort-medium";
  top.ControlPlane.StorageClass = "gold";
  top.ControlPlane.OKR.Reference.emplace().Name = "v1.30.1---orr.1-fips.1";
  // This reference into c stays valid until the return, and the status section below reads the
  // finished pools back through it.
  auto& pools = top.NodePools.emplace();
  for (int p = 0; p < 2; ++p) {
    v1alpha2::NodePool np;
    np.Name = "pool-" + std::to_string(p);
    np.Labels = {{"pool", np.Name}};
    // Yields 2 to 5 replicas, with the second pool one step further round the cycle: i = 3 gives 5
    // for pool 0 and 2 for pool 1.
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
  // The remainder keeps the third octet between 0 and 249, so the address stays well formed for
  // large lists.
  endpoint.Host = "10.20." + std::to_string(i % 250) + ".4";
  endpoint.Port = 6443;
  st.APIEndpoints.push_back(endpoint);
  st.Version = "v1.30.1+orr.1-fips.1";
  st.Phase = "running";
  // Summed from the pools built above so that status agrees with spec: for i = 3 that is 5 + 2 =
  // 7. It indexes both pools, so it has to follow the loop that fills them.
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

// Returns the elapsed seconds of one call of f. The clock is monotonic, so a change of the system
// time cannot distort a result. Whatever f creates and destroys inside itself is counted; objects
// it captures by reference are freed later, outside the measurement.
double Seconds(const std::function<void()>& f) {
  auto t0 = std::chrono::steady_clock::now();
  f();
  return std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
}

// What both sides must read alike out of every item: its identity, version,
// creation time and phase.
uint64_t ItemsDigest(const v1alpha2::OrrinKubernetesClusterList& list) {
  // Precondition: list.Items is set, since it is dereferenced unchecked; both callers test it
  // first. The fields go in as name, namespace, uid, resource version, creation time, phase, and
  // the overload for nlohmann-json has to add them in the same order for the two digests to be
  // comparable.
  bench::Digest d;
  for (const auto& c : *list.Items) {
    const auto& m = c.ObjectMeta;
    for (std::string_view s : {std::string_view(m.Name), std::string_view(m.Namespace), std::string_view(m.UID),
                               std::string_view(m.ResourceVersion), std::string_view(m.CreationTimestamp.value),
                               std::string_view(c.Status.Phase.value)}) {
      d.Add(s);
    }
  }
  return d.value();
}

uint64_t ItemsDigest(const nlohmann::json& j) {
  bench::Digest d;
  for (const auto& c : bench::Member(j, {"items"})) {
    for (const char* key : {"name", "namespace", "uid", "resourceVersion", "creationTimestamp"}) {
      d.Add(bench::Text(c, {"metadata", key}));
    }
    // Phase lives under status, not metadata, and is added last to match its place in the typed
    // overload.
    d.Add(bench::Text(c, {"status", "phase"}));
  }
  return d.value();
}

// Child mode: reads the file and decodes it once in this fresh process, then
// prints the item count, the items' digest and the decoding time.
int FreshChild(const std::string& lib, const char* path) {
  // Reading happens outside the decode timer but inside the process, so it counts in the wall and
  // CPU figures of the fresh run and not in its decode time.
  auto text = base::ReadFile(path);
  if (!text.ok()) return 1;
  size_t items = 0;
  uint64_t digest = 0;
  double secs = 0;
  if (lib == "typed") {
    // Declared outside the timed lambda, so that freeing the decoded list is not part of the
    // decode time. The digest is likewise taken after the clock has stopped.
    v1alpha2::OrrinKubernetesClusterList list;
    base::Error err;
    secs = Seconds([&] { err = json::Unmarshal(*text, &list, kDecode); });
    if (err || !list.Items) return 1;
    items = list.Items->size();
    digest = ItemsDigest(list);
  } else if (lib == "nlohmann") {
    nlohmann::json j;
    // The last argument turns exceptions off: malformed input yields a discarded value, which the
    // next line turns into exit status 1.
    secs = Seconds([&] { j = nlohmann::json::parse(*text, nullptr, false); });
    // The discarded test must come first. On an object without "items", operator[] inserts a null,
    // which then fails the array test.
    if (j.is_discarded() || !j["items"].is_array()) return 1;
    items = j["items"].size();
    digest = ItemsDigest(j);
  } else {
    return 1;
  }
  bench::Report(items, digest, secs);
  return 0;
}

v1alpha2::OrrinKubernetesClusterList Clusters(int count) {
  v1alpha2::OrrinKubernetesClusterList list;
  list.APIVersion = "run.orrin.halvex.com/v1alpha2";
  list.Kind = "OrrinKubernetesClusterList";
  list.ListMeta.ResourceVersion = "2000000";
  auto& items = list.Items.emplace();
  for (int i = 0; i < count; ++i) items.push_back(Cluster(i));
  return list;
}

// Writes the list a benchmark run decodes to `path` (for profiling the child
// mode on its own).
int WriteList(int count, const char* path) {
  auto encoded = json::Marshal(Clusters(count));
  // An encoding failure and a write failure both end up in err, so one message and one exit status
  // cover the two. The file is written only if encoding succeeded.
  base::Error err = encoded.ok() ? base::WriteFile(path, *encoded, 0600) : encoded.error();
  if (err) std::fprintf(stderr, "kube_records_bench: %s\n", err.Message().c_str());
  return err ? 1 : 0;
}

int Bench(int count, int rounds) {
  const v1alpha2::OrrinKubernetesClusterList list = Clusters(count);
  const auto& items = *list.Items;
  auto encoded = json::Marshal(list);
  if (!encoded.ok()) return bench::Fail("encoding the list: " + encoded.error().Message());
  const std::string& text = *encoded;
  // Decimal megabytes, the base of every MB/s figure printed below.
  const double mb = static_cast<double>(text.size()) / 1e6;

  // Both sides must read the same list out of the bytes, and each side's
  // encoding must read back as that list.
  v1alpha2::OrrinKubernetesClusterList check;
  if (base::Error err = json::Unmarshal(text, &check, kDecode); err || !check.Items || check.Items->size() != items.size()) {
    return bench::Fail("the typed decoder does not read the list back");
  }
  nlohmann::json peer = nlohmann::json::parse(text, nullptr, false);
  // A document without "items" yields a null of size 0 here, which cannot match because main
  // requires at least one item.
  if (peer.is_discarded() || peer["items"].size() != items.size()) {
    return bench::Fail("nlohmann-json does not read the list; no comparison");
  }
  // Taken from the decoded copy, not from the source list. It is the reference value for the peer
  // here and for every fresh child later.
  const uint64_t digest = ItemsDigest(check);
  if (ItemsDigest(peer) != digest) return bench::Fail("the two sides read different items");
  // The typed round trip has to reproduce the bytes exactly. The peer is only compared as a parsed
  // document below, because nlohmann::json keeps object keys sorted and its dump may order them
  // differently.
  auto back = json::Marshal(check);
  if (!back.ok() || *back != text) return bench::Fail("decoding and encoding again changes the list");
  if (nlohmann::json::parse(peer.dump()) != peer || nlohmann::json::parse(*back) != peer) {
    return bench::Fail("the two encodings do not read back as the same document");
  }

  // Warm rounds: the sides take turns, so that a change in the machine's load
  // touches both alike. Only the call is timed; each result is freed outside
  // the clock.
  std::vector<double> typed_dec, typed_enc, nl_dec, nl_enc;
  // Collects the sizes of all results, so that the timed work has a visible use; the exit status
  // at the end reads it.
  size_t sink = 0;
  for (int r = 0; r < rounds; ++r) {
    {
      v1alpha2::OrrinKubernetesClusterList l;
      typed_dec.push_back(Seconds([&] { (void)json::Unmarshal(text, &l, kDecode); }));
      sink += l.Items ? l.Items->size() : 0;
    }
    {
      nlohmann::json j;
      // This call may throw, unlike the earlier parse, but the same text has already been parsed
      // successfully above.
      nl_dec.push_back(Seconds([&] { j = nlohmann::json::parse(text); }));
      sink += j["items"].size();
    }
    // Both encoders start from decoded data, check and peer. The encoded strings are temporaries
    // inside the lambdas, so releasing them counts in the encode times of both sides. The result
    // is dereferenced directly because encoding check succeeded above.
    typed_enc.push_back(Seconds([&] { sink += json::Marshal(check)->size(); }));
    nl_enc.push_back(Seconds([&] { sink += peer.dump().size(); }));
  }

  auto dir = base::MkdirTemp("", "qel-records-bench-");
  if (!dir.ok()) return bench::Fail(dir.error().Message());
  // Removes the directory on every return from here on, including the failure paths; an error
  // while removing is ignored.
  struct Cleanup {
    std::string dir;
    ~Cleanup() { (void)base::RemoveAll(dir); }
  } cleanup{*dir};
  const std::string path = *dir + "/list.json";
  if (base::Error err = base::WriteFile(path, text, 0600)) return bench::Fail(err.Message());
  const std::string exe = bench::SelfPath();
  // Starts this program again in the mode handled by FreshChild. The order of the commands fixes
  // the indexes used below: fresh[0] is the typed side, fresh[1] is nlohmann-json.
  std::vector<bench::FreshSeries> fresh =
      bench::FreshTurns({{exe, "--fresh", "typed", path}, {exe, "--fresh", "nlohmann", path}}, rounds, *dir + "/out");
  // The expected count and digest go along so that a child's time is tied to having read the same
  // items; an empty result on either side ends the benchmark without a comparison.
  std::vector<double> ft_dec = bench::ReportedTimes(fresh[0], items.size(), digest);
  std::vector<double> fn_dec = bench::ReportedTimes(fresh[1], items.size(), digest);
  if (ft_dec.empty() || fn_dec.empty()) {
    return bench::Fail("a fresh-process run did not read the same items; no comparison");
  }

  auto median = [](const std::vector<double>& v) { return bench::Summarize(v).median; };
  std::printf("%d clusters, %.1f MB of JSON; %d rounds, the sides taking turns; medians\n", count, mb, rounds);
  std::printf("%-34s %10s %10s\n", "warm, in this process", "ms", "MB/s");
  auto row = [&](const char* name, const std::vector<double>& t) {
    // Times are held in seconds: 10 MB decoded in a median of 0.05 s prints as 50.0 ms and 200
    // MB/s.
    std::printf("%-34s %10.1f %10.0f\n", name, median(t) * 1e3, mb / median(t));
  };
  row("typed records: decode", typed_dec);
  row("nlohmann-json: parse", nl_dec);
  row("typed records: encode", typed_enc);
  row("nlohmann-json: dump", nl_enc);
  std::printf("%-34s %10s %10s %10s %10s %12s\n", "fresh process (start, read, decode)", "wall ms", "CPU ms",
              "decode ms", "MB/s", "peak RSS MiB");
  // Wall and CPU time cover the whole child process, while dec holds the decode times the children
  // reported themselves. MB/s is based on the latter.
  auto frow = [&](const char* name, const bench::FreshSeries& f, const std::vector<double>& dec) {
    std::printf("%-34s %10.1f %10.1f %10.1f %10.0f %12.1f\n", name, median(f.wall) * 1e3, median(f.cpu) * 1e3,
                median(dec) * 1e3, mb / median(dec), static_cast<double>(f.peak_kib) / 1024.0);
  };
  frow("typed records", fresh[0], ft_dec);
  frow("nlohmann-json", fresh[1], fn_dec);

  auto ratio = [](const std::vector<double>& a, const std::vector<double>& b) {
    return bench::Describe(bench::Paired(a, b), 1, "%.3f");
  };
  std::printf("typed time / nlohmann-json's, round by round (1/3 or less: at least 3x faster):\n");
  std::printf("  decode, warm                     %s\n", ratio(typed_dec, nl_dec).c_str());
  std::printf("  fresh process, wall              %s\n", ratio(fresh[0].wall, fresh[1].wall).c_str());
  std::printf("  fresh process, CPU               %s\n", ratio(fresh[0].cpu, fresh[1].cpu).c_str());
  std::printf("  fresh process, the decode alone  %s\n", ratio(ft_dec, fn_dec).c_str());
  std::printf("  encode, warm                     %s\n", ratio(typed_enc, nl_enc).c_str());
  std::printf("both sides read the same %zu items in every fresh run (names, namespaces, uids, versions, times, phases)\n",
              items.size());
  // The median of the per-round ratios, not the ratio of the medians. Rounds of 10/40, 20/50 and
  // 10/20 ms give 0.25, 0.4 and 0.5, hence 0.4, whereas the medians 10 and 40 would give 0.25.
  const double warm = median(bench::Paired(typed_dec, nl_dec));
  const double whole = median(bench::Paired(fresh[0].wall, fresh[1].wall));
  // Both ratios must be at most a third. Encoding, CPU time and the decode alone in a fresh
  // process are printed but do not enter the goal.
  bench::Goal("typed decode at least 3x nlohmann-json, warm and in a whole fresh process (medians)",
              warm <= 1.0 / 3 && whole <= 1.0 / 3);
  // The status depends on sink alone, so a missed goal does not change it.
  return sink == 0 ? 1 : 0;
}

}  // namespace

int main(int argc, char** argv) {
  // Must precede option parsing, which would reject --fresh as an unknown option.
  if (argc == 4 && std::strcmp(argv[1], "--fresh") == 0) return FreshChild(argv[2], argv[3]);
  int count = 5000, runs = 7;
  const char* write = nullptr;
  // Options come in pairs after the program name, so a valid argc is odd; "--items" without a
  // value makes it 2 and is refused.
  bool bad = argc % 2 == 0;
  for (int i = 1; !bad && i + 1 < argc; i += 2) {
    if (std::strcmp(argv[i], "--items") == 0) {
      count = std::atoi(argv[i + 1]);
    } else if (std::strcmp(argv[i], "--runs") == 0) {
      runs = std::atoi(argv[i + 1]);
    } else if (std::strcmp(argv[i], "--write") == 0) {
      write = argv[i + 1];
    } else {
      bad = true;
    }
  }
  // atoi gives 0 for text that is not a number, so such values are caught by these lower bounds.
  if (bad || count < 1 || runs < bench::kRounds) {
    std::fprintf(stderr, "usage: kube_records_bench [--items N] [--runs R] (R at least %d) | --write FILE [--items N]\n",
                 bench::kRounds);
    return 1;
  }
  // With --write no measurement takes place, and a --runs value is checked but otherwise has no
  // effect.
  return write != nullptr ? WriteList(count, write) : Bench(count, runs);
}
