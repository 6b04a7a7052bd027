/*
 * Checks the conversions between the v1alpha2 kinds (the spokes) and the v1alpha5 kinds (the
 * hubs). Templated round trips fill objects at random, convert them there and back and compare
 * with the start, after masks have taken out what a trip cannot keep. The fixed cases after them
 * pin single rules, with inputs and results mostly written as JSON. ConvertFrom records the hub in
 * an annotation on the spoke for some kinds, and ConvertTo uses that record up, so tests that need
 * it twice copy the spoke first. The tests that call a Convert_ function directly see the typed
 * conversion alone, without record or restore.
 */
#include "kelvoro/conversions.h"

#include <gtest/gtest.h>

#include <string>

#include "kelvoro/json_form.h"
#include "kelvoro/random_test_util.h"
#include "kelvoro/scheme.h"
#include "kelvoro/utilconversion.h"
#include "kelvoro/v1alpha2.h"
#include "kelvoro/v1alpha2_sysprep.h"
#include "kelvoro/v1alpha5.h"
#include "kelvoro/v1alpha5_sysprep.h"

namespace kelvoro {
namespace {

namespace v2 = ::kelvoro::v1alpha2;
namespace v5 = ::kelvoro::v1alpha5;
using utilconversion::kDataAnnotation;

// When marshalling fails the error text takes the place of the JSON, so a comparison against
// expected JSON fails with the reason in its output.
template <class T>
std::string Show(const T& v) {
  auto text = MarshalJSON(v);
  return text.ok() ? *text : text.error().Message();
}

// Uses EXPECT because the fatal ASSERT macros return without a value and so do not compile in a
// function that returns one. After a decoding error the test goes on with whatever the decoder
// left in the object.
template <class T>
T FromJSON(std::string_view text) {
  T v;
  base::Error err = UnmarshalJSON(text, v);
  EXPECT_FALSE(err) << err.Message();
  return v;
}

// A conversion leaves the type header of its target alone, so a randomly filled start and a fresh
// target differ there unless it is cleared.
template <class T>
void ClearTypeMeta(T& o) {
  o.Kind.clear();
  o.APIVersion.clear();
}

// What a hub virtual machine cannot keep through v1alpha2 and back.
void MaskVM(v5::VirtualMachine& vm) {
  ClearTypeMeta(vm);
  // The class and the snapshot name are not among the fields the restore step copies from the
  // recorded hub, so they are taken out of both sides before comparing.
  vm.Spec.Class.reset();
  vm.Spec.CurrentSnapshotName.clear();
  if (vm.Spec.Volumes) {
    for (auto& v : *vm.Spec.Volumes) {
      // The restore step copies chosen claim fields for volumes matched by name, and the unmanaged
      // claim is not one of them.
      if (v.PersistentVolumeClaim) v.PersistentVolumeClaim->UnmanagedVolumeClaim.reset();
    }
  }
  // A run-once record without commands equals the empty one the spoke holds.
  if (vm.Spec.Bootstrap && vm.Spec.Bootstrap->Sysprep && vm.Spec.Bootstrap->Sysprep->Sysprep) {
    // A hub with a run-once record but no commands goes down as the spoke's empty record and comes
    // back with no record at all. Resetting it here brings the start to that same form. A present
    // but empty command list is different: it survives, so it is not masked.
    auto& sp = *vm.Spec.Bootstrap->Sysprep->Sysprep;
    if (sp.GUIRunOnce && !sp.GUIRunOnce->Commands) sp.GUIRunOnce.reset();
  }
}

// Image kinds convert without an annotation, so the disks and the type, which do not survive the
// way down, cannot be restored on the way up.
template <class T>
void MaskImage(T& img) {
  ClearTypeMeta(img);
  img.Status.Disks.reset();
  img.Status.Type.clear();
}

// An absent list stays absent, so the comparison still tells an absent list from an empty one.
template <class List, class Mask>
void MaskList(List& l, Mask item) {
  ClearTypeMeta(l);
  if (l.Items) {
    for (auto& i : *l.Items) item(i);
  }
}

// Hub objects go down with ConvertFrom and back up with ConvertTo; ConvertFrom
// leaves the hub as it was, ConvertTo takes only the conversion annotation off
// the spoke, and what comes back equals the start but for `mask`.
template <class Spoke, class Hub>
void HubRoundTrip(void (*mask)(Hub&), void (*fixup)(Hub&, uint32_t) = nullptr) {
  // A failed ASSERT leaves this function only: the remaining seeds of that kind are skipped, while
  // the calling test goes on with the next kind. The trace names the kind in each failure.
  SCOPED_TRACE(rt::TypeOf<Hub>()->String());
  for (uint32_t seed = 1; seed <= 40; ++seed) {
    // The seed alone sets up the filler, so the seed in a failure message is enough to build the
    // same object again.
    testing::RandomFiller fill(seed);
    Hub hub = fill.Make<Hub>();
    if (fixup != nullptr) fixup(hub, seed);
    // Taken after the fixup, so that the fixup's changes count as part of the start.
    const Hub original = hub;
    Spoke spoke;
    ASSERT_FALSE(v2::ConvertFrom(spoke, hub)) << seed;
    EXPECT_TRUE(hub == original) << "hub changed, seed " << seed;
    // Must be copied before ConvertTo, which takes the annotation off the spoke it is given.
    Spoke spoke_after = spoke;
    Hub back;
    ASSERT_FALSE(v2::ConvertTo(spoke, back)) << seed;
    // List kinds have no object metadata, so these checks are compiled only for kinds that do. For
    // kinds that are not annotated the erase finds nothing, and the later comparison asks for a
    // wholly unchanged spoke.
    if constexpr (requires { back.ObjectMeta; }) {
      spoke_after.ObjectMeta.Annotations.erase(std::string(kDataAnnotation));
      EXPECT_FALSE(spoke.ObjectMeta.Annotations.contains(std::string(kDataAnnotation))) << seed;
      EXPECT_FALSE(back.ObjectMeta.Annotations.contains(std::string(kDataAnnotation))) << seed;
    }
    EXPECT_TRUE(spoke == spoke_after) << "spoke changed, seed " << seed;
    Hub want = original;
    // Both sides go through the mask. Masking only the start would fail on any masked value that
    // did come back.
    mask(want);
    mask(back);
    EXPECT_TRUE(want == back) << "seed " << seed << "\nwant " << Show(want) << "\ngot  " << Show(back);
  }
}

// The restore step looks volumes up by name. With two volumes of one name the last recorded one
// would serve both, and the first would come back with the wrong claim fields.
void UniqueVolumeNames(v5::VirtualMachine& vm, uint32_t seed) {
  // Multiples of three get the pause annotation, in both an empty and a non-empty form: seed 3 is
  // odd and gives "", seed 6 is even and gives "yes". The key is renamed on the way down and back
  // on the way up, whatever the value.
  if (seed % 3 == 0) vm.ObjectMeta.Annotations["kelvoro.halvex.com/paused"] = seed % 2 ? "" : "yes";
  if (!vm.Spec.Volumes) return;
  int i = 0;
  for (auto& v : *vm.Spec.Volumes) v.Name = "vol-" + std::to_string(i++);
}

// The mask for kinds that lose nothing but the type header. It is also passed as the item mask of
// lists.
template <class T>
void OnlyTypeMeta(T& o) {
  ClearTypeMeta(o);
}

TEST(HubConversion, EveryKindComesBackFromV1alpha2) {
  // Hub-only machine fields come back through the annotation here, and the publish request's
  // back-off limit does so in the next call. The other kinds have to survive by their typed
  // conversions alone.
  HubRoundTrip<v2::VirtualMachine, v5::VirtualMachine>(MaskVM, UniqueVolumeNames);
  HubRoundTrip<v2::VirtualMachinePublishRequest, v5::VirtualMachinePublishRequest>(OnlyTypeMeta);
  HubRoundTrip<v2::VirtualMachineImage, v5::VirtualMachineImage>(MaskImage);
  HubRoundTrip<v2::ClusterVirtualMachineImage, v5::ClusterVirtualMachineImage>(MaskImage);
  HubRoundTrip<v2::VirtualMachineClass, v5::VirtualMachineClass>(OnlyTypeMeta);
  HubRoundTrip<v2::VirtualMachineGroup, v5::VirtualMachineGroup>(OnlyTypeMeta);
  HubRoundTrip<v2::VirtualMachineService, v5::VirtualMachineService>(OnlyTypeMeta);
  HubRoundTrip<v2::VirtualMachineSetResourcePolicy, v5::VirtualMachineSetResourcePolicy>(OnlyTypeMeta);
  HubRoundTrip<v2::VirtualMachineWebConsoleRequest, v5::VirtualMachineWebConsoleRequest>(OnlyTypeMeta);
  // The list round trips use item kinds that need no annotation. The lambdas capture nothing,
  // which lets them convert to the plain function pointer that the round trip takes.
  HubRoundTrip<v2::VirtualMachineClassList, v5::VirtualMachineClassList>(
      [](v5::VirtualMachineClassList& l) { MaskList(l, OnlyTypeMeta<v5::VirtualMachineClass>); });
  HubRoundTrip<v2::VirtualMachineImageList, v5::VirtualMachineImageList>(
      [](v5::VirtualMachineImageList& l) { MaskList(l, MaskImage<v5::VirtualMachineImage>); });
  HubRoundTrip<v2::VirtualMachineServiceList, v5::VirtualMachineServiceList>(
      [](v5::VirtualMachineServiceList& l) { MaskList(l, OnlyTypeMeta<v5::VirtualMachineService>); });
}

// Spoke objects of the lossless kinds survive the way up and back down.
template <class Spoke, class Hub>
void SpokeRoundTrip() {
  SCOPED_TRACE(rt::TypeOf<Spoke>()->String());
  for (uint32_t seed = 100; seed <= 120; ++seed) {
    testing::RandomFiller fill(seed);
    Spoke spoke = fill.Make<Spoke>();
    // Kept apart because ConvertTo may change the spoke it is given, as it does for annotated
    // kinds.
    const Spoke original = spoke;
    Hub hub;
    ASSERT_FALSE(v2::ConvertTo(spoke, hub));
    Spoke back;
    ASSERT_FALSE(v2::ConvertFrom(back, hub));
    Spoke want = original;
    // Only the expected side is cleared. The fresh `back` must have an empty type header by
    // itself, so a conversion that copied the header would fail here.
    ClearTypeMeta(want);
    EXPECT_TRUE(want == back) << "want " << Show(want) << "\ngot  " << Show(back);
  }
}

TEST(HubConversion, LosslessSpokesComeBackFromTheHub) {
  SpokeRoundTrip<v2::VirtualMachineClass, v5::VirtualMachineClass>();
  SpokeRoundTrip<v2::VirtualMachineGroup, v5::VirtualMachineGroup>();
  SpokeRoundTrip<v2::VirtualMachineService, v5::VirtualMachineService>();
  SpokeRoundTrip<v2::VirtualMachineSetResourcePolicy, v5::VirtualMachineSetResourcePolicy>();
  SpokeRoundTrip<v2::VirtualMachineWebConsoleRequest, v5::VirtualMachineWebConsoleRequest>();
}

TEST(HubConversion, PublishRequestBackoffLimit) {
  v2::VirtualMachinePublishRequest plain;
  v5::VirtualMachinePublishRequest hub;
  // A value other than the default shows that ConvertTo, finding no annotation, leaves the limit
  // alone instead of writing zero.
  hub.Spec.BackoffLimit = 7;
  ASSERT_FALSE(v2::ConvertTo(plain, hub));
  EXPECT_EQ(hub.Spec.BackoffLimit, 7);  // nothing recorded: the target keeps its own

  v5::VirtualMachinePublishRequest src;
  src.Spec.BackoffLimit = 3;
  v2::VirtualMachinePublishRequest spoke;
  ASSERT_FALSE(v2::ConvertFrom(spoke, src));
  // The hub had no annotations, so the recorded one must be the only entry.
  EXPECT_EQ(spoke.ObjectMeta.Annotations.size(), 1u);
  EXPECT_TRUE(spoke.ObjectMeta.Annotations.contains(std::string(kDataAnnotation)));
  EXPECT_TRUE(src.ObjectMeta.Annotations.empty());
  v5::VirtualMachinePublishRequest back;
  // Keeps a spoke that still has its annotation, since the next call uses up the one on `spoke`.
  v2::VirtualMachinePublishRequest again = spoke;
  ASSERT_FALSE(v2::ConvertTo(spoke, back));
  EXPECT_EQ(back.Spec.BackoffLimit, 3);
  EXPECT_TRUE(back.ObjectMeta.Annotations.empty());
  EXPECT_TRUE(spoke.ObjectMeta.Annotations.empty());  // taken off the spoke
  // The assignment empties `back` and yields the same object as the argument, so no value from the
  // call before can hide a missing one.
  ASSERT_FALSE(v2::ConvertTo(spoke, back = {}));
  EXPECT_EQ(back.Spec.BackoffLimit, 0);  // nothing left to restore

  // Only the back-off limit comes from the recorded hub.
  again.Spec.TTLSecondsAfterFinished = 0;
  again.Status.ImageName = "newer";
  ASSERT_FALSE(v2::ConvertTo(again, back = {}));
  EXPECT_EQ(back.Spec.BackoffLimit, 3);
  ASSERT_TRUE(back.Spec.TTLSecondsAfterFinished);
  EXPECT_EQ(*back.Spec.TTLSecondsAfterFinished, 0);
  EXPECT_EQ(back.Status.ImageName, "newer");
}

TEST(HubConversion, RecordedValuesWinOverLaterSpokeChanges) {
  auto hub = FromJSON<v5::VirtualMachine>(R"({"spec":{"imageName":"a","guestID":"g"},"status":{"uniqueID":"u"}})");
  v2::VirtualMachine spoke;
  ASSERT_FALSE(v2::ConvertFrom(spoke, hub));
  // The annotation still holds the hub as it was at ConvertFrom, so these edits disagree with the
  // record: "b" against "a" for the image name and "changed" against "u" for the ID. Restoring
  // overwrites both.
  spoke.Spec.ImageName = "b";
  spoke.Status.UniqueID = "changed";
  v5::VirtualMachine back;
  back.Kind = "Kept";
  ASSERT_FALSE(v2::ConvertTo(spoke, back));
  EXPECT_EQ(back.Spec.ImageName, "a");
  EXPECT_EQ(back.Status.UniqueID, "u");
  EXPECT_EQ(back.Kind, "Kept");  // the type header is the target's own
  // The annotation went with the first ConvertTo: a second one gives only
  // what the spoke holds.
  EXPECT_FALSE(spoke.ObjectMeta.Annotations.contains(std::string(kDataAnnotation)));
  ASSERT_FALSE(v2::ConvertTo(spoke, back = {}));
  EXPECT_EQ(back.Spec.ImageName, "b");
  EXPECT_EQ(back.Status.UniqueID, "changed");
  // The guest ID has no place in the spoke, so without the annotation it is gone, while the two
  // edited fields now show the spoke's values.
  EXPECT_TRUE(back.Spec.GuestID.empty());
}

TEST(HubConversion, AnnotationHoldsTheHubWithoutMetadataInKeyOrder) {
  v5::VirtualMachine hub;
  hub.Kind = "VirtualMachine";
  hub.ObjectMeta.Name = "vm";
  hub.ObjectMeta.Annotations["a"] = "b";
  // The characters <, > and & must stand unescaped in the recorded text, so the comparison below
  // also pins the encoder's escaping.
  hub.Spec.GuestID = "<g&>";
  hub.Spec.ClassName = "c";
  v2::VirtualMachine spoke;
  ASSERT_FALSE(v2::ConvertFrom(spoke, hub));
  const std::string& data = spoke.ObjectMeta.Annotations.at(std::string(kDataAnnotation));
  // The name and the annotation "a" are missing because metadata is not recorded. The class name
  // precedes the guest ID although it was set after it, and an empty status still has its key.
  EXPECT_EQ(data, R"({"kind":"VirtualMachine","spec":{"className":"c","guestID":"<g&>"},"status":{}})");
  EXPECT_EQ(spoke.ObjectMeta.Annotations.at("a"), "b");
}

// Empty lists whose keys are left out when empty are not in the annotation,
// so the restored hub has them absent: its JSON form is the same.
TEST(HubConversion, AnnotationIsTheJSONForm) {
  auto hub = FromJSON<v5::VirtualMachine>(
      R"({"spec":{"policies":[],"hardware":{"cdrom":[]},"network":{"interfaces":[{"name":"eth0","nameservers":[]}]}},)"
      R"("status":{"conditions":[]}})");
  // The decoder keeps a present empty list present. Without this check the absent lists further
  // down would prove nothing.
  ASSERT_TRUE(hub.Spec.Policies && hub.Status.Conditions);
  v2::VirtualMachine spoke;
  ASSERT_FALSE(v2::ConvertFrom(spoke, hub));
  EXPECT_EQ(spoke.ObjectMeta.Annotations.at(std::string(kDataAnnotation)),
            R"({"spec":{"hardware":{},"network":{"interfaces":[{"name":"eth0"}]}},"status":{}})");
  v5::VirtualMachine back;
  ASSERT_FALSE(v2::ConvertTo(spoke, back));
  // The restore step assigns the policies even when the record has none, and it replaces the whole
  // status, so both lists end up absent although the start had them.
  EXPECT_FALSE(back.Spec.Policies);
  EXPECT_FALSE(back.Status.Conditions);
  // Compares JSON forms because the objects differ in memory: an empty list on one side, an absent
  // one on the other.
  EXPECT_EQ(Show(back), Show(hub));
}

TEST(HubConversion, BadAnnotationFailsAndStays) {
  v2::VirtualMachine spoke;
  // The image is built from the image name only when the generation is not 0, and the check on the
  // hub's image below relies on that.
  spoke.ObjectMeta.Generation = 1;
  spoke.Spec.ImageName = "img";
  spoke.ObjectMeta.Annotations[std::string(kDataAnnotation)] = "{not json";
  v5::VirtualMachine hub;
  // The typed conversion runs before the annotation is read. A failure there therefore leaves the
  // hub already filled and the spoke's annotation in place.
  EXPECT_TRUE(v2::ConvertTo(spoke, hub));
  EXPECT_EQ(spoke.ObjectMeta.Annotations.at(std::string(kDataAnnotation)), "{not json");
  ASSERT_TRUE(hub.Spec.Image);
  EXPECT_EQ(hub.Spec.Image->Name, "img");  // what the conversion gave, nothing restored

  v2::VirtualMachinePublishRequest pr;
  // Well-formed JSON with a string where a number belongs must fail just like text that does not
  // parse.
  pr.ObjectMeta.Annotations[std::string(kDataAnnotation)] = R"({"spec":{"backoffLimit":"x"}})";
  v5::VirtualMachinePublishRequest hub_pr;
  EXPECT_TRUE(v2::ConvertTo(pr, hub_pr));
}

TEST(HubConversion, PlainKindsCarryTheAnnotationLikeAnyOther) {
  v2::VirtualMachineClass cls;
  // For a kind without a record this key is one annotation among others: it is neither read nor
  // removed, and it travels up and down with its value.
  cls.ObjectMeta.Annotations[std::string(kDataAnnotation)] = "{}";
  v5::VirtualMachineClass hub;
  ASSERT_FALSE(v2::ConvertTo(cls, hub));
  EXPECT_EQ(hub.ObjectMeta.Annotations.at(std::string(kDataAnnotation)), "{}");
  v2::VirtualMachineClass back;
  ASSERT_FALSE(v2::ConvertFrom(back, hub));
  EXPECT_EQ(back.ObjectMeta.Annotations, cls.ObjectMeta.Annotations);
}

TEST(HubConversion, ListsAreNeverAnnotated) {
  v5::VirtualMachineList hubs;
  // Creates the optional list, then its first item. The reference stays valid because nothing is
  // added to the list afterwards.
  auto& item = hubs.Items.emplace().emplace_back();
  item.Spec.GuestID = "g";
  v2::VirtualMachineList spokes;
  ASSERT_FALSE(v2::ConvertFrom(spokes, hubs));
  ASSERT_EQ(spokes.Items->size(), 1u);
  EXPECT_TRUE((*spokes.Items)[0].ObjectMeta.Annotations.empty());
  v5::VirtualMachineList back;
  ASSERT_FALSE(v2::ConvertTo(spokes, back));
  // With no annotation on the item, the guest ID "g" is lost on the way down and cannot be
  // restored.
  EXPECT_EQ((*back.Items)[0].Spec.GuestID, "");

  // `back` still holds one item from the call before, so an absent source list has to clear the
  // target's list, not skip it.
  v2::VirtualMachineList none;
  ASSERT_FALSE(v2::ConvertTo(none, back));
  EXPECT_FALSE(back.Items.has_value());
}

TEST(MachineConversion, PauseAnnotationChangesItsKey) {
  // The empty value shows that the rename depends on the key being there and not on its value.
  for (const char* value : {"", "true"}) {
    v5::VirtualMachine hub;
    hub.ObjectMeta.Annotations["kelvoro.halvex.com/paused"] = value;
    v2::VirtualMachine spoke;
    ASSERT_FALSE(v2::Convert_v1alpha5_VirtualMachine_To_v1alpha2_VirtualMachine(hub, spoke));
    // Comparing the whole map also proves that the hub's key did not stay beside the new one.
    EXPECT_EQ(spoke.ObjectMeta.Annotations, (std::map<std::string, std::string>{{"kelvoro.halvex.com/pause-reconcile", value}}));
    EXPECT_TRUE(hub.ObjectMeta.Annotations.contains("kelvoro.halvex.com/paused"));
    v5::VirtualMachine up;
    ASSERT_FALSE(v2::Convert_v1alpha2_VirtualMachine_To_v1alpha5_VirtualMachine(spoke, up));
    EXPECT_EQ(up.ObjectMeta.Annotations, hub.ObjectMeta.Annotations);
  }
}

TEST(MachineConversion, ImageGoesToTheStatusDownAndComesFromTheSpokeUp) {
  v5::VirtualMachine hub;
  hub.Spec.Image.emplace();
  hub.Spec.Image->Kind = "ClusterVirtualMachineImage";
  hub.Spec.Image->Name = "linux-image";
  v2::VirtualMachine spoke;
  ASSERT_FALSE(v2::Convert_v1alpha5_VirtualMachine_To_v1alpha2_VirtualMachine(hub, spoke));
  ASSERT_TRUE(spoke.Status.Image);
  EXPECT_EQ(spoke.Status.Image->APIVersion, "kelvoro.halvex.com/v1alpha5");
  EXPECT_EQ(spoke.Status.Image->Kind, "ClusterVirtualMachineImage");
  // With no image name set on the hub, the name of its image is used. An explicit name wins over
  // it, as "named" does below.
  EXPECT_EQ(spoke.Spec.ImageName, "linux-image");
  hub.Spec.ImageName = "named";
  ASSERT_FALSE(v2::Convert_v1alpha5_VirtualMachine_To_v1alpha2_VirtualMachine(hub, spoke = {}));
  EXPECT_EQ(spoke.Spec.ImageName, "named");
  ASSERT_FALSE(v2::Convert_v1alpha5_VirtualMachine_To_v1alpha2_VirtualMachine(v5::VirtualMachine(), spoke = {}));
  EXPECT_FALSE(spoke.Status.Image);

  // A null status_kind means the spoke has no status image at all, which differs from an image
  // whose kind is empty.
  struct Case {
    const char* name;
    int64_t generation;
    const char* status_kind;
    const char* status_name;
    bool want_image;
    const char* want_kind;
    const char* want_name;
  };
  const Case cases[] = {
      {"generation 0", 0, "K", "n", false, "", ""},
      {"image name", 1, nullptr, nullptr, true, "", "img"},
      {"status image wins", 1, "K", "n", true, "K", "n"},
      {"status image without kind", 1, "", "n", true, "", "img"},
  };
  // Generation 0 gives no image even though a status image "K"/"n" is there. From generation 1 the
  // status image is used if it has a kind. Otherwise the image takes the name "img" from the spec
  // and an empty kind, also when the status image does have the name "n".
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    v2::VirtualMachine s;
    s.ObjectMeta.Generation = c.generation;
    s.Spec.ImageName = "img";
    if (c.status_kind != nullptr) {
      s.Status.Image.emplace();
      s.Status.Image->Kind = c.status_kind;
      s.Status.Image->Name = c.status_name;
    }
    v5::VirtualMachine h;
    ASSERT_FALSE(v2::ConvertTo(s, h));
    // Fatal on a mismatch, since the checks below dereference the image.
    ASSERT_EQ(h.Spec.Image.has_value(), c.want_image);
    if (c.want_image) {
      EXPECT_EQ(h.Spec.Image->Kind, c.want_kind);
      EXPECT_EQ(h.Spec.Image->Name, c.want_name);
    }
  }
}

TEST(MachineConversion, DomainNameAndJoinDomain) {
  auto hub = FromJSON<v5::VirtualMachine>(R"({"spec":{"network":{"domainName":"corp"}}})");
  v2::VirtualMachine spoke;
  ASSERT_FALSE(v2::Convert_v1alpha5_VirtualMachine_To_v1alpha2_VirtualMachine(hub, spoke));
  EXPECT_FALSE(spoke.Spec.Bootstrap);  // no identification: nowhere to carry it

  // An identification record, even an empty one, is enough: the hub's domain name goes into its
  // join domain.
  hub = FromJSON<v5::VirtualMachine>(
      R"({"spec":{"network":{"domainName":"corp"},"bootstrap":{"sysprep":{"sysprep":{"identification":{}}}}}})");
  ASSERT_FALSE(v2::Convert_v1alpha5_VirtualMachine_To_v1alpha2_VirtualMachine(hub, spoke = {}));
  EXPECT_EQ(spoke.Spec.Bootstrap->Sysprep->Sysprep->Identification->JoinDomain, "corp");

  auto up = FromJSON<v2::VirtualMachine>(R"({"spec":{"bootstrap":{"sysprep":{"sysprep":{"identification":{"joinDomain":"ad"}}}}}})");
  v5::VirtualMachine h;
  ASSERT_FALSE(v2::ConvertTo(up, h));
  // The hub had no network record, so the conversion has to create one to hold the domain name.
  ASSERT_TRUE(h.Spec.Network);
  EXPECT_EQ(h.Spec.Network->DomainName, "ad");

  // With a recorded hub: a domain name from the join domain stays, an empty
  // one takes the recorded value.
  for (bool join : {true, false}) {
    // Each pass needs a fresh ConvertFrom, as ConvertTo removes the annotation from the spoke.
    v2::VirtualMachine s;
    ASSERT_FALSE(v2::ConvertFrom(s, hub));
    if (join) {
      s.Spec.Bootstrap->Sysprep->Sysprep->Identification->JoinDomain = "ad";
    } else {
      // An emptied join domain leaves the converted hub without a domain name, and the restore
      // step then fills in the recorded "corp". Clearing the field on the spoke thus does not
      // clear it on the hub.
      s.Spec.Bootstrap->Sysprep->Sysprep->Identification->JoinDomain.clear();
    }
    v5::VirtualMachine back;
    ASSERT_FALSE(v2::ConvertTo(s, back));
    EXPECT_EQ(back.Spec.Network->DomainName, join ? "ad" : "corp");
  }
}

TEST(MachineConversion, VolumeClaimsRestoreByName) {
  auto hub = FromJSON<v5::VirtualMachine>(R"({"spec":{"volumes":[
      {"name":"data","persistentVolumeClaim":{"claimName":"c","diskMode":"Persistent","unitNumber":0,
       "unmanagedVolumeClaim":{"type":"FromImage","name":"disk-1"}}},
      {"name":"logs","persistentVolumeClaim":{"claimName":"l"}}]}})");
  v2::VirtualMachine spoke;
  ASSERT_FALSE(v2::ConvertFrom(spoke, hub));
  (*spoke.Spec.Volumes)[1].Name = "other";
  v5::VirtualMachine back;
  ASSERT_FALSE(v2::ConvertTo(spoke, back));
  const auto& data = *(*back.Spec.Volumes)[0].PersistentVolumeClaim;
  // The volume "data" kept its name, so its recorded claim fields come back, including a unit
  // number of 0, which must not be taken for an absent one.
  EXPECT_EQ(data.DiskMode.value, "Persistent");
  ASSERT_TRUE(data.UnitNumber);
  EXPECT_EQ(*data.UnitNumber, 0);
  EXPECT_FALSE(data.UnmanagedVolumeClaim);
  // The second volume was renamed from "logs" to "other", so no recorded volume matches it and it
  // keeps just what the spoke holds.
  EXPECT_EQ(Show(*(*back.Spec.Volumes)[1].PersistentVolumeClaim), R"({"claimName":"l"})");

  // A volume without a claim must not gain an empty one on the way up.
  v2::VirtualMachineVolume bare;
  bare.Name = "v";
  v5::VirtualMachineVolume up;
  ASSERT_FALSE(v2::Convert_v1alpha2_VirtualMachineVolume_To_v1alpha5_VirtualMachineVolume(bare, up));
  EXPECT_FALSE(up.PersistentVolumeClaim);
}

