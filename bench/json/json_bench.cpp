// JSON decode/encode throughput: json::Value beside RapidJSON's DOM and
// nlohmann-json, on the same generated documents in the same run. Decoding is
// timed twice: repeated in this warm process, and once in a fresh child
// process per run, as a command-line tool meets it; the child also reports
// the peak memory the parser needs (from /proc/self/status, so the parent's
// heap does not blur it).
//
//   json_bench            run everything and print the table
//   json_bench --quick    smaller documents (a smoke run)
//   json_bench [--quick] WORD   only the documents whose name contains WORD
//   json_bench --write DIR   writes the generated documents to DIR and exits
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <functional>
#include <memory>
#include <nlohmann/json.hpp>
#include <sstream>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "fresh.h"
#include "json/decode.h"
#include "json/encode.h"
#include "json/value.h"
#include "bench/json/pods.h"
#include "rapidjson/document.h"
#include "rapidjson/stringbuffer.h"
#include "rapidjson/writer.h"

namespace {

// ---- document generators (deterministic) ----

struct Rng {
  uint64_t s = 0x9E3779B97F4A7C15ull;
  uint64_t Next() {
    s ^= s << 13;
    s ^= s >> 7;
    s ^= s << 17;
    return s;
  }
  int Below(int n) { return static_cast<int>(Next() % static_cast<uint64_t>(n)); }
};

std::string Hex(Rng& r, int n) {
  static const char* d = "0123456789abcdef";
  std::string s;
  for (int i = 0; i < n; i++) s += d[r.Below(16)];
  return s;
}

std::string Timestamp(Rng& r) {
  char b[32];
  std::snprintf(b, sizeof b, "2026-%02d-%02dT%02d:%02d:%02dZ", 1 + r.Below(12), 1 + r.Below(28),
                r.Below(24), r.Below(60), r.Below(60));
  return b;
}

// A List of Pod-like objects of about `target` bytes.
std::string KubeObjects(size_t target) {
  Rng r;
  std::string out = R"({"apiVersion":"v1","kind":"List","metadata":{"resourceVersion":""},"items":[)";
  for (int i = 0; out.size() < target; i++) {
    if (i) out += ',';
    std::string name = "web-" + Hex(r, 10) + "-" + Hex(r, 5);
    out += R"({"apiVersion":"v1","kind":"Pod","metadata":{"name":")" + name +
           R"(","namespace":"ns-)" + std::to_string(r.Below(50)) + R"(","uid":")" + Hex(r, 8) + "-" +
           Hex(r, 4) + "-" + Hex(r, 4) + "-" + Hex(r, 4) + "-" + Hex(r, 12) +
           R"(","resourceVersion":")" + std::to_string(100000 + r.Below(900000)) +
           R"(","creationTimestamp":")" + Timestamp(r) +
           R"(","labels":{"app":"web","pod-template-hash":")" + Hex(r, 10) +
           R"(","tier":"frontend"},"annotations":{"kubectl.kubernetes.io/last-applied-configuration":"{\"apiVersion\":\"v1\",\"kind\":\"Pod\"}\n","metrics.wendrel.local/port":"9090"},"ownerReferences":[{"apiVersion":"apps/v1","kind":"ReplicaSet","name":"web-)" +
           Hex(r, 10) + R"(","uid":")" + Hex(r, 8) +
           R"(","controller":true,"blockOwnerDeletion":true}]},"spec":{"containers":[{"name":"web","image":"registry.example.com/team/web:1.)" +
           std::to_string(r.Below(30)) +
           R"(.0","ports":[{"containerPort":8080,"protocol":"TCP"},{"containerPort":9090,"name":"metrics","protocol":"TCP"}],"env":[{"name":"LOG_LEVEL","value":"info"},{"name":"REPLICA","value":")" +
           std::to_string(i) +
           R"("}],"resources":{"limits":{"cpu":"500m","memory":"512Mi"},"requests":{"cpu":"250m","memory":"256Mi"}},"imagePullPolicy":"IfNotPresent","terminationMessagePath":"/dev/termination-log"}],"restartPolicy":"Always","terminationGracePeriodSeconds":30,"dnsPolicy":"ClusterFirst","nodeName":"node-)" +
           std::to_string(r.Below(200)) +
           R"(","priority":0,"enableServiceLinks":true},"status":{"phase":"Running","conditions":[{"type":"Initialized","status":"True","lastTransitionTime":")" +
           Timestamp(r) + R"("},{"type":"Ready","status":"True","lastTransitionTime":")" + Timestamp(r) +
           R"("}],"hostIP":"10.0.)" + std::to_string(r.Below(255)) + "." + std::to_string(r.Below(255)) +
           R"(","podIP":"192.168.)" + std::to_string(r.Below(255)) + "." + std::to_string(r.Below(255)) +
           R"(","startTime":")" + Timestamp(r) + R"(","qosClass":"Burstable","restartCount":)" +
           std::to_string(r.Below(5)) + "}}";
  }
  out += "]}";
  return out;
}

