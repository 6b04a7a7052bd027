// Typed XML decode/encode of a property-collector reply (many objects, each a
// list of named properties of mixed types behind xsi:type) beside
// `xmllint --stream` and `xmllint --noout` reading the same bytes, in the
// same run. Each measurement runs in a fresh process, as a command-line tool
// meets it; decode rows are timed as whole processes on both sides.
//
//   xml_bench            50 MB reply, five rounds taking turns, print the table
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

#include "fresh.h"
#include "mapped_file.h"
#include "tarn25/types/registry.h"
#include "xml/marshal.h"
#include "bench/xml/xml_bench.h"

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

// Child modes: print "<seconds> <objects> <record bytes>" for the timed part
// (record bytes 0 when decoding). With `out`, the encoded document is written there.
int Child(const std::string& mode, const char* path, const char* out_path = nullptr) {
  bench::MappedFile doc(path);
  xml_bench::RetrieveResult r;
  auto t0 = Clock::now();
  xml::Decoder d(doc.view());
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
    if (out_path != nullptr) std::ofstream(out_path, std::ios::binary) << *out;
  }
  // The records' size is measured by the encode child only: the decode
  // child is timed as a whole process, and the peers do no such walk.
  size_t bytes = mode == "--encode" ? sizeof r + HeapSize(rt::TypeOf<xml_bench::RetrieveResult>(), &r) : 0;
  printf("%.6f %zu %zu\n", secs, r.Objects.size(), bytes);
  return 0;
}

// Child mode: the tokens alone, as views, no records: what the decode costs
// before it builds anything. Prints "<seconds> <objects> 0", counting the
// start tags of the objects so that the driver can check it read them all.
int TokensChild(const char* path) {
  bench::MappedFile doc(path);
  auto t0 = Clock::now();
  xml::Decoder d(doc.view());
  xml::TokenView v;
  size_t objects = 0;
  for (;;) {
    if (base::Error err = d.NextView(&v)) {
      if (err.Is(xml::EndOfInput())) break;
      fprintf(stderr, "tokens: %s\n", err.Message().c_str());
      return 1;
    }
    objects += v.kind == xml::TokenView::Kind::kStart && v.name.Local == "objects";
  }
  printf("%.6f %zu 0\n", std::chrono::duration<double>(Clock::now() - t0).count(), objects);
  return 0;
}

// The child's "<seconds> <objects> <record bytes>" line.
struct ChildLine {
  double secs = 0, objects = 0, bytes = 0;
  bool Parse(const std::string& text) { return sscanf(text.c_str(), "%lf %lf %lf", &secs, &objects, &bytes) == 3; }
};

}  // namespace

