// The VM-service kinds as the cluster client meets them:
//  - decoding a 1,000-item v1alpha2 VirtualMachineClassList, beside
//    nlohmann-json parsing the same bytes (warm, and once in a fresh process);
//  - converting 1,000 VirtualMachines to the hub and back (ConvertFrom with
//    the conversion annotation, ConvertTo restoring from it), beside a deep
//    copy of the same objects;
//  - v1alpha2's and v1alpha5's AddToScheme on a new scheme, warm and as the
//    first call of a fresh process.
//
// Every row runs once a round, the rows taking turns; fresh processes too.
//
//   kelvoro_bench [--items N] [--runs R]     (default 1000 items, 7 rounds, at least 5)
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <nlohmann/json.hpp>
#include <string>
#include <vector>

#include "base/file.h"
#include "base/process.h"
#include "kelvoro/conversions.h"
#include "kelvoro/json_form.h"
#include "kelvoro/scheme.h"
#include "kelvoro/v1alpha2.h"
#include "kelvoro/v1alpha5.h"
#include "fresh.h"
#include "nlohmann_text.h"

namespace {

namespace v2 = kelvoro::v1alpha2;
namespace v5 = kelvoro::v1alpha5;

// Shared by the read-back check in Bench, the warm row and the fresh child, so the typed decoder
// works under the same options wherever it is checked or timed.
const json::DecodeOptions kDecode{.exact_names = true};

// Only the call to f lies between the two clock readings. Callers therefore declare targets and
// make input copies outside the lambda, and the lambda hands its result out through a captured
// reference. The steady clock cannot jump when the system time is adjusted.
double Seconds(const std::function<void()>& f) {
  auto t0 = std::chrono::steady_clock::now();
  f();
  return std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
}

double Median(const std::vector<double>& v) { return bench::Summarize(v).median; }

// A class as a supervisor lists it.
v2::VirtualMachineClass Class(int i) {
  // Every value depends on i alone, so each run builds the same list. The remainders give fields
  // cycles of different lengths: for i = 10 the namespace is team-10, Cpus is 2 + 10 % 8 = 4 and
  // Memory is 4 + 10 % 28 = 14, written "14Gi".
  v2::VirtualMachineClass c;
  c.APIVersion = "kelvoro.halvex.com/v1alpha2";
  c.Kind = "VirtualMachineClass";
  c.ObjectMeta.Name = "best-effort-" + std::to_string(i);
  c.ObjectMeta.Namespace = "team-" + std::to_string(i % 13);
  c.ObjectMeta.UID = "0b7e4c1a-" + std::to_string(100000 + i) + "-4f3a-8d2c-5e6f7a8b9c0d";
  c.ObjectMeta.ResourceVersion = std::to_string(500000 + i);
  c.ObjectMeta.Generation = 1;
  c.ObjectMeta.CreationTimestamp.value = "2026-10-01T08:00:00Z";
  c.ObjectMeta.Annotations["kelvoro.halvex.com/description"] = "class " + std::to_string(i);
  c.Spec.ControllerName = "kelvoro.halvex.com/pellora";
  c.Spec.Hardware.Cpus = 2 + i % 8;
  c.Spec.Hardware.Memory.value = std::to_string(4 + i % 28) + "Gi";
  // One class in five carries a device; the others leave the list unset, so the encoded items
  // differ in shape as well as in values.
  if (i % 5 == 0) c.Spec.Hardware.Devices.VGPUDevices.emplace().emplace_back().ProfileName = "grid_t4-4q";
  c.Spec.Policies.Resources.Requests.Cpu.value = "500m";
  c.Spec.Policies.Resources.Requests.Memory.value = "2Gi";
  c.Spec.Policies.Resources.Limits.Cpu.value = "2";
  c.Spec.Policies.Resources.Limits.Memory.value = "8Gi";
  c.Spec.Description = "General purpose class " + std::to_string(i);
  // numCPUs uses the same formula as Hardware.Cpus above, so the two agree within a class. Change
  // them together.
  c.Spec.ConfigSpec.value = R"({"_typeName":"VirtualMachineConfigSpec","numCPUs":)" + std::to_string(2 + i % 8) +
                            R"(,"memoryMB":4096,"extraConfig":[{"key":"guestinfo.x","value":"y"}]})";
  return c;
}

// A hub machine with the hub-only parts a conversion records and restores.
v5::VirtualMachine Machine(int i) {
  std::string n = std::to_string(i);
  auto vm = v5::VirtualMachine();
  vm.APIVersion = "kelvoro.halvex.com/v1alpha5";
  vm.Kind = "VirtualMachine";
  vm.ObjectMeta.Name = "vm-" + n;
  vm.ObjectMeta.Namespace = "team-" + std::to_string(i % 13);
  vm.ObjectMeta.Generation = 3;
  vm.ObjectMeta.Labels = {{"app", "web"}, {"tier", std::to_string(i % 3)}};
  auto& s = vm.Spec;
  // emplace creates the optional value, and the next line reaches into it through the arrow. A
  // second emplace there would replace the object and lose Kind.
  s.Image.emplace().Kind = "ClusterVirtualMachineImage";
  s.Image->Name = "linux-5-" + n;
  s.ClassName = "best-effort-" + std::to_string(i % 20);
  s.StorageClass = "gold";
  s.PowerState.value = "PoweredOn";
  s.InstanceUUID = "4213-" + n;
  s.BiosUUID = "bios-" + n;
  s.GuestID = "otherLinux64Guest";
  auto& ci = s.Bootstrap.emplace().CloudInit.emplace();
  ci.InstanceID = "i-" + n;
  ci.RawCloudConfig.emplace().Name = "cloud-config-" + n;
  ci.RawCloudConfig->Key = "user-data";
  ci.WaitOnNetwork4 = true;
  auto& net = s.Network.emplace();
  net.HostName = "vm-" + n;
  net.DomainName = "corp.local";
  auto& nic = net.Interfaces.emplace().emplace_back();
  nic.Name = "eth0";
  nic.Network.emplace().Name = "primary";
  nic.Addresses.emplace() = {"10.1." + std::to_string(i % 250) + ".10/24"};
  nic.Gateway4 = "10.1.0.1";
  auto& vols = s.Volumes.emplace();
  for (int v = 0; v < 2; ++v) {
    // The reference serves this iteration only, because the next emplace_back may move the
    // vector's elements.
    auto& vol = vols.emplace_back();
    vol.Name = "data-" + std::to_string(v);
    auto& pvc = vol.PersistentVolumeClaim.emplace();
    pvc.ClaimName = "claim-" + n + "-" + std::to_string(v);
    pvc.DiskMode.value = "Persistent";
    pvc.UnitNumber = v;
  }
  s.Hardware.emplace().SCSIControllers.emplace().emplace_back().BusNumber = 0;
  auto& st = vm.Status;
  st.NodeName = "host-" + std::to_string(i % 16);
  st.PowerState.value = "PoweredOn";
  st.UniqueID = "vm-" + std::to_string(1000 + i);
  auto& cond = st.Conditions.emplace().emplace_back();
  cond.Type = "Ready";
  cond.Status = "True";
  cond.LastTransitionTime.value = "2026-11-10T08:00:00Z";
  auto& vst = st.Volumes.emplace();
  for (int v = 0; v < 2; ++v) {
    auto& x = vst.emplace_back();
    // The names repeat those of the volumes in the spec, data-0 and data-1, so status and spec
    // describe the same two disks.
    x.Name = "data-" + std::to_string(v);
    x.Type.value = v ? "Classic" : "Managed";
    x.Attached = true;
  }
  st.Guest.emplace().GuestID = "otherLinux64Guest";
  return vm;
}

// What both sides must read alike out of every class: its identity, version,
// memory and description.
uint64_t ClassesDigest(const v2::VirtualMachineClassList& list) {
  // The list's Items is dereferenced unchecked, so a caller must know it is set: FreshChild tests
  // it, and Bench has already compared the decoded list with one that has it.
  bench::Digest d;
  for (const auto& c : *list.Items) {
    const auto& m = c.ObjectMeta;
    // These six fields and their order must match the JSON overload below. A change to one alone
    // would make Bench stop at its digest comparison.
    for (std::string_view s : {std::string_view(m.Name), std::string_view(m.Namespace), std::string_view(m.UID),
                               std::string_view(m.ResourceVersion), std::string_view(c.Spec.Hardware.Memory.value),
                               std::string_view(c.Spec.Description)}) {
      d.Add(s);
    }
  }
  return d.value();
}

uint64_t ClassesDigest(const nlohmann::json& j) {
  bench::Digest d;
  // Walks the parsed tree by key and feeds the same values as the typed overload: name, namespace,
  // uid, resourceVersion, then memory and description.
  for (const auto& c : bench::Member(j, {"items"})) {
    for (const char* key : {"name", "namespace", "uid", "resourceVersion"}) d.Add(bench::Text(c, {"metadata", key}));
    d.Add(bench::Text(c, {"spec", "hardware", "memory"}));
    d.Add(bench::Text(c, {"spec", "description"}));
  }
  return d.value();
}

// The conversions the two schemes hold once both versions are registered.
size_t AddBothToSchemes() {
  // Each version gets its own scheme, and both are destroyed before the function returns, so a
  // timing of this call covers construction, registration and teardown. Bench keeps the sum as the
  // count every fresh child must report.
  kube::Scheme a;
  (void)v2::AddToScheme(a);
  kube::Scheme b;
  (void)v5::AddToScheme(b);
  return a.ConversionCount() + b.ConversionCount();
}

// Child mode: one call in this fresh process; prints a count (items, or the
// schemes' conversions), a digest of what was read and the call's time.
int FreshChild(const std::string& what, const char* path) {
  // In scheme mode the digest stays 0 and path goes unused; the parent expects exactly that 0. A
  // nonzero return marks a run that produced no usable result.
  size_t count = 0;
  uint64_t digest = 0;
  double secs = 0;
  if (what == "scheme") {
    secs = Seconds([&] { count = AddBothToSchemes(); });
  } else {
    // The read happens before the timer starts, so it counts towards the whole process's time but
    // not the call's.
    auto text = base::ReadFile(path);
    if (!text.ok()) return 1;
    if (what == "typed") {
      v2::VirtualMachineClassList list;
      base::Error err;
      secs = Seconds([&] { err = json::Unmarshal(*text, &list, kDecode); });
      // A decode can succeed and still leave Items unset, so both are tested before the size and
      // the digest dereference it.
      if (err || !list.Items) return 1;
      count = list.Items->size();
      digest = ClassesDigest(list);
    } else if (what == "nlohmann") {
      nlohmann::json j;
      // The last argument turns parse exceptions off: bad input gives a discarded value, tested
      // first on the next line. If "items" is absent, operator[] inserts a null, which then fails
      // the array test.
      secs = Seconds([&] { j = nlohmann::json::parse(*text, nullptr, false); });
      if (j.is_discarded() || !j["items"].is_array()) return 1;
      count = j["items"].size();
      digest = ClassesDigest(j);
    } else {
      return 1;
    }
  }
  bench::Report(count, digest, secs);
  return 0;
}

int Bench(int count, int runs) {
  // All input is built and both decoders and conversions are proved on it before any timing. Those
  // checks also make the first call of each operation, so round one is already warm.
  v2::VirtualMachineClassList list;
  list.APIVersion = "kelvoro.halvex.com/v1alpha2";
  list.Kind = "VirtualMachineClassList";
  list.ListMeta.ResourceVersion = "900000";
  auto& items = list.Items.emplace();
  for (int i = 0; i < count; ++i) items.push_back(Class(i));
  auto encoded = kelvoro::MarshalJSON(list);
  if (!encoded.ok()) {
    std::printf("FAILED: encoding the class list: %s\n", encoded.error().Message().c_str());
    return 1;
  }
  const std::string& text = *encoded;
  const double mb = static_cast<double>(text.size()) / 1e6;
  v2::VirtualMachineClassList check;
  // The whole decoded list is compared with the source, not just its size, and only when decoding
  // gave no error.
  if (base::Error err = json::Unmarshal(text, &check, kDecode); err || !(check == list)) {
    std::printf("FAILED: the typed decoder does not read the class list back\n");
    return 1;
  }
  nlohmann::json peer = nlohmann::json::parse(text, nullptr, false);
  if (peer.is_discarded() || peer["items"].size() != items.size()) {
    std::printf("FAILED: nlohmann-json does not read the class list; no comparison\n");
    return 1;
  }
  // Taken from the decoded copy and kept as the reference: the peer must match it here, and each
  // fresh decode must match it later.
  const uint64_t digest = ClassesDigest(check);
  if (ClassesDigest(peer) != digest) return bench::Fail("the two sides read different classes");
  const size_t conversions = AddBothToSchemes();

  std::vector<v5::VirtualMachine> hubs;
  for (int i = 0; i < count; ++i) hubs.push_back(Machine(i));
  // Filled by ConvertFrom in the loop below, these become the annotated sources for the timed
  // ConvertTo row.
  std::vector<v2::VirtualMachine> spokes(hubs.size());
  for (size_t i = 0; i < hubs.size(); ++i) {
    if (base::Error err = v2::ConvertFrom(spokes[i], hubs[i])) {
      std::printf("FAILED: converting a machine down: %s\n", err.Message().c_str());
      return 1;
    }
    v5::VirtualMachine back;
    v2::VirtualMachine probe = spokes[i];  // ConvertTo takes the annotation off its source
    // GuestID stands in for the whole object in this check; other fields are not compared.
    if (base::Error err = v2::ConvertTo(probe, back); err || back.Spec.GuestID != hubs[i].Spec.GuestID) {
      std::printf("FAILED: converting a machine up does not restore it\n");
      return 1;
    }
  }

  std::vector<double> typed_dec, nl_dec, down, up, copy, scheme;
  // Each timed result feeds this sum, which is printed at the end, so the optimizer cannot discard
  // the work as unused.
  size_t sink = 0;
  // Each pass adds one time to every series, so equal indexes belong to the same round. The
  // round-by-round ratios further down depend on that.
  for (int r = 0; r < runs; ++r) {
    {
      // A new target every round keeps storage from an earlier decode from being reused, and its
      // destruction falls after the timer stops.
      v2::VirtualMachineClassList l;
      typed_dec.push_back(Seconds([&] { (void)json::Unmarshal(text, &l, kDecode); }));
      sink += l.Items ? l.Items->size() : 0;
    }
    {
      nlohmann::json j;
      nl_dec.push_back(Seconds([&] { j = nlohmann::json::parse(text); }));
      sink += j["items"].size();
    }
    {
      // Sized outside the timer, so the row measures conversions and not the growth of the vector.
      // Reading out.back() afterwards needs at least one item, which main guarantees.
      std::vector<v2::VirtualMachine> out(hubs.size());
      down.push_back(Seconds([&] {
        for (size_t i = 0; i < hubs.size(); ++i) (void)v2::ConvertFrom(out[i], hubs[i]);
      }));
      sink += out.back().ObjectMeta.Annotations.size();
    }
    {
      std::vector<v5::VirtualMachine> out(spokes.size());
      std::vector<v2::VirtualMachine> in = spokes;  // annotated afresh for every run
      up.push_back(Seconds([&] {
        for (size_t i = 0; i < in.size(); ++i) (void)v2::ConvertTo(in[i], out[i]);
      }));
      sink += out.back().Spec.InstanceUUID.size();
    }
    {
      std::vector<v5::VirtualMachine> out;
      // The target starts empty, so the assignment copy-constructs every machine.
      copy.push_back(Seconds([&] { out = hubs; }));
      sink += out.size();
    }
    scheme.push_back(Seconds([&] { sink += AddBothToSchemes(); }));
  }

  std::printf("%d VirtualMachineClasses, %.2f MB of JSON; %d rounds, the rows taking turns; medians\n", count, mb,
              runs);
  std::printf("%-48s %10s %10s\n", "warm, in this process", "ms", "MB/s");
  // Takes seconds and derives both columns: 1.5 MB in 0.003 s prints 3.00 ms and 500 MB/s, with a
  // megabyte being 1e6 bytes.
  auto row = [&](const char* name, double secs) {
    std::printf("%-48s %10.2f %10.0f\n", name, secs * 1e3, mb / secs);
  };
  row("class list: typed decode", Median(typed_dec));
  row("class list: nlohmann-json parse (peer)", Median(nl_dec));
  std::printf("%-48s %10s %10s\n", "1,000 VirtualMachines", "ms", "us/item");
  // Same idea per machine: 0.002 s over 1,000 items prints 2.00 ms and 2.00 us/item.
  auto row2 = [&](const char* name, double secs) {
    std::printf("%-48s %10.2f %10.2f\n", name, secs * 1e3, secs * 1e6 / count);
  };
  row2("hub to v1alpha2, ConvertFrom (with annotation)", Median(down));
  row2("v1alpha2 to hub, ConvertTo (restoring)", Median(up));
  row2("deep copy of the hub objects (reference)", Median(copy));
  std::printf("%-48s %10.3f ms\n", "AddToScheme v1alpha2 + v1alpha5, warm", Median(scheme) * 1e3);

  auto dir = base::MkdirTemp("", "qel-kelvoro-bench-");
  if (!dir.ok()) {
    std::printf("FAILED: %s\n", dir.error().Message().c_str());
    return 1;
  }
  // The destructor removes the directory on every return from here on, including the failure
  // paths. It is created only after the directory is known to exist.
  struct Cleanup {
    std::string dir;
    ~Cleanup() { (void)base::RemoveAll(dir); }
  } cleanup{*dir};
  const std::string path = *dir + "/classes.json";
  if (base::Error err = base::WriteFile(path, text, 0600)) {
    std::printf("FAILED: %s\n", err.Message().c_str());
    return 1;
  }
  const std::string exe = bench::SelfPath();
  // Each command starts this program again in child mode. The scheme command passes the path too,
  // though it does not read it, because main enters child mode only with exactly three arguments.
  // The order here fixes the meaning of fresh[0], fresh[1] and fresh[2].
  std::vector<bench::FreshSeries> fresh = bench::FreshTurns(
      {{exe, "--fresh", "typed", path}, {exe, "--fresh", "nlohmann", path}, {exe, "--fresh", "scheme", path}}, runs,
      *dir + "/out");
  // The expected count and digest go in with each series; an empty result means the series cannot
  // be used, and the comparison is dropped below.
  std::vector<double> typed_call = bench::ReportedTimes(fresh[0], items.size(), digest);
  std::vector<double> nl_call = bench::ReportedTimes(fresh[1], items.size(), digest);
  std::vector<double> scheme_call = bench::ReportedTimes(fresh[2], conversions, 0);
  if (typed_call.empty() || nl_call.empty() || scheme_call.empty()) {
    return bench::Fail("a fresh-process run failed or read other classes; no comparison");
  }
  std::printf("%-48s %10s %10s %10s %10s %10s\n", "fresh process (whole process, and the call alone)", "wall ms",
              "MB/s", "CPU ms", "call ms", "peak MiB");
  auto fresh_row = [&](const char* name, const bench::FreshSeries& f, const std::vector<double>& call) {
    // MB/s is taken from the wall time of the whole process, so it includes startup and reading
    // the file; only the "call ms" column isolates the call.
    std::printf("%-48s %10.2f %10.0f %10.2f %10.2f %10.1f\n", name, Median(f.wall) * 1e3, mb / Median(f.wall),
                Median(f.cpu) * 1e3, Median(call) * 1e3, static_cast<double>(f.peak_kib) / 1024.0);
  };
  fresh_row("class list: read and typed decode", fresh[0], typed_call);
  fresh_row("class list: read and nlohmann-json parse (peer)", fresh[1], nl_call);
  auto ratio = [](const std::vector<double>& a, const std::vector<double>& b) {
    return bench::Describe(bench::Paired(a, b), 1, "%.3f");
  };
  std::printf("class list, typed time / nlohmann-json's, round by round:\n");
  std::printf("  decode, warm                     %s\n", ratio(typed_dec, nl_dec).c_str());
  std::printf("  fresh process, wall              %s\n", ratio(fresh[0].wall, fresh[1].wall).c_str());
  std::printf("  fresh process, CPU               %s\n", ratio(fresh[0].cpu, fresh[1].cpu).c_str());
  std::printf("  fresh process, the decode alone  %s\n", ratio(typed_call, nl_call).c_str());
  std::printf("both sides read the same %zu classes in every fresh run (names, namespaces, uids, versions, memory,"
              " descriptions)\n", items.size());
  std::printf("%-48s %s ms (goal: well under 1 ms)\n", "AddToScheme v1alpha2 + v1alpha5, the call alone",
              bench::Describe(scheme_call, 1e3).c_str());
  // Times are in seconds, so 1e-3 is one millisecond. The outcome is not used here, and the
  // function goes on to return 0.
  bench::Goal("AddToScheme of a fresh process under 1 ms", Median(scheme_call) < 1e-3);
  std::printf("(checksum %zu)\n", sink);
  return 0;
}

}  // namespace

int main(int argc, char** argv) {
  // Tested before the options are parsed, so a child never reaches the benchmark itself.
  if (argc == 4 && std::strcmp(argv[1], "--fresh") == 0) return FreshChild(argv[2], argv[3]);
  int items = 1000, runs = 7;
  // Options are read in pairs, so a last option without a value is ignored and its default stays.
  // Text that is not a number becomes 0 through atoi and is refused below.
  for (int i = 1; i + 1 < argc; i += 2) {
    if (std::strcmp(argv[i], "--items") == 0) items = std::atoi(argv[i + 1]);
    if (std::strcmp(argv[i], "--runs") == 0) runs = std::atoi(argv[i + 1]);
  }
  if (items <= 0 || runs < bench::kRounds) {
    std::fprintf(stderr, "kelvoro_bench: --items takes a positive number, --runs one of at least %d\n", bench::kRounds);
    return 1;
  }
  return Bench(items, runs);
}
