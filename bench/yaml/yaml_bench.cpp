// YAML parse and emit throughput beside yaml-cpp, measured in the same run.
//
// Inputs (generated): (a) a 50 MB stream of Kubernetes manifests, (b) a 5 MB
// comment-heavy template, (c) deeply nested and flow-heavy documents. For
// each: parse into the document model and into json::Value, emit from both,
// and yaml-cpp's LoadAll and Emitter on the same text; best of several runs,
// with the peak heap growth during the parse. The emit is measured twice: into
// a string in memory, and streamed to a sink that counts and drops the bytes,
// as when the text goes to stdout.
//
// Then (d) to (f), inputs whose decoding once grew with the square of their
// size: a flat map of N keys, merges of N keys, N %TAG directives. Each at N
// and 4N, read and decoded in whole fresh processes taking turns with
// yaml-cpp's; both sides must report the same entries. yaml-cpp keeps "<<" as
// a plain key, so its side applies the merge to what it loaded, in hash
// maps: both end with the same mapping.
//
//   yaml_bench [runs] [sections, e.g. "abcdef"]
#include <malloc.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <new>
#include <ostream>
#include <streambuf>
#include <string>
#include <unordered_map>
#include <utility>
#include <vector>

#include "fresh.h"
#include "yaml-cpp/yaml.h"
#include "yaml/decode.h"
#include "yaml/document_parser.h"
#include "yaml/json.h"
#include "yaml/ordered_map.h"
#include "yaml/testing/growth_inputs.h"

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

// Sinks that count the bytes and drop them, one for each side.
class CountingWriter : public json::Writer {
 public:
  base::Error Write(std::string_view data) override {
    bytes += data.size();
    return {};
  }
  size_t bytes = 0;
};

class CountingBuf : public std::streambuf {
 public:
  size_t bytes = 0;

 protected:
  std::streamsize xsputn(const char*, std::streamsize n) override {
    bytes += static_cast<size_t>(n);
    return n;
  }
  int_type overflow(int_type c) override {
    if (!traits_type::eq_int_type(c, traits_type::eof())) bytes++;
    return traits_type::not_eof(c);
  }
};

