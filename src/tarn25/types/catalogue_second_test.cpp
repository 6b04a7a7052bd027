// The catalogue's second third, checked through the registry: the names each
// definition file registers, the fault-detail and method-record rules, the
// first versions, and the names the rest of the system looks up.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <fstream>
#include <map>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include "json/stream.h"
#include "rt/type.h"
#include "tarn25/types/registry.h"
#include "tarn25/types/types/GuestAliases.h"
#include "tarn25/types/types/GuestAuthAliasInfo.h"
#include "tarn25/types/types/GuestAuthAnySubject.h"
#include "tarn25/types/types/KeyAnyValue.h"
#include "tarn25/types/types/ListFilesInGuest.h"
#include "tarn25/types/types/LocalizableMessage.h"
#include "tarn25/types/types/LocalizedMethodFault.h"
#include "tarn25/types/types/ManagedObjectNotFound.h"
#include "tarn25/types/types/ManagedObjectReference.h"
#include "tarn25/types/types/MethodAlreadyDisabledFault.h"
#include "tarn25/types/types/MethodDisabled.h"
#include "tarn25/types/types/MethodFault.h"
#include "tarn25/types/types_fwd.h"
#include "xml/marshal.h"

namespace tarn25::types {
namespace {

// Paths are taken from the directory named by QEL_SOURCE_DIR, or from the working directory when
// it is unset. A variable set to the empty string counts as set, so "defs/x" then becomes
// "/defs/x".
std::string SourcePath(const std::string& rel) {
  const char* root = std::getenv("QEL_SOURCE_DIR");
  return std::string(root != nullptr ? root : ".") + "/" + rel;
}

// A file that can't be opened yields an empty string, not an error. The tests notice it later,
// when the number of names found is 0 instead of the expected count.
std::string ReadSource(const std::string& rel) {
  std::ifstream in(SourcePath(rel));
  std::stringstream s;
  s << in.rdbuf();
  return s.str();
}

// What a definition file enters into the registry.
struct Registered {
  // Kept in file order with duplicates, so that SubsystemsSixAndSevenTotals can report a name
  // entered twice.
  std::vector<std::string> names;  // records (by wire name) and aliases
  // Keyed by wire name, the same key TypeMinimumVersion is asked with. Records without a since=
  // word have no entry, so its size is the number of versioned records.
  std::map<std::string, std::string> since;
};

Registered ReadDefinitions(const std::string& file, const std::string& dir = "second") {
  Registered r;
  std::istringstream in(ReadSource("defs/tarn25/catalogue/" + dir + "/" + file + ".def"));
  for (std::string line; std::getline(in, line);) {
    std::istringstream words(line);
    std::string kw, name;
    words >> kw >> name;
    // An alias has no options to read; the next check then moves on to the following line.
    if (kw == "alias") r.names.push_back(name);
    if (kw != "record") continue;
    std::string wire = name, since;
    bool registered = true;
    // Options may come in any order, so they are gathered first and applied after the loop.
    for (std::string w; words >> w;) {
      if (w == "unregistered") registered = false;
      if (w.starts_with("wire=")) wire = w.substr(5);
      if (w.starts_with("since=")) since = w.substr(6);
      // Words after "hooks" are not options of the record, so reading stops there and nothing
      // behind it can change the wire name or version.
      if (w == "hooks") break;
    }
    // An unregistered record leaves neither a name nor a version behind, even if its line carries
    // since=.
    if (!registered) continue;
    r.names.push_back(wire);
    // Stored after the loop because wire= may follow since= on the line, and the key has to be the
    // final wire name.
    if (!since.empty()) r.since[wire] = since;
  }
  return r;
}

// Names each file registers, with its fault-detail slots and first versions.
struct FileCounts {
  // The file's stem. ReadDefinitions adds the directory and ".def", and the tests use it as the
  // failure label.
  const char* file;
  // Registered records and aliases together, so the slots below are part of this number.
  size_t names;
  // Names that resolve to an interface type instead of a struct.
  size_t slots;
  // Records with a since= word. Version tags on single members are not in this number;
  // SubsystemsSixAndSevenTotals counts those apart.
  size_t versions;
};
// This table also drives SecondThirdRecords and the combined totals. A row added or changed here
// therefore moves the sums in the tests below: the names column adds up to 1978 and the slots
// column to 60.
constexpr FileCounts kFiles[] = {
    {"references_faults_messages", 24, 1, 0},
    {"guest_operations", 91, 4, 1},
    {"login_session_access_faults", 27, 2, 1},
    {"object_retrieval", 13, 1, 0},
    {"file_folder_search", 69, 1, 2},  // counted from the record lists
    {"extension_manager_general_events", 35, 0, 0},
    {"fault_tolerance_fcoe_gateway", 73, 3, 2},
    {"methods_ext_to_g", 54, 0, 2},
    {"host_config_capability_connection", 54, 0, 2},
    {"host_faults_methods", 60, 3, 1},
    {"host_netstack_policy_firewall", 45, 0, 0},
    {"host_disk_filesystem_datastore", 47, 0, 2},
    {"host_storage_adapter_iscsi_multipath", 35, 0, 1},
    {"host_hardware_processor_graphics", 25, 0, 4},
    {"host_events", 47, 0, 0},
    {"http_nfc_lease", 24, 0, 2},
    {"host_network", 41, 0, 1},
    {"host_system_runtime_services", 65, 0, 12},
    {"host_storage_device_topology", 45, 0, 4},
    {"host_volume_flash_storage_object", 73, 0, 5},
    {"host_profile_patch_spec", 36, 0, 0},
    {"host_events_faults_scheduler", 27, 1, 0},
    {"invalid_argument_state_config_faults", 84, 9, 1},
    {"import_disk_install_methods", 36, 0, 2},
    {"certificate_key_directory", 34, 1, 0},
    {"licence_manager", 44, 0, 0},
    {"resource_access_compat_faults", 80, 4, 0},
    {"iscsi_port_binding", 29, 1, 0},
    {"policy_ippool_profile_i_to_l", 22, 0, 0},
    {"guest_credential_network", 35, 0, 0},
    {"methods_l_to_n", 64, 0, 0},
    {"migration_placement_hardware_faults", 77, 4, 0},
    {"host_support_connection_nas_faults", 57, 4, 0},
    {"general_file_namespace_faults", 52, 1, 0},
    {"nvdimm_schedule_datastore", 38, 0, 0},
    {"permission_option_power_perf", 68, 0, 0},     // counted from the record lists
    {"ovf_manager_runtime_faults", 100, 7, 0},      // counted from the record lists
    {"ovf_validation_faults", 80, 10, 0},           // counted from the record lists
    {"pnic_profile_patch_remaining", 68, 3, 1},     // counted from the record lists
};

// Takes the definition files as the source of truth and asks the registry for each name found
// there. The counts guard the other direction: a line dropped from a definition file would
// otherwise go unnoticed, since nothing would ask for its name.
TEST(CatalogueSecond, EachFileRegistersItsNames) {
  size_t total = 0, slots_total = 0;
  for (const FileCounts& c : kFiles) {
    SCOPED_TRACE(c.file);
    Registered r = ReadDefinitions(c.file);
    size_t slots = 0;
    for (const std::string& name : r.names) {
      const rt::Type* t = Lookup(name);
      // Fatal, because the next line reads the type's kind. The first unresolved name ends the
      // whole test, and later files are then not looked at.
      ASSERT_NE(t, nullptr) << name;
      if (t->kind == rt::Kind::kInterface) slots++;
    }
    EXPECT_EQ(r.names.size(), c.names);
    EXPECT_EQ(slots, c.slots);
    EXPECT_EQ(r.since.size(), c.versions);
    // The version in the definition text has to equal the one the registry answers with, so the
    // two can't drift apart.
    for (const auto& [name, version] : r.since) EXPECT_EQ(TypeMinimumVersion(name), version) << name;
    total += r.names.size();
    slots_total += slots;
  }
  EXPECT_EQ(total, 1978u);
  EXPECT_EQ(slots_total, 60u);
}

// The records of every file, once each, with the name they are registered under.
std::vector<std::pair<std::string, const rt::Type*>> SecondThirdRecords() {
  // Slots are filtered out by kind, and names that don't resolve are passed over without a
  // failure, since EachFileRegistersItsNames reports them. The definition files are read again on
  // each call.
  std::vector<std::pair<std::string, const rt::Type*>> out;
  for (const FileCounts& c : kFiles) {
    for (const std::string& name : ReadDefinitions(c.file).names) {
      const rt::Type* t = Lookup(name);
      if (t != nullptr && t->kind == rt::Kind::kStruct) out.emplace_back(name, t);
    }
  }
  return out;
}

// Own members (the base left out) as (wire name, type) pairs.
std::vector<std::pair<std::string_view, const rt::Type*>> OwnMembers(const rt::Type* t) {
  // Comparing two of these lists compares order, wire names and type pointers. Two members match
  // only if they share the same rt::Type object, not merely a type of the same name.
  std::vector<std::pair<std::string_view, const rt::Type*>> out;
  for (uint32_t i = 0; i < t->num_fields; i++) {
    if (!t->fields[i].embedded()) out.emplace_back(t->fields[i].xml_name, t->fields[i].type);
  }
  return out;
}

// A base is recognised only as an embedded field in first position. A record without fields, or
// one whose first field is an ordinary member, has no base.
const rt::Type* BaseOf(const rt::Type* t) {
  return t->num_fields > 0 && t->fields[0].embedded() ? t->fields[0].type : nullptr;
}

// Walks the chain of bases starting at the type itself, so a root descends from itself and is
// included in the counts. A null root matches nothing, because the walk ends before comparing
// null.
bool Descends(const rt::Type* t, const rt::Type* root) {
  for (const rt::Type* b = t; b != nullptr; b = BaseOf(b)) {
    if (b == root) return true;
  }
  return false;
}

using Records = std::vector<std::pair<std::string, const rt::Type*>>;

// Checks each fault's detail: a record with the fault's base and members, or
// the slot over the fault's family. Returns the detail records' names and the
// number of slots.
std::pair<std::set<std::string>, size_t> CheckFaultDetails(const Records& records) {
  // If this lookup failed, no record would count as a fault and both results would be empty, which
  // the callers' expected counts would catch.
  const rt::Type* root = Lookup("MethodFault");
  Records faults;
  std::set<std::string> names, details;
  size_t slots = 0;
  // The names have to be complete before the second loop starts: a detail may be listed before or
  // after its fault, and the skip below needs to know both.
  for (const auto& [name, t] : records) {
    if (Descends(t, root)) faults.emplace_back(name, t), names.insert(name);
  }
  for (const auto& [name, t] : faults) {
    // XFault next to a fault X is X's detail, not a fault of its own.
    if (name.ends_with("Fault") && names.contains(name.substr(0, name.size() - 5))) continue;
    // InvalidLogin leads to InvalidLoginFault, and MethodFault to MethodFaultFault. MethodFault
    // ends in "Fault" too, but it would be skipped above only if a fault named "Method" were in
    // the set.
    const rt::Type* detail = Lookup(name + "Fault");
    if (detail == nullptr) {
      // Recorded without stopping, so one run lists each fault that lacks a detail. A fatal
      // assertion would not compile here, as those need a function returning void.
      ADD_FAILURE() << name << " has no detail";
    } else if (detail->kind == rt::Kind::kInterface) {
      // A slot has to be declared over exactly this fault. One declared over the fault's base
      // would let in records from outside the family.
      EXPECT_EQ(detail->elem, t) << name;
      slots++;
    } else {
      // The detail is a sibling of the fault, not a descendant: both have the same base and repeat
      // the same own members.
      EXPECT_EQ(BaseOf(detail), BaseOf(t)) << name;
      EXPECT_EQ(OwnMembers(detail), OwnMembers(t)) << name;
      details.insert(name + "Fault");
    }
  }
  return {details, slots};
}

TEST(CatalogueSecond, EveryFaultHasItsDetail) {
  // Together the two numbers are the faults of this third: 323 with a detail record of their own
  // plus 60 with a slot make 383.
  auto [details, slots] = CheckFaultDetails(SecondThirdRecords());
  EXPECT_EQ(slots, 60u);
  EXPECT_EQ(details.size(), 323u);
}

// Each request record is matched with its method record by name, and the two must have the same
// members in the same order. Starting from the request records means that a method record without
// a request is not noticed here.
TEST(CatalogueSecond, MethodAndRequestRecordsAgree) {
  size_t pairs = 0;
  for (const auto& [name, t] : SecondThirdRecords()) {
    if (!name.ends_with("RequestType")) continue;
    // "RequestType" has 11 characters. DropConnectionsRequestType gives DropConnections, and the
    // lookup tries DropConnections_Task if that name is not registered.
    std::string method = name.substr(0, name.size() - 11);
    const rt::Type* m = Lookup(method);
    if (m == nullptr) m = Lookup(method + "_Task");
    ASSERT_NE(m, nullptr) << name;
    // With no base allowed, the comparison of own members on the next line covers the records'
    // full contents.
    EXPECT_EQ(BaseOf(t), nullptr) << name;
    EXPECT_EQ(OwnMembers(m), OwnMembers(t)) << name;
    // Fatal, since the checks below read the first field.
    ASSERT_GT(t->num_fields, 0u) << name;
    EXPECT_EQ(t->fields[0].xml_name, "_this") << name;
    EXPECT_EQ(t->fields[0].name, "This") << name;
    // The target is left out of the JSON body, as the ListFilesInGuest case in WireForms shows.
    EXPECT_TRUE(t->fields[0].has(rt::kJsonSkip)) << name;
    pairs++;
  }
  EXPECT_EQ(pairs, 188u);
  // Replies travel but are not registered.
  for (std::string_view reply : {"ListFilesInGuestResponse", "PlaceVmResponse", "MakeDirectoryInGuestResponse"}) {
    EXPECT_EQ(Lookup(reply), nullptr) << reply;
  }
}

// The rule runs one way: a member whose wire name hints at a secret has to carry the mark, while a
// marked member may have any name.
TEST(CatalogueSecond, SecretMembersAreMarked) {
  size_t secrets = 0;
  for (const auto& [name, t] : SecondThirdRecords()) {
    for (uint32_t i = 0; i < t->num_fields; i++) {
      const rt::Field& f = t->fields[i];
      std::string lower(f.xml_name);
      // The cast to unsigned char is needed because std::tolower is undefined for negative values,
      // which a plain char can hold.
      for (char& c : lower) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
      bool named_secret = lower.find("password") != std::string::npos || lower.find("secret") != std::string::npos ||
                          lower.find("token") != std::string::npos || lower.find("passwd") != std::string::npos;
      if (named_secret) {
        EXPECT_TRUE(f.has(rt::kSecret)) << name << "." << f.name;
      }
      if (f.has(rt::kSecret)) secrets++;
    }
  }
  // Keeps the test from passing on an empty record list, where the loop above would check nothing.
  EXPECT_GT(secrets, 0u);
}

// The list holds one name per line, with blank lines and lines starting with # skipped. If it
// can't be read the loop has nothing to do, and the final count check fails.
TEST(CatalogueSecond, NamesOtherSubsystemsUseResolve) {
  std::istringstream in(ReadSource("src/tarn25/types/testdata/catalogue_second_names.txt"));
  size_t n = 0;
  for (std::string name; std::getline(in, name);) {
    if (name.empty() || name[0] == '#') continue;
    EXPECT_NE(Lookup(name), nullptr) << name;
    n++;
  }
  EXPECT_GT(n, 0u);
}

// Subsystems 6 and 7 together: the first third's files of subsystem 6 and
// every file of this third.
const char* const kSubsystemSixFiles[] = {
    "dynamic_data", "guest_deletion", "methods_delete",          "datacenter_datastore", "dvs_config",
    "dvs_events_faults", "virtual_disk", "scheduling_events_hosts", "events_migration",  "methods_e"};

TEST(CatalogueSecond, SubsystemsSixAndSevenTotals) {
  std::vector<std::string> names;
  size_t versions = 0;
  // Adds one file's names and its number of versioned records to the running totals. The directory
  // comes first here, unlike in ReadDefinitions.
  auto add = [&](const std::string& dir, const std::string& file) {
    Registered r = ReadDefinitions(file, dir);
    names.insert(names.end(), r.names.begin(), r.names.end());
    versions += r.since.size();
  };
  for (const char* f : kSubsystemSixFiles) add("first", f);
  for (const FileCounts& c : kFiles) add("second", c.file);

  // Both roots are checked before use, because Descends answers false for a null root and the
  // counts would then be wrong for a reason hard to see.
  const rt::Type* data = Lookup("DynamicData");
  const rt::Type* fault = Lookup("MethodFault");
  ASSERT_NE(data, nullptr);
  ASSERT_NE(fault, nullptr);
  std::set<std::string> unique;
  size_t slots = 0, records = 0, data_records = 0, faults = 0, requests = 0, tasks = 0, methods = 0;
  std::vector<std::string> baseless;
  for (const std::string& n : names) {
    // The set spans the files of both subsystems, so a name entered by two different files is
    // reported as well.
    EXPECT_TRUE(unique.insert(n).second) << n << " registered twice";
    const rt::Type* t = Lookup(n);
    ASSERT_NE(t, nullptr) << n;
    if (t->kind == rt::Kind::kInterface) {
      slots++;
      continue;
    }
    records++;
    // The roots count themselves: DynamicData is one of the data records and MethodFault one of
    // the faults.
    if (Descends(t, data)) data_records++;
    if (Descends(t, fault)) faults++;
    // A leading "_this" marks a method or request record, and the suffix then tells the three
    // groups apart. DropConnectionsRequestType is a request, a name ending in "_Task" is a task,
    // and what remains is a plain method.
    if (t->num_fields > 0 && t->fields[0].xml_name == "_this") {
      if (n.ends_with("RequestType")) {
        requests++;
      } else if (n.ends_with("_Task")) {
        tasks++;
      } else {
        methods++;
      }
    } else if (BaseOf(t) == nullptr) {
      // Reached only by records that start neither with a target nor with an embedded base.
      baseless.push_back(n);
    }
  }
  Records all;
  for (const std::string& n : names) {
    if (const rt::Type* t = Lookup(n); t != nullptr && t->kind == rt::Kind::kStruct) all.emplace_back(n, t);
  }
  auto [details, detail_slots] = CheckFaultDetails(all);
  // Of these, 323 come from this third and 51 from the subsystem 6 files. The slots below split
  // into 60 and 8.
  EXPECT_EQ(details.size(), 374u);
  EXPECT_EQ(detail_slots, 68u);
  // Version tags of members, method and request records each counted; a
  // detail record repeats its fault's members and is left out.
  size_t tagged = 0;
  for (const auto& [n, t] : all) {
    if (details.contains(n)) continue;
    for (uint32_t i = 0; i < t->num_fields; i++) {
      // The embedded base is passed over, so a tagged member counts at the record that declares it
      // and not again at each descendant.
      if (!t->fields[i].embedded() && !t->fields[i].Tag("tarn").empty()) tagged++;
    }
  }
  EXPECT_EQ(tagged, 146u);

  // 509 names from the ten subsystem 6 files plus 1978 from this third.
  EXPECT_EQ(names.size(), 2487u);
  // The groups add up to this: 1038 data records, 816 faults, 562 method, task and request
  // records, and the three baseless records that are neither root, 2419 in all. With the 68 slots
  // that makes the 2487 names.
  EXPECT_EQ(records, 2419u);
  EXPECT_EQ(slots, 68u);
  EXPECT_EQ(data_records, 1038u);
  // 374 faults with a detail record, 68 with a slot, and the 374 detail records themselves, which
  // descend from MethodFault too.
  EXPECT_EQ(faults, 816u);
  // Equals the 200 methods and 81 tasks below, one request for each.
  EXPECT_EQ(requests, 281u);
  EXPECT_EQ(methods, 200u);
  EXPECT_EQ(tasks, 81u);
  // The names arrive in file order, so sorting keeps the comparison independent of how files and
  // records are arranged.
  std::sort(baseless.begin(), baseless.end());
  EXPECT_EQ(baseless, (std::vector<std::string>{"DynamicArray", "DynamicData", "DynamicProperty",
                                                "ManagedObjectReference", "MethodFault"}));

  struct Version {
    const char* name;
    const char* version;
  } const table[] = {
      {"DatastoreNamespaceManagerDirectoryInfo", "8.0.1.0"},
      {"DeleteDroskelObjectExRequestType", "7.0.2.0"},
      {"DesiredSoftwareSpecComponentSpec", "7.0.2.0"},
      {"DiagnosticManagerAuditRecordResult", "7.0.3.0"},
      {"DisconnectNvmeControllerExRequestType", "7.0.3.0"},
      {"DistributedVirtualSwitchHostMemberHostUplinkState", "8.0.3.0"},
      {"DistributedVirtualSwitchNetworkOffloadSpec", "8.0.0.1"},
      {"DpuStatusInfo", "8.0.0.1"},
      {"DpuStatusInfoOperationalInfo", "8.0.0.1"},
      {"DropConnectionsRequestType", "7.0.1.0"},
      {"EmitSyslogMarkRequestType", "8.0.0.2"},
      {"FeatureXELICMode", "7.0.1.0"},
      {"FetchAuditRecordsRequestType", "7.0.3.0"},
      {"FileLockInfo", "8.0.2.0"},
      {"FileLockInfoResult", "8.0.2.0"},
      {"FtVmHostRuleViolation", "8.0.3.0"},
      {"GetCryptoKeyStatusRequestType", "8.0.1.0"},
      {"GuestInfoCustomizationInfo", "7.0.2.0"},
      {"HostCertificateManagerCertificateSpec", "8.0.1.0"},
      {"HostCpuSchedulerInfo", "8.0.3.0"},
      {"HostDataTransportConnectionInfo", "7.0.3.0"},
      {"HostDateTimeSystemServiceTestResult", "7.0.3.0"},
      {"HostDeleteDroskelObjectExRequestType", "7.0.2.0"},
      {"HostQuoskClass", "8.0.0.1"},
      {"HostFru", "8.0.0.1"},
      {"HostHbaCreateSpec", "7.0.3.0"},
      {"HostMemoryTierInfo", "7.0.3.0"},
      {"HostNfcConnectionInfo", "7.0.3.0"},
      {"HostNvmeOverTcpParameters", "7.0.3.0"},
      {"HostPartialMaintenanceModeRuntimeInfo", "8.0.3.0"},
      {"HostProxySwitchEnsInfo", "8.0.0.1"},
      {"HostPtpConfig", "7.0.3.0"},
      {"HostPtpConfigPtpPort", "7.0.3.0"},
      {"HostQualifiedName", "7.0.3.0"},
      {"HostQueryVirtualDiskUuidRequestType", "8.0.3.0"},
      {"HostRuntimeInfoStateEncryptionInfo", "7.0.3.0"},
      {"HostSetVirtualDiskUuidRequestType", "8.0.3.0"},
      {"HostSevInfo", "7.0.1.0"},
      {"HostSgxRegistrationInfo", "8.0.0.1"},
      {"HostTcpHba", "7.0.3.0"},
      {"HostTcpHbaCreateSpec", "7.0.3.0"},
      {"HostTcpTargetTransport", "7.0.3.0"},
      {"HostTpmBootCompleteEventDetails", "8.0.1.0"},
      {"HostTpmNvTagEventDetails", "7.0.2.0"},
      {"HostTpmSignerEventDetails", "8.0.0.1"},
      {"HostTpmVersionEventDetails", "8.0.0.1"},
      {"HostTrustAuthorityAttestationInfo", "7.0.1.0"},
      {"HostUpdateDroskelObjectMetadataExRequestType", "7.0.2.0"},
      {"HostPexalNQN", "8.0.2.0"},
      {"HostPexalVolumeHostPexalNQN", "8.0.2.0"},
      {"HttpNfcLeaseProbeResult", "7.0.2.0"},
      {"HttpNfcLeaseProbeUrlsRequestType", "7.0.2.0"},
      {"IncreaseDirectorySizeRequestType", "8.0.1.0"},
      {"InvalidScheduledTask", "8.0.2.0"},
      {"IoFilterManagerSslTrust", "8.0.3.0"},
      {"NoPermissionEntityPrivileges", "7.0.3.2"},
      {"PinnedCertificate", "8.0.3.0"}
  };
  // 57 rows: 11 for the subsystem 6 files and 46 for this third. A since= added to one of these
  // definition files needs a row here.
  EXPECT_EQ(versions, std::size(table));
  for (const Version& v : table) EXPECT_EQ(TypeMinimumVersion(v.name), v.version) << v.name;
}

namespace wire {

// An encoding error comes back as text, so it appears as a plain mismatch against the expected
// document, with its message in the output.
std::string XML(const rt::Type* t, const void* v) {
  base::Result<std::string> doc = xml::Marshal(t, v);
  return doc.ok() ? *doc : "error: " + doc.error().Message();
}

// Removes at most one trailing line feed, so the expected texts can be written without it. Errors
// come back as text, as in XML.
std::string JSON(const rt::Type* t, const void* v) {
  std::string out;
  json::StringWriter w(&out);
  base::Error err = NewJSONEncoder(&w)->Encode(t, v, false);
  if (err) return "error: " + err.Message();
  if (!out.empty() && out.back() == '\n') out.pop_back();
  return out;
}

// The descriptor comes from the static type T, so v has to be passed as its own record type and
// not through a reference to a base.
template <class T>
std::pair<std::string, std::string> Forms(const T& v) {
  return {XML(rt::TypeOf<T>(), &v), JSON(rt::TypeOf<T>(), &v)};
}

// Ends right after "type=", so each user appends the type name in its own quotes.
const std::string kXsi = "xmlns:XMLSchema-instance=\"http://www.w3.org/2001/XMLSchema-instance\" XMLSchema-instance:type=";

}  // namespace wire

TEST(CatalogueSecond, WireForms) {
  ManagedObjectReference vm;
  vm.Type = "VirtualMachine";
  vm.Value = "vm-42";
  MethodDisabled disabled;
  MethodAlreadyDisabledFault already;
  KeyAnyValue kv;
  kv.Key = "k";
  kv.Value = std::string("x");
  // The list is an optional: one record leaves it unset, the other sets it to an empty list. XML
  // can't tell them apart, as both write no element, but JSON writes null for the first and [] for
  // the second.
  GuestAliases never, empty;
  empty.Aliases.emplace();
  LocalizedMethodFault lmf;
  // The reference points at the new fault held by lmf, so the lines below fill in the value that
  // gets encoded.
  ManagedObjectNotFound& mnf = lmf.Fault.Emplace<ManagedObjectNotFound>();
  mnf.Obj = vm;
  mnf.FaultMessage.emplace_back().Key = "m";
  // The vm and auth members stay unset on purpose of the expected text: vm is written in both
  // forms with empty contents, while auth is dropped from XML and null in JSON.
  ListFilesInGuest list;
  list.This = vm;
  list.FilePath = "/tmp";
  GuestAuthAliasInfo alias;
  alias.Subject.Emplace<GuestAuthAnySubject>();

  struct Case {
    std::string what;
    // XML first, JSON second, encoded while the array is being built. The records therefore have
    // to be filled in before it.
    std::pair<std::string, std::string> got;
    std::string xml, json;
  } cases[] = {
      {"reference without server", wire::Forms(vm),
       R"(<ManagedObjectReference type="VirtualMachine">vm-42</ManagedObjectReference>)",
       R"({"_typeName":"ManagedObjectReference","type":"VirtualMachine","value":"vm-42"})"},
      {"empty fault", wire::Forms(MethodFault()), "<MethodFault></MethodFault>", R"({"_typeName":"MethodFault"})"},
      {"omitted when empty", wire::Forms(disabled), "<MethodDisabled></MethodDisabled>",
       R"({"_typeName":"MethodDisabled"})"},
      {"required even when empty", wire::Forms(already),
       "<MethodAlreadyDisabledFault><sourceId></sourceId></MethodAlreadyDisabledFault>",
       R"({"_typeName":"MethodAlreadyDisabledFault","sourceId":""})"},
      {"primitive under any", wire::Forms(kv),
       "<KeyAnyValue><key>k</key><value " + wire::kXsi + "\"xsd:string\">x</value></KeyAnyValue>",
       R"({"_typeName":"KeyAnyValue","key":"k","value":{"_typeName":"string","_value":"x"}})"},
      {"list never set", wire::Forms(never), "<GuestAliases><base64Cert></base64Cert></GuestAliases>",
       R"({"_typeName":"GuestAliases","base64Cert":"","aliases":null})"},
      {"list set empty", wire::Forms(empty), "<GuestAliases><base64Cert></base64Cert></GuestAliases>",
       R"({"_typeName":"GuestAliases","base64Cert":"","aliases":[]})"},
      {"derived fault, base members first", wire::Forms(lmf),
       "<LocalizedMethodFault><fault " + wire::kXsi +
           "\"ManagedObjectNotFound\"><faultMessage><key>m</key></faultMessage>"
           "<obj type=\"VirtualMachine\">vm-42</obj></fault></LocalizedMethodFault>",
       R"({"_typeName":"LocalizedMethodFault","fault":{"_typeName":"ManagedObjectNotFound","faultMessage":[{"_typeName":"LocalizableMessage","key":"m"}],"obj":{"_typeName":"ManagedObjectReference","type":"VirtualMachine","value":"vm-42"}}})"},
      {"request target first in XML, absent in JSON", wire::Forms(list),
       "<ListFilesInGuest><_this type=\"VirtualMachine\">vm-42</_this><vm type=\"\"></vm><filePath>/tmp</filePath>"
       "</ListFilesInGuest>",
       R"({"_typeName":"ListFilesInGuest","vm":{"_typeName":"ManagedObjectReference","type":"","value":""},"auth":null,"filePath":"/tmp"})"},
      {"record without members under its base", wire::Forms(alias),
       "<GuestAuthAliasInfo><subject " + wire::kXsi + "\"GuestAuthAnySubject\"></subject><comment></comment>"
       "</GuestAuthAliasInfo>",
       R"({"_typeName":"GuestAuthAliasInfo","subject":{"_typeName":"GuestAuthAnySubject"},"comment":""})"},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(c.got.first, c.xml) << c.what;
    EXPECT_EQ(c.got.second, c.json) << c.what;
  }
}

TEST(CatalogueSecond, FaultDetailsDecode) {
  // A detail with the same members reads as its own record; a slot takes any record of the family.
  struct Case {
    std::string name, doc;
    std::string type;  // the record decoded, "" for a failure
  } cases[] = {
      {"NotAuthenticatedFault", "<d><object type=\"Folder\">f</object></d>", "NotAuthenticatedFault"},
      {"InvalidLoginFault", "<d " + wire::kXsi + "\"InvalidLogin\"></d>", "InvalidLogin"},
      {"InvalidLoginFault", "<d " + wire::kXsi + "\"PasswordExpired\"></d>", "PasswordExpired"},
      {"InvalidLoginFault", "<d></d>", "InvalidLogin"},  // no type name: the declared record
      {"MethodFaultFault", "<d " + wire::kXsi + "\"ManagedObjectNotFound\"><obj type=\"T\">v</obj></d>",
       "ManagedObjectNotFound"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name + " " + c.doc);
    const rt::Type* t = Lookup(c.name);
    ASSERT_NE(t, nullptr);
    // The value is created through the descriptor because its C++ type is known only by name here.
    // It has to be released through the same descriptor, at the end of the loop.
    void* v = t->New();
    xml::StringReader in(c.doc);
    xml::Decoder d(&in);
    // Set before decoding, because the type names in the documents are resolved through it:
    // "PasswordExpired" has to lead to that record although the slot is declared over
    // InvalidLogin.
    d.TypeFunc = TypeFunc();
    base::Error err = xml::Decode(d, t, v);
    EXPECT_FALSE(err) << err.Message();
    // For a slot the answer lies in the value, which carries its own type. For a detail record it
    // is the declared type, so that case mainly shows that decoding succeeds.
    const rt::Type* got = t->kind == rt::Kind::kInterface ? rt::AsDyn(v)->type() : t;
    ASSERT_NE(got, nullptr);
    EXPECT_EQ(got->name, c.type);
    t->Delete(v);
  }
}

}  // namespace
}  // namespace tarn25::types
