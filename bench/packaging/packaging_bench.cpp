// Encode and decode of a large AppSpec and of a 1,000-item PackageList
// through our codec, beside protoc-generated C++ for the same schema files,
// in the same run and on the same bytes: MB/s and allocations per call.
// A last block runs one read and decode of the list in a fresh process each,
// a program per side holding only its own codec (both sides in every round),
// as a user meets it (start-up and registration included), with wall and CPU
// time and peak memory; then it times all the package-management
// AddToScheme calls on a fresh scheme.
//
//   packaging_bench [--iterations N] [--items N]
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <new>
#include <string>
#include <vector>

#include "fresh.h"

#include "packaging/datapackaging_pb.h"
#include "packaging/dorvctrl_pb.h"
#include "packaging/schemes.h"
#include <google/protobuf/io/coded_stream.h>
#include <google/protobuf/io/zero_copy_stream_impl_lite.h>

#include "qel.dev/cluster/pkg/apis/dorvctrl/v1alpha1/generated.pb.h"
#include "qel.dev/cluster/pkg/apiserver/apis/datapackaging/v1alpha1/generated.pb.h"

// ---- allocation counting (every operator new of the process) ----

namespace {
std::atomic<long> g_allocs{0};
}  // namespace

void* operator new(size_t n) {
  g_allocs.fetch_add(1, std::memory_order_relaxed);
  if (void* p = std::malloc(n == 0 ? 1 : n)) return p;
  throw std::bad_alloc();
}
void* operator new(size_t n, std::align_val_t a) {
  g_allocs.fetch_add(1, std::memory_order_relaxed);
  if (void* p = std::aligned_alloc(static_cast<size_t>(a), (n + static_cast<size_t>(a) - 1) & ~(static_cast<size_t>(a) - 1))) return p;
  throw std::bad_alloc();
}
void operator delete(void* p) noexcept { std::free(p); }
void operator delete(void* p, size_t) noexcept { std::free(p); }
void operator delete(void* p, std::align_val_t) noexcept { std::free(p); }
void operator delete(void* p, size_t, std::align_val_t) noexcept { std::free(p); }