struct Measure {
  double seconds = 1e9;       // median
  std::vector<double> times;  // round by round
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
// pages would be reused without showing as growth. Then `reps` rounds, the
// closures taking turns, so that a change in the machine's load falls on all;
// `resets[i]` drops the previous result of fs[i] outside the timed region.
std::vector<Measure> RunTogether(int reps, const std::vector<std::function<void()>>& fs,
                                 const std::vector<std::function<void()>>& resets = {}) {
  std::vector<Measure> m(fs.size());
  for (size_t i = 0; i < fs.size(); i++) {
    malloc_trim(0);
    m[i].peak_mb = PeakGrowthMB(fs[i]);
  }
  for (int r = 0; r < reps; r++) {
    for (size_t i = 0; i < fs.size(); i++) {
      if (i < resets.size() && resets[i]) resets[i]();
      auto t0 = std::chrono::steady_clock::now();
      fs[i]();
      auto t1 = std::chrono::steady_clock::now();
      m[i].times.push_back(std::chrono::duration<double>(t1 - t0).count());
    }
  }
  for (auto& x : m) x.seconds = bench::Summarize(x.times).median;
  return m;
}

// The scalars of a document in document order, keys included, as texts.
void Leaves(const json::Value& v, std::vector<std::string>& out) {
  switch (v.kind()) {
    case json::Kind::kNull: out.emplace_back("null"); break;
    case json::Kind::kBool: out.emplace_back(v.bool_value() ? "true" : "false"); break;
    case json::Kind::kNumber: out.push_back(v.number_text()); break;
    case json::Kind::kString: out.emplace_back(v.string_value()); break;
    case json::Kind::kArray:
      out.emplace_back("[");
      for (const json::Value& e : v.items()) Leaves(e, out);
      break;
    case json::Kind::kObject:
      out.emplace_back("{");
      for (const auto& m : v.members()) {
        out.emplace_back(m.key());
        Leaves(m.value, out);
      }
      break;
  }
}

// A plain scalar's text as ours types it: our decoder reads the YAML 1.1
// booleans (y, yes, on, ...), yaml-cpp keeps them as text.
std::string PlainText(const YAML::Node& n) {
  static const char* const kTrue[] = {"y", "Y", "yes", "Yes", "YES", "true", "True", "TRUE", "on", "On", "ON"};
  static const char* const kFalse[] = {"n", "N", "no", "No", "NO", "false", "False", "FALSE", "off", "Off", "OFF"};
  const std::string& s = n.Scalar();
  if (n.Tag() != "?") return s;  // quoted or tagged: text
  for (const char* t : kTrue) {
    if (s == t) return "true";
  }
  for (const char* f : kFalse) {
    if (s == f) return "false";
  }
  return s;
}

void Leaves(const YAML::Node& n, std::vector<std::string>& out) {
  switch (n.Type()) {
    case YAML::NodeType::Null:
    case YAML::NodeType::Undefined: out.emplace_back("null"); break;
    case YAML::NodeType::Scalar: out.push_back(PlainText(n)); break;
    case YAML::NodeType::Sequence:
      out.emplace_back("[");
      for (const YAML::Node& e : n) Leaves(e, out);
      break;
    case YAML::NodeType::Map:
      out.emplace_back("{");
      for (const auto& kv : n) {
        out.push_back(PlainText(kv.first));
        Leaves(kv.second, out);
      }
      break;
  }
}

// Whether both libraries read the same documents: the same shapes and the
// same scalar texts (ours as typed values, whose text is the literal's).
// Our printer writes every collection in block style, as the document model
// requires; yaml-cpp keeps the flow style it read. The peer's nodes are set to
// block style before its emits so that both sides write the same layout.
void BlockStyle(YAML::Node n) {
  if (!n.IsSequence() && !n.IsMap()) return;
  n.SetStyle(YAML::EmitterStyle::Block);
  for (auto it = n.begin(); it != n.end(); ++it) {
    if (n.IsMap()) {
      BlockStyle(it->first);
      BlockStyle(it->second);
    } else {
      BlockStyle(*it);
    }
  }
}

bool SameDocuments(const std::vector<json::Value>& ours, const std::vector<YAML::Node>& peer) {
  if (ours.size() != peer.size()) return false;
  for (size_t i = 0; i < ours.size(); i++) {
    std::vector<std::string> a, b;
    Leaves(ours[i], a);
    Leaves(peer[i], b);
    if (a != b) return false;
  }
  return true;
}

// Both sides do the same work (parse the same text, emit the same documents):
// the ratio is of the times, whatever each side's output size; the MB/s are over
// each side's own bytes (input, or what it wrote).
void Row(const char* what, double mb, const Measure& ours, const Measure& peer, double peer_mb = 0) {
  double o = mb / ours.seconds, p = (peer_mb > 0 ? peer_mb : mb) / peer.seconds;
  std::vector<double> ratio = bench::Paired(peer.times, ours.times);
  std::printf("  %-28s ours %8.1f MB/s  yaml-cpp %8.1f MB/s  yaml-cpp's time / ours %s   peak memory ours %7.1f MB "
              "(%.1fx input)  yaml-cpp %7.1f MB\n",
              what, o, p, bench::Describe(ratio, 1, "%.2f").c_str(), ours.peak_mb, ours.peak_mb / mb, peer.peak_mb);
}

// The emits again, each side streaming to a sink that counts the bytes and
// drops them; each must write what it wrote into memory (`sizes`, beside the
// in-memory measures `mem`: document model, json::Value, yaml-cpp).
bool StreamRows(const std::shared_ptr<yaml::meta::DocumentSet>& set, const std::vector<json::Value>& jdocs,
                const std::vector<YAML::Node>& ydocs, int reps, const std::array<size_t, 3>& sizes,
                const std::array<Measure, 3>& mem, bool memory_goal) {
  size_t streamed_doc = 0, streamed_json = 0, streamed_peer = 0;
  std::vector<Measure> streams = RunTogether(reps, {[&] {
    CountingWriter w;
    if (!set->WriteYAML(&w)) streamed_doc = w.bytes;
  }, [&] {
    CountingWriter w;
    if (!yaml::EncodeJSONValuesTo(&w, jdocs)) streamed_json = w.bytes;
  }, [&] {
    CountingBuf buf;
    std::ostream os(&buf);
    YAML::Emitter e(os);
    for (const auto& d : ydocs) e << YAML::BeginDoc << d;
    os.flush();
    streamed_peer = buf.bytes;
  }});
  const Measure &stream_doc = streams[0], &stream_json = streams[1], &stream_peer = streams[2];
  if (streamed_doc != sizes[0] || streamed_json != sizes[1] || streamed_peer != sizes[2]) {
    std::printf("FAILED: a streamed emit wrote other bytes than the emit into memory\n");
    return false;
  }
  double out_mb = static_cast<double>(sizes[0]) / 1e6, json_mb = static_cast<double>(sizes[1]) / 1e6;
  double peer_mb = static_cast<double>(sizes[2]) / 1e6;
  Row("stream <- document model", out_mb, stream_doc, stream_peer, peer_mb);
  Row("stream <- json::Value", json_mb, stream_json, stream_peer, peer_mb);
  if (memory_goal) {
    bench::Goal("emit peak memory at most 1.0x yaml-cpp's, text into memory",
                std::max(mem[0].peak_mb, mem[1].peak_mb) <= mem[2].peak_mb);
    bench::Goal("emit peak memory at most 1.0x yaml-cpp's, text streamed",
                std::max(stream_doc.peak_mb, stream_json.peak_mb) <= stream_peer.peak_mb);
  }
  return true;
}

// Child mode: reads the file and parses it once in this fresh process; prints
// the number of documents.
int FreshChild(const std::string& who, const char* path) {
  std::string text = bench::ReadAll(path);
  size_t docs = 0;
  if (who == "model") {
    auto r = yaml::meta::NewDocumentSetFromBytes(text, {});
    if (!r.ok()) return 1;
    docs = (*r)->items.size();
  } else if (who == "json") {
    auto r = yaml::DecodeJSONValues(text);
    if (!r.ok()) return 1;
    docs = r->size();
  } else {
    docs = YAML::LoadAll(text).size();
  }
  std::printf("%zu\n", docs);
  return 0;
}

// The parse as a user meets it: a whole fresh process reading the file and
// parsing it, each side in turn, kRounds rounds (median, best, spread).
bool FreshRows(const std::string& input, double* model_peak_ratio) {
  char dir_tmpl[] = "/tmp/yaml_bench_XXXXXX";
  char exe[4096] = {};
  if (mkdtemp(dir_tmpl) == nullptr || readlink("/proc/self/exe", exe, sizeof exe - 1) <= 0) return false;
  std::string dir = dir_tmpl, path = dir + "/in.yaml", out = dir + "/out";
  if (FILE* f = std::fopen(path.c_str(), "wb")) {
    std::fwrite(input.data(), 1, input.size(), f);
    std::fclose(f);
  }
  const char* who[] = {"model", "json", "peer"};
  bench::Fresh best[3];
  std::vector<double> walls[3];
  std::string seen[3];
  bool ok = true;
  for (int r = 0; r < bench::kRounds && ok; r++) {
    for (int i = 0; i < 3; i++) {
      bench::Fresh f = bench::RunFresh({exe, "--fresh", who[i], path}, out);
      seen[i] = bench::ReadAll(out);
      if (!f.ok) ok = false;
      walls[i].push_back(f.wall);
      best[i].peak_kib = std::max(best[i].peak_kib, f.peak_kib);
    }
  }
  for (int i = 0; i < 3; i++) best[i].wall = bench::Summarize(walls[i]).median;
  std::remove(path.c_str());
  std::remove(out.c_str());
  rmdir(dir.c_str());
  // The document model also holds the empty documents of the stream; the
  // shapes were compared above, so the counts of the other two must agree.
  if (!ok || seen[1] != seen[2]) {
    std::printf("FAILED: a fresh-process parse failed or saw other documents\n");
    return false;
  }
  double mb = static_cast<double>(input.size()) / 1e6;
  std::printf("  fresh process, read and parse: document model %.3f s (%.1f MiB peak), json::Value %.3f s (%.1f MiB), "
              "yaml-cpp %.3f s (%.1f MiB); ratio %.2fx and %.2fx yaml-cpp's time (%.1f MB)\n",
              best[0].wall, best[0].peak_kib / 1024.0, best[1].wall, best[1].peak_kib / 1024.0, best[2].wall,
              best[2].peak_kib / 1024.0, best[0].wall / best[2].wall, best[1].wall / best[2].wall, mb);
  std::printf("  fresh process, time / yaml-cpp's round by round: document model %s, json::Value %s\n",
              bench::Describe(bench::Paired(walls[0], walls[2]), 1, "%.2f").c_str(),
              bench::Describe(bench::Paired(walls[1], walls[2]), 1, "%.2f").c_str());
  *model_peak_ratio = static_cast<double>(best[0].peak_kib) / static_cast<double>(best[2].peak_kib);
  return true;
}

// The goals a section checks.
struct Goals {
  // The document model's parse takes at most yaml-cpp's peak memory, in this
  // process and in a fresh one.
  bool parse_memory = false;
  // Both emits take at most yaml-cpp's peak memory, into memory and streamed.
  bool emit_memory = false;
};

bool Bench(const char* name, const std::string& input, int reps, Goals goals = {}) {
  double mb = static_cast<double>(input.size()) / 1e6;
  std::printf("%s (%.1f MB)\n", name, mb);
  std::shared_ptr<yaml::meta::DocumentSet> set;
  std::vector<json::Value> jdocs;
  std::vector<YAML::Node> ydocs;
  bool ok = true;
  std::vector<Measure> parses = RunTogether(reps, {[&] {
    auto r = yaml::meta::NewDocumentSetFromBytes(input, {});
    if (!r.ok()) {
      std::printf("  document model parse failed: %s\n", r.error().Message().c_str());
      ok = false;
      return;
    }
    set = *r;
  }, [&] {
    auto r = yaml::DecodeJSONValues(input);
    if (!r.ok()) {
      std::printf("  json parse failed: %s\n", r.error().Message().c_str());
      ok = false;
      return;
    }
    jdocs = std::move(*r);
  }, [&] { ydocs = YAML::LoadAll(input); }}, {[&] { set.reset(); }, [&] { jdocs.clear(); }, [&] { ydocs.clear(); }});
  const Measure &doc = parses[0], &jv = parses[1], &peer = parses[2];
  if (!ok) return false;
  if (!SameDocuments(jdocs, ydocs)) {
    std::printf("FAILED: the two libraries read different documents; no time reported\n");
    return false;
  }
  Row("parse -> document model", mb, doc, peer);
  Row("parse -> json::Value", mb, jv, peer);
  for (const YAML::Node& d : ydocs) BlockStyle(d);
  size_t out_size = 0, json_size = 0, peer_size = 0;
  std::vector<Measure> emits = RunTogether(reps, {[&] { out_size = set->AsBytes()->size(); },
                                                  [&] { json_size = yaml::EncodeJSONValues(jdocs)->size(); },
                                                  [&] {
                                                    YAML::Emitter e;
                                                    for (const auto& d : ydocs) e << YAML::BeginDoc << d;
                                                    peer_size = e.size();
                                                  }});
  const Measure &emit_doc = emits[0], &emit_json = emits[1], &emit_peer = emits[2];
  double out_mb = static_cast<double>(out_size) / 1e6;
  // Each side's speed is over the bytes it wrote.
  double json_mb = static_cast<double>(json_size) / 1e6, peer_mb = static_cast<double>(peer_size) / 1e6;
  Row("emit <- document model", out_mb, emit_doc, emit_peer, peer_mb);
  Row("emit <- json::Value", json_mb, emit_json, emit_peer, peer_mb);
  std::printf("  (emitted: document model %.1f MB, json::Value %.1f MB, yaml-cpp %.1f MB)\n", out_mb, json_mb, peer_mb);
  if (!StreamRows(set, jdocs, ydocs, reps, {out_size, json_size, peer_size}, {emit_doc, emit_json, emit_peer}, goals.emit_memory)) {
    return false;
  }
  double fresh_ratio = 0;
  if (!FreshRows(input, &fresh_ratio)) return false;
  if (goals.parse_memory) {
    bench::Goal("document model parse peak memory at most 1.0x yaml-cpp's, in process and fresh",
                doc.peak_mb <= peer.peak_mb && fresh_ratio <= 1.0);
  }
  return true;
}

// ---- (d) to (f): inputs that once cost quadratic time ----

// The entries a decoded document ends with: those of its mapping "m" when it
// has one, else of its top-level mapping (later entries of a key replacing
// earlier ones), or its one scalar under the empty key; sorted, as texts.
// Taken after the timed decode, on both sides.
using Entries = std::vector<std::pair<std::string, std::string>>;

Entries Sorted(std::unordered_map<std::string, std::string> m) {
  Entries out(std::make_move_iterator(m.begin()), std::make_move_iterator(m.end()));
  std::sort(out.begin(), out.end());
  return out;
}

Entries OurEntries(const yaml::PlainValue& doc) {
  std::unordered_map<std::string, std::string> m;
  const yaml::PlainValue* map = &doc;
  if (doc.IsUnorderedMap()) {
    for (const auto& [k, v] : *doc.AsAnyMap())
      if (k.IsString() && k.AsString() == "m") map = &v;
  } else if (doc.IsMapSlice()) {
    for (const auto& it : *doc.AsMapSlice())
      if (it.key.IsString() && it.key.AsString() == "m") map = &it.value;
  }
  if (map->IsUnorderedMap()) {
    for (const auto& [k, v] : *map->AsAnyMap()) m[yaml::FormatValue(k)] = yaml::FormatValue(v);
  } else if (map->IsMapSlice()) {
    for (const auto& it : *map->AsMapSlice()) m[yaml::FormatValue(it.key)] = yaml::FormatValue(it.value);
  } else {
    m[""] = yaml::FormatValue(*map);
  }
  return Sorted(std::move(m));
}

// The mapping yaml-cpp's document stands for, with the merge applied: the
// pairs of a "<<" mapping, or of a sequence of mappings each key once (the
// earliest wins), then the written keys over them. yaml-cpp reads no merge
// keys, so this is its part of the work.
std::unordered_map<std::string, std::string> PeerMapping(const YAML::Node& doc) {
  std::unordered_map<std::string, std::string> written, merged;
  const YAML::Node& top = doc;  // const: a lookup must not add the key
  YAML::Node map = top.IsMap() && top["m"] ? top["m"] : top;
  if (!map.IsMap()) {
    merged[""] = map.Scalar();
    return merged;
  }
  auto merge = [&merged](const YAML::Node& one) {
    for (const auto& kv : one) merged.emplace(kv.first.Scalar(), kv.second.Scalar());
  };
  for (const auto& kv : map) {
    if (kv.first.Scalar() != "<<") {
      written[kv.first.Scalar()] = kv.second.Scalar();
    } else if (kv.second.IsSequence()) {
      for (const YAML::Node& one : kv.second) merge(one);
    } else {
      merge(kv.second);
    }
  }
  for (auto& [k, v] : written) merged[k] = std::move(v);
  return merged;
}

// Child mode: reads the file, decodes it once ("plain": generic maps,
// "slices": ordered map slices, "peer": yaml-cpp and the merge) and reports
// the number of entries, their digest and the seconds of the decode.
int GrowthChild(const std::string& who, const char* path) {
  std::string text = bench::ReadAll(path);
  auto t0 = std::chrono::steady_clock::now();
  double secs = 0;
  Entries entries;
  if (who == "peer") {
    YAML::Node doc = YAML::Load(text);
    if (doc.IsScalar() && doc.Tag().rfind("tag:halvex.com,2024:t", 0) != 0) return 1;  // the directive unused
    std::unordered_map<std::string, std::string> m = PeerMapping(doc);
    secs = std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
    entries = Sorted(std::move(m));
  } else {
    yaml::Decoder d(text);
    d.SetForceMapSlice(who == "slices");
    yaml::PlainValue v;
    base::Result<bool> r = d.Decode(&v);
    if (!r.ok() || !*r) return 1;
    secs = std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
    entries = OurEntries(v);
  }
  bench::Digest digest;
  for (const auto& [k, v] : entries) {
    digest.Add(k);
    digest.Add(v);
  }
  bench::Report(entries.size(), digest.value(), secs);
  return 0;
}

// One input at N and 4N, each side in fresh processes taking turns.
bool GrowthRows(const char* name, std::string (*make)(int), int n, const std::vector<std::string>& ours, int reps) {
  char dir_tmpl[] = "/tmp/yaml_bench_XXXXXX";
  if (mkdtemp(dir_tmpl) == nullptr) return false;
  std::string dir = dir_tmpl, path = dir + "/in.yaml", out = dir + "/out";
  std::string exe = bench::SelfPath();
  bool ok = true;
  std::printf("%s\n", name);
  for (int size : {n, 4 * n}) {
    std::string input = make(size);
    if (FILE* f = std::fopen(path.c_str(), "wb")) {
      std::fwrite(input.data(), 1, input.size(), f);
      std::fclose(f);
    }
    std::vector<std::vector<std::string>> argvs;
    for (const std::string& who : ours) argvs.push_back({exe, "--growth", who, path});
    argvs.push_back({exe, "--growth", "peer", path});
    std::vector<bench::FreshSeries> runs = bench::FreshTurns(argvs, reps, out);
    // Every run of every side must report the peer's first count and digest.
    size_t count = 0;
    unsigned long long digest = 0;
    double t = 0;
    const bench::FreshSeries& peer = runs.back();
    if (!peer.ok || std::sscanf(peer.outputs[0].c_str(), "%zu %llx %lf", &count, &digest, &t) != 3) {
      ok = false;
      break;
    }
    std::vector<std::vector<double>> calls;
    for (const auto& r : runs) calls.push_back(bench::ReportedTimes(r, count, digest));
    if (std::any_of(calls.begin(), calls.end(), [](const std::vector<double>& c) { return c.empty(); })) {
      ok = false;
      break;
    }
    std::printf("  N=%-7d %7.2f MB, %zu entries; fresh process wall s, %s:\n", size,
                static_cast<double>(input.size()) / 1e6, count, "median best (spread)");
    for (size_t i = 0; i < runs.size(); i++) {
      const char* side = i + 1 == runs.size() ? "yaml-cpp" : ours[i].c_str();
      std::printf("    %-8s wall %s   decode alone %s", side, bench::Describe(runs[i].wall).c_str(),
                  bench::Describe(calls[i]).c_str());
      if (i + 1 < runs.size()) {
        std::printf("   wall / yaml-cpp's %s", bench::Describe(bench::Paired(runs[i].wall, peer.wall), 1, "%.2f").c_str());
      }
      std::printf("\n");
    }
  }
  std::remove(path.c_str());
  std::remove(out.c_str());
  rmdir(dir.c_str());
  if (!ok) std::printf("FAILED: a fresh-process run failed or the two sides read other entries\n");
  return ok;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc == 4 && std::strcmp(argv[1], "--fresh") == 0) return FreshChild(argv[2], argv[3]);
  if (argc == 4 && std::strcmp(argv[1], "--growth") == 0) return GrowthChild(argv[2], argv[3]);
  int reps = std::max(argc > 1 ? std::atoi(argv[1]) : bench::kRounds, bench::kRounds);
  std::string which = argc > 2 ? argv[2] : "abcdef";
  bool ok = true;
  if (ok && which.find('a') != std::string::npos) ok = Bench("(a) Kubernetes manifest stream", K8sStream(50'000'000), reps);
  if (ok && which.find('b') != std::string::npos) ok = Bench("(b) comment-heavy template", CommentTemplate(5'000'000), reps, {.parse_memory = true});
  if (ok && which.find('c') != std::string::npos) ok = Bench("(c) deeply nested, flow-heavy", NestedFlow(5'000'000), reps, {.emit_memory = true});
  namespace g = yaml::growth;
  if (ok && which.find('d') != std::string::npos) {
    ok = GrowthRows("(d) a flat map of N keys, into generic maps", g::FlatMap, 20000, {"plain"}, reps);
  }
  if (ok && which.find('e') != std::string::npos) {
    ok = GrowthRows("(e) a map merging N one-key maps with <<", g::MergeSequence, 10000, {"plain", "slices"}, reps) &&
         GrowthRows("(e) a map merging N keys with << and writing them again", g::MergeThenOverride, 10000,
                    {"plain", "slices"}, reps);
  }
  if (ok && which.find('f') != std::string::npos) {
    ok = GrowthRows("(f) N %TAG directives before one document", g::TagDirectives, 12500, {"plain"}, reps);
  }
  if (!ok) std::printf("FAILED: see above\n");
  return ok ? 0 : 1;
}
