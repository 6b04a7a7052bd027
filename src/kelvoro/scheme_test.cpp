/*
 * Checks the kind lists, scheme registration, conversion order, record counts and hub markers
 * against fixed numbers and against the generated tables. Registration runs both on real schemes
 * and on a recorder, which notes the types and order of the conversions and can refuse a chosen
 * one. The recorded entries are matched by index with conversion::Pairs(), so the two must keep
 * the same order. Adding a kind, record or conversion means updating the fixed counts here.
 */
#include "kelvoro/scheme.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <set>
#include <string>
#include <vector>

#include "kelvoro/accessors.h"
#include "kelvoro/conversions.h"
#include "kelvoro/v1alpha2.h"
#include "kelvoro/v1alpha2_cloudinit.h"
#include "kelvoro/v1alpha2_common.h"
#include "kelvoro/v1alpha2_sysprep.h"
#include "kelvoro/v1alpha5.h"
#include "kelvoro/v1alpha5_cloudinit.h"
#include "kelvoro/v1alpha5_common.h"
#include "kelvoro/v1alpha5_sysprep.h"

namespace kelvoro {
namespace {

// The kinds a group version receives besides its own. The scheme test sets them aside when it
// compares names and adds their number when it compares sizes.
const std::set<std::string> kStandard = {"WatchEvent",    "ListOptions",  "GetOptions",   "CreateOptions",
                                         "UpdateOptions", "PatchOptions", "DeleteOptions"};

std::vector<std::string> Names(std::span<const KindPrototype> kinds) {
  std::vector<std::string> out;
  for (const KindPrototype& k : kinds) out.emplace_back(k.kind);
  return out;
}

// The v1alpha2 list is checked name by name in order. The v1alpha5 list is checked by size, by the
// alternation of kinds and list kinds, and by its set of names.
TEST(KindLists, FollowTheRegistrationSteps) {
  EXPECT_EQ(Names(v1alpha2::Kinds()),
            (std::vector<std::string>{"VirtualMachine", "VirtualMachineList", "VirtualMachineClass",
                                      "VirtualMachineClassList", "VirtualMachineGroup", "VirtualMachineGroupList",
                                      "VirtualMachineImage", "VirtualMachineImageList", "ClusterVirtualMachineImage",
                                      "ClusterVirtualMachineImageList", "VirtualMachinePublishRequest",
                                      "VirtualMachinePublishRequestList", "VirtualMachineService",
                                      "VirtualMachineServiceList", "VirtualMachineSetResourcePolicy",
                                      "VirtualMachineSetResourcePolicyList", "VirtualMachineWebConsoleRequest",
                                      "VirtualMachineWebConsoleRequestList"}));
  EXPECT_EQ(v1alpha5::Kinds().size(), 28u);
  // Each prototype is the record named after its kind, in the version's
  // generated kind table.
  struct Case {
    std::span<const KindPrototype> kinds;
    const rt::SchemeTable& table;
    std::string_view version;
  };
  for (const Case& c : {Case{v1alpha2::Kinds(), v1alpha2::kV1alpha2Scheme, "v1alpha2"},
                        Case{v1alpha5::Kinds(), v1alpha5::kV1alpha5Scheme, "v1alpha5"}}) {
    const rt::GroupVersionKinds* gv = c.table.Find(kGroup, c.version);
    // Fatal, because the loop below dereferences the pointer.
    ASSERT_NE(gv, nullptr);
    // Sets are compared because the two sides are laid out differently: a table entry holds a kind
    // and its list kind together, while the list has them as two neighbours.
    std::set<std::string> from_table;
    for (const rt::KindEntry& e : *gv) {
      from_table.insert(std::string(e.kind));
      from_table.insert(std::string(e.list_kind));
    }
    std::set<std::string> listed;
    // The index serves the parity check: kinds stand at even positions and list kinds at odd ones,
    // such as "VirtualMachine" at 0 and "VirtualMachineList" at 1.
    for (size_t i = 0; i < c.kinds.size(); ++i) {
      const KindPrototype& k = c.kinds[i];
      SCOPED_TRACE(k.kind);
      EXPECT_EQ(k.type->name, k.kind);
      // A kind is followed by its list kind.
      EXPECT_EQ(k.kind.ends_with("List"), i % 2 == 1);
      listed.insert(std::string(k.kind));
    }
    EXPECT_EQ(listed, from_table);
  }
}

TEST(AddToScheme, V1alpha2RegistersItsKindsAndConversionsOnly) {
  kube::Scheme scheme;
  // An error converts to true when it holds a failure, so ASSERT_FALSE here means success.
  ASSERT_FALSE(v1alpha2::AddToScheme(scheme));
  std::set<std::string> kinds;
  for (const kube::GroupVersionKind& g : scheme.AllKnownTypes()) {
    EXPECT_EQ(g.group, kGroup);
    EXPECT_EQ(g.version, "v1alpha2");
    if (!kStandard.contains(g.kind)) kinds.insert(g.kind);
  }
  std::vector<std::string> listed = Names(v1alpha2::Kinds());
  EXPECT_EQ(kinds, std::set<std::string>(listed.begin(), listed.end()));
  // These kinds are in the v1alpha5 list but not in the v1alpha2 one, so recognizing one under
  // v1alpha2 would mean the lists were mixed up.
  for (const char* hub_only : {"VirtualMachineClassInstance", "VirtualMachineImageCache", "VirtualMachineReplicaSet",
                               "VirtualMachineSnapshot", "VirtualMachineGroupPublishRequest"}) {
    EXPECT_FALSE(scheme.Recognizes({std::string(kGroup), "v1alpha2", hub_only})) << hub_only;
  }
  EXPECT_EQ(scheme.ConversionCount(), v1alpha2::kRegisteredConversions);
  // Both versions have a kind of this name, so the type pointer is compared to show that the
  // v1alpha2 record was entered.
  EXPECT_EQ(scheme.TypeFor({std::string(kGroup), "v1alpha2", "VirtualMachineClassList"}),
            rt::TypeOf<v1alpha2::VirtualMachineClassList>());

  kube::Scheme hub;
  ASSERT_FALSE(v1alpha5::AddToScheme(hub));
  // The 28 listed kinds and the 7 standard ones make 35.
  EXPECT_EQ(hub.KnownTypes(kGroup, "v1alpha5").size(), 28 + kStandard.size());
  EXPECT_EQ(hub.ConversionCount(), 0u);
}

// Records what it is given; refuses the registration numbered `refuse` (1-based).
class Recorder : public v1alpha2::ConversionRegistry {
 public:
  explicit Recorder(size_t refuse = 0) : refuse_(refuse) {}
  base::Error AddGeneratedConversionFunc(const rt::Type* from, const rt::Type* to,
                                         kube::Scheme::ConversionFunc) override {
    // The function argument is dropped; the flag alone keeps which of the two entry points was
    // called.
    return Add(from, to, true);
  }
  base::Error AddConversionFunc(const rt::Type* from, const rt::Type* to, kube::Scheme::ConversionFunc) override {
    return Add(from, to, false);
  }
  struct Entry {
    const rt::Type* from;
    const rt::Type* to;
    bool generated;
  };
  std::vector<Entry> entries;