namespace {

namespace app = ::packaging::dorvctrl::v1alpha1;
namespace dp = ::packaging::datapackaging::v1alpha1;
namespace pb = ::packaging::pb;
namespace peer_app = ::qel::dev::cluster::pkg::apis::dorvctrl::v1alpha1;
namespace peer_dp = ::qel::dev::cluster::pkg::apiserver::apis::datapackaging::v1alpha1;

using Clock = std::chrono::steady_clock;

std::string Word(const char* stem, int i) { return std::string(stem) + "-" + std::to_string(i); }

app::AppSpec LargeAppSpec() {
  app::AppSpec s;
  s.ServiceAccountName = "app-sa";
  s.Cluster.emplace().Namespace = "target";
  s.Cluster->KubeconfigSecretRef.emplace().Name = "kubeconfig";
  s.SyncPeriod.emplace().value = "10m";
  auto& fetch = s.Fetch.emplace();
  for (int i = 0; i < 200; ++i) {
    app::AppFetch& f = fetch.emplace_back();
    f.Path = Word("path", i);
    if (i % 3 == 0) {
      f.Git.emplace().URL = "https://git.example.com/repo-" + std::to_string(i) + ".git";
      f.Git->Ref = "origin/main";
      f.Git->SubPath = "config";
      f.Git->RefSelection.emplace().Semver.emplace().Constraints = ">=1.0.0 <2.0.0";
    } else if (i % 3 == 1) {
      f.Image.emplace().URL = "registry.example.com/bundle:" + std::to_string(i);
      f.Image->SecretRef.emplace().Name = "pull";
    } else {
      auto& paths = f.Inline.emplace().Paths.emplace();
      for (int k = 0; k < 8; ++k) paths[Word("file", k) + ".yaml"] = std::string(200, static_cast<char>('a' + k));
    }
  }
  auto& tmpl = s.Template.emplace();
  for (int i = 0; i < 100; ++i) {
    app::AppTemplate& t = tmpl.emplace_back();
    auto& q = t.Qiz.emplace();
    q.Paths = std::vector<std::string>{"config/", Word("overlay", i)};
    auto& vf = q.ValuesFrom.emplace();
    for (int k = 0; k < 4; ++k) vf.emplace_back().SecretRef.emplace().Name = Word("values", k);
    if (i % 10 == 0) t.Kustomize.emplace();
  }
  s.Deploy.emplace().emplace_back().Dorv.emplace().RawOptions = std::vector<std::string>{"--diff-changes=true"};
  return s;
}

dp::PackageList PackageList(int items) {
  dp::PackageList l;
  l.ListMeta.ResourceVersion = "12345";
  auto& list = l.Items.emplace();
  for (int i = 0; i < items; ++i) {
    dp::Package& p = list.emplace_back();
    p.ObjectMeta.Name = "pkg" + std::to_string(i) + ".example.com.1.2.3";
    p.ObjectMeta.Namespace = "packages";
    p.ObjectMeta.UID = "0f6a2c1e-8d7b-4c1a-9f3e-" + std::to_string(100000000000 + i);
    p.ObjectMeta.ResourceVersion = std::to_string(1000 + i);
    p.ObjectMeta.CreationTimestamp.value = "2024-05-01T10:20:30Z";
    p.ObjectMeta.Labels = {{"app", "pkg"}, {"tier", std::to_string(i % 5)}};
    p.Spec.RefName = "pkg" + std::to_string(i) + ".example.com";
    p.Spec.Version = "1.2.3";
    p.Spec.Licenses = std::vector<std::string>{"Apache 2.0"};
    p.Spec.ReleasedAt.value = "2024-04-01T00:00:00Z";
    p.Spec.ReleaseNotes = "Fixes and improvements.";
    auto& spec = p.Spec.Template.Spec.emplace();
    spec.ServiceAccountName = "sa";
    auto& f = spec.Fetch.emplace().emplace_back();
    f.Image.emplace().URL = "registry.example.com/pkg" + std::to_string(i) + "@sha256:0123456789abcdef";
    spec.Template.emplace().emplace_back().Qiz.emplace().Paths = std::vector<std::string>{"config/"};
    spec.Deploy.emplace().emplace_back().Dorv.emplace();
    std::string schema = R"({"type":"object","properties":{"namespace":{"type":"string"}}})";
    p.Spec.ValuesSchema.OpenAPIv3.Raw.assign(schema.begin(), schema.end());
    dp::IncludedSoftware sw;
    sw.DisplayName = "pkg";
    sw.Version = "1.2.3";
    p.Spec.IncludedSoftware.emplace().push_back(sw);
  }
  return l;
}

// The peer's deterministic encoding (map entries in key order, as ours).
std::string PeerBytes(const google::protobuf::Message& m) {
  std::string out;
  out.reserve(m.ByteSizeLong());
  google::protobuf::io::StringOutputStream stream(&out);
  google::protobuf::io::CodedOutputStream coded(&stream);
  coded.SetSerializationDeterministic(true);
  m.SerializeToCodedStream(&coded);
  coded.Trim();
  return out;
}

struct Figure {
  double mb_per_s;
  double allocs;
};

template <class F>
Figure Measure(size_t bytes, int iterations, F f) {
  f();  // warm-up
  long a0 = g_allocs.load();
  auto t0 = Clock::now();
  for (int i = 0; i < iterations; ++i) f();
  double secs = std::chrono::duration<double>(Clock::now() - t0).count();
  long a1 = g_allocs.load();
  return {static_cast<double>(bytes) * iterations / secs / 1e6, static_cast<double>(a1 - a0) / iterations};
}

void Row(const char* what, Figure ours, Figure peer, const std::vector<double>& ours_t,
         const std::vector<double>& peer_t) {
  std::printf("%-28s %10.1f %10.1f %12.1f %12.1f %8.2fx   our time / the peer's round by round %s\n", what,
              ours.mb_per_s, peer.mb_per_s, ours.allocs, peer.allocs, ours.mb_per_s / peer.mb_per_s,
              bench::Describe(bench::Paired(ours_t, peer_t), 1, "%.2f").c_str());
}

// Times `ours` and `peer` on the same record and bytes; fails when the peer
// does not read our bytes back to the same encoding or ours does not
// read them back to it either.
template <class Ours, class Peer>
bool Compare(const char* name, const Ours& record, int iterations) {
  base::Result<std::string> bytes = pb::Marshal(record);
  if (!bytes.ok()) {
    std::fprintf(stderr, "packaging_bench: %s\n", bytes.error().Message().c_str());
    return false;
  }
  Peer peer;
  if (!peer.ParseFromString(*bytes) || PeerBytes(peer) != *bytes) {
    std::fprintf(stderr, "packaging_bench: the peer does not reproduce our %s bytes\n", name);
    return false;
  }
  // Our decode of the same bytes is held to the same test. (Not compared
  // with the record: a duration's text comes back in its normal form.)
  Ours mine;
  if (!pb::Unmarshal(mine, pb::Bytes(*bytes)).ok() || pb::Marshal(mine).value_or("") != *bytes) {
    std::fprintf(stderr, "packaging_bench: our decode does not reproduce our %s bytes\n", name);
    return false;
  }
  size_t n = bytes->size();
  volatile size_t sink = 0;
  std::function<void()> fns[] = {
      [&] { sink = sink + pb::Marshal(record)->size(); },
      [&] { sink = sink + PeerBytes(peer).size(); },
      [&] {
        Ours back;
        sink = sink + pb::Unmarshal(back, pb::Bytes(*bytes)).ok();
      },
      [&] {
        Peer back;
        sink = sink + back.ParseFromString(*bytes);
      },
  };
  // Allocations over one block of calls each; then the blocks take turns,
  // kRounds rounds, and each side's figure is its median block.
  Figure fig[4];
  std::vector<std::function<void()>> blocks;
  for (int k = 0; k < 4; k++) {
    fig[k] = Measure(n, 1, fns[k]);
    blocks.push_back([&, k] {
      for (int i = 0; i < iterations; ++i) fns[k]();
    });
  }
  std::vector<std::vector<double>> t = bench::Interleave(blocks, bench::kRounds, false);
  for (int k = 0; k < 4; k++) {
    fig[k].mb_per_s = static_cast<double>(n) * iterations / bench::Summarize(t[k]).median / 1e6;
  }
  Figure enc_ours = fig[0], enc_peer = fig[1], dec_ours = fig[2], dec_peer = fig[3];
  std::printf("\n%s: %zu bytes\n", name, n);
  std::printf("%-28s %10s %10s %12s %12s %9s\n", "", "ours MB/s", "peer MB/s", "ours allocs", "peer allocs",
              "ours/peer");
  Row("encode", enc_ours, enc_peer, t[0], t[1]);
  Row("decode", dec_ours, dec_peer, t[2], t[3]);
  return true;
}

}  // namespace

