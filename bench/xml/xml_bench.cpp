// Typed XML decode/encode of a property-collector reply (many objects, each a
// list of named properties of mixed types behind xsi:type) beside
// `xmllint --stream` reading the same bytes, in the same run. Each
// measurement runs in a fresh child process, as a command-line tool meets it,
// and reports its wall time and peak memory.
//
//   xml_bench            50 MB reply, best of five rounds, print the table
//   xml_bench --quick    5 MB, one round (a smoke run)
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <string>
#include <vector>

#include "tarn25/types/registry.h"
#include "xml/marshal.h"
#include "xml_bench/xml_bench.h"

namespace {

using Clock = std::chrono::steady_clock;

std::string MakeReply(size_t target) {
  std::string out = "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<returnval xmlns=\"urn:tarn25\" "
                    "xmlns:xsi=\"http://www.w3.org/2001/XMLSchema-instance\"><token>t</token>";
  for (int i = 0; out.size() < target; i++) {
    std::string id = std::to_string(i);
    out += "<objects><obj type=\"VirtualMachine\">vm-" + id + "</obj>";
    out += "<propSet><name>name</name><val xsi:type=\"xsd:string\">machine &amp; " + id + "</val></propSet>";
    out += "<propSet><name>config.hardware.numCPU</name><val xsi:type=\"xsd:int\">" + std::to_string(i % 64) +
           "</val></propSet>";
    out += "<propSet><name>runtime.connected</name><val xsi:type=\"xsd:boolean\">true</val></propSet>";
    out += "<propSet><name>summary.storage.committed</name><val xsi:type=\"xsd:long\">" +
           std::to_string(int64_t{1} << 33 | i) + "</val></propSet>";
    out += "<propSet><name>runtime.host</name><val type=\"HostSystem\" xsi:type=\"Moref\">host-" +
           std::to_string(i % 97) + "</val></propSet>";
    out += "<propSet><name>network</name><val xsi:type=\"ArrayOfString\"><string>net-1</string>"
           "<string>dvportgroup-" + id + "</string></val></propSet>";
    out += "</objects>\n";
  }
  out += "</returnval>\n";
  return out;
}

const rt::Type* Lookup(std::string_view name) { return xml_bench::kTypes.Find(name); }

// The whole file in one piece, read straight into its final place.
std::string ReadFile(const char* path) {
  std::ifstream f(path, std::ios::binary | std::ios::ate);
  std::string out(f ? static_cast<size_t>(f.tellg()) : 0, '\0');
  f.seekg(0);
  f.read(out.data(), static_cast<std::streamsize>(out.size()));
  return out;
}

// Heap bytes a decoded value holds beyond its own inline size: strings
// outside their inline buffer, sequence elements, boxed and held values.
size_t HeapSize(const rt::Type* t, const void* v) {
  switch (t->kind) {
    case rt::Kind::kString: {
      const auto* str = static_cast<const std::string*>(v);
      return str->capacity() > 15 ? str->capacity() + 1 : 0;
    }
    case rt::Kind::kBytes:
    case rt::Kind::kSlice: {
      size_t n = t->seq->size(v), total = n * t->elem->size;
      for (size_t i = 0; i < n; i++) total += HeapSize(t->elem, t->seq->at(const_cast<void*>(v), i));
      return total;
    }
    case rt::Kind::kPointer: {
      const void* e = t->ptr->get(const_cast<void*>(v));
      if (e == nullptr) return 0;
      bool boxed = e < v || e >= static_cast<const char*>(v) + t->size;
      return (boxed ? t->elem->size : 0) + HeapSize(t->elem, e);
    }
    case rt::Kind::kInterface:
    case rt::Kind::kAny: {
      const rt::Dyn* d = rt::AsDyn(v);
      return d->has_value() ? d->type()->size + HeapSize(d->type(), d->value()) : 0;
    }
    case rt::Kind::kStruct: {
      size_t total = 0;
      for (uint32_t i = 0; i < t->num_fields; i++) total += HeapSize(t->fields[i].type, t->fields[i].Addr(v));
      return total;
    }
    default:
      return 0;
  }
}

// Child modes: print "<seconds> <objects> <record bytes>" for the timed part.
int Child(const std::string& mode, const char* path) {
  std::string doc = ReadFile(path);
  xml_bench::RetrieveResult r;
  auto t0 = Clock::now();
  xml::StringReader in(doc);
  xml::Decoder d(&in);
  d.TypeFunc = Lookup;
  if (base::Error err = xml::Decode(d, rt::TypeOf<xml_bench::RetrieveResult>(), &r)) {
    fprintf(stderr, "decode: %s\n", err.Message().c_str());
    return 1;
  }
  double secs = std::chrono::duration<double>(Clock::now() - t0).count();
  if (mode == "--encode") {
    t0 = Clock::now();
    auto out = xml::Marshal(r);
    if (!out.ok()) {
      fprintf(stderr, "encode: %s\n", out.error().Message().c_str());
      return 1;
    }
    secs = std::chrono::duration<double>(Clock::now() - t0).count();
    fprintf(stderr, "encoded %zu bytes\n", out->size());
  }
  size_t bytes = sizeof r + HeapSize(rt::TypeOf<xml_bench::RetrieveResult>(), &r);
  printf("%.6f %zu %zu\n", secs, r.Objects.size(), bytes);
  return 0;
}

struct Run {
  bool ok = false;
  double wall = 0;     // whole child process
  double timed = 0;    // what the child timed itself (decode or encode only)
  long peak_kb = 0;
  double record_mb = 0;  // the decoded records' own size, as the child measured it
};

Run Spawn(std::vector<std::string> argv) {
  Run run;
  int pipefd[2];
  if (pipe(pipefd) != 0) return run;
  auto t0 = Clock::now();
  pid_t pid = fork();
  if (pid == 0) {
    dup2(pipefd[1], 1);
    close(pipefd[0]);
    std::vector<char*> args;
    for (auto& a : argv) args.push_back(a.data());
    args.push_back(nullptr);
    execvp(args[0], args.data());
    _exit(127);
  }
  close(pipefd[1]);
  std::string out;
  char buf[256];
  ssize_t n;
  while ((n = read(pipefd[0], buf, sizeof buf)) > 0) out.append(buf, n);
  close(pipefd[0]);
  int status = 0;
  rusage ru{};
  wait4(pid, &status, 0, &ru);
  run.wall = std::chrono::duration<double>(Clock::now() - t0).count();
  run.ok = WIFEXITED(status) && WEXITSTATUS(status) == 0;
  run.peak_kb = ru.ru_maxrss;
  run.timed = out.empty() ? run.wall : atof(out.c_str());
  double secs = 0, objects = 0, bytes = 0;
  if (sscanf(out.c_str(), "%lf %lf %lf", &secs, &objects, &bytes) == 3) run.record_mb = bytes / (1 << 20);
  return run;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc == 3 && strcmp(argv[1], "--write") == 0) {  // the document alone, for profiling
    std::ofstream(argv[2], std::ios::binary) << MakeReply(50u << 20);
    return 0;
  }
  if (argc == 3 && (strcmp(argv[1], "--decode") == 0 || strcmp(argv[1], "--encode") == 0)) return Child(argv[1], argv[2]);
  bool quick = argc > 1 && strcmp(argv[1], "--quick") == 0;
  size_t size = quick ? (5u << 20) : (50u << 20);
  std::string doc = MakeReply(size);
  char path[] = "/tmp/xml_bench_XXXXXX";
  int fd = mkstemp(path);
  if (fd < 0 || write(fd, doc.data(), doc.size()) != static_cast<ssize_t>(doc.size())) {
    fprintf(stderr, "xml_bench: cannot write the document\n");
    return 1;
  }
  close(fd);
  double mb = doc.size() / 1e6;
  std::string self = "/proc/self/exe";
  char exe[4096];
  ssize_t len = readlink(self.c_str(), exe, sizeof exe - 1);
  if (len <= 0) return 1;
  exe[len] = 0;

