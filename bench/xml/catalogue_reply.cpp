// A property-collector reply of virtual machines, hosts and datastores,
// decoded into the catalogue's records through the type registry, encoded
// back and checked, beside `xmllint --stream` parsing the same bytes in the
// same run. Every measurement is a fresh child process, as a user meets it;
// its peak memory comes from wait4.
//
//   catalogue_reply_bench            ~50 MB reply
//   catalogue_reply_bench --quick    ~5 MB (a smoke run)
//   catalogue_reply_bench --lookup NAME   resolve one wire name and exit
#include <fcntl.h>
#include <spawn.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <map>
#include <string>
#include <vector>

#include "fresh.h"
#include "mapped_file.h"
#include "tarn25/types/registry.h"
#include "tarn25/types/types/DatastoreSummary.h"
#include "tarn25/types/types/Description.h"
#include "tarn25/types/types/DynamicProperty.h"
#include "tarn25/types/types/GuestInfo.h"
#include "tarn25/types/types/GuestNicInfo.h"
#include "tarn25/types/types/HostHardwareSummary.h"
#include "tarn25/types/types/HostListSummary.h"
#include "tarn25/types/types/HostNasVolume.h"
#include "tarn25/types/types/NasDatastoreInfo.h"
#include "tarn25/types/types/ObjectContent.h"
#include "tarn25/types/types/ParaVirtualSCSIController.h"
#include "tarn25/types/types/RetrievePropertiesExResponse.h"
#include "tarn25/types/types/RetrieveResult.h"
#include "tarn25/types/types/VirtualDisk.h"
#include "tarn25/types/types/VirtualDiskFlatVer2BackingInfo.h"
#include "tarn25/types/types/VirtualE1000e.h"
#include "tarn25/types/types/VirtualEthernetCardNetworkBackingInfo.h"
#include "tarn25/types/types/VirtualMachineConfigInfo.h"
#include "tarn25/types/types/VirtualMachineRuntimeInfo.h"
#include "tarn25/types/types/VirtualMachineSummary.h"
#include "xml/marshal.h"

#ifndef MAKE_REPLY_PY
#error "MAKE_REPLY_PY names the reply generator"
#endif

