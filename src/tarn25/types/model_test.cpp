/*
 * Exercises the model helpers together with the registry's part in XML decoding. DecodeXML runs a
 * document through a decoder wired to the registry, which shows what type a polymorphic slot ends
 * up holding; FaultError and WithFault build errors that carry a typed fault for the fault test.
 * The remaining checks work directly on records and walk through edge cases in small tables.
 */
#include "tarn25/types/model.h"

#include <gtest/gtest.h>

#include <memory>

#include "tarn25/types/registry.h"
#include "xml/marshal.h"

namespace tarn25::types {
namespace {

// TypeFunc has to be set before decoding, since xsi:type names are resolved through it. The caller
// must pair t with the real type of the object behind v, because the void pointer hides any
// mismatch.
base::Error DecodeXML(std::string_view doc, const rt::Type* t, void* v) {
  xml::StringReader in(doc);
  xml::Decoder d(&in);
  d.TypeFunc = TypeFunc();
  return xml::Decode(d, t, v);
}

TEST(Bases, DecodeThroughRegistry) {
  const std::string xsi = "xmlns:xsi=\"http://www.w3.org/2001/XMLSchema-instance\"";
  // Without xsi:type the slot falls back to its own base type, VirtualDevice. A registered name,
  // with or without the prefix, selects the derived record, and an unknown name leaves the slot
  // empty without an error.
  struct Case {
    std::string doc;
    const rt::Type* want;  // the type the device slot ends up holding
    int32_t key;
  } cases[] = {
      {"<s><device><key>7</key></device></s>", rt::TypeOf<VirtualDevice>(), 7},
      {"<s " + xsi + "><device xsi:type=\"VirtualDisk\"><key>8</key><capacityInKB>5</capacityInKB></device></s>",
       rt::TypeOf<VirtualDisk>(), 8},
      {"<s " + xsi + "><device xsi:type=\"tarn25:ParaVirtualSCSIController\"><key>9</key></device></s>",
       rt::TypeOf<ParaVirtualSCSIController>(), 9},
      {"<s " + xsi + "><device xsi:type=\"Unregistered\"><key>1</key></device></s>", nullptr, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.doc);
    VirtualDeviceConfigSpec spec;
    base::Error err = DecodeXML(c.doc, rt::TypeOf<VirtualDeviceConfigSpec>(), &spec);
    ASSERT_FALSE(err) << err.Message();
    EXPECT_EQ(spec.Device.type(), c.want);
    // An empty slot has no record behind the arrow, so the key is read only where a type is
    // expected.
    if (c.want != nullptr) {
      EXPECT_EQ(spec.Device->Key, c.key);
    }
  }
  // A type the slot cannot hold is an error, not a crash.
  VirtualDeviceConfigSpec spec;
  // FileNotFound is a registered name, so it does resolve; the error arises because it does not
  // extend VirtualDevice.
  EXPECT_FALSE(DecodeXML("<s " + xsi + "><device xsi:type=\"FileNotFound\"/></s>", rt::TypeOf<VirtualDeviceConfigSpec>(),
                         &spec).Message().empty());
}

TEST(Bases, GetIsAViewAlongTheChain) {
  BaseMethodFault f = FileNotFound{};
  ASSERT_NE(Get<FileFault>(f), nullptr);
  Get<FileFault>(f)->File = "a.disk";
  EXPECT_EQ(f.As<FileNotFound>()->File, "a.disk");
  // Casting to void* compares the raw addresses, with no adjustment between base and derived
  // pointers: both views start at the same place in the held record.
  EXPECT_EQ(static_cast<void*>(Get<TarnFault>(f)), static_cast<void*>(Get<MethodFault>(f)));
  EXPECT_EQ(Get<MethodFault>(f), f.get());
  // Get has two ways to nullptr: here the slot is filled but its record has no such base, and
  // below the slot is empty.
  EXPECT_EQ(Get<VirtualDevice>(f), nullptr);
  BaseMethodFault empty;
  EXPECT_EQ(Get<MethodFault>(empty), nullptr);

  BaseVirtualDevice dev = VirtualDisk{};
  dev->Key = 4000;  // through the VirtualDevice view
  EXPECT_EQ(dev.As<VirtualDisk>()->Key, 4000);
}

TEST(References, TextForms) {
  ManagedObjectReference r;
  r.Type = "VirtualMachine";
  r.Value = "vm-42";
  r.ServerGUID = "guid";
  EXPECT_EQ(String(r), "VirtualMachine:vm-42");
  EXPECT_EQ(Reference(r), r);

  // Each parse starts from a copy of r, so a failed one must still show "VirtualMachine" and
  // "vm-42". "a:b:c" splits at index 1 and keeps the second colon in the value; ":" succeeds with
  // two empty parts.
  struct Parse {
    std::string text;
    bool ok;
    std::string type, value;
  } parses[] = {
      {"a:b:c", true, "a", "b:c"},
      {":", true, "", ""},
      {"", false, "VirtualMachine", "vm-42"},
      {"no-colon", false, "VirtualMachine", "vm-42"},
  };
  for (const Parse& p : parses) {
    ManagedObjectReference m = r;
    EXPECT_EQ(FromString(&m, p.text), p.ok) << p.text;
    EXPECT_EQ(m.Type, p.type);
    EXPECT_EQ(m.Value, p.value);
    EXPECT_EQ(m.ServerGUID, "guid");
  }

  // The type is written as it stands, so "a b" keeps its space, while a space in a value becomes
  // "+". In the last row the two bytes of one UTF-8 character are escaped separately.
  struct Enc {
    std::string type, value, want;
  } encs[] = {
      {"Datastore", "my store/1", "Datastore-my+store%2F1"},
      {"a b", "-_.~Az09", "a b--_.~Az09"},
      {"T", "\xc3\xa9:", "T-%C3%A9%3A"},
  };
  for (const Enc& e : encs) {
    ManagedObjectReference m;
    m.Type = e.type;
    m.Value = e.value;
    EXPECT_EQ(Encode(m), e.want);
  }
}

TEST(References, XMLKeepsItsTypeAttribute) {
  ManagedObjectReference r;
  // Two attributes called "type" meet here: the one in the xsi namespace names the record's type,
  // the plain one fills the Type field. Mixing them up would leave "ManagedObjectReference" in
  // Type.
  base::Error err = DecodeXML(
      "<r xmlns:xsi=\"http://www.w3.org/2001/XMLSchema-instance\" xsi:type=\"ManagedObjectReference\" "
      "type=\"HostSystem\" serverGuid=\"g\">host-1</r>",
      rt::TypeOf<ManagedObjectReference>(), &r);
  ASSERT_FALSE(err) << err.Message();
  EXPECT_EQ(r.Type, "HostSystem");
  EXPECT_EQ(r.Value, "host-1");
  EXPECT_EQ(r.ServerGUID, "g");
  auto doc = xml::Marshal(r);
  ASSERT_TRUE(doc.ok());
  EXPECT_EQ(*doc, "<ManagedObjectReference type=\"HostSystem\" serverGuid=\"g\">host-1</ManagedObjectReference>");
}

// Holds the fault by value and lends out a reference to it, which is valid only while the payload
// lives.
struct FaultError : HasFault {
  BaseMethodFault fault;
  const BaseMethodFault& Fault() const override { return fault; }
};

base::Error WithFault(BaseMethodFault f) {
  auto p = std::make_shared<FaultError>();
  p->fault = std::move(f);
  return base::Error("task failed").WithPayload(p);
}

TEST(Helpers, FaultsVersionsAndNames) {
  // The match is exact but sees through wrapping: the wrapped error still counts, while FileFault,
  // the base of FileNotFound, does not. An absent fault has the payload but an empty slot.
  struct Case {
    std::string name;
    base::Error err;
    bool want;
  } cases[] = {
      {"file not found", WithFault(FileNotFound{}), true},
      {"wrapped", base::Wrap(WithFault(FileNotFound{}), "upload"), true},
      {"another file fault", WithFault(CannotAccessFile{}), false},
      {"the base file fault", WithFault(FileFault{}), false},
      {"absent fault", WithFault(BaseMethodFault{}), false},
      {"no typed fault", base::Error("plain"), false},
      {"success", base::Error(), false},
  };
  for (const Case& c : cases) EXPECT_EQ(IsFileNotFound(c.err), c.want) << c.name;

  // The rows sit on the edges: 0 is the one invalid number, 5 is a gap inside the range, 21 and 22
  // straddle the upper limit, and 255 is the largest uint8_t.
  struct Version {
    int n;
    bool valid, supported;
  } versions[] = {{0, false, false}, {2, true, false}, {3, true, true},   {4, true, true},  {5, true, false},
                  {6, true, true},   {21, true, true}, {22, true, false}, {255, true, false}};
  for (const Version& v : versions) {
    HardwareVersion h{static_cast<uint8_t>(v.n)};
    EXPECT_EQ(h.IsValid(), v.valid) << v.n;
    EXPECT_EQ(h.IsSupported(), v.supported) << v.n;
  }
  const auto& supported = SupportedHardwareVersions();
  ASSERT_EQ(supported.size(), 18u);
  EXPECT_EQ(supported.front().value, 3);
  // Index 2 follows 3 and 4, so finding 6 there shows that 5 was left out.
  EXPECT_EQ(supported[2].value, 6);
  EXPECT_EQ(supported.back().value, 21);

  EXPECT_EQ(NewBool(false), std::optional<bool>(false));
  // A present false must stay distinct from an absent value.
  EXPECT_NE(NewBool(false), std::optional<bool>());

  PerfCounterInfo c;
  c.RollupType = "average";
  // Both descriptions are absent, so their parts are empty but the two dots remain.
  EXPECT_EQ(Name(c), "..average");
  ElementDescription group, name;
  group.Key = "cpu";
  name.Key = "usage";
  c.GroupInfo = group;
  c.NameInfo = name;
  EXPECT_EQ(Name(c), "cpu.usage.average");
}

}  // namespace
}  // namespace tarn25::types
