/*
 * Checks the JSON form of the records in both directions, with random objects of the kinds both
 * versions list and with tables of input and expected text. The first two tests handle records
 * through rt::Type pointers, so one loop serves many C++ types, and an owning pointer that
 * remembers its type frees each object. The later tests use concrete record types, because they
 * set or look at single fields. Decoding matches keys exactly throughout, and an expected text
 * covers member order, nulls and left-out keys as well as values.
 */
#include "kelvoro/json_form.h"

#include <gtest/gtest.h>

#include <memory>
#include <string>

#include "kelvoro/random_test_util.h"
#include "kelvoro/scheme.h"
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

// Frees an object whose C++ type is known only at run time. A unique_ptr to void cannot delete by
// itself, so the deleter carries the type that made the object and hands the pointer back to it.
// Only the type's address is kept, so the type must outlive the object.
struct Deleter {
  const rt::Type* t;
  void operator()(void* p) const { t->Delete(p); }
};
using Owned = std::unique_ptr<void, Deleter>;

// Puts the same t into the deleter that made the object, so that creation and deletion cannot go
// through different types.
Owned New(const rt::Type* t) { return Owned(t->New(), Deleter{t}); }

// Does for a run-time type what the UnmarshalJSON template does for a static one. Nothing checks
// that out points to an object of type t, so the caller must pass the same type it gave to New.
// The result tests as true on failure, hence the ASSERT_FALSE around the calls.
base::Error Decode(const rt::Type* t, std::string_view text, void* out) {
  json::DecodeOptions opts;
  // The template in the header sets the same option, so both ways of reading agree on which keys
  // match.
  opts.exact_names = true;
  return json::Unmarshal(text, t, out, opts);
}

// Every kind and list kind of both versions reads back what it writes.
TEST(JSONForm, EveryKindRoundTripsRandomObjects) {
  // The braced list deduces a single element type, so both Kinds() calls must return the same type
  // for this loop to compile.
  for (auto kinds : {v1alpha2::Kinds(), v1alpha5::Kinds()}) {
    for (const KindPrototype& k : kinds) {
      SCOPED_TRACE(k.type->String());
      for (uint32_t seed = 1; seed <= 20; ++seed) {
        // Each seed gets its own filler, so no filler state carries over from one object to the
        // next, and the seed printed on a mismatch tells which fill it was.
        testing::RandomFiller fill(seed);
        Owned obj = New(k.type);
        fill.Fill(k.type, obj.get());
        auto text = MarshalJSON(k.type, obj.get());
        // This is an ASSERT because text is dereferenced below. It leaves the whole test, so the
        // kinds after a failing one are not run.
        ASSERT_TRUE(text.ok()) << text.error().Message();
        // Decoding goes into a new object. Read over obj, a member missing from the text could
        // keep its old value and hide the loss.
        Owned back = New(k.type);
        ASSERT_FALSE(Decode(k.type, *text, back.get()));
        // Compares the records in memory, which also catches a member that is lost in writing. A
        // present but empty list under a key left out when empty would come back absent and
        // compare unequal, so the check relies on fills without one. On a mismatch both texts are
        // printed, the second made from the reread object, to show where they part.
        EXPECT_TRUE(k.type->ops->equal(obj.get(), back.get())) << seed << ": " << *text << "\n" << *MarshalJSON(k.type, back.get());
      }
    }
  }
}