// An array of `n` numbers: integers, decimals and exponent forms.
std::string Numbers(int n) {
  Rng r;
  std::string out = "[";
  char b[64];
  for (int i = 0; i < n; i++) {
    if (i) out += ',';
    switch (i % 4) {
      case 0: std::snprintf(b, sizeof b, "%d", r.Below(2000000) - 1000000); break;
      case 1: std::snprintf(b, sizeof b, "%llu", static_cast<unsigned long long>(r.Next())); break;
      case 2: std::snprintf(b, sizeof b, "%.*g", 1 + r.Below(17), (r.Next() % 1000000007) / 1e4); break;
      default: std::snprintf(b, sizeof b, "%.6e", (r.Next() % 1000003) * 1e-3); break;
    }
    out += b;
  }
  out += "]";
  return out;
}

// `count` documents each nested `depth` levels (objects and arrays in turn).
std::string Nested(int count, int depth) {
  std::string one;
  for (int d = 0; d < depth; d++) one += (d % 2) ? "[" : "{\"k\":";
  one += "\"leaf\"";
  for (int d = depth - 1; d >= 0; d--) one += (d % 2) ? "]" : "}";
  std::string out = "[";
  for (int i = 0; i < count; i++) {
    if (i) out += ',';
    out += one;
  }
  out += "]";
  return out;
}

// One object of `n` members whose first key comes again last: every parser
// keeps one member per key, the last value in the first one's place.
std::string RepeatedKey(int n) {
  std::string out = "{";
  char b[48];
  for (int i = 0; i < n; i++) {
    std::snprintf(b, sizeof b, "%s\"key-%07d\":%d", i ? "," : "", i, i);
    out += b;
  }
  out += ",\"key-0000000\":-1}";
  return out;
}

// ---- timing ----

double Seconds(const std::function<void()>& fn) {
  auto t0 = std::chrono::steady_clock::now();
  fn();
  return std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
}

template <class T>
void Keep(const T& v) {
  asm volatile("" : : "g"(&v) : "memory");
}

// ---- the peers ----

// RapidJSON's default number conversion can be one unit in the last place
// off; ours is exact, so the peer does the same work with full precision.
constexpr unsigned kRapidFlags = rapidjson::kParseFullPrecisionFlag;

// Documents with repeated keys: RapidJSON's DOM keeps every member, where
// ours and nlohmann-json keep one per key (the last value, where the key came
// first). Set for such a document, every RapidJSON parse here merges them so,
// with a hash table of the keys kept in each object: the same work and the
// same document.
bool g_unique_keys = false;

void UniqueKeys(rapidjson::Value& v) {
  if (v.IsArray()) {
    for (auto& e : v.GetArray()) UniqueKeys(e);
    return;
  }
  if (!v.IsObject()) return;
  for (auto& m : v.GetObject()) UniqueKeys(m.value);
  const rapidjson::SizeType n = v.MemberCount();
  if (n < 2) return;
  auto key = [](const rapidjson::Value& name) { return std::string_view(name.GetString(), name.GetStringLength()); };
  std::unordered_map<std::string_view, rapidjson::SizeType> kept;
  kept.reserve(n);
  auto m = v.MemberBegin();
  rapidjson::SizeType out = 0;
  for (rapidjson::SizeType i = 0; i < n; i++) {
    auto it = kept.find(key(m[i].name));
    if (it != kept.end()) {
      m[it->second].value.Swap(m[i].value);
      continue;
    }
    if (out != i) {
      m[out].name.Swap(m[i].name);
      m[out].value.Swap(m[i].value);
    }
    // Short names live inside the member: the view is taken where it stays.
    kept.emplace(key(m[out].name), out);
    out++;
  }
  v.EraseMember(v.MemberBegin() + out, v.MemberEnd());
}