int main(int argc, char** argv) {
  if (argc == 4 && strcmp(argv[1], "--write") == 0) {  // the document alone; prints its object count
    std::string doc = MakeReply(static_cast<size_t>(atoll(argv[3])));
    std::ofstream(argv[2], std::ios::binary) << doc;
    size_t objects = 0;
    for (size_t at = doc.find("<objects>"); at != std::string::npos; at = doc.find("<objects>", at + 1)) objects++;
    printf("%zu %zu\n", doc.size(), objects);
    return 0;
  }
  if (argc == 3 && (strcmp(argv[1], "--decode") == 0 || strcmp(argv[1], "--encode") == 0)) return Child(argv[1], argv[2]);
  if (argc == 4 && strcmp(argv[1], "--encode") == 0) return Child(argv[1], argv[2], argv[3]);
  if (argc == 3 && strcmp(argv[1], "--tokens") == 0) return TokensChild(argv[2]);
  bool quick = argc > 1 && strcmp(argv[1], "--quick") == 0;
  size_t size = quick ? (5u << 20) : (50u << 20);
  char exe[4096];
  ssize_t len = readlink("/proc/self/exe", exe, sizeof exe - 1);
  if (len <= 0) return bench::Fail("cannot find this program");
  exe[len] = 0;
  char dir_tmpl[] = "/tmp/xml_bench_XXXXXX";
  if (mkdtemp(dir_tmpl) == nullptr) return bench::Fail("cannot make a temporary folder");
  const std::string dir = dir_tmpl, path = dir + "/reply.xml", out = dir + "/out";
  // A child writes the document, so this driver stays small: every measured
  // process starts from the same small image, ours and the peers' alike.
  bench::Fresh wrote = bench::RunFresh({exe, "--write", path, std::to_string(size)}, out);
  size_t doc_bytes = 0, doc_objects = 0;
  if (!wrote.ok || sscanf(bench::ReadAll(out).c_str(), "%zu %zu", &doc_bytes, &doc_objects) != 2) {
    return bench::Fail("cannot write the document");
  }
  double mb = doc_bytes / 1e6;

  printf("document: %.1f MB property-collector reply, %zu objects of 7 properties; every row a fresh process\n", mb,
         doc_objects);
  printf("%-40s %10s %10s %12s\n", "", "seconds", "MB/s", "peak RSS MB");
  fflush(stdout);
  struct Row {
    const char* name;
    std::vector<std::string> argv;
    std::vector<double> secs{};
    ChildLine line{};
    long peak_kib = 0;
  } rows[] = {
      {"ours: read and decode into records", {exe, "--decode", path}},
      {"ours: encode the records (timed alone)", {exe, "--encode", path}},
      {"ours: read and tokenize only, no records", {exe, "--tokens", path}},
      {"peer: xmllint --stream --noout", {"xmllint", "--stream", "--noout", path}},
      {"peer: xmllint --noout (a full tree)", {"xmllint", "--noout", path}},
  };
  // The rows take turns, so that a change in the machine's load falls on all.
  const int reps = quick ? 1 : bench::kRounds;
  std::string failure;
  for (int rep = 0; rep < reps && failure.empty(); rep++) {
    for (Row& r : rows) {
      bench::Fresh run = bench::RunFresh(r.argv, out);
      ChildLine line;
      bool ours = r.argv[0] == exe;
      if (!run.ok) {
        failure = std::string(r.name) + ": the command failed";
        break;
      }
      if (ours && (!line.Parse(bench::ReadAll(out)) || static_cast<size_t>(line.objects) != doc_objects)) {
        failure = std::string(r.name) + ": the records do not hold every object of the document";
        break;
      }
      r.secs.push_back(r.argv[1] == "--encode" ? line.secs : run.wall);
      r.line = line;
      r.peak_kib = std::max(r.peak_kib, run.peak_kib);
    }
  }
  if (!failure.empty()) {
    (void)!system(("rm -rf " + dir).c_str());
    return bench::Fail(failure);
  }
  for (const Row& r : rows) {
    double secs = bench::Summarize(r.secs).median;
    printf("%-40s %10.3f %10.1f %12.1f   s: %s\n", r.name, secs, mb / secs, r.peak_kib / 1024.0,
           bench::Describe(r.secs).c_str());
  }
  const Row &dec = rows[0], &enc = rows[1], &tokens = rows[2], &stream = rows[3], &tree = rows[4];
  std::vector<double> dec_stream = bench::Paired(dec.secs, stream.secs);
  printf("decode beside the peers, process to process, round by round: xmllint --stream %s; xmllint --noout %s\n",
         bench::Describe(dec_stream, 1, "%.2f").c_str(),
         bench::Describe(bench::Paired(dec.secs, tree.secs), 1, "%.2f").c_str());
  printf("of that, the tokens alone (a whole process, no records) beside xmllint --stream, round by round: %s; "
         "their share of our decode %s\n",
         bench::Describe(bench::Paired(tokens.secs, stream.secs), 1, "%.2f").c_str(),
         bench::Describe(bench::Paired(tokens.secs, dec.secs), 1, "%.2f").c_str());
  double peak = dec.peak_kib / 1024.0, doc_mb = doc_bytes / double(1 << 20), record_mb = enc.line.bytes / (1 << 20);
  printf("records' own size %.1f MB; decode peak %.1f MB = %.2fx it (%.2fx without the %.1f MB document)\n", record_mb,
         peak, peak / record_mb, (peak - doc_mb) / record_mb, doc_mb);
  bench::Goal("decode at most 0.5x xmllint --stream (median), process to process",
              bench::Summarize(dec_stream).median <= 0.5);

  // Encode beside libxml2's xmlTextWriter writing the document ours wrote
  // (read back by the peer beforehand, and checked after): the writes alone
  // are timed on both sides, taking turns. Our output must hold what the
  // input held (libxml2 reads both, by namespace): the decode kept everything
  // and the encode wrote it.
  const std::string ours_xml = dir + "/ours.xml";
  std::vector<double> ours_enc, peer_enc;
  size_t ours_bytes = 0, peer_bytes = 0;
  for (int rep = 0; rep < reps && failure.empty(); rep++) {
    bench::Fresh o = bench::RunFresh({exe, "--encode", path, ours_xml}, out);
    ChildLine line;
    if (!o.ok || !line.Parse(bench::ReadAll(out))) {
      failure = "our encode failed";
      break;
    }
    bench::Fresh p = bench::RunFresh({XML_WRITER_PEER, ours_xml}, out);
    double secs = 0;
    if (!p.ok || sscanf(bench::ReadAll(out).c_str(), "%lf %zu", &secs, &peer_bytes) != 2) {
      failure = "the xmlTextWriter peer failed or wrote another document";
      break;
    }
    ours_bytes = bench::ReadAll(ours_xml).size();
    if (rep == 0 && !bench::RunFresh({XML_WRITER_PEER, "--same", path, ours_xml}, out).ok) {
      failure = "our encoded document does not hold what the input held";
      break;
    }
    ours_enc.push_back(line.secs);
    peer_enc.push_back(secs);
  }
  if (!failure.empty()) {
    (void)!system(("rm -rf " + dir).c_str());
    return bench::Fail(failure);
  }
  double oe = bench::Summarize(ours_enc).median, pe = bench::Summarize(peer_enc).median;
  std::vector<double> enc_ratio = bench::Paired(ours_enc, peer_enc);
  printf("encode of the same document (%.1f MB of input held): ours %.3f s (%.1f MB, %.1f MB/s; %s), "
         "xmlTextWriter %.3f s (%.1f MB, %.1f MB/s; %s); round by round %s its time\n",
         mb, oe, ours_bytes / 1e6, ours_bytes / 1e6 / oe, bench::Describe(ours_enc).c_str(), pe, peer_bytes / 1e6,
         peer_bytes / 1e6 / pe, bench::Describe(peer_enc).c_str(), bench::Describe(enc_ratio, 1, "%.2f").c_str());
  bench::Goal("encode at most 0.8x xmlTextWriter's time writing the same bytes (median)",
              bench::Summarize(enc_ratio).median <= 0.8);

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
  (void)!system(("rm -rf " + dir).c_str());
  return 0;
}