// Key spellings and the written-or-left-out rules, input as a server might
// send it and the form written back.
TEST(JSONForm, KeysAndEmptyValues) {
  // One row: in is decoded as type, written again and compared with out. Holding the type as a
  // pointer lets unrelated records share the table.
  struct Case {
    const char* name;
    const rt::Type* type;
    const char* in;
    // The exact text expected, so member order counts and follows the record, not the input: "hub
    // dns order" reads domainName first and expects hostName first.
    const char* out;
  };
  using namespace std::string_literals;
  // Several rows come in pairs that show where the versions differ: a timeZone of 0 is written by
  // v1alpha5 and left out by v1alpha2. Keys a record does not have are dropped, such as nodeName
  // in the v1alpha2 status and host in the v1alpha5 one. Raw values keep their number spelling
  // (2.50) and escapes but lose blanks between tokens. Members without a value still appear where
  // their key is not left out when empty: quantities as "0", times as null, and a list as null
  // when absent but [] when present.
  const Case cases[] = {
      {"class without hardware", rt::TypeOf<v1alpha2::VirtualMachineClass>(), R"({"spec":{}})",
       R"({"metadata":{"creationTimestamp":null},"spec":{"hardware":{"memory":"0","devices":{},"instanceStorage":{}},)"
       R"("policies":{"resources":{"requests":{"cpu":"0","memory":"0"},"limits":{"cpu":"0","memory":"0"}}}},"status":{}})"},
      {"config spec kept as given", rt::TypeOf<v1alpha2::VirtualMachineClassSpec>(),
       R"({"configSpec":{"z":[1,2.50,"\u00e9"],"a":null},"reservedSlots":0})",
       R"({"hardware":{"memory":"0","devices":{},"instanceStorage":{}},"policies":{"resources":{"requests":{"cpu":"0","memory":"0"},"limits":{"cpu":"0","memory":"0"}}},"configSpec":{"z":[1,2.50,"\u00e9"],"a":null}})"},
      {"config spec with spaces", rt::TypeOf<v1alpha2::VirtualMachineClassSpec>(), R"({"configSpec": {"a": [1, 2]} })",
       R"({"hardware":{"memory":"0","devices":{},"instanceStorage":{}},"policies":{"resources":{"requests":{"cpu":"0","memory":"0"},"limits":{"cpu":"0","memory":"0"}}},"configSpec":{"a":[1,2]}})"},
      {"config spec text", rt::TypeOf<v1alpha5::VirtualMachineClassSpec>(), R"({"configSpec":"abc","cpus":1})",
       R"({"hardware":{"memory":"0","devices":{},"instanceStorage":{}},"policies":{"resources":{"requests":{"cpu":"0","memory":"0"},"limits":{"cpu":"0","memory":"0"}}},"configSpec":"abc"})"},
      {"empty device lists", rt::TypeOf<v1alpha2::VirtualDevices>(),
       R"({"vgpuDevices":[],"dynamicDirectPathIODevices":[]})", R"({})"},
      {"direct path device", rt::TypeOf<v1alpha2::DynamicDirectPathIODevice>(), R"({"customLabel":""})",
       R"({"vendorID":0,"deviceID":0})"},
      {"empty class list", rt::TypeOf<v1alpha2::VirtualMachineClassList>(), R"({"items":[]})",
       R"({"metadata":{},"items":[]})"},
      {"class list without items", rt::TypeOf<v1alpha2::VirtualMachineClassList>(),
       R"({"kind":"VirtualMachineClassList","apiVersion":"kelvoro.halvex.com/v1alpha2"})",
       R"({"kind":"VirtualMachineClassList","apiVersion":"kelvoro.halvex.com/v1alpha2","metadata":{},"items":null})"},
      {"class instance spec inline", rt::TypeOf<v1alpha5::VirtualMachineClassInstanceSpec>(),
       R"({"description":"d","hardware":{"cpus":2,"memory":"4Gi"}})",
       R"({"hardware":{"cpus":2,"memory":"4Gi","devices":{},"instanceStorage":{}},"policies":{"resources":{"requests":{"cpu":"0","memory":"0"},"limits":{"cpu":"0","memory":"0"}}},"description":"d"})"},
      {"image provider ref present and empty", rt::TypeOf<v1alpha2::VirtualMachineImageSpec>(),
       R"({"providerRef":{}})", R"({"providerRef":{"apiVersion":"","kind":"","name":""}})"},
      {"image provider ref absent", rt::TypeOf<v1alpha2::VirtualMachineImageSpec>(), R"({"providerRef":null})",
       R"({})"},
      {"ovf default empty and absent", rt::TypeOf<v1alpha5::VirtualMachineImageStatus>(),
       R"({"ovfProperties":[{"key":"a","type":"t","default":""},{"key":"b","type":""}],"conditions":[]})",
       R"({"osInfo":{},"ovfProperties":[{"key":"a","type":"t","default":""},{"key":"b","type":""}],"productInfo":{}})"},
      {"image disks", rt::TypeOf<v1alpha5::VirtualMachineImageStatus>(),
       R"({"disks":[{"name":"d","limit":"1Gi"}],"type":"OVF"})",
       R"({"osInfo":{},"productInfo":{},"disks":[{"name":"d","limit":"1Gi"}],"type":"OVF"})"},
      {"cache location status order", rt::TypeOf<v1alpha5::VirtualMachineImageCacheLocationStatus>(),
       R"({"profileID":"p","datastoreID":"s","files":[{"id":"f","type":"Disk","diskType":""}]})",
       R"({"datacenterID":"","datastoreID":"s","profileID":"p","files":[{"id":"f","type":"Disk"}]})"},
      {"web console status", rt::TypeOf<v1alpha2::VirtualMachineWebConsoleRequestStatus>(),
       R"({"response":"","proxyAddr":""})", R"({"expiryTime":null})"},
      {"web console request times unset", rt::TypeOf<v1alpha2::VirtualMachineWebConsoleRequest>(),
       R"({"metadata":{"name":"wc-1"}})",
       R"({"metadata":{"name":"wc-1","creationTimestamp":null},"spec":{"name":"","publicKey":""},)"
       R"("status":{"expiryTime":null}})"},
      {"web console request times set", rt::TypeOf<v1alpha5::VirtualMachineWebConsoleRequest>(),
       R"({"metadata":{"creationTimestamp":"2026-01-02T03:04:05Z"},"status":{"expiryTime":"2026-01-02T04:04:05Z"}})",
       R"({"metadata":{"creationTimestamp":"2026-01-02T03:04:05Z"},"spec":{"name":"","publicKey":""},)"
       R"("status":{"expiryTime":"2026-01-02T04:04:05Z"}})"},
      {"pair with empty value", rt::TypeOf<v1alpha2::common::KeyValueOrSecretKeySelectorPair>(), R"({"key":"k"})",
       R"({"key":"k","value":{}})"},
      {"inline value present and empty", rt::TypeOf<v1alpha5::common::ValueOrSecretKeySelector>(), R"({"value":""})",
       R"({"value":""})"},
      {"partial ref with a name", rt::TypeOf<v1alpha2::common::PartialObjectRef>(), R"({"name":"n"})",
       R"({"name":"n"})"},
      {"partial ref with a kind", rt::TypeOf<v1alpha2::common::PartialObjectRef>(),
       R"({"apiVersion":"v","kind":"K","name":"n"})", R"({"kind":"K","apiVersion":"v","name":"n"})"},
      {"local ref with a name", rt::TypeOf<v1alpha2::common::LocalObjectRef>(), R"({"name":"n"})",
       R"({"apiVersion":"","kind":"","name":"n"})"},
      {"password key left out", rt::TypeOf<v1alpha5::common::PasswordSecretKeySelector>(), R"({"key":""})",
       R"({"name":""})"},
      {"secret key written", rt::TypeOf<v1alpha5::common::SecretKeySelector>(), R"({})", R"({"name":"","key":""})"},
      {"template metadata maps", rt::TypeOf<v1alpha5::common::ObjectMeta>(), R"({"labels":{},"annotations":{"a":"b"}})",
       R"({"annotations":{"a":"b"}})"},
      {"spoke sysprep defaults", rt::TypeOf<v1alpha2::sysprep::Sysprep>(), R"({})",
       R"({"guiRunOnce":{},"userData":null})"},
      {"hub sysprep defaults", rt::TypeOf<v1alpha5::sysprep::Sysprep>(), R"({"expirePasswordAfterNextLogin":false})",
       R"({"userData":{"fullName":"","orgName":""}})"},
      {"hub time zone zero", rt::TypeOf<v1alpha5::sysprep::GUIUnattended>(), R"({"timeZone":0})",
       R"({"timeZone":0})"},
      {"spoke time zone zero", rt::TypeOf<v1alpha2::sysprep::GUIUnattended>(), R"({"timeZone":0})", R"({})"},
      {"license data", rt::TypeOf<v1alpha2::sysprep::LicenseFilePrintData>(), R"({"autoUsers":0})",
       R"({"autoMode":"","autoUsers":0})"},
      {"identification join domain", rt::TypeOf<v1alpha2::sysprep::Identification>(),
       R"({"joinDomain":"d","domainOU":""})", R"({"joinDomain":"d"})"},
      {"cloud config raw values", rt::TypeOf<v1alpha2::cloudinit::CloudConfig>(),
       R"({"runcmd":[["ls","-l"],"echo hi",["a",[1]]],"write_files":[{"path":"","content":"text"},{"path":"/p","content":{"k":1}}],"ssh_pwauth":false})",
       R"({"runcmd":[["ls","-l"],"echo hi",["a",[1]]],"write_files":[{"content":"text","path":""},{"content":{"k":1},"path":"/p"}],"ssh_pwauth":false})"},
      {"cloud config users", rt::TypeOf<v1alpha5::cloudinit::CloudConfig>(),
       R"({"users":[{"name":"a"},{"name":"b","lock_passwd":false,"uid":0,"groups":[]}]})",
       R"({"users":[{"name":"a"},{"lock_passwd":false,"name":"b","uid":0}]})"},
      {"network disabled", rt::TypeOf<v1alpha5::VirtualMachineNetworkSpec>(), R"({"disabled":true,"interfaces":[]})",
       R"({"disabled":true})"},
      {"interface mtu zero", rt::TypeOf<v1alpha2::VirtualMachineNetworkInterfaceSpec>(),
       R"({"name":"eth0","dhcp4":true,"mtu":0,"routes":[{"to":"","via":"","metric":0}]})",
       R"({"name":"eth0","dhcp4":true,"mtu":0,"routes":[{"to":"","via":""}]})"},
      {"spoke dns order", rt::TypeOf<v1alpha2::VirtualMachineNetworkDNSStatus>(),
       R"({"hostName":"h","domainName":"d"})", R"({"domainName":"d","hostName":"h"})"},
      {"hub dns order", rt::TypeOf<v1alpha5::VirtualMachineNetworkDNSStatus>(),
       R"({"domainName":"d","hostName":"h"})", R"({"hostName":"h","domainName":"d"})"},
      {"dhcp options empty", rt::TypeOf<v1alpha2::VirtualMachineNetworkDHCPStatus>(), R"({})",
       R"({"ip4":{},"ip6":{}})"},
      {"spoke route status", rt::TypeOf<v1alpha2::VirtualMachineNetworkIPRouteStatus>(), R"({})",
       R"({"gateway":{},"networkAddress":""})"},
      {"hub route status", rt::TypeOf<v1alpha5::VirtualMachineNetworkIPRouteStatus>(), R"({})",
       R"({"gateway":{}})"},
      {"spoke config interface and address", rt::TypeOf<v1alpha2::VirtualMachineNetworkStatus>(),
       R"({"config":{"interfaces":[{}]},"interfaces":[{"ip":{"addresses":[{}]}}]})",
       R"({"config":{"interfaces":[{"name":""}]},"interfaces":[{"ip":{"addresses":[{"address":"","lifetime":null}]}}]})"},
      {"hub config interface and address", rt::TypeOf<v1alpha5::VirtualMachineNetworkStatus>(),
       R"({"config":{"interfaces":[{}]},"interfaces":[{"ip":{"addresses":[{}]}}]})",
       R"({"config":{"interfaces":[{}]},"interfaces":[{"ip":{"addresses":[{"lifetime":null}]}}]})"},
      {"hub status keys", rt::TypeOf<v1alpha5::VirtualMachineStatus>(),
       R"({"nodeName":"n","storage":{"usage":{"disks":"1Gi"}},"volumes":[{"name":"a","type":""}],"host":"x"})",
       R"({"nodeName":"n","volumes":[{"name":"a","type":""}],"storage":{"usage":{"disks":"1Gi"}}})"},
      {"spoke status keys", rt::TypeOf<v1alpha2::VirtualMachineStatus>(),
       R"({"host":"h","nodeName":"x","volumes":[{"name":"a","type":"Managed"}]})",
       R"({"host":"h","volumes":[{"name":"a"}]})"},
      {"claim bus number zero", rt::TypeOf<v1alpha5::PersistentVolumeClaimVolumeSource>(),
       R"({"claimName":"c","readOnly":false,"controllerBusNumber":0})", R"({"claimName":"c","controllerBusNumber":0})"},
      {"spoke volume claim inline", rt::TypeOf<v1alpha2::VirtualMachineVolume>(),
       R"({"name":"v","persistentVolumeClaim":{"claimName":"c","readOnly":true,"instanceVolumeClaim":{"storageClass":"s","size":"1Gi"}}})",
       R"({"name":"v","persistentVolumeClaim":{"claimName":"c","readOnly":true,"instanceVolumeClaim":{"storageClass":"s","size":"1Gi"}}})"},
      {"hardware spec empty lists", rt::TypeOf<v1alpha5::VirtualMachineHardwareSpec>(),
       R"({"cdrom":[],"ideControllers":[],"nvmeControllers":[],"sataControllers":[],"scsiControllers":[]})", R"({})"},
      {"controllers", rt::TypeOf<v1alpha5::VirtualMachineHardwareSpec>(),
       R"({"ideControllers":[{}],"scsiControllers":[{"pciSlotNumber":0,"type":"ParaVirtual"}]})",
       R"({"ideControllers":[{"busNumber":0}],"scsiControllers":[{"busNumber":0,"pciSlotNumber":0,"type":"ParaVirtual"}]})"},
      {"tcp port text and number", rt::TypeOf<v1alpha2::VirtualMachineReadinessProbeSpec>(),
       R"({"tcpSocket":{"port":"ssh"},"guestInfo":[{"key":"k"}]})",
       R"({"tcpSocket":{"port":"ssh"},"guestInfo":[{"key":"k"}]})"},
      {"tcp port number", rt::TypeOf<v1alpha5::TCPSocketAction>(), R"({"port":22})", R"({"port":22})"},
      {"placement zone key", rt::TypeOf<v1alpha2::VirtualMachineGroupMemberStatus>(),
       R"({"name":"m","placement":{"zoneID":"z","datastores":[{"name":"d","diskKey":0}]},"powerState":""})",
       R"({"name":"m","kind":"","placement":{"zoneID":"z","datastores":[{"name":"d","diskKey":0}]},"powerState":""})"},
      {"group member kind", rt::TypeOf<v1alpha5::VirtualMachineGroupBootOrderGroup>(),
       R"({"members":[{"name":"a","kind":""}],"powerOnDelay":"10s"})",
       R"({"members":[{"name":"a"}],"powerOnDelay":"10s"})"},
      {"replica set spec", rt::TypeOf<v1alpha5::VirtualMachineReplicaSetSpec>(), R"({"replicas":0})",
       R"({"replicas":0,"selector":null,"template":{"metadata":{},"spec":{}}})"},
      {"replica set status", rt::TypeOf<v1alpha5::VirtualMachineReplicaSetStatus>(),
       R"({"fullyLabeledReplicas":0,"readyReplicas":0,"observedGeneration":0})", R"({"replicas":0})"},
      {"snapshot storage", rt::TypeOf<v1alpha5::VirtualMachineSnapshotStatus>(),
       R"({"children":[{}],"storage":{"requested":[{"storageClass":"s"}]}})",
       R"({"children":[{"type":"","name":""}],"storage":{"requested":[{"storageClass":"s","total":null}]}})"},
      {"snapshot spec", rt::TypeOf<v1alpha5::VirtualMachineSnapshotSpec>(), R"({"memory":false,"quiesce":null})",
       R"({})"},
      {"group publish status", rt::TypeOf<v1alpha5::VirtualMachineGroupPublishRequestStatus>(),
       R"({"images":[{"imageName":""}]})",
       R"({"completionTime":null,"startTime":null,"images":[{"source":"","publishRequestName":""}]})"},
      {"group publish spec", rt::TypeOf<v1alpha5::VirtualMachineGroupPublishRequestSpec>(),
       R"({"virtualMachines":[],"ttlSecondsAfterFinished":0})", R"({"ttlSecondsAfterFinished":0})"},
      {"publish status times", rt::TypeOf<v1alpha2::VirtualMachinePublishRequestStatus>(),
       R"({"startTime":"2024-01-01T00:00:00Z"})",
       R"({"completionTime":null,"startTime":"2024-01-01T00:00:00Z","lastAttemptTime":null})"},
      {"hub publish spec", rt::TypeOf<v1alpha5::VirtualMachinePublishRequestSpec>(), R"({"backoffLimit":3})",
       R"({"source":{},"target":{"item":{},"location":{}},"backoffLimit":3})"},
      {"service keys", rt::TypeOf<v1alpha2::VirtualMachineServiceSpec>(),
       R"({"clusterIp":"10.0.0.1","ports":[{"port":0}],"selector":{}})",
       R"({"type":"","ports":[{"name":"","protocol":"","port":0,"targetPort":0}],"clusterIp":"10.0.0.1"})"},
      {"service status", rt::TypeOf<v1alpha2::VirtualMachineServiceStatus>(), R"({"loadBalancer":{"ingress":[]}})",
       R"({"loadBalancer":{}})"},
      {"resource policy", rt::TypeOf<v1alpha2::VirtualMachineSetResourcePolicy>(),
       R"({"status":{"clustermodules":[{}],"resourcePools":[{}]}})",
       R"({"metadata":{"creationTimestamp":null},"spec":{"resourcePool":{"reservations":{"cpu":"0","memory":"0"},"limits":{"cpu":"0","memory":"0"}}},)"
       R"("status":{"resourcePools":[{"clusterMoID":"","childResourcePoolMoID":""}],"clustermodules":[{"groupName":"","moduleUUID":"","clusterMoID":""}]}})"},
      {"template records by field name", rt::TypeOf<v1alpha2::VirtualMachineTemplate>(),
       R"({"Net":{"Devices":[{"Gateway4":"g"}]}})",
       R"({"Net":{"Devices":[{"Gateway4":"g","MacAddress":"","IPAddresses":null}],"Nameservers":null},"VM":null})"},
  };
  // Each row makes two trips: in to a record to text, then that text to a second record and to
  // text again. Both texts must equal out.
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Owned obj = New(c.type);
    // A row that cannot be decoded ends the test, while a wrong text below is only recorded and
    // the remaining rows still run.
    ASSERT_FALSE(Decode(c.type, c.in, obj.get()));
    auto text = MarshalJSON(c.type, obj.get());
    ASSERT_TRUE(text.ok()) << text.error().Message();
    // Comparing strings instead of parsed values keeps member order and number spelling in the
    // check.
    EXPECT_EQ(*text, c.out);
    // The written form reads back to what it says.
    Owned again = New(c.type);
    // Reads the text actually written, not c.out, so after a mismatch above this still exercises
    // the real output.
    ASSERT_FALSE(Decode(c.type, *text, again.get()));
    // Shows that writing is stable: {"vgpuDevices":[]} is written as {}, and {} must then stay {}.
    // Texts are compared here and not the two records, because in that row the first holds a
    // present empty list and the second an absent one, which are not equal.
    EXPECT_EQ(*MarshalJSON(c.type, again.get()), c.out);
  }
}