 private:
  base::Error Add(const rt::Type* from, const rt::Type* to, bool generated) {
    // The counter rises before the comparison, so calls count from 1 and the default 0 refuses
    // none. A refused call is not stored: refusing call 196 leaves 195 entries.
    if (++calls_ == refuse_) return base::Error("refused");
    entries.push_back({from, to, generated});
    return {};
  }
  size_t refuse_;
  size_t calls_ = 0;
};

// The expected order is 195 generated functions, then 15 hand-written ones, 210 in all.
TEST(RegisterConversions, EntersTheMechanicalFunctionsByNameThenTheHandWrittenOnes) {
  Recorder rec;
  ASSERT_FALSE(v1alpha2::RegisterConversions(rec));
  // Fatal, because the later loop reads entries by index up to 194.
  ASSERT_EQ(rec.entries.size(), 210u);
  // The recorder sees types but no function names, so each name is taken from the pair at the same
  // index, after the types at that index are compared.
  auto pairs = conversion::Pairs();
  std::vector<std::string> generated, written;
  std::set<std::pair<const rt::Type*, const rt::Type*>> distinct;
  for (size_t i = 0; i < rec.entries.size(); ++i) {
    const auto& e = rec.entries[i];
    EXPECT_EQ(e.generated, i < 195) << i;
    EXPECT_EQ(e.from, pairs[i].from);
    EXPECT_EQ(e.to, pairs[i].to);
    EXPECT_EQ(e.from->name, e.to->name);
    (e.generated ? generated : written).emplace_back(pairs[i].name);
    distinct.insert({e.from, e.to});
  }
  // A pair of types entered twice would make the set smaller than the list.
  EXPECT_EQ(distinct.size(), 210u);
  // The hand-written functions sort by full name, which puts those from v1alpha2 before those from
  // v1alpha5. The generated ones sort by record name first.
  EXPECT_TRUE(std::is_sorted(written.begin(), written.end()));
  EXPECT_EQ(written.front(), "Convert_v1alpha2_VirtualMachineStatus_To_v1alpha5_VirtualMachineStatus");
  EXPECT_EQ(written.back(), "Convert_v1alpha5_VirtualMachine_To_v1alpha2_VirtualMachine");
  // Mechanical: record names ascending, v1alpha2 to hub before hub to v1alpha2.
  for (size_t i = 1; i < 195; ++i) {
    // Equal neighbours are the two directions of one record, and the function name then decides.
    // generated[i] belongs to entries[i] because the generated functions come first.
    std::string_view prev = rec.entries[i - 1].from->name, cur = rec.entries[i].from->name;
    EXPECT_TRUE(prev < cur || (prev == cur && generated[i - 1] < generated[i])) << generated[i];
  }
  // Both directions of a conversion carry the same record name, so 210 entries yield 105 names,
  // the number of records RecordCounts expects in v1alpha2.
  std::set<std::string_view> records;
  for (const auto& e : rec.entries) records.insert(e.from->name);
  EXPECT_EQ(records.size(), 105u);
}

TEST(RegisterConversions, StopsAtTheFirstRefusal) {
  struct Case {
    size_t refuse;
    size_t kept;
  };
  // The cases refuse the first call, the first hand-written function after the 195 generated ones,
  // and the last call. Entries made before the refusal stay.
  for (Case c : {Case{1, 0}, Case{196, 195}, Case{210, 209}}) {
    Recorder rec(c.refuse);
    base::Error err = v1alpha2::RegisterConversions(rec);
    ASSERT_TRUE(err);
    EXPECT_EQ(err.Message(), "refused");
    EXPECT_EQ(rec.entries.size(), c.kept);
  }
}

// Counts the struct types of a table; the comparison adds 1 for a struct and 0 for another kind.
size_t Records(const rt::TypeTable& t) {
  size_t n = 0;
  for (size_t i = 0; i < t.size; ++i) n += t.entries[i].type->kind == rt::Kind::kStruct;
  return n;
}

TEST(RecordCounts, MatchEachPackage) {
  EXPECT_EQ(Records(v1alpha2::kV1alpha2Types), 105u);
  EXPECT_EQ(Records(v1alpha5::kV1alpha5Types), 160u);
  EXPECT_EQ(Records(v1alpha2::common::kCommonTypes), 6u);
  EXPECT_EQ(Records(v1alpha5::common::kCommonTypes), 8u);
  EXPECT_EQ(Records(v1alpha2::cloudinit::kCloudInitTypes), 3u);
  EXPECT_EQ(Records(v1alpha5::cloudinit::kCloudInitTypes), 3u);
  EXPECT_EQ(Records(v1alpha2::sysprep::kSysprepTypes), 9u);
  EXPECT_EQ(Records(v1alpha5::sysprep::kSysprepTypes), 9u);
}

// Counts the marked types by adding up their flags, each converted to size_t first. The pack must
// not be empty, since a fold over + has no value for that case.
template <class... T>
constexpr size_t Hubs() {
  return (size_t{kIsHub<T>} + ...);
}

// All 28 v1alpha5 kinds and list kinds are passed in, and 22 are marked: eleven kinds with their
// lists. The snapshot kind is one of those without a marker.
TEST(HubMarkers, MarkElevenKindsAndTheirLists) {
  using namespace v1alpha5;
  constexpr size_t marked =
      Hubs<VirtualMachine, VirtualMachineList, VirtualMachineClass, VirtualMachineClassList,
           VirtualMachineClassInstance, VirtualMachineClassInstanceList, VirtualMachineGroupPublishRequest,
           VirtualMachineGroupPublishRequestList, VirtualMachineGroup, VirtualMachineGroupList, VirtualMachineImage,
           VirtualMachineImageList, ClusterVirtualMachineImage, ClusterVirtualMachineImageList,
           VirtualMachineImageCache, VirtualMachineImageCacheList, VirtualMachinePublishRequest,
           VirtualMachinePublishRequestList, VirtualMachineReplicaSet, VirtualMachineReplicaSetList,
           VirtualMachineService, VirtualMachineServiceList, VirtualMachineSetResourcePolicy,
           VirtualMachineSetResourcePolicyList, VirtualMachineSnapshot, VirtualMachineSnapshotList,
           VirtualMachineWebConsoleRequest, VirtualMachineWebConsoleRequestList>();
  EXPECT_EQ(marked, 22u);
  EXPECT_FALSE(kIsHub<VirtualMachineSnapshot>);
  EXPECT_FALSE(kIsHub<v1alpha2::VirtualMachine>);
}

}  // namespace
}  // namespace kelvoro