  printf("document: %.1f MB property-collector reply, 7 properties per object\n", mb);
  printf("%-34s %10s %10s %12s\n", "", "seconds", "MB/s", "peak RSS MB");
  fflush(stdout);
  struct Row {
    const char* name;
    std::vector<std::string> argv;
  } rows[] = {
      {"ours: decode into records", {exe, "--decode", path}},
      {"ours: encode records", {exe, "--encode", path}},
      {"peer: xmllint --stream (parse only)", {"xmllint", "--stream", "--noout", path}},
  };
  // The rows take turns, each run a fresh process, and every row keeps its
  // best time: on a shared machine one unlucky run says little.
  const int reps = quick ? 1 : 5;
  bool failed = false;
  Run results[3];
  for (int rep = 0; rep < reps && !failed; rep++) {
    for (int i = 0; i < 3; i++) {
      Run run = Spawn(rows[i].argv);
      if (!run.ok) {
        printf("%-34s failed\n", rows[i].name);
        failed = true;
        break;
      }
      double secs = i == 2 ? run.wall : run.timed;
      double best = i == 2 ? results[i].wall : results[i].timed;
      long peak = std::max(results[i].peak_kb, run.peak_kb);
      if (!results[i].ok || secs < best) results[i] = run;
      results[i].peak_kb = peak;
    }
  }
  for (int i = 0; i < 3 && !failed; i++) {
    double secs = i == 2 ? results[i].wall : results[i].timed;
    printf("%-34s %10.3f %10.1f %12.1f\n", rows[i].name, secs, mb / secs, results[i].peak_kb / 1024.0);
  }
  if (!failed) {
    printf("decode (fresh process, read included): %.3f s; beside the peer: %.2fx its time\n", results[0].wall,
           results[0].timed / results[2].wall);
    double peak = results[0].peak_kb / 1024.0, doc_mb = doc.size() / double(1 << 20);
    printf("records' own size %.1f MB; decode peak %.1f MB = %.2fx it (%.2fx without the %.1f MB document)\n",
           results[0].record_mb, peak, peak / results[0].record_mb, (peak - doc_mb) / results[0].record_mb, doc_mb);
  }