// Presence lives in the optional, not in the list's size: [] gives an optional that holds a list
// of size 0, and a missing key gives one that holds nothing. Both are written as {}, as the "empty
// device lists" row shows for the first, so the difference can only be seen in the record itself.
TEST(JSONForm, PresentAndAbsentListsDifferInMemory) {
  v1alpha2::VirtualDevices empty, absent;
  ASSERT_FALSE(UnmarshalJSON(R"({"vgpuDevices":[]})", empty));
  ASSERT_FALSE(UnmarshalJSON(R"({})", absent));
  EXPECT_TRUE(empty.VGPUDevices.has_value());
  EXPECT_TRUE(empty.VGPUDevices->size() == 0);
  EXPECT_FALSE(absent.VGPUDevices.has_value());
  // Equality counts presence, so a record can differ from its own written and reread copy although
  // both give the same text.
  EXPECT_FALSE(empty == absent);
}

// A duration made without a value is the zero duration, written "0s"; one
// read from a server is written as its duration's own text.
TEST(JSONForm, DurationsWrittenAsThePlatformDoes) {
  v1alpha2::VirtualMachineGroupBootOrderGroup group;
  // emplace() without arguments makes the duration present with its default value. Leaving this
  // out would keep it absent and write no key at all, as the last case below shows with {}.
  group.PowerOnDelay.emplace();
  v1alpha5::VirtualMachineBootOptions boot;
  boot.BootDelay.emplace();
  // emplace() returns the new duration, so its text is set directly without passing through the
  // decoder, and "10s" is expected back unchanged.
  boot.BootRetryDelay.emplace().value = "10s";
  v1alpha5::QuiesceSpec quiesce;
  quiesce.Timeout.emplace();
  v1alpha5::QuiesceSpec read;
  // Takes the decoding path instead, which puts the text into the platform's form: "1m" goes in
  // and "1m0s" comes out.
  ASSERT_FALSE(UnmarshalJSON(R"({"timeout":"1m"})", read));
  // The records are marshalled while this array is built, so they must be filled in before it; a
  // later change would not show. Keeping the whole result, not just its string, lets the loop
  // report an error before it uses the text.
  const std::pair<base::Result<std::string>, std::string> cases[] = {
      {MarshalJSON(group), R"({"powerOnDelay":"0s"})"},
      {MarshalJSON(boot), R"({"bootDelay":"0s","bootRetryDelay":"10s"})"},
      {MarshalJSON(quiesce), R"({"timeout":"0s"})"},
      {MarshalJSON(read), R"({"timeout":"1m0s"})"},
      {MarshalJSON(v1alpha5::QuiesceSpec{}), R"({})"},
  };
  for (const auto& [got, want] : cases) {
    ASSERT_TRUE(got.ok()) << got.error().Message();
    EXPECT_EQ(*got, want);
  }
}