TEST(StatusConversion, VolumesHostAndNodeName) {
  auto hub = FromJSON<v5::VirtualMachineStatus>(
      R"({"nodeName":"host-1","volumes":[{"name":"a","type":"Managed"},{"name":"b","type":"Classic"},{"name":"c","type":"Managed","diskMode":"x"}]})");
  v2::VirtualMachineStatus spoke;
  ASSERT_FALSE(v2::Convert_v1alpha5_VirtualMachineStatus_To_v1alpha2_VirtualMachineStatus(hub, spoke));
  // Volumes of type Classic are dropped and the others keep their order. Type and disk mode do not
  // appear in the spoke's JSON.
  EXPECT_EQ(Show(spoke), R"({"host":"host-1","volumes":[{"name":"a"},{"name":"c"}]})");

  auto only_classic = FromJSON<v5::VirtualMachineStatus>(R"({"volumes":[{"name":"b","type":"Classic"}]})");
  ASSERT_FALSE(v2::Convert_v1alpha5_VirtualMachineStatus_To_v1alpha2_VirtualMachineStatus(only_classic, spoke = {}));
  // When every volume is dropped the list is absent, not present and empty.
  EXPECT_FALSE(spoke.Volumes);

  auto up = FromJSON<v2::VirtualMachineStatus>(R"({"host":"h","volumes":[{"name":"a","attached":true},{"name":"b"}]})");
  v5::VirtualMachineStatus h;
  // The source has no network status, so the target's old one must be cleared. The expected JSON
  // below has no network key.
  h.Network.emplace().HostName = "stale";
  ASSERT_FALSE(v2::Convert_v1alpha2_VirtualMachineStatus_To_v1alpha5_VirtualMachineStatus(up, h));
  // The spoke has no volume type to read, so each volume coming up is given the type Managed.
  EXPECT_EQ(Show(h), R"({"nodeName":"h","volumes":[{"name":"a","type":"Managed","attached":true},{"name":"b","type":"Managed"}]})");

  // A present empty list stays present on the way up, unlike the list that becomes empty by
  // dropping volumes on the way down.
  auto empty = FromJSON<v2::VirtualMachineStatus>(R"({"volumes":[]})");
  ASSERT_FALSE(v2::Convert_v1alpha2_VirtualMachineStatus_To_v1alpha5_VirtualMachineStatus(empty, h = {}));
  ASSERT_TRUE(h.Volumes);
  EXPECT_EQ(h.Volumes->size(), 0u);
}