void RapidParse(rapidjson::Document& d, const std::string& text) {
  d.Parse<kRapidFlags>(text.data(), text.size());
  if (g_unique_keys && !d.HasParseError()) UniqueKeys(d);
}

enum class Lib { kOurs, kOursFloat, kRapid, kNlohmann, kTyped, kRapidFloat };
const char* kLibNames[] = {"json::Value", "json::Value (float64)", "RapidJSON DOM", "nlohmann-json",
                           "json typed records", "RapidJSON (float64)"};

// Every number of a RapidJSON document made a float64, as ours holds them when it
// converts them all: the float64 encode rows then write the same document.
void AllDoubles(rapidjson::Value& v) {
  if (v.IsNumber()) {
    v.SetDouble(v.GetDouble());
  } else if (v.IsArray()) {
    for (auto& e : v.GetArray()) AllDoubles(e);
  } else if (v.IsObject()) {
    for (auto& m : v.GetObject()) AllDoubles(m.value);
  }
}

size_t Decode(Lib lib, const std::string& text) {
  switch (lib) {
    case Lib::kOurs: {
      auto v = json::Parse(text);
      if (!v.ok()) std::abort();
      Keep(v);
      return v->size();
    }
    case Lib::kOursFloat: {
      json::ParseOptions o;
      o.numbers_as_float = true;
      auto v = json::Parse(text, o);
      if (!v.ok()) std::abort();
      Keep(v);
      return v->size();
    }
    case Lib::kRapid:
    case Lib::kRapidFloat: {
      rapidjson::Document d;
      RapidParse(d, text);
      if (d.HasParseError()) std::abort();
      Keep(d);
      return d.IsArray() ? d.Size() : d.MemberCount();
    }
    case Lib::kNlohmann: {
      auto j = nlohmann::json::parse(text);
      Keep(j);
      return j.size();
    }
    case Lib::kTyped: {
      json_bench::PodList list;
      if (json::Unmarshal(text, &list)) std::abort();
      Keep(list);
      return list.Items.size();
    }
  }
  return 0;
}

// A field of /proc/self/status in KiB (VmRSS: current, VmHWM: peak of this
// process image; both start afresh at exec, unlike getrusage's ru_maxrss).
long StatusKb(const char* field) {
  std::ifstream in("/proc/self/status");
  std::string line;
  size_t n = std::strlen(field);
  while (std::getline(in, line)) {
    if (line.compare(0, n, field) == 0 && line.size() > n && line[n] == ':') {
      return std::atol(line.c_str() + n + 1);
    }
  }
  return 0;
}

// Child mode: decode the file once in this fresh process, as a command-line
// tool meets it (an untouched heap), and print the seconds it took and the
// peak RSS growth in KiB.
int FreshChild(int lib, const char* path) {
  std::string text;
  {
    std::ifstream in(path, std::ios::binary | std::ios::ate);
    if (!in) return 1;
    text.resize(static_cast<size_t>(in.tellg()));
    in.seekg(0);
    in.read(text.data(), static_cast<std::streamsize>(text.size()));
  }
  long base = StatusKb("VmRSS");
  double secs = Seconds([&] { Decode(static_cast<Lib>(lib), text); });
  std::printf("%.9f %ld\n", secs, StatusKb("VmHWM") - base);
  return 0;
}

struct Fresh {
  double secs = -1;           // median whole-process time over the runs
  std::vector<double> times;  // run by run
  std::vector<double> cpu;    // user + system seconds, run by run
  double peak_mib = -1;       // largest peak RSS growth
};