// A bare number is taken over as its digits, so 1073741824 is held as the text "1073741824" and
// not turned into "1Gi", though both mean the same size.
TEST(JSONForm, QuantitiesReadAsTextOrNumber) {
  v1alpha2::VirtualMachineClassHardware hw;
  ASSERT_FALSE(UnmarshalJSON(R"({"cpus":4,"memory":1073741824})", hw));
  EXPECT_EQ(hw.Cpus, 4);
  EXPECT_EQ(hw.Memory.value, "1073741824");
  // A boolean is neither text nor number, so the read must return an error. hw still comes from
  // the first read, but its fields are not looked at again.
  EXPECT_TRUE(UnmarshalJSON(R"({"memory":true})", hw));
}

// Quantities and durations read are written in the platform's form; what is
// none is refused naming the member.
TEST(JSONForm, ValuesReadFromTheWire) {
  // One row of input for the hardware record. An accepted row gives the part of the output to look
  // for, a refused one the complete error message.
  struct Case {
    const char* in;
    const char* want;  // written back, or the error
    // Defaults to true so that accepted rows need only two values.
    bool ok = true;
  };
  // 1024Mi becomes 1Gi because 1024 times 2^20 is 2^30, and 1.5 becomes 1500m because the written
  // form has no decimal point. Blanks around a member's text are accepted here, while
  // CanonicalQuantity refuses " 5Gi" when given it directly. The refused rows fail for different
  // reasons: "abc" does not fit the pattern at all, while "4Mk" fits it but Mk is no known suffix.
  const Case hardware[] = {
      {R"({"memory":"1024Mi"})", R"("memory":"1Gi")"},
      {R"({"memory":"1.5"})", R"("memory":"1500m")"},
      {R"({"memory":" 4Gi "})", R"("memory":"4Gi")"},
      {R"({"memory":"abc"})",
       "json: cannot unmarshal into record field VirtualMachineClassHardware.memory of type metav1.Quantity: "
       "quantities must match the regular expression '^([+-]?[0-9.]+)([eEinumkKMGTP]*[-+]?[0-9]*)$'",
       false},
      {R"({"memory":"4Mk"})",
       "json: cannot unmarshal into record field VirtualMachineClassHardware.memory of type metav1.Quantity: "
       "unable to parse quantity's suffix",
       false},
  };
  for (const Case& c : hardware) {
    // A new record for each row, so that the memory read by one row cannot satisfy the check of
    // the next.
    v1alpha2::VirtualMachineClassHardware hw;
    base::Error err = UnmarshalJSON(c.in, hw);
    if (!c.ok) {
      // The message is compared in full, so the record name, the key, the type name and the reason
      // are all fixed by this test. The row ends here, since a refused input has no written form
      // to check.
      EXPECT_EQ(err.Message(), c.want) << c.in;
      continue;
    }
    ASSERT_FALSE(err) << c.in << ": " << err.Message();
    base::Result<std::string> got = MarshalJSON(hw);
    ASSERT_TRUE(got.ok()) << got.error().Message();
    // Searches instead of comparing the whole text, because the hardware record writes other
    // members beside memory. The wanted part includes the key and both quotes, so "1Gi" cannot
    // match inside a longer quantity.
    EXPECT_NE(got->find(c.want), std::string::npos) << *got;
  }
  v1alpha5::QuiesceSpec q;
  // Durations fail with a reason of their own, but behind the same opening words as quantities,
  // which name the record, the key and the type.
  EXPECT_EQ(UnmarshalJSON(R"({"timeout":"soon"})", q).Message(),
            "json: cannot unmarshal into record field QuiesceSpec.timeout of type metav1.Duration: "
            R"(time: invalid duration "soon")");
}

}  // namespace
}  // namespace kelvoro