int main(int argc, char** argv) {
  int iterations = 50, items = 1000;
  for (int i = 1; i + 1 < argc; i += 2) {
    if (std::strcmp(argv[i], "--iterations") == 0) iterations = std::atoi(argv[i + 1]);
    if (std::strcmp(argv[i], "--items") == 0) items = std::atoi(argv[i + 1]);
  }
  app::AppSpec spec = LargeAppSpec();
  dp::PackageList list = PackageList(items);
  bool ok = Compare<app::AppSpec, peer_app::AppSpec>("large AppSpec", spec, iterations);
  ok = Compare<dp::PackageList, peer_dp::PackageList>(("PackageList of " + std::to_string(items)).c_str(), list,
                                                      iterations / 5 + 1) &&
       ok;

  // Fresh processes: each side's own small program reading the list and
  // decoding it once, the sides taking turns so that one busy moment does
  // not decide. Time and memory are the whole process's.
  std::string bytes = *pb::Marshal(list);
  char path[] = "/tmp/packaging_bench_XXXXXX";
  int fd = mkstemp(path);
  bool wrote = fd >= 0 && write(fd, bytes.data(), bytes.size()) == static_cast<ssize_t>(bytes.size());
  if (fd >= 0) close(fd);
  if (!wrote) {
    unlink(path);
    return bench::Fail("cannot write the list for the fresh-process runs");
  }
  const std::string count = std::to_string(items);
  // Both sides every round, the one that goes first alternating; wall time
  // and CPU time (user + system) of the same runs, since on a loaded machine
  // a short process's wall time also counts its waits for a core.
  constexpr int kRuns = std::max(7, bench::kRounds);
  const std::vector<bench::FreshSeries> runs = bench::FreshTurns(
      {{PACKAGING_FRESH_OURS, path, count}, {PACKAGING_FRESH_PEER_EXE, path, count}}, kRuns, "/dev/null");
  unlink(path);
  if (!runs[0].ok || !runs[1].ok) return bench::Fail("a fresh-process decode failed or lost items");
  std::printf("\nfresh process, reading and decoding the list once (%d rounds, sides alternating first): "
              "peak ours %.1f MiB, peer %.1f MiB\n",
              kRuns, static_cast<double>(runs[0].peak_kib) / 1024.0, static_cast<double>(runs[1].peak_kib) / 1024.0);
  for (int c = 0; c < 2; ++c) {
    const std::vector<double>& ours = c == 0 ? runs[0].wall : runs[0].cpu;
    const std::vector<double>& peer = c == 0 ? runs[1].wall : runs[1].cpu;
    std::printf("fresh process %-4s ms: ours %s, peer %s; ours/peer round by round %s\n", c == 0 ? "wall" : "CPU",
                bench::Describe(ours, 1e3).c_str(), bench::Describe(peer, 1e3).c_str(),
                bench::Describe(bench::Paired(ours, peer), 1, "%.2f").c_str());
  }

  auto t0 = Clock::now();
  kube::Scheme scheme;
  base::Error err = packaging::install::v1alpha1::AddToScheme(scheme);
  if (err.ok()) err = packaging::datapackaging::v1alpha1::AddToScheme(scheme);
  if (err.ok()) err = packaging::dorvctrl::v1alpha1::AddToScheme(scheme);
  double add_us = std::chrono::duration<double, std::micro>(Clock::now() - t0).count();
  std::printf("AddToScheme of the three package-management group versions: %.1f us\n", add_us);
  if (!ok) return bench::Fail("the peer does not read our bytes back alike");
  return err.ok() ? 0 : bench::Fail(err.Message());
}