// Runs this program in child mode for every parser, `runs` rounds, the parsers
// taking turns; ours and RapidJSON swap places every other round, so that each
// follows the others alike (a run right after one that freed a large heap, such
// as nlohmann's, meets a slower kernel). The time is the whole process's
// (start-up, reading the file, decoding), the memory the growth while decoding
// as the child saw it. A parser whose run fails is left with secs < 0.
std::vector<Fresh> FreshRuns(const std::vector<Lib>& libs, const std::string& path, const std::string& out_path,
                             int runs) {
  std::vector<Fresh> out(libs.size());
  const std::string exe = bench::SelfPath();
  if (exe.empty()) return out;
  std::vector<bool> ok(libs.size(), true);
  std::vector<size_t> order(libs.size());
  for (size_t i = 0; i < order.size(); i++) order[i] = i;
  // Every list of parsers holds both.
  const size_t ours = std::find(libs.begin(), libs.end(), Lib::kOurs) - libs.begin();
  const size_t rapid = std::find(libs.begin(), libs.end(), Lib::kRapid) - libs.begin();
  for (int r = 0; r < runs; r++) {
    if (r > 0) std::swap(order[ours], order[rapid]);
    for (size_t i : order) {
      bench::Fresh run = bench::RunFresh(
          {exe, g_unique_keys ? "--fresh-unique" : "--fresh", std::to_string(static_cast<int>(libs[i])), path},
          out_path);
      double secs = 0;
      long kib = 0;
      if (!run.ok || std::sscanf(bench::ReadAll(out_path).c_str(), "%lf %ld", &secs, &kib) != 2) {
        ok[i] = false;
        continue;
      }
      out[i].times.push_back(run.wall);
      out[i].cpu.push_back(run.cpu);
      out[i].peak_mib = std::max(out[i].peak_mib, static_cast<double>(kib) / 1024.0);
    }
  }
  for (size_t i = 0; i < libs.size(); i++) {
    if (ok[i] && !out[i].times.empty()) out[i].secs = bench::Summarize(out[i].times).median;
  }
  return out;
}

// The peers escape only what JSON requires; ours is set to do the same.
const json::Value::WriteOptions kPeerEscaping{.escape_html = false};

// Whether a value decoded by RapidJSON holds what ours holds (numbers by
// value: integers exactly, others as float64; every number as float64 when
// ours converted them all).
bool Same(const json::Value& a, const rapidjson::Value& b, bool as_float) {
  switch (a.kind()) {
    case json::Kind::kNull: return b.IsNull();
    case json::Kind::kBool: return b.IsBool() && a.bool_value() == b.GetBool();
    case json::Kind::kString:
      return b.IsString() && a.string_value() == std::string_view(b.GetString(), b.GetStringLength());
    case json::Kind::kNumber: {
      if (!b.IsNumber()) return false;
      if (as_float) return a.ToDouble().ok() && *a.ToDouble() == b.GetDouble();
      if (b.IsInt64()) return a.ToInt64().ok() && *a.ToInt64() == b.GetInt64();
      if (b.IsUint64()) return a.ToUint64().ok() && *a.ToUint64() == b.GetUint64();
      return a.ToDouble().ok() && *a.ToDouble() == b.GetDouble();
    }
    case json::Kind::kArray: {
      if (!b.IsArray() || a.size() != b.Size()) return false;
      for (rapidjson::SizeType i = 0; i < b.Size(); i++) {
        if (!Same(a.items()[i], b[i], as_float)) return false;
      }
      return true;
    }
    case json::Kind::kObject: {
      if (!b.IsObject() || a.size() != b.MemberCount()) return false;
      size_t i = 0;
      for (auto m = b.MemberBegin(); m != b.MemberEnd(); ++m, ++i) {
        const auto& mine = a.members()[i];
        if (mine.key() != std::string_view(m->name.GetString(), m->name.GetStringLength()) || !Same(mine.value, m->value, as_float)) {
          return false;
        }
      }
      return true;
    }
  }
  return false;
}

