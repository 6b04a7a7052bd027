// Discriminated JSON ("_typeName"/"_value") through the registry's decoder.
#include <gtest/gtest.h>

#include <map>

#include "json/decode.h"
#include "tarn25/types/enums.h"
#include "tarn25/types/registry.h"
#include "tarn25/types/types/CannotAccessFile.h"
#include "tarn25/types/types/FileNotFound.h"
#include "tarn25/types/types/LocalizedMethodFault.h"
#include "tarn25/types/types/ManagedObjectReference.h"
#include "tarn25/types/types/OptionValue.h"
#include "tarn25/types/types/ParaVirtualSCSIController.h"
#include "tarn25/types/types/PolyHolder.h"
#include "tarn25/types/types/VirtualDisk.h"
#include "tarn25/types/types_fwd.h"

namespace tarn25::types {
namespace {

base::Error Decode(std::string_view doc, rt::Any* out, bool registry = true) {
  json::DecodeOptions o;
  o.discriminator_type_field = "_typeName";
  o.discriminator_value_field = "_value";
  if (registry) o.discriminator_to_type = &ResolveJSONType;
  return json::Unmarshal(doc, out, o);
}

std::string Encode(const rt::Type* t, const void* v) {
  std::string out;
  json::StringWriter w(&out);
  auto e = NewJSONEncoder(&w);
  base::Error err = e->Encode(t, v, false);
  if (err) return "error: " + err.Message();
  if (!out.empty()) out.pop_back();  // the line feed
  return out;
}

TEST(Discriminator, BuiltinNames) {
  // Every built-in name, wrapped; the registry is left out so the codec's own table answers.
  struct Case {
    std::string name, value;
    const rt::Type* type;
  } cases[] = {
      {"uint", "1", &rt::kUintType},       {"uint8", "1", &rt::kUint8Type},     {"uint16", "1", &rt::kUint16Type},
      {"uint32", "1", &rt::kUint32Type},   {"uint64", "1", &rt::kUint64Type},   {"uintptr", "1", &rt::kUintptrType},
      {"int", "-1", &rt::kIntType},        {"int8", "-1", &rt::kInt8Type},      {"int16", "-1", &rt::kInt16Type},
      {"int32", "-1", &rt::kInt32Type},    {"int64", "-1", &rt::kInt64Type},    {"float32", "1.5", &rt::kFloat32Type},
      {"float64", "1.5", &rt::kFloat64Type}, {"bool", "true", &rt::kBoolType}, {"string", "\"x\"", &rt::kStringType},
      {"any", "\"s\"", &rt::kAnyType}, {"interface{}", "[1]", &rt::kAnyType}, {"interface {}", "2", &rt::kAnyType},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    std::string doc = "{\"_typeName\":\"" + c.name + "\",\"_value\":" + c.value + "}";
    rt::Any a;
    base::Error err = Decode(doc, &a, false);
    ASSERT_FALSE(err) << err.Message();
    if (c.type == &rt::kAnyType) {
      EXPECT_TRUE(a.has_value());  // the generic form of the value member
    } else {
      EXPECT_EQ(a.type(), c.type);
    }
  }
  for (std::string name : {"complex64", "complex128"}) {
    rt::Any a;
    EXPECT_EQ(Decode("{\"_typeName\":\"" + name + "\",\"_value\":1}", &a, false).Message(),
              "json: unsupported discriminator type: " + name);
  }
}

// Literals and arrays in an any-value member hold a text, a float64, a bool
// or a list of such values, so that they are written back under type names
// the resolver knows and read back the same.
TEST(Discriminator, AnyValueLiteralsAndListsKeepTheirOwnTypes) {
  struct Case {
    std::string value;          // the OptionValue's "value" member
    const rt::Type* type;       // what the member holds; nullptr: a list
    std::string written;        // the member as the system's encoder writes it
    std::string reread = {};    // when not the value itself: what reading the written text gives
  } cases[] = {
      {R"("x")", &rt::kStringType, R"({"_typeName":"string","_value":"x"})"},
      {"2.5", &rt::kFloat64Type, R"({"_typeName":"double","_value":2.5})"},
      {"7", &rt::kFloat64Type, R"({"_typeName":"double","_value":7})"},
      {"true", &rt::kBoolType, R"({"_typeName":"boolean","_value":true})"},
      {R"([1,"a",{"k":false},[null]])", nullptr,
       R"({"_typeName":"[]interface {}","_value":[{"_typeName":"double","_value":1},{"_typeName":"string",)"
       R"("_value":"a"},{"_typeName":"map[string]interface {}","k":{"_typeName":"boolean","_value":false}},)"
       R"({"_typeName":"[]interface {}","_value":[null]}]})"},
      // A generic object keeps every member, one named like the type member
      // included; written beside the map's own type member, it is the one
      // member that reading the text back drops.
      {R"([1,"a",{"k":false,"_typeName":"X"}])", nullptr,
       R"({"_typeName":"[]interface {}","_value":[{"_typeName":"double","_value":1},{"_typeName":"string",)"
       R"("_value":"a"},{"_typeName":"map[string]interface {}","_typeName":{"_typeName":"string","_value":"X"},)"
       R"("k":{"_typeName":"boolean","_value":false}}]})",
       R"([1,"a",{"k":false}])"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.value);
    rt::Any a;
    base::Error err = Decode(R"({"_typeName":"OptionValue","key":"k","value":)" + c.value + "}", &a);
    ASSERT_FALSE(err) << err.Message();
    const OptionValue* ov = a.As<OptionValue>();
    ASSERT_NE(ov, nullptr);
    if (c.type != nullptr) {
      EXPECT_EQ(ov->Value.type(), c.type);
    } else {
      ASSERT_NE(ov->Value.type(), nullptr);
      EXPECT_EQ(ov->Value.type()->kind, rt::Kind::kSlice);
    }
    std::string text = Encode(rt::TypeOf<OptionValue>(), ov);
    EXPECT_EQ(text, R"({"_typeName":"OptionValue","key":"k","value":)" + c.written + "}");
    rt::Any back;
    err = Decode(text, &back);
    ASSERT_FALSE(err) << err.Message() << "\n" << text;
    if (!c.reread.empty()) {
      rt::Any want;
      ASSERT_FALSE(Decode(R"({"_typeName":"OptionValue","key":"k","value":)" + c.reread + "}", &want));
      EXPECT_FALSE(want == a);
      EXPECT_TRUE(back == want) << text;
      continue;
    }
    EXPECT_TRUE(back == a) << text;
  }
}

// A number beyond the float64 range in a discriminated object is a mismatch;
// the object is kept, its slot left empty.
TEST(Discriminator, NumberBeyondFloatRangeIsRecorded) {
  for (std::string value : {"1e400", "[1, -1e999]"}) {
    SCOPED_TRACE(value);
    rt::Any a;
    base::Error err = Decode(R"({"_typeName":"OptionValue","key":"k","value":)" + value + "}", &a);
    auto* te = err.Find<json::UnmarshalTypeError>();
    ASSERT_NE(te, nullptr) << err.Message();
    EXPECT_EQ(te->type, &rt::kFloat64Type);
    EXPECT_EQ(te->value, value == "1e400" ? "number 1e400" : "number -1e999");
    ASSERT_NE(a.As<OptionValue>(), nullptr);
    EXPECT_EQ(a.As<OptionValue>()->Key, "k");
  }
}

TEST(Discriminator, Values) {
  rt::Any a;
  ASSERT_FALSE(Decode(R"({"_typeName":"int32","_value":5})", &a));
  ASSERT_NE(a.As<int32_t>(), nullptr);
  EXPECT_EQ(*a.As<int32_t>(), 5);
  // With the registry "int" is the wire primitive (32 bits), not the platform integer.
  ASSERT_FALSE(Decode(R"({"_typeName":"int","_value":7})", &a));
  EXPECT_EQ(a.type(), &rt::kInt32Type);
  ASSERT_FALSE(Decode(R"({"_value":"x","_typeName":"string"})", &a));
  EXPECT_EQ(*a.As<std::string>(), "x");
  ASSERT_FALSE(Decode(R"({"a":1,"_typeName":"string","_value":"y"})", &a));
  EXPECT_EQ(*a.As<std::string>(), "y");
  ASSERT_FALSE(Decode(R"({"_typeName":"ManagedObjectReference","type":"VirtualMachine","value":"vm-1"})", &a));
  ASSERT_NE(a.As<ManagedObjectReference>(), nullptr);
  EXPECT_EQ(a.As<ManagedObjectReference>()->Value, "vm-1");
  ASSERT_FALSE(Decode(R"({"_typeName":"HostSystemConnectionState","_value":"maintenance"})", &a));
  ASSERT_NE(a.As<HostSystemConnectionState>(), nullptr);
  EXPECT_EQ(a.As<HostSystemConnectionState>()->value, "maintenance");

  // Lists, arrays, maps and pointers, each a type of its own.
  struct Composite {
    std::string doc;
    std::string written;  // the type's written form
    std::string back;     // the value encoded again
  } composites[] = {
      {R"({"_typeName":"[]string","_value":["a","b"]})", "[]string",
       R"({"_typeName":"[]string","_value":["a","b"]})"},
      {R"({"_typeName":"*[]string","_value":["a"]})", "[]string", R"({"_typeName":"[]string","_value":["a"]})"},
      {R"({"_typeName":"[2]int32","_value":[1,2]})", "[2]int32", R"({"_typeName":"[2]int32","_value":[1,2]})"},
      {R"({"_typeName":"map[string]int32","a":1})", "map[string]int32",
       R"({"_typeName":"map[string]int32","a":1})"},
      {R"({"_typeName":"*string","_value":"p"})", "*string", R"({"_typeName":"string","_value":"p"})"},
      {R"({"_typeName":"[]ManagedObjectReference","_value":[{"type":"T","value":"v"}]})",
       "[]types.ManagedObjectReference",
       R"({"_typeName":"[]types.ManagedObjectReference","_value":[{"_typeName":"ManagedObjectReference","type":"T","value":"v"}]})"},
      {R"({"_typeName":"map[int32]*string","1":"x"})", "map[int32]*string", R"({"_typeName":"map[int32]*string","1":"x"})"},
  };
  for (const Composite& c : composites) {
    SCOPED_TRACE(c.doc);
    rt::Any v;
    base::Error err = Decode(c.doc, &v);
    ASSERT_FALSE(err) << err.Message();
    EXPECT_EQ(v.type()->String(), c.written);
    EXPECT_EQ(Encode(v.type(), v.value()), c.back);
    rt::Any copy = v;  // composite values copy and compare deeply
    EXPECT_TRUE(copy == v);
  }
}

TEST(Discriminator, Errors) {
  struct Case {
    std::string doc;
    std::string want;
  } cases[] = {
      {"{}", "json: missing discriminator"},
      {R"({"_typeName":5})", "json: discriminator type at offset 13 is not string"},
      {R"({"_value":1, "_typeName": null})", "json: discriminator type at offset 26 is not string"},
      {R"({"_typeName":""})", "json: discriminator type at offset 13 is empty"},
      {R"({"_typeName":"Nope","_value":1})", "json: invalid discriminator type: Nope"},
      {R"({"_typeName":"*","_value":1})", "json: invalid discriminator type: *"},
      {R"({"_typeName":"[][]string","_value":[]})", "json: invalid array/slice element type: []string"},
      {R"({"_typeName":"map[Nope]string"})", "json: invalid map key type: Nope"},
      {R"({"_typeName":"map[string]Nope"})", "json: invalid map element type: Nope"},
      {R"({"_typeName":"map[ManagedObjectReference]string"})",
       "json: map key type types.ManagedObjectReference cannot be compared"},
      {R"({"_typeName":"[99999999999999999999]int32","_value":[]})",
       "strconv.ParseInt: parsing \"99999999999999999999\": value out of range"},
      {R"({"_typeName":"[4000000000]int32","_value":[]})",
       "json: array length 4000000000 in discriminator type [4000000000]int32 is too large"},
      {R"({"_typeName":"string"})", "json: discriminator value \"_value\" missing for type string"},
  };
  for (const Case& c : cases) {
    rt::Any a;
    EXPECT_EQ(Decode(c.doc, &a).Message(), c.want) << c.doc;
    EXPECT_FALSE(a.has_value());
  }
  // A text cannot be held by a device slot; a device record can.
  PolyHolder h;
  json::DecodeOptions o;
  o.discriminator_type_field = "_typeName";
  o.discriminator_value_field = "_value";
  o.discriminator_to_type = &ResolveJSONType;
  EXPECT_EQ(json::Unmarshal(R"({"device":{"_typeName":"string","_value":"x"}})", &h, o).Message(),
            "json: unsupported discriminator kind: ptr");
  EXPECT_EQ(json::Unmarshal(R"({"device":{"_typeName":"[]string","_value":[]}})", &h, o).Message(),
            "json: unsupported discriminator kind: slice");
  PolyHolder ptr;
  ASSERT_FALSE(json::Unmarshal(R"({"device":{"_typeName":"*VirtualDisk","_value":{"key":5}}})", &ptr, o));
  ASSERT_NE(ptr.Device.As<VirtualDisk>(), nullptr);
  EXPECT_EQ(ptr.Device->Key, 5);
  // A mismatch inside a value that still decoded something is dropped; one that left it zero is the error.
  rt::Any a;
  EXPECT_EQ(Decode(R"({"_typeName":"int32","_value":"x"})", &a).Message(),
            "json: cannot unmarshal string into value of type int32");
}

TEST(Discriminator, NestedRecordsRoundTrip) {
  std::string doc =
      R"({"any":{"_typeName":"VirtualDisk","key":1,"capacityInKB":2},)"
      R"("device":{"_typeName":"ParaVirtualSCSIController","key":3,"busNumber":1,"sharedBus":"noSharing"},)"
      R"("items":[{"_typeName":"boolean","_value":true},{"_typeName":"OptionValue","key":"k",)"
      R"("value":{"_typeName":"long","_value":9}}],)"
      R"("faults":[{"_typeName":"FileNotFound","file":"f","faultCause":{"fault":{"_typeName":"CannotAccessFile","file":"g"}}}],)"
      R"("count":4})";
  json::StringReader in(doc);
  auto d = NewJSONDecoder(&in);
  PolyHolder h;
  base::Error err = d->Decode(&h);
  ASSERT_FALSE(err) << err.Message();
  ASSERT_NE(h.Any.As<VirtualDisk>(), nullptr);
  EXPECT_EQ(h.Any.As<VirtualDisk>()->CapacityInKB, 2);
  ASSERT_NE(h.Device.As<ParaVirtualSCSIController>(), nullptr);
  EXPECT_EQ(h.Device->Key, 3);
  ASSERT_EQ(h.Items.size(), 2u);
  EXPECT_EQ(*h.Items[0].As<bool>(), true);
  ASSERT_NE(h.Items[1].As<OptionValue>(), nullptr);
  EXPECT_EQ(*h.Items[1].As<OptionValue>()->Value.As<int64_t>(), 9);
  ASSERT_EQ(h.Faults.size(), 1u);
  ASSERT_TRUE(h.Faults[0]->FaultCause.has_value());
  EXPECT_EQ(h.Faults[0]->FaultCause->Fault.type(), rt::TypeOf<CannotAccessFile>());
  EXPECT_EQ(h.Count, 4);

  // Written again with the system's encoder, it reads back the same.
  std::string again = Encode(rt::TypeOf<PolyHolder>(), &h);
  json::StringReader in2(again);
  auto d2 = NewJSONDecoder(&in2);
  PolyHolder back;
  err = d2->Decode(&back);
  ASSERT_FALSE(err) << err.Message() << "\n" << again;
  EXPECT_TRUE(back == h) << again;
}

TEST(Discriminator, DeepNestingIsLinear) {
  // Each level names an OptionValue whose value is the next level: the pre-scan
  // works from offsets, so this decodes quickly instead of copying the rest at every level.
  const int kLevels = 2000;
  std::string doc;
  for (int i = 0; i < kLevels; i++) doc += R"({"_typeName":"OptionValue","key":"k","value":)";
  doc += R"({"_typeName":"string","_value":"leaf"})";
  for (int i = 0; i < kLevels; i++) doc += "}";
  rt::Any a;
  base::Error err = Decode(doc, &a);
  ASSERT_FALSE(err) << err.Message();
  const rt::Any* cur = &a;
  for (int i = 0; i < kLevels; i++) {
    ASSERT_NE(cur->As<OptionValue>(), nullptr) << i;
    cur = &cur->As<OptionValue>()->Value;
  }
  EXPECT_EQ(*cur->As<std::string>(), "leaf");
}

}  // namespace
}  // namespace tarn25::types