namespace {

namespace tt = tarn25::types;
using Clock = std::chrono::steady_clock;

// The whole file in one read, straight into its final place.
std::string ReadFile(const std::string& path) {
  // Opening at the end lets tellg give the size before the buffer is made. A file that does not
  // open gives an empty string: the size is 0, and the seek and read do nothing on a failed
  // stream.
  std::ifstream f(path, std::ios::binary | std::ios::ate);
  std::string data(f ? static_cast<size_t>(f.tellg()) : 0, '\0');
  f.seekg(0);
  f.read(data.data(), static_cast<std::streamsize>(data.size()));
  return data;
}

// What the generator says it wrote, and what the decoded records hold.
struct Counts {
  long objects = 0, props = 0, devices = 0, disks = 0, nics = 0, guestnics = 0;
  // Text and Parse share one wording and order. The decode child prints this line and the driver
  // parses it back, so a change to either has to be made in both. Six longs of up to 20 characters
  // and their labels fit well within 256 bytes.
  std::string Text() const {
    char buf[256];
    snprintf(buf, sizeof buf, "objects %ld props %ld devices %ld disks %ld nics %ld guestnics %ld", objects, props,
             devices, disks, nics, guestnics);
    return buf;
  }
  // True when all six numbers were read. A line that breaks off early leaves the fields already
  // read changed and the rest as they were.
  bool Parse(const std::string& s) {
    return sscanf(s.c_str(), "objects %ld props %ld devices %ld disks %ld nics %ld guestnics %ld", &objects, &props,
                  &devices, &disks, &nics, &guestnics) == 6;
  }
  friend bool operator==(const Counts&, const Counts&) = default;
};

// Counts only values that decoded into their typed records with content, so
// a member the decoder skipped (a wrong wire name) shows as a shortfall.
Counts Count(const tt::RetrievePropertiesExResponse& resp) {
  Counts c;
  // A reply without a return value or an object list counts as zeros, which then differs from what
  // the generator wrote.
  if (!resp.Returnval || !resp.Returnval->Objects) return c;
  for (const tt::ObjectContent& obj : *resp.Returnval->Objects) {
    // An object without a reference value is left out together with its properties.
    if (obj.Obj.Value.empty()) continue;
    c.objects++;
    for (const tt::DynamicProperty& p : obj.PropSet) {
      if (!p.Val.has_value()) continue;
      // Stays true for a value whose type has no branch below, so such a property counts by being
      // present. The config and guest branches leave it true as well: their gaps show in the
      // device, disk, nic and guestnic counts instead.
      bool typed = true;
      if (const auto* cfg = p.Val.As<tt::VirtualMachineConfigInfo>()) {
        for (const tt::BaseVirtualDevice& dev : cfg->Hardware.Device) {
          // A device without a label is skipped before the disk and nic tests, so it lowers those
          // counts too.
          if (!dev.has_value() || !dev->DeviceInfo.has_value() || dev->DeviceInfo->Label.empty()) continue;
          c.devices++;
          if (const auto* disk = dev.As<tt::VirtualDisk>()) {
            const auto* b = disk->Backing.As<tt::VirtualDiskFlatVer2BackingInfo>();
            // The condition adds 0 or 1: a disk counts when its backing has the expected type, a
            // file name and a datastore, and its capacity is above zero.
            c.disks += b != nullptr && !b->FileName.empty() && b->Datastore && disk->CapacityInKB > 0;
          } else if (const auto* nic = dev.As<tt::VirtualE1000e>()) {
            const auto* b = nic->Backing.As<tt::VirtualEthernetCardNetworkBackingInfo>();
            c.nics += b != nullptr && b->Network && nic->Connectable && !nic->MacAddress.empty();
          }
        }
      } else if (const auto* guest = p.Val.As<tt::GuestInfo>()) {
        for (const tt::GuestNicInfo& n : guest->Net) c.guestnics += !n.IpAddress.empty() && n.DeviceConfigId > 0;
      } else if (const auto* s = p.Val.As<tt::VirtualMachineSummary>()) {
        typed = !s->Config.Name.empty() && s->Runtime.Host && s->Guest && s->Storage;
      } else if (const auto* r = p.Val.As<tt::VirtualMachineRuntimeInfo>()) {
        typed = r->Host && r->BootTime;
      } else if (const auto* h = p.Val.As<tt::HostListSummary>()) {
        typed = h->Hardware && h->Hardware->NumCpuCores > 0 && !h->Config.Name.empty();
      } else if (const auto* d = p.Val.As<tt::DatastoreSummary>()) {
        typed = d->Capacity > 0 && !d->Url.empty();
      } else if (const auto* n = p.Val.As<tt::NasDatastoreInfo>()) {
        typed = n->Nas && !n->Nas->RemoteHost.empty();
      }
      c.props += typed;
    }
  }
  return c;
}

// Element local names and how often each occurs (start tags only).
std::map<std::string, long> ElementNames(std::string_view doc) {
  std::map<std::string, long> names;
  // A plain text scan, with no help from the decoder it serves to check. In well-formed XML a
  // literal < in text or attribute values is escaped, so outside comments and CDATA each one found
  // opens markup.
  for (size_t i = doc.find('<'); i != std::string_view::npos; i = doc.find('<', i + 1)) {
    // A < as the very last byte is treated like an end tag and skipped, which keeps the index in
    // range.
    char c = i + 1 < doc.size() ? doc[i + 1] : '/';
    if (c == '/' || c == '?' || c == '!') continue;
    size_t end = doc.find_first_of(" \t\r\n/>", i + 1);
    std::string_view name = doc.substr(i + 1, end - i - 1);
    // Prefixes are dropped so that the reply and our encoding compare by local name even where
    // their prefixes differ: <a:Val x="1"> and <Val> both count as Val.
    if (size_t colon = name.find(':'); colon != std::string_view::npos) name.remove_prefix(colon + 1);
    names[std::string(name)]++;
  }
  return names;
}

// Passes over tokens, the SOAP envelope and body among them, until the response element starts.
// The loop has no other way out than a return, so a document without that element ends with the
// error Token gives.
base::Error DecodeReply(std::string_view doc, tt::RetrievePropertiesExResponse* resp) {
  xml::Decoder d(doc);
  // Looks up the type names found in the document. It is set before the first token is read, so it
  // is in place for the whole decode.
  d.TypeFunc = tt::TypeFunc();
  for (;;) {
    auto tok = d.Token();
    if (!tok.ok()) return tok.error();
    if (const auto* start = std::get_if<xml::StartElement>(&*tok);
        start != nullptr && start->Name.Local == "RetrievePropertiesExResponse") {
      // The start tag has already been taken from the decoder, so it is handed over along with it.
      return xml::DecodeElement(d, rt::TypeOf<tt::RetrievePropertiesExResponse>(), resp, start);
    }
  }
}

// Child modes. "--decode" prints "<seconds> <counts>"; "--roundtrip" encodes
// the records, decodes the result, compares, and prints the encode seconds.
int Child(const std::string& mode, const std::string& path) {
  // doc is a view into this mapping, which therefore has to live until the element names are
  // compared at the end.
  bench::MappedFile mapped(path.c_str());
  std::string_view doc = mapped.view();
  tt::RetrievePropertiesExResponse resp;
  auto t0 = Clock::now();
  if (base::Error err = DecodeReply(doc, &resp)) {
    fprintf(stderr, "decode: %s\n", err.Message().c_str());
    return 1;
  }
  double secs = std::chrono::duration<double>(Clock::now() - t0).count();
  // The driver reads the seconds up to the first space and parses the rest as Counts, as in
  // "0.412345 objects 900 props ...".
  if (mode == "--decode") {
    printf("%.6f %s\n", secs, Count(resp).Text().c_str());
    return 0;
  }
  // The clock restarts here, so the round trip reports encoding alone; the decode before it and
  // the checks after it are not in the figure.
  t0 = Clock::now();
  auto out = xml::Marshal(rt::TypeOf<tt::RetrievePropertiesExResponse>(), &resp);
  secs = std::chrono::duration<double>(Clock::now() - t0).count();
  if (!out.ok()) {
    fprintf(stderr, "encode: %s\n", out.error().Message().c_str());
    return 1;
  }
  tt::RetrievePropertiesExResponse again;
  if (base::Error err = DecodeReply(*out, &again)) {
    fprintf(stderr, "decode of the encoded records: %s\n", err.Message().c_str());
    return 1;
  }
  // Equality alone cannot show an element lost in the first decode, since it would be missing from
  // both records. The name counts below cover that case.
  if (!(again == resp)) {
    fprintf(stderr, "the encoded records decode to different records\n");
    return 1;
  }
  // Every element of the reply reappears: nothing was dropped on the way in.
  auto in_names = ElementNames(doc), out_names = ElementNames(*out);
  // These two wrap the response element and are not part of the record, so our encoding does not
  // contain them.
  in_names.erase("Envelope");
  in_names.erase("Body");
  for (const auto& [name, n] : in_names) {
    // Looking up a name that was never encoded gives 0. Extra elements pass: 12 in the reply and
    // 13 encoded back is accepted, 12 and 11 is not.
    if (out_names[name] < n) {
      fprintf(stderr, "element <%s>: %ld in the reply, %ld encoded back\n", name.c_str(), n, out_names[name]);
      return 1;
    }
  }
  printf("%.6f %zu\n", secs, out->size());
  return 0;
}

// One finished process. out holds its standard output, or a message when the run failed, which the
// tables print as the reason.
struct Run {
  bool ok = false;
  double wall = 0;
  long peak_kb = 0;
  std::string out;
};

// Runs argv as a fresh process with its standard output in `out_file`, which
// the run then reads.
Run Spawn(std::vector<std::string> argv, const std::string& out_file) {
  bench::Fresh f = bench::RunFresh(argv, out_file);
  Run run;
  run.ok = f.ok;
  run.wall = f.wall;
  run.peak_kb = f.peak_kib;
  run.out = f.ok ? ReadFile(out_file) : "cannot run " + argv[0];
  // The same output file serves one run after another, so it is read first and then removed,
  // whether or not the run succeeded.
  unlink(out_file.c_str());
  return run;
}

std::string SelfPath() {
  char exe[4096];
  // readlink does not terminate the string, so its length is used to build the path. The link
  // names the running executable even when argv[0] is relative or was found through PATH.
  ssize_t len = readlink("/proc/self/exe", exe, sizeof exe - 1);
  return len > 0 ? std::string(exe, len) : std::string();
}

}  // namespace