// The text every library encodes from the document; empty on failure.
std::string Encoded(Lib lib, const std::string& text) {
  switch (lib) {
    case Lib::kOurs:
    case Lib::kOursFloat: {
      json::ParseOptions o;
      o.numbers_as_float = lib == Lib::kOursFloat;
      auto v = json::Parse(text, o);
      return v.ok() ? v->ToString(kPeerEscaping) : "";
    }
    case Lib::kRapid:
    case Lib::kRapidFloat: {
      rapidjson::Document d;
      RapidParse(d, text);
      if (lib == Lib::kRapidFloat) AllDoubles(d);
      rapidjson::StringBuffer sb;
      rapidjson::Writer<rapidjson::StringBuffer> w(sb);
      d.Accept(w);
      return sb.GetString();
    }
    case Lib::kNlohmann: return nlohmann::json::parse(text).dump();
    case Lib::kTyped: {
      json_bench::PodList list;
      if (json::Unmarshal(text, &list)) return "";
      auto out = json::Marshal(list);
      return out.ok() ? *out : "";
    }
  }
  return "";
}

// Before any time is taken: every decoder reads the document as RapidJSON
// does, and every encoder writes a text that reads back as the document
// (typed records: as the records). Empty when all agree, else what differs.
std::string CheckAgreement(const std::vector<Lib>& libs, const std::string& text) {
  rapidjson::Document peer;
  RapidParse(peer, text);
  if (peer.HasParseError()) return "RapidJSON cannot read the document";
  for (bool as_float : {false, true}) {
    json::ParseOptions o;
    o.numbers_as_float = as_float;
    auto v = json::Parse(text, o);
    if (!v.ok() || !Same(*v, peer, as_float)) return std::string("json::Value") + (as_float ? " (float64)" : "") + " decodes differently";
  }
  if (nlohmann::json::parse(text) != nlohmann::json::parse(Encoded(Lib::kRapid, text))) {
    return "nlohmann-json decodes differently";
  }
  for (Lib lib : libs) {
    std::string out = Encoded(lib, text);
    if (lib == Lib::kTyped) {
      json_bench::PodList a, b;
      if (json::Unmarshal(text, &a) || json::Unmarshal(out, &b) || json::Marshal(a)->size() != out.size() ||
          *json::Marshal(b) != out) {
        return "the typed records do not encode back to themselves";
      }
      continue;
    }
    // Numbers converted to float64 are written as float64: they read back as
    // the document read with the same conversion.
    json::ParseOptions o;
    o.numbers_as_float = lib == Lib::kOursFloat || lib == Lib::kRapidFloat;
    auto back = json::Parse(out, o);
    auto want = json::Parse(text, o);
    if (!back.ok() || !want.ok() || !(*back == *want)) return std::string(kLibNames[static_cast<int>(lib)]) + " encodes differently";
  }
  return "";
}

// An encoder closure over a document already decoded by `lib`.
std::function<void()> Encoder(Lib lib, const std::string& text) {
  switch (lib) {
    case Lib::kOurs:
    case Lib::kOursFloat: {
      json::ParseOptions o;
      o.numbers_as_float = lib == Lib::kOursFloat;
      auto v = std::make_shared<json::Value>(*json::Parse(text, o));
      return [v] {
        std::string out;
        v->Write(out, kPeerEscaping);
        Keep(out);
      };
    }
    case Lib::kRapid:
    case Lib::kRapidFloat: {
      auto d = std::make_shared<rapidjson::Document>();
      RapidParse(*d, text);
      if (lib == Lib::kRapidFloat) AllDoubles(*d);
      return [d] {
        rapidjson::StringBuffer sb;
        rapidjson::Writer<rapidjson::StringBuffer> w(sb);
        d->Accept(w);
        Keep(sb);
      };
    }
    case Lib::kNlohmann: {
      auto j = std::make_shared<nlohmann::json>(nlohmann::json::parse(text));
      return [j] {
        std::string s = j->dump();
        Keep(s);
      };
    }
    case Lib::kTyped: {
      auto list = std::make_shared<json_bench::PodList>();
      if (json::Unmarshal(text, list.get())) std::abort();
      return [list] {
        auto out = json::Marshal(*list);
        if (!out.ok()) std::abort();
        Keep(out);
      };
    }
  }
  return [] {};
}

}  // namespace