  // Registry lookups by wire name.
  const char* names[] = {"DynamicProperty", "ObjectContent", "Moref", "ArrayOfString", "RetrieveResult", "Missing"};
  const int kLookups = 2'000'000;
  size_t found = 0;
  auto t0 = Clock::now();
  for (int i = 0; i < kLookups; i++) found += xml_bench::kTypes.Find(names[i % 6]) != nullptr;
  double ns = std::chrono::duration<double, std::nano>(Clock::now() - t0).count() / kLookups;
  printf("registry lookup: %.1f ns per lookup (%zu found); nothing is built at start-up (constant table)\n", ns, found);

  // The management API's registry resolver: exact name, then without "tarn25:".
  const char* wire[] = {"VirtualMachineConfigSpec", "tarn25:VirtualDisk", "BaseVirtualDevice",
                        "HostSystemConnectionState", "ManagedObjectReference", "tarn25:Missing"};
  tarn25::types::Func resolve = tarn25::types::TypeFunc();
  found = 0;
  t0 = Clock::now();
  for (int i = 0; i < kLookups; i++) found += resolve(wire[i % 6]) != nullptr;
  ns = std::chrono::duration<double, std::nano>(Clock::now() - t0).count() / kLookups;
  printf("type registry resolver: %.1f ns per lookup over %zu names (%zu found); constant tables\n", ns,
         tarn25::types::RegisteredNames(), found);
  unlink(path);
  return failed ? 1 : 0;
}