int main(int argc, char** argv) {
  // The child modes come first, so that a measured process neither makes a directory nor starts
  // the generator.
  if (argc == 3 && (strcmp(argv[1], "--decode") == 0 || strcmp(argv[1], "--roundtrip") == 0)) {
    return Child(argv[1], argv[2]);
  }
  if (argc == 3 && strcmp(argv[1], "--lookup") == 0) return tt::TypeFunc()(argv[2]) != nullptr ? 0 : 1;
  bool quick = argc > 1 && strcmp(argv[1], "--quick") == 0;
  // 5,242,880 or 52,428,800 bytes. This is what the generator is asked for; the rates below use
  // the size the file really has.
  size_t target = quick ? (5u << 20) : (50u << 20);
  char dir[] = "/tmp/catalogue_reply_XXXXXX";
  // mkdtemp writes the final name over the X characters, so dir has to be a writable array and the
  // paths are built after this call.
  if (mkdtemp(dir) == nullptr) {
    fprintf(stderr, "catalogue_reply_bench: cannot make a temporary directory\n");
    return 1;
  }
  std::string path = std::string(dir) + "/reply.xml", out = std::string(dir) + "/out.txt";
  Run gen = Spawn({"python3", MAKE_REPLY_PY, path, std::to_string(target)}, out);
  Counts written;
  // Takes the last line of the output. Searching from size - 2 steps over the final newline; with
  // a single line rfind returns npos, and adding 1 wraps to 0, so the whole text is parsed. Empty
  // output also ends at 0 and fails in Parse.
  if (!gen.ok || !written.Parse(gen.out.substr(gen.out.rfind('\n', gen.out.size() - 2) + 1))) {
    fprintf(stderr, "catalogue_reply_bench: the reply generator failed: %s\n", gen.out.c_str());
    unlink(path.c_str());
    unlink((path + ".tmp").c_str());
    rmdir(dir);
    return 1;
  }
  // The driver never holds the document: a child's peak from wait4 starts
  // from what its parent had mapped when the child was spawned.
  struct stat st {};
  if (stat(path.c_str(), &st) != 0) {
    fprintf(stderr, "catalogue_reply_bench: the reply is missing\n");
    return 1;
  }
  double mb = static_cast<double>(st.st_size) / 1e6;
  std::string self = SelfPath();

  printf("document: %.1f MB reply of %ld objects (machines, hosts, datastores), %ld properties, %ld devices\n", mb,
         written.objects, written.props, written.devices);
  const int rounds = quick ? 1 : bench::kRounds;
  printf("each row: %d fresh processes, the rows taking turns (median, best, spread)\n", rounds);
  fflush(stdout);
  // The rows take turns round by round, so that a change in the machine's load falls on all.
  struct Row {
    std::vector<std::string> argv;
    // True when the child prints its own seconds first; otherwise the wall time of the process is
    // the figure.
    bool self_timed;
    Run last;
    std::vector<double> secs, walls;
  };
  auto interleave = [&](std::vector<Row> rows) {
    for (int r = 0; r < rounds; r++) {
      for (Row& row : rows) {
        // A row that failed is not run again, so its message stays in last for the table. The
        // first round is exempt because last.ok starts out false. A row whose last run is ok
        // therefore has one time for each round, which the pairing below relies on.
        if (r > 0 && !row.last.ok) continue;
        Run run = Spawn(row.argv, out);
        // The peak is the highest of the rounds, carried over as last is replaced: 80000 and then
        // 78000 stays 80000.
        long peak = std::max(run.peak_kb, row.last.peak_kb);
        row.last = run;
        row.last.peak_kb = peak;
        if (!run.ok) continue;
        // atof stops at the first space, so the counts or the size after the seconds do no harm.
        row.secs.push_back(row.self_timed ? atof(run.out.c_str()) : run.wall);
        row.walls.push_back(run.wall);
      }
    }
    return rows;
  };
  auto mk = [](std::vector<std::string> argv, bool self_timed) { return Row{std::move(argv), self_timed, {}, {}, {}}; };
  std::vector<Row> main_rows = interleave({mk({self, "--decode", path}, true), mk({self, "--roundtrip", path}, true),
                                           mk({"xmllint", "--stream", "--noout", path}, false)});
  Run decode = main_rows[0].last, round = main_rows[1].last, peer = main_rows[2].last;
  bool failed = false;

  printf("%-40s %9s %9s %9s %12s\n", "", "seconds", "MB/s", "process s", "peak RSS MB");
  auto row = [&](const char* name, const Row& r) {
    if (!r.last.ok) {
      printf("%-40s failed: %s\n", name, r.last.out.c_str());
      failed = true;
      return 0.0;
    }
    double secs = bench::Summarize(r.secs).median;
    // MB/s is based on the size of the reply in each row, for encoding too, so the rows share one
    // scale.
    printf("%-40s %9.3f %9.1f %9.3f %12.1f   s: %s\n", name, secs, mb / secs, bench::Summarize(r.walls).median,
           r.last.peak_kb / 1024.0, bench::Describe(r.secs).c_str());
    return secs;
  };
  double decode_s = row("ours: decode into records (registry)", main_rows[0]);
  row("ours: encode the records back", main_rows[1]);
  row("peer: xmllint --stream (parse only)", main_rows[2]);

  if (decode.ok) {
    Counts got;
    got.Parse(decode.out.substr(decode.out.find(' ') + 1));
    printf("written: %s\ndecoded: %s\n", written.Text().c_str(), got.Text().c_str());
    // Any difference fails the run, a count that is too high as well as one too low. It also
    // catches a line that Parse could not read in full, since the unread fields stay 0.
    if (!(got == written)) {
      printf("decoded records fall short of what was written\n");
      failed = true;
    }
  }
  if (round.ok) printf("round trip: re-encoded bytes decode to equal records; every element kept\n");
  if (decode.ok && peer.ok) {
    // xmllint reports no time of its own, so whole processes are paired, start-up included on both
    // sides. The second figure sets our decode alone against the whole xmllint process: 0.30 s
    // against 0.60 s prints 0.50x.
    std::vector<double> ratio = bench::Paired(main_rows[0].walls, main_rows[2].walls);
    printf("decode beside the peer, process to process, round by round: %s its time (our decode alone, median: "
           "%.2fx)\n",
           bench::Describe(ratio, 1, "%.2f").c_str(), decode_s / bench::Summarize(main_rows[2].walls).median);
    // Missing the goal does not set failed here.
    bench::Goal("decode at most 1x xmllint --stream (median), process to process", bench::Summarize(ratio).median <= 1);
  }

  // Start-up with the whole catalogue linked in: a fresh process that resolves one name and exits.
  std::vector<Row> start_rows =
      interleave({mk({self, "--lookup", "tarn25:VirtualMachineConfigInfo"}, false), mk({"xmllint", "--version"}, false)});
  Run ready = start_rows[0].last, peer_start = start_rows[1].last;
  if (ready.ok && peer_start.ok) {
    printf("start-up to a ready registry of %zu names: ms %s, peak RSS %.1f MB (peer: xmllint --version ms %s)\n",
           tt::RegisteredNames(), bench::Describe(start_rows[0].secs, 1e3, "%.2f").c_str(), ready.peak_kb / 1024.0,
           bench::Describe(start_rows[1].secs, 1e3, "%.2f").c_str());
  } else {
    printf("start-up to a ready registry: failed\n");
    failed = true;
  }
  // Each run removed its own output file, so the reply is the last file left and rmdir finds the
  // directory empty.
  unlink(path.c_str());
  rmdir(dir);
  if (failed) return bench::Fail("a run failed or the records differ from what was written");
  return 0;
}
