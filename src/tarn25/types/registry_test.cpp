/*
 * Checks the type registry through its public lookups: wire names to types, JSON names in both
 * directions, the text a configured encoder writes, and the enumeration value tables. Most checks
 * walk a table of inputs and expected results. No test here adds a name, so the tests share the
 * process-wide registry without depending on their order.
 */
#include "tarn25/types/registry.h"

#include <gtest/gtest.h>

#include "tarn25/types/enums.h"
#include "tarn25/types/types/ManagedObjectReference.h"
#include "tarn25/types/types/MethodFault.h"
#include "tarn25/types/types/TarnFault.h"
#include "tarn25/types/types/VirtualDevice.h"
#include "tarn25/types/types/VirtualMachineConfigSpec.h"
#include "tarn25/types/types_fwd.h"

namespace tarn25::types {
namespace {

// Lookup is exact and case-sensitive, with one retry after a single leading "tarn25:" is dropped.
// So "tarn25:tarn25:VirtualMachineConfigSpec" is retried as "tarn25:VirtualMachineConfigSpec",
// which is no registered name, and gives nullptr.
TEST(Registry, Resolver) {
  struct Case {
    std::string name;
    const rt::Type* want;  // nullptr: not found
  } cases[] = {
      {"VirtualMachineConfigSpec", rt::TypeOf<VirtualMachineConfigSpec>()},
      {"tarn25:VirtualMachineConfigSpec", rt::TypeOf<VirtualMachineConfigSpec>()},
      {"TARN25:VirtualMachineConfigSpec", nullptr},
      {"tarn24:VirtualMachineConfigSpec", nullptr},
      {"virtualMachineConfigSpec", nullptr},
      {"tarn25:tarn25:VirtualMachineConfigSpec", nullptr},
      {"BaseVirtualDevice", rt::TypeOf<VirtualDevice>()},
      {"BaseMethodFault", rt::TypeOf<MethodFault>()},
      {"BaseTarnFault", rt::TypeOf<TarnFault>()},
      {"HostSystemConnectionState", rt::TypeOf<HostSystemConnectionState>()},
      {"tarn25:HostSystemConnectionState", rt::TypeOf<HostSystemConnectionState>()},
      {"string", nullptr},
      {"xsd:string", nullptr},
      {"AnyType", nullptr},
      {"", nullptr},
  };
  Func resolve = TypeFunc();
  // Func is a plain function pointer, so equality means that two calls hand out the same resolver.
  EXPECT_EQ(resolve, TypeFunc());
  for (const Case& c : cases) {
    EXPECT_EQ(resolve(c.name), c.want) << c.name;
  }
}

TEST(Registry, JSONResolverAndNames) {
  struct Case {
    std::string name;
    const rt::Type* want;
  } cases[] = {
      {"string", &rt::kStringType},
      {"int", &rt::kInt32Type},  // the wire primitive, not the platform integer
      {"byte", &rt::kUint8Type},
      {"binary", &rt::kBytesType},
      {"ManagedObjectReference", rt::TypeOf<ManagedObjectReference>()},
      {"xsd:string", nullptr},
      {"int32", nullptr},  // the codec's own built-in names are its fallback, not the registry's
  };
  for (const Case& c : cases) EXPECT_EQ(ResolveJSONType(c.name), c.want) << c.name;

  struct Named {
    const rt::Type* type;
    std::string want;
  } names[] = {
      {&rt::kUint8Type, "byte"},
      {&rt::kInt64Type, "long"},
      {&rt::kBytesType, "binary"},
      {&rt::kInt8Type, "int8"},
      {rt::TypeOf<ManagedObjectReference>(), "ManagedObjectReference"},
      {rt::TypeOf<std::vector<std::string>>(), "[]string"},
  };
  // The wire primitive name comes first, so the unsigned 8-bit type becomes "byte"; the signed one
  // has no wire name and keeps "int8". A vector has neither and gets its written form.
  for (const Named& n : names) EXPECT_EQ(TrevolkTypeName(n.type), n.want);
  // The names written for wire primitives and registered types resolve back to the same type.
  for (const rt::Type* t : std::initializer_list<const rt::Type*>{&rt::kUint8Type, &rt::kInt64Type, &rt::kBytesType,
                                                                   &rt::kStringType, rt::TypeOf<ManagedObjectReference>(),
                                                                   rt::TypeOf<HostSystemConnectionState>()}) {
    EXPECT_EQ(ResolveJSONType(TrevolkTypeName(t)), t) << TrevolkTypeName(t);
  }
}

TEST(Registry, JSONSetUp) {
  std::string out;
  json::StringWriter w(&out);
  auto enc = NewJSONEncoder(&w);
  VirtualMachineConfigSpec spec;
  spec.Name = "vm";
  // Both values go to one writer, so the expected text also fixes the newline after each. A record
  // puts its fields beside "_typeName" and leaves unset ones out; a plain string has no fields and
  // goes under "_value".
  ASSERT_FALSE(enc->Encode(spec));
  ASSERT_FALSE(enc->Encode(std::string("hi")));
  EXPECT_EQ(out, "{\"_typeName\":\"VirtualMachineConfigSpec\",\"name\":\"vm\"}\n"
                 "{\"_typeName\":\"string\",\"_value\":\"hi\"}\n");
}

TEST(Registry, EnumValuesByName) {
  auto values = EnumValues("HostSystemConnectionState");
  // A span has no equality operator, so the values are copied into a vector; comparing vectors
  // also pins their order.
  EXPECT_EQ(std::vector<std::string_view>(values.begin(), values.end()),
            (std::vector<std::string_view>{"connected", "notResponding", "disconnected"}));
  EXPECT_TRUE(EnumValues("ActionParameter").empty());  // registered with no known values
  EXPECT_TRUE(EnumValues("NoSuchEnumeration").empty());
  EXPECT_TRUE(EnumValues("").empty());
}

TEST(Registry, EnumValuesAsStrings) {
  EXPECT_TRUE(EnumValuesAsStrings(std::vector<HostSystemConnectionState>{}).empty());
  // "b" and "a" are neither sorted nor known values of this enumeration, which shows that the
  // texts are copied as they stand.
  EXPECT_EQ(EnumValuesAsStrings(std::vector<HostSystemConnectionState>{"b", "a"}),
            (std::vector<std::string>{"b", "a"}));
}

}  // namespace
}  // namespace tarn25::types