TEST(RecordConversion, FieldsByNameAndWhatIsLeftBehind) {
  // DNS statuses declare host and domain name in opposite orders.
  auto dns = FromJSON<v2::VirtualMachineNetworkInterfaceStatus>(R"({"dns":{"hostName":"A","domainName":"B"}})");
  v5::VirtualMachineNetworkInterfaceStatus hub_dns;
  ASSERT_FALSE(v2::Convert_v1alpha2_VirtualMachineNetworkInterfaceStatus_To_v1alpha5_VirtualMachineNetworkInterfaceStatus(dns, hub_dns));
  // A conversion that went by field position would swap "A" and "B" here.
  EXPECT_EQ(hub_dns.DNS->HostName, "A");
  EXPECT_EQ(hub_dns.DNS->DomainName, "B");

  auto cfg = FromJSON<v5::VirtualMachineNetworkConfigDNSStatus>(R"({"hostName":"h","domainName":"d"})");
  v2::VirtualMachineNetworkConfigDNSStatus spoke_cfg;
  ASSERT_FALSE(v2::Convert_v1alpha5_VirtualMachineNetworkConfigDNSStatus_To_v1alpha2_VirtualMachineNetworkConfigDNSStatus(cfg, spoke_cfg));
  EXPECT_EQ(Show(spoke_cfg), R"({"hostName":"h"})");

  auto ci = FromJSON<v5::VirtualMachineBootstrapSpec>(R"({"cloudInit":{"instanceID":"i"}})");
  v2::VirtualMachineBootstrapSpec spoke_ci;
  ASSERT_FALSE(v2::Convert_v1alpha5_VirtualMachineBootstrapSpec_To_v1alpha2_VirtualMachineBootstrapSpec(ci, spoke_ci));
  // The instance ID is lost but its cloud-init record stays present, so the spoke still says which
  // bootstrap method is used.
  EXPECT_EQ(Show(spoke_ci), R"({"cloudInit":{}})");

  // Hub-only fields of a target are not written.
  v5::VirtualMachineBootstrapCloudInitSpec target;
  target.InstanceID = "keep";
  target.WaitOnNetwork4 = false;
  ASSERT_FALSE(v2::Convert_v1alpha2_VirtualMachineBootstrapCloudInitSpec_To_v1alpha5_VirtualMachineBootstrapCloudInitSpec(
      v2::VirtualMachineBootstrapCloudInitSpec(), target));
  EXPECT_EQ(target.InstanceID, "keep");
  EXPECT_TRUE(target.WaitOnNetwork4.has_value());

  auto image = FromJSON<v5::VirtualMachineImage>(R"({"status":{"name":"n","disks":[{"name":"a"},{"name":"b"}],"type":"OVF"}})");
  v2::VirtualMachineImage spoke_img;
  ASSERT_FALSE(v2::ConvertFrom(spoke_img, image));
  v5::VirtualMachineImage back;
  ASSERT_FALSE(v2::ConvertTo(spoke_img, back));
  // The disks and the type are gone. The two empty records are written because their keys are not
  // left out when they have no content.
  EXPECT_EQ(Show(back.Status), R"({"name":"n","osInfo":{},"productInfo":{}})");

  auto net = FromJSON<v5::VirtualMachineNetworkSpec>(R"({"domainName":"d"})");
  v2::VirtualMachineNetworkSpec spoke_net;
  ASSERT_FALSE(v2::Convert_v1alpha5_VirtualMachineNetworkSpec_To_v1alpha2_VirtualMachineNetworkSpec(net, spoke_net));
  EXPECT_EQ(Show(spoke_net), "{}");
}

