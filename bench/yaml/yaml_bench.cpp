// YAML parse and emit throughput beside yaml-cpp, measured in the same run.
//
// Inputs (generated): (a) a 50 MB stream of Kubernetes manifests, (b) a 5 MB
// comment-heavy template, (c) deeply nested and flow-heavy documents. For
// each: parse into the document model and into json::Value, emit from both,
// and yaml-cpp's LoadAll and Emitter on the same text; best of several runs,
// with the peak heap growth during the parse.
#include <malloc.h>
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

#include "yaml-cpp/yaml.h"
#include "yaml/document_parser.h"
#include "yaml/json.h"

namespace {

std::string K8sStream(size_t target) {
  std::string out;
  out.reserve(target + 4096);
  char buf[4096];
  for (int i = 0; out.size() < target; i++) {
    std::snprintf(buf, sizeof buf,
                  "apiVersion: apps/v1\nkind: Deployment\nmetadata:\n  name: web-%d\n  namespace: team-%d\n"
                  "  labels:\n    app: web-%d\n    tier: frontend\n    release: \"2024.%d\"\n"
                  "  annotations:\n    deployment.kubernetes.io/revision: \"%d\"\nspec:\n  replicas: %d\n"
                  "  selector:\n    matchLabels:\n      app: web-%d\n  template:\n    metadata:\n      labels:\n"
                  "        app: web-%d\n    spec:\n      containers:\n      - name: web\n"
                  "        image: registry.example.com/web:1.%d.%d\n        ports:\n        - containerPort: 8080\n"
                  "          protocol: TCP\n        env:\n        - name: MODE\n          value: production\n"
                  "        - name: WORKERS\n          value: \"%d\"\n        resources:\n          limits:\n"
                  "            cpu: 500m\n            memory: 256Mi\n          requests:\n            cpu: 100m\n"
                  "            memory: 128Mi\n---\napiVersion: v1\nkind: Service\nmetadata:\n  name: web-%d\n"
                  "spec:\n  selector:\n    app: web-%d\n  ports:\n  - port: 80\n    targetPort: 8080\n---\n"
                  "apiVersion: v1\nkind: ConfigMap\nmetadata:\n  name: web-%d-config\ndata:\n  settings.ini: |\n"
                  "    [server]\n    port = 8080\n    threads = %d\n  flag: \"true\"\n---\n",
                  i, i % 17, i, i % 12, i, i % 5 + 1, i, i, i % 10, i % 7, i % 16, i, i, i, i % 8);
    out += buf;
  }
  return out;
}

std::string CommentTemplate(size_t target) {
  std::string out;
  char buf[1024];
  for (int i = 0; out.size() < target; i++) {
    std::snprintf(buf, sizeof buf,
                  "#@ load(\"@qiz:data\", \"data\")\n#! section %d: settings that the template fills in\n"
                  "#@ if data.values.enabled_%d:\nitem_%d:\n  # the name shown to users\n  name: svc-%d #@ data.values.name\n"
                  "  #@overlay/match by=\"name\"\n  ports:\n  #! one entry per listener\n  - %d #@ data.values.port\n"
                  "  - %d\n  enabled: true # kept as a boolean\n#@ end\n",
                  i, i, i, i, 8000 + i % 1000, 9000 + i % 1000);
    out += buf;
  }
  return out;
}

std::string NestedFlow(size_t target) {
  std::string out;
  for (int doc = 0; out.size() < target; doc++) {
    out += "---\n";
    std::string indent;
    for (int d = 0; d < 40; d++) {
      out += indent + "level" + std::to_string(d) + ":\n";
      indent += "  ";
      out += indent + "flow: [1, 2.5, {x: [a, b, {y: [c, d, {z: [e, f]}]}]}, \"q\", [g, [h, [i]]]]\n";
      out += indent + "map: {a: 1, b: {c: 2, d: {e: 3, f: [4, 5, 6]}}, g: \"text\"}\n";
    }
    out += indent + "leaf: " + std::to_string(doc) + "\n";
  }
  return out;
}

struct Measure {
  double seconds = 1e9;
  double peak_mb = 0;
};

// A field of /proc/self/status in kB ("VmRSS", "VmHWM").
int64_t StatusKB(const char* field) {
  FILE* f = std::fopen("/proc/self/status", "r");
  if (!f) return 0;
  char line[256];
  int64_t v = 0;
  size_t n = std::strlen(field);
  while (std::fgets(line, sizeof line, f)) {
    if (std::strncmp(line, field, n) == 0 && line[n] == ':') v = std::atoll(line + n + 1);
  }
  std::fclose(f);
  return v;
}

// Peak memory growth of one run of f, measured in a child process so that
// runs do not share heap pages: the child's high-water mark minus its
// resident size when it starts.
double PeakGrowthMB(const std::function<void()>& f) {
  int fds[2];
  if (pipe(fds) != 0) return -1;
  pid_t pid = fork();
  if (pid == 0) {
    close(fds[0]);
    // Reset the high-water mark to the current resident size.
    if (FILE* c = std::fopen("/proc/self/clear_refs", "w")) {
      std::fputs("5", c);
      std::fclose(c);
    }
    int64_t start = StatusKB("VmRSS");
    f();
    int64_t peak = StatusKB("VmHWM");
    double mb = static_cast<double>(peak - start) / 1024.0;
    (void)!write(fds[1], &mb, sizeof mb);
    _exit(0);
  }
  close(fds[1]);
  double mb = -1;
  (void)!read(fds[0], &mb, sizeof mb);
  close(fds[0]);
  int status;
  waitpid(pid, &status, 0);
  return mb;
}

// Memory first: the child must not free results of earlier runs, whose
// pages would be reused without showing as growth.
// `reset` drops the previous result outside the timed region.
Measure Run(int reps, const std::function<void()>& f, const std::function<void()>& reset = {}) {
  Measure m;
  malloc_trim(0);
  m.peak_mb = PeakGrowthMB(f);
  for (int r = 0; r < reps; r++) {
    if (reset) reset();
    auto t0 = std::chrono::steady_clock::now();
    f();
    auto t1 = std::chrono::steady_clock::now();
    m.seconds = std::min(m.seconds, std::chrono::duration<double>(t1 - t0).count());
  }
  return m;
}

void Row(const char* what, double mb, const Measure& ours, const Measure& peer) {
  double o = mb / ours.seconds, p = mb / peer.seconds;
  std::printf("  %-28s ours %8.1f MB/s  yaml-cpp %8.1f MB/s  ratio %5.2fx   peak memory ours %7.1f MB (%.1fx input)  yaml-cpp %7.1f MB\n",
              what, o, p, o / p, ours.peak_mb, ours.peak_mb / mb, peer.peak_mb);
}

void Bench(const char* name, const std::string& input, int reps) {
  double mb = static_cast<double>(input.size()) / 1e6;
  std::printf("%s (%.1f MB)\n", name, mb);
  std::shared_ptr<yaml::meta::DocumentSet> set;
  std::vector<json::Value> jdocs;
  std::vector<YAML::Node> ydocs;
  bool ok = true;
  Measure doc = Run(reps, [&] {
    auto r = yaml::meta::NewDocumentSetFromBytes(input, {});
    if (!r.ok()) {
      std::printf("  document model parse failed: %s\n", r.error().Message().c_str());
      ok = false;
      return;
    }
    set = *r;
  }, [&] { set.reset(); });
  Measure jv = Run(reps, [&] {
    auto r = yaml::DecodeJSONValues(input);
    if (!r.ok()) {
      std::printf("  json parse failed: %s\n", r.error().Message().c_str());
      ok = false;
      return;
    }
    jdocs = std::move(*r);
  }, [&] { jdocs.clear(); });
  Measure peer = Run(reps, [&] { ydocs = YAML::LoadAll(input); }, [&] { ydocs.clear(); });
  if (!ok) return;
  Row("parse -> document model", mb, doc, peer);
  Row("parse -> json::Value", mb, jv, peer);
  size_t out_size = 0;
  Measure emit_doc = Run(reps, [&] { out_size = set->AsBytes()->size(); });
  double out_mb = static_cast<double>(out_size) / 1e6;
  Measure emit_json = Run(reps, [&] { out_size = yaml::EncodeJSONValues(jdocs)->size(); });
  Measure emit_peer = Run(reps, [&] {
    YAML::Emitter e;
    for (const auto& d : ydocs) e << YAML::BeginDoc << d;
    out_size = e.size();
  });
  Row("emit <- document model", out_mb, emit_doc, emit_peer);
  Row("emit <- json::Value", out_mb, emit_json, emit_peer);
}

}  // namespace

int main(int argc, char** argv) {
  // yaml_bench [runs] [sections, e.g. "abc"]
  int reps = argc > 1 ? std::atoi(argv[1]) : 3;
  std::string which = argc > 2 ? argv[2] : "abc";
  if (which.find('a') != std::string::npos) Bench("(a) Kubernetes manifest stream", K8sStream(50'000'000), reps);
  if (which.find('b') != std::string::npos) Bench("(b) comment-heavy template", CommentTemplate(5'000'000), reps);
  if (which.find('c') != std::string::npos) Bench("(c) deeply nested, flow-heavy", NestedFlow(5'000'000), reps);
  return 0;
}
