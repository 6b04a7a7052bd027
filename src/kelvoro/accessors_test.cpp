/*
 * Checks the accessors, the deep copies and the metadata validation of the VM-service kinds. The
 * accessor tests change a record through one function and read it back through another or straight
 * from its fields, to show which part of the record was touched. The copy tests change one side
 * and look at the other. The validation tests compare whole error texts and their order, so a
 * reworded message or a reordered check fails here.
 */
#include "kelvoro/accessors.h"

#include <gtest/gtest.h>

#include "kelvoro/deepcopy.h"
#include "kelvoro/json_form.h"
#include "kelvoro/validation.h"
#include "kelvoro/v1alpha5_common.h"

namespace kelvoro {
namespace {

namespace v2 = ::kelvoro::v1alpha2;
namespace v5 = ::kelvoro::v1alpha5;

// The slash is written even when a part is missing: a record with neither namespace nor name gives
// "/", not an empty string.
TEST(Accessors, NamespacedName) {
  v2::VirtualMachine vm;
  vm.ObjectMeta.Name = "n";
  EXPECT_EQ(NamespacedName(vm), "/n");
  vm.ObjectMeta.Namespace = "ns";
  EXPECT_EQ(NamespacedName(vm), "ns/n");
  EXPECT_EQ(NamespacedName(v5::VirtualMachineSnapshot()), "/");
  EXPECT_EQ(NamespacedName(v2::VirtualMachineService()), "/");
}

TEST(Accessors, MembersAndPowerStates) {
  v5::VirtualMachine vm;
  // Status and spec get different values, so an accessor that read or wrote the wrong one of the
  // two would show.
  vm.Status.PowerState.value = "PoweredOff";
  SetPowerState(vm, v5::VirtualMachinePowerState{"PoweredOn"});
  EXPECT_EQ(GetPowerState(vm).value, "PoweredOff");
  EXPECT_EQ(vm.Spec.PowerState.value, "PoweredOn");
  EXPECT_EQ(GetMemberKind(vm), "VirtualMachine");
  SetGroupName(vm, "g");
  EXPECT_EQ(GetGroupName(vm), "g");

  v2::VirtualMachineGroup group;
  EXPECT_EQ(GetMemberKind(group), "VirtualMachineGroup");
  SetPowerState(group, v2::VirtualMachinePowerState{"PoweredOn"});
  // The group's status has no power state, so the getter returns a default value of the spec's
  // type, even though the spec was just set to "PoweredOn".
  EXPECT_EQ(GetPowerState(group).value, "");
  EXPECT_EQ(group.Spec.PowerState.value, "PoweredOn");
}

TEST(Accessors, ConditionsOfKindsAndRecords) {
  v5::VirtualMachineImage img;
  // std::in_place makes a list that is present but empty, which is not the same as an absent one.
  SetConditions(img, Conditions(std::in_place));
  ASSERT_TRUE(GetConditions(img).has_value());
  EXPECT_EQ(GetConditions(img)->size(), 0u);
  // In the JSON form an empty conditions list is left out, so presence is visible in the record
  // but not in the output.
  EXPECT_EQ(*MarshalJSON(img.Status), R"({"osInfo":{},"productInfo":{}})");

  v5::VirtualMachineGroupPublishRequest req;
  // An image entry inside the status carries its own conditions. Setting the request's conditions
  // must leave that entry's single one in place.
  req.Status.Images.emplace().emplace_back().Conditions.emplace().emplace_back().Type = "Ready";
  SetConditions(req, Conditions());
  EXPECT_EQ((*req.Status.Images)[0].Conditions->size(), 1u);
  // This record has no status and holds its conditions directly, so the accessor takes its other
  // branch. It returns a reference, which is why filling the result fills loc.
  v5::VirtualMachineImageCacheLocationStatus loc;
  GetConditions(loc).emplace().emplace_back().Type = "Cached";
  EXPECT_EQ(loc.Conditions->size(), 1u);
}

TEST(Accessors, SetAnnotationCreatesTheMap) {
  v5::VirtualMachine vm;
  SetAnnotation(vm, "k", "v");
  EXPECT_EQ(vm.ObjectMeta.Annotations, (std::map<std::string, std::string>{{"k", "v"}}));
}

TEST(Accessors, AddLocation) {
  struct Call {
    const char *dc, *ds, *profile;
  };
  struct Case {
    const char* name;
    std::vector<Call> calls;
    const char* want;
  };
  const Case cases[] = {
      {"first", {{"dc", "ds", "p"}}, R"([{"datacenterID":"dc","profileID":"p","datastoreID":"ds"}])"},
      {"twice", {{"dc", "ds", "p"}, {"dc", "ds", "p"}}, R"([{"datacenterID":"dc","profileID":"p","datastoreID":"ds"}])"},
      {"other profile", {{"dc", "ds", "p"}, {"dc", "ds", "q"}},
       R"([{"datacenterID":"dc","profileID":"p","datastoreID":"ds"},{"datacenterID":"dc","profileID":"q","datastoreID":"ds"}])"},
      {"empty datastore", {{"dc", "", "p"}, {"dc", "", "p"}}, R"([{"datacenterID":"dc","profileID":"p","datastoreID":""}])"},
      {"case counts", {{"dc", "ds", "p"}, {"DC", "ds", "p"}},
       R"([{"datacenterID":"dc","profileID":"p","datastoreID":"ds"},{"datacenterID":"DC","profileID":"p","datastoreID":"ds"}])"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    v5::VirtualMachineImageCache cache;
    // Calls run in order on one cache, and a new location goes to the end, so the expected JSON
    // lists them in call order. Each case needs at least one call: without one the list stays
    // absent and the dereference below has nothing to read.
    for (const Call& call : c.calls) AddLocation(cache, call.dc, call.ds, call.profile);
    EXPECT_EQ(*json::Marshal(*cache.Spec.Locations), c.want);
  }
}

TEST(DeepCopy, AbsentStaysAbsentAndCopiesShareNothing) {
  // A null source gives a null copy, or an rt::Any without a value, rather than a default record.
  EXPECT_EQ(DeepCopy<v2::VirtualMachineClass>(nullptr), nullptr);
  EXPECT_FALSE(DeepCopyObject<v2::VirtualMachineClass>(nullptr).has_value());

  v2::VirtualMachineClass cls;
  // The input has an empty vgpuDevices list and no list of direct path devices. The copy must keep
  // the first present and the second absent.
  ASSERT_FALSE(UnmarshalJSON(R"({"spec":{"configSpec":{"a":1},"hardware":{"memory":"1Gi","devices":{"vgpuDevices":[]}}}})", cls));
  auto copy = DeepCopy(&cls);
  // Index 2 of {"a":1} is the letter a, so this edits the copy's raw JSON text in place. Shared
  // storage would change the source too.
  copy->Spec.ConfigSpec.value[2] = 'b';
  copy->Spec.Hardware.Memory.value = "2Gi";
  EXPECT_EQ(cls.Spec.ConfigSpec.value, R"({"a":1})");
  EXPECT_EQ(cls.Spec.Hardware.Memory.value, "1Gi");
  ASSERT_TRUE(copy->Spec.Hardware.Devices.VGPUDevices.has_value());
  EXPECT_FALSE(copy->Spec.Hardware.Devices.DynamicDirectPathIODevices.has_value());

  rt::Any obj = DeepCopyObject(&cls);
  ASSERT_NE(obj.As<v2::VirtualMachineClass>(), nullptr);
  EXPECT_TRUE(*obj.As<v2::VirtualMachineClass>() == cls);

  v5::VirtualMachineReplicaSet rs;
  rs.Spec.Template.ObjectMeta.Labels.emplace()["a"] = "b";
  v5::VirtualMachineReplicaSet into;
  // The target starts with an annotation the source lacks. It must be gone afterwards, since
  // DeepCopyInto replaces the target's content and does not merge into it.
  into.Spec.Template.ObjectMeta.Annotations.emplace()["old"] = "x";
  DeepCopyInto(rs, into);
  (*into.Spec.Template.ObjectMeta.Labels)["a"] = "c";
  EXPECT_EQ(rs.Spec.Template.ObjectMeta.Labels->at("a"), "b");
  EXPECT_FALSE(into.Spec.Template.ObjectMeta.Annotations.has_value());
}

// Label errors come before annotation errors, and within the labels "-bad" sorts before "good".
// The key "Example.COM/Fine" adds no error, as capitals are accepted in an annotation key's
// prefix, so four entries give three errors.
TEST(Validate, LabelsThenAnnotations) {
  v5::common::ObjectMeta meta;
  EXPECT_TRUE(Validate(meta, "spec.template.metadata").empty());
  meta.Labels.emplace()["-bad"] = "ok";
  (*meta.Labels)["good"] = "bad value";
  meta.Annotations.emplace()["a/b/c"] = "";
  (*meta.Annotations)["Example.COM/Fine"] = "";
  FieldErrors errs = Validate(meta, "spec.template.metadata");
  ASSERT_EQ(errs.size(), 3u);
  EXPECT_EQ(errs[0].field, "spec.template.metadata.labels");
  EXPECT_EQ(errs[0].value, "-bad");
  EXPECT_EQ(errs[1].value, "bad value");
  EXPECT_EQ(errs[2].field, "spec.template.metadata.annotations");
  // The first 58 characters end just after the quoted key; the explanation that follows is
  // compared in full in the next test.
  EXPECT_EQ(errs[2].String().substr(0, 58), R"(spec.template.metadata.annotations: Invalid value: "a/b/c")");

  v5::common::ObjectMeta big;
  // The value alone is 256 * 1024 = 262144 bytes, which is still within the limit. The one-byte
  // key brings the total to 262145, so this case also shows that keys are counted.
  big.Annotations.emplace()["k"] = std::string(256 * 1024, 'x');
  errs = Validate(big, "m");
  ASSERT_EQ(errs.size(), 1u);
  EXPECT_EQ(errs[0].type, "Too long");
}

TEST(Validate, PlatformTexts) {
  const std::string rule =
      "must consist of alphanumeric characters, '-', '_' or '.', and must start and end with an alphanumeric "
      "character (e.g. 'MyName',  or 'my.name',  or '123-abc', regex used for validation is "
      "'([A-Za-z0-9][-A-Za-z0-9_.]*)?[A-Za-z0-9]')";
  const std::string subdomain =
      "a lowercase RFC 1123 subdomain must consist of lower case alphanumeric characters, '-' or '.', and must "
      "start and end with an alphanumeric character (e.g. 'example.com', regex used for validation is "
      "'[a-z0-9]([-a-z0-9]*[a-z0-9])?(\\.[a-z0-9]([-a-z0-9]*[a-z0-9])?)*')";
  const std::string label_value =
      "a valid label must be an empty string or consist of alphanumeric characters, '-', '_' or '.', and must "
      "start and end with an alphanumeric character (e.g. 'MyValue',  or 'my_value',  or '12345', regex used for "
      "validation is '(([A-Za-z0-9][-A-Za-z0-9_.]*)?[A-Za-z0-9])?')";
  // Both strings are one character over their limit: 254 against 253 for a prefix and 64 against
  // 63 for a name. The second also serves as a label value that is too long.
  const std::string long_prefix = std::string(254, 'a') + "/x";
  const std::string long_name(64, 'a');
  const std::string L = "m.labels: Invalid value: ";
  const std::string A = "m.annotations: Invalid value: ";
  struct Case {
    const char* name;
    std::map<std::string, std::string> labels, annotations;
    std::vector<std::string> want;
  };
  // An empty name part gives two errors, the non-empty one and then the pattern one, while an
  // empty prefix gives just one. Names and values that are too long give only the length error.
  const Case cases[] = {
      {"valid", {{"ex.com/My_Name", "v.1"}, {"k", ""}}, {{"Ex.COM/Fine", "anything at all"}}, {}},
      {"name starts with a dash", {{"-bad", ""}}, {}, {L + "\"-bad\": name part " + rule}},
      {"two slashes", {{"a/b/c", ""}}, {},
       {L + "\"a/b/c\": a qualified name " + rule +
        " with an optional DNS subdomain prefix and '/' (e.g. 'example.com/MyName')"}},
      {"empty name part", {{"ex.com/", ""}}, {},
       {L + "\"ex.com/\": name part must be non-empty", L + "\"ex.com/\": name part " + rule}},
      {"empty key", {{"", ""}}, {}, {L + "\"\": name part must be non-empty", L + "\"\": name part " + rule}},
      {"empty prefix", {{"/x", ""}}, {}, {L + "\"/x\": prefix part must be non-empty"}},
      {"prefix not a subdomain", {{"Ex_a.com/x", ""}}, {}, {L + "\"Ex_a.com/x\": prefix part " + subdomain}},
      {"prefix too long", {{long_prefix, ""}}, {},
       {L + "\"" + long_prefix + "\": prefix part must be no more than 253 characters"}},
      {"name too long", {{long_name, ""}}, {}, {L + "\"" + long_name + "\": name part must be no more than 63 characters"}},
      {"bad label value, quoted as the platform quotes", {{"k", "a \"b\""}}, {},
       {L + R"("a \"b\"": )" + label_value}},
      {"label value too long", {{"k", long_name}}, {}, {L + "\"" + long_name + "\": must be no more than 63 characters"}},
      {"annotation key keeps its case in the error", {}, {{"Ex.com/-X", ""}}, {A + "\"Ex.com/-X\": name part " + rule}},
      {"annotations too long", {}, {{"k", std::string(256 * 1024, 'x')}},
       {"m.annotations: Too long: must have at most 262144 bytes"}},
  };
  for (const Case& c : cases) {
    v5::common::ObjectMeta meta;
    // Both maps are present in every case, empty where the case lists nothing; the test above
    // starts with absent ones.
    meta.Labels = c.labels;
    meta.Annotations = c.annotations;
    std::vector<std::string> got;
    for (const FieldError& e : Validate(meta, "m")) got.push_back(e.String());
    EXPECT_EQ(got, c.want) << c.name;
  }
}

}  // namespace
}  // namespace kelvoro