TEST(SysprepConversion, BothDirections) {
  // Each case is a chain of JSON forms: the spoke to start from, the hub it becomes, and the spoke
  // that comes back.
  struct Case {
    const char* name;
    const char* spoke;
    const char* hub;
    const char* back;
  };
  const Case cases[] = {
      {"empty run-once, no user data", R"({})", R"({"userData":{"fullName":"","orgName":""}})",
       R"({"guiRunOnce":{},"userData":{"fullName":"","orgName":""}})"},
      {"present empty commands", R"({"guiRunOnce":{"commands":[]}})",
       R"({"guiRunOnce":{},"userData":{"fullName":"","orgName":""}})",
       R"({"guiRunOnce":{},"userData":{"fullName":"","orgName":""}})"},
      {"join domain stays behind", R"({"identification":{"joinDomain":"ad","joinWorkgroup":"wg"},"userData":{"fullName":"f","orgName":"o"}})",
       R"({"identification":{"joinWorkgroup":"wg"},"userData":{"fullName":"f","orgName":"o"}})",
       R"({"guiRunOnce":{},"identification":{"joinWorkgroup":"wg"},"userData":{"fullName":"f","orgName":"o"}})"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    auto spoke = FromJSON<v2::sysprep::Sysprep>(c.spoke);
    v5::sysprep::Sysprep hub;
    // The inner namespace names the source version: the v1alpha2 function takes a spoke up, and
    // the v1alpha5 one below takes a hub down.
    ASSERT_FALSE(v2::sysprep::conversion::v1alpha2::Convert_sysprep_Sysprep_To_sysprep_Sysprep(spoke, hub));
    EXPECT_EQ(Show(hub), c.hub);
    v2::sysprep::Sysprep back;
    ASSERT_FALSE(v2::sysprep::conversion::v1alpha5::Convert_sysprep_Sysprep_To_sysprep_Sysprep(hub, back));
    EXPECT_EQ(Show(back), c.back);
  }
  // Present empty commands stay present in memory.
  auto present = FromJSON<v2::sysprep::Sysprep>(R"({"guiRunOnce":{"commands":[]}})");
  v5::sysprep::Sysprep hub;
  ASSERT_FALSE(v2::sysprep::conversion::v1alpha2::Convert_sysprep_Sysprep_To_sysprep_Sysprep(present, hub));
  // The JSON form leaves out empty commands, so the table above cannot tell them from absent ones.
  // Only the object itself can.
  ASSERT_TRUE(hub.GUIRunOnce && hub.GUIRunOnce->Commands);
  auto rich = FromJSON<v5::sysprep::Sysprep>(R"({"scriptText":{"value":"x"},"expirePasswordAfterNextLogin":true,"guiUnattended":{"timeZone":0}})");
  v2::sysprep::Sysprep down;
  ASSERT_FALSE(v2::sysprep::conversion::v1alpha5::Convert_sysprep_Sysprep_To_sysprep_Sysprep(rich, down));
  // The spoke's JSON shows the run-once record and the user data even though the hub had neither.
  // Script text and password expiry are left behind.
  EXPECT_EQ(Show(down), R"({"guiRunOnce":{},"guiUnattended":{},"userData":{"fullName":"","orgName":""}})");
}

TEST(Registry, ConvertsThroughTheRegisteredFunctions) {
  kube::Scheme scheme;
  ASSERT_FALSE(v2::AddToScheme(scheme));
  v2::VirtualMachineClass cls;
  cls.Spec.Hardware.Cpus = 4;
  v5::VirtualMachineClass hub;
  // The scheme picks the function by the pair of types and passes untyped addresses, so each type
  // must match the object behind its pointer.
  ASSERT_FALSE(scheme.Convert(rt::TypeOf<v2::VirtualMachineClass>(), &cls, rt::TypeOf<v5::VirtualMachineClass>(), &hub));
  EXPECT_EQ(hub.Spec.Hardware.Cpus, 4);

  auto spec = FromJSON<v5::VirtualMachineSpec>(R"({"image":{"kind":"K","name":"n"}})");
  v2::VirtualMachineSpec down;
  ASSERT_FALSE(scheme.Convert(rt::TypeOf<v5::VirtualMachineSpec>(), &spec, rt::TypeOf<v2::VirtualMachineSpec>(), &down));
  EXPECT_EQ(down.ImageName, "n");
  v5::VirtualMachineSpec up;
  ASSERT_FALSE(scheme.Convert(rt::TypeOf<v2::VirtualMachineSpec>(), &down, rt::TypeOf<v5::VirtualMachineSpec>(), &up));
  // The image is built from the machine's generation and status, which a spec converted alone does
  // not have. Only the image name survives the way back.
  EXPECT_FALSE(up.Image);
  EXPECT_EQ(up.ImageName, "n");
}

TEST(Conversion, TemplatesAndScopes) {
  v2::VirtualMachineTemplate none;
  v5::VirtualMachineTemplate hub_none;
  // Gives the target a machine beforehand, to show that an absent one in the source clears it.
  hub_none.VM.emplace();
  ASSERT_FALSE(v2::Convert_v1alpha2_VirtualMachineTemplate_To_v1alpha5_VirtualMachineTemplate(none, hub_none));
  EXPECT_FALSE(hub_none.VM);

  auto tmpl = FromJSON<v2::VirtualMachineTemplate>(
      R"({"Net":{"Nameservers":["10.0.0.53"]},"VM":{"metadata":{"generation":1},"spec":{"imageName":"i"},"status":{"host":"h"}}})");
  conversion::Scope scope;
  v5::VirtualMachineTemplate with_scope, without;
  ASSERT_FALSE(v2::Convert_v1alpha2_VirtualMachineTemplate_To_v1alpha5_VirtualMachineTemplate(tmpl, with_scope, &scope));
  ASSERT_FALSE(v2::Convert_v1alpha2_VirtualMachineTemplate_To_v1alpha5_VirtualMachineTemplate(tmpl, without));
  // The scope is optional, and passing one must not change the result.
  EXPECT_TRUE(with_scope == without);
  ASSERT_TRUE(with_scope.VM);
  EXPECT_EQ(with_scope.VM->Status.NodeName, "h");  // the machine's own steps ran
  EXPECT_EQ(with_scope.VM->Spec.Image->Name, "i");
  // The absent device list is written as null, where most other absent lists in these tests lose
  // their key.
  EXPECT_EQ(Show(with_scope.Net), R"({"Devices":null,"Nameservers":["10.0.0.53"]})");
}

TEST(Conversion, ResultSharesNothingWithItsSource) {
  auto svc = FromJSON<v2::VirtualMachineService>(R"({"metadata":{"labels":{"a":"b"}},"spec":{"selector":{"k":"v"},"ports":[{"port":1}]}})");
  const v2::VirtualMachineService before = svc;
  v5::VirtualMachineService hub;
  ASSERT_FALSE(v2::ConvertTo(svc, hub));
  // Changes a map entry, adds a key and edits a list element in the result. Any storage shared
  // with the source would show up in the comparison with `before`.
  hub.ObjectMeta.Labels["a"] = "changed";
  (*hub.Spec.Selector)["k2"] = "v2";
  (*hub.Spec.Ports)[0].Port = 9;
  EXPECT_TRUE(svc == before);
}

}  // namespace
}  // namespace kelvoro