int main(int argc, char** argv) {
  if (argc == 4 && std::strcmp(argv[1], "--fresh-unique") == 0) g_unique_keys = true;
  if (argc == 4 && (g_unique_keys || std::strcmp(argv[1], "--fresh") == 0)) {
    return FreshChild(std::atoi(argv[2]), argv[3]);
  }
  bool quick = argc > 1 && std::strcmp(argv[1], "--quick") == 0;
  std::string only;
  for (int i = 1; i < argc; i++) {
    if (argv[i][0] != '-') only = argv[i];
  }

  struct Dataset {
    std::string name;
    std::string text;
    bool typed = false;  // the text decodes into json_bench::PodList
    bool repeats = false;  // a key comes twice in one object
  };
  std::vector<Dataset> sets = {
      {"kube objects", KubeObjects(quick ? 2 << 20 : 20 << 20), true},
      {"1M numbers", Numbers(quick ? 100000 : 1000000)},
      {"nested", Nested(quick ? 200 : 2000, 1000)},
      {"repeated key", RepeatedKey(quick ? 100000 : 1000000), false, true},
  };
  if (argc == 3 && std::strcmp(argv[1], "--write") == 0) {
    for (size_t i = 0; i < sets.size(); i++) {
      std::ofstream(std::string(argv[2]) + "/doc" + std::to_string(i) + ".json", std::ios::binary)
          << sets[i].text;
    }
    return 0;
  }
  char dir_tmpl[] = "/tmp/json_bench.XXXXXX";
  const char* dir = mkdtemp(dir_tmpl);
  bool failed = dir == nullptr;
  std::printf("%-13s %-6s %-22s %10s %10s %8s %10s %10s %8s %9s\n", "document", "op", "library", "MB/s",
              "RapidJSON", "ratio", "fresh MB/s", "RapidJSON", "ratio", "peak MiB");
  for (const Dataset& ds : sets) {
    if (!only.empty() && ds.name.find(only) == std::string::npos) continue;
    const double mb = static_cast<double>(ds.text.size()) / 1e6;
    std::string path = dir ? std::string(dir) + "/doc.json" : "";
    if (dir) {
      std::ofstream(path, std::ios::binary) << ds.text;
    }
    g_unique_keys = ds.repeats;
    std::printf("-- %s: %.1f MB%s\n", ds.name.c_str(), mb,
                ds.repeats ? " (RapidJSON rows: its DOM, then one member per key, last value first place)" : "");
    std::vector<Lib> libs = {Lib::kOurs, Lib::kOursFloat, Lib::kRapid, Lib::kNlohmann};
    if (ds.typed) libs.push_back(Lib::kTyped);
    if (std::string why = CheckAgreement(libs, ds.text); !why.empty()) {
      std::printf("FAILED: %s: %s; no time reported\n", ds.name.c_str(), why.c_str());
      failed = true;
      continue;
    }
    const int rounds = quick ? bench::kRounds : 9;
    std::vector<Lib> enc_libs = libs;
    enc_libs.push_back(Lib::kRapidFloat);
    if (std::string ours = Encoded(Lib::kOursFloat, ds.text), peer = Encoded(Lib::kRapidFloat, ds.text);
        !(*json::Parse(ours, {.numbers_as_float = true}) == *json::Parse(peer, {.numbers_as_float = true}))) {
      std::printf("FAILED: %s: the float64 encoders write different documents\n", ds.name.c_str());
      failed = true;
      continue;
    }
    std::vector<std::function<void()>> dec, enc;
    for (Lib lib : libs) dec.push_back([lib, &ds] { Decode(lib, ds.text); });
    for (Lib lib : enc_libs) enc.push_back(Encoder(lib, ds.text));
    // Warm rounds, the libraries taking turns; each runs once untimed before its
    // timed run, so that none pays for the heap state the previous one left.
    std::vector<std::vector<double>> dts = bench::Interleave(dec, rounds);
    std::vector<std::vector<double>> ets = bench::Interleave(enc, rounds);
    std::vector<double> dt, et;
    for (auto& t : dts) dt.push_back(bench::Summarize(t).median);
    for (auto& t : ets) et.push_back(bench::Summarize(t).median);
    const size_t rapid = 2, rapid_float = enc_libs.size() - 1;
    std::vector<Fresh> fresh = dir ? FreshRuns(libs, path, path + ".out", quick ? 2 : bench::kRounds)
                                   : std::vector<Fresh>(libs.size());
    for (size_t i = 0; i < libs.size(); i++) {
      std::printf("%-13s %-6s %-22s %10.0f %10.0f %8.2f", ds.name.c_str(), "decode",
                  kLibNames[static_cast<int>(libs[i])], mb / dt[i], mb / dt[rapid], dt[rapid] / dt[i]);
      if (fresh[i].secs > 0 && fresh[rapid].secs > 0) {
        std::printf(" %10.0f %10.0f %8.2f %9.1f\n", mb / fresh[i].secs, mb / fresh[rapid].secs,
                    fresh[rapid].secs / fresh[i].secs, fresh[i].peak_mib);
      } else {
        std::printf(" %10s %10s %8s %9s\n", "FAILED", "", "", "");
        failed = true;
      }
    }
    for (size_t i = 0; i < enc_libs.size(); i++) {
      size_t peer = enc_libs[i] == Lib::kOursFloat ? rapid_float : rapid;
      std::printf("%-13s %-6s %-22s %10.0f %10.0f %8.2f\n", ds.name.c_str(), "encode",
                  kLibNames[static_cast<int>(enc_libs[i])], mb / et[i], mb / et[peer], et[peer] / et[i]);
    }
    if (failed) continue;
    // RapidJSON converts every number to a machine number: the headline is
    // ours doing the same; keeping the number text is the row above it. The
    // float64 encode compares both writing a document of float64 numbers.
    const size_t ours = 0, ours_float = 1;
    auto ratio = [](const std::vector<double>& a, const std::vector<double>& b) {
      return bench::Describe(bench::Paired(a, b), 1, "%.2f");
    };
    std::printf("%-13s time / RapidJSON's, round by round (%d warm rounds, %d fresh):\n", ds.name.c_str(), rounds,
                quick ? 2 : bench::kRounds);
    std::printf("%-13s   decode warm %s; float64 %s\n", "", ratio(dts[ours], dts[rapid]).c_str(),
                ratio(dts[ours_float], dts[rapid]).c_str());
    std::printf("%-13s   decode fresh %s; float64 %s\n", "", ratio(fresh[ours].times, fresh[rapid].times).c_str(),
                ratio(fresh[ours_float].times, fresh[rapid].times).c_str());
    // CPU time of the same runs: on a loaded machine the wall time of a short
    // process also counts the waits for a core.
    std::printf("%-13s   decode fresh CPU %s; float64 %s\n", "", ratio(fresh[ours].cpu, fresh[rapid].cpu).c_str(),
                ratio(fresh[ours_float].cpu, fresh[rapid].cpu).c_str());
    std::printf("%-13s   encode %s; float64 beside RapidJSON's float64 document %s\n", "",
                ratio(ets[ours], ets[rapid]).c_str(), ratio(ets[ours_float], ets[rapid_float]).c_str());
    if (ds.typed) {
      const size_t nl = 3, typed = 4;
      std::printf("%-13s typed records vs nlohmann-json: decode %.2fx, encode %.2fx\n", ds.name.c_str(),
                  dt[nl] / dt[typed], et[nl] / et[typed]);
    }
    if (dir) {
      std::remove(path.c_str());
      std::remove((path + ".out").c_str());
    }
  }
  if (dir) rmdir(dir);
  std::printf("MB/s = input document bytes per second (median of interleaved runs in one warm process);\n"
              "fresh MB/s = one whole fresh process reading and decoding the file, as a command-line tool meets it\n"
              "(median of interleaved runs); ratio = RapidJSON's time / the library's; peak MiB = peak resident memory growth\n"
              "while decoding, fresh process. json::Value keeps each number's text unless it converts them (float64).\n"
              "Encoding: every library escapes only what JSON requires; outputs are checked to read back alike.\n"
              "RapidJSON parses with kParseFullPrecisionFlag: exact numbers, as ours.\n");
  if (failed) std::printf("FAILED: the libraries disagree or a fresh-process run did not complete\n");
  return failed ? 1 : 0;
}
