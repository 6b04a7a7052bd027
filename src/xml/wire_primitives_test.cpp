/*
 * Checks the primitive table in both directions and at its edges: each listed pair must map from
 * name to type and back, while near-miss names and other types must find no row.
 */
#include "xml/wire_primitives.h"

#include <gtest/gtest.h>

#include <set>

#include "rt/composite.h"
#include "rt/time_type.h"

namespace xml {
namespace {

// An enumeration: a named type with text storage.
constinit rt::Type kPowerStateType{.kind = rt::Kind::kString,
                                   .size = sizeof(std::string),
                                   .align = alignof(std::string),
                                   .name = "VirtualMachinePowerState",
                                   .pkg = "types"};

TEST(WirePrimitives, BothWays) {
  struct Case {
    std::string_view name;
    const rt::Type* type;
  } cases[] = {
      {"boolean", rt::TypeOf<bool>()},       {"byte", rt::TypeOf<uint8_t>()},
      {"short", rt::TypeOf<int16_t>()},      {"int", rt::TypeOf<int32_t>()},
      {"long", rt::TypeOf<int64_t>()},       {"float", rt::TypeOf<float>()},
      {"double", rt::TypeOf<double>()},      {"string", rt::TypeOf<std::string>()},
      {"binary", rt::TypeOf<std::vector<uint8_t>>()}, {"dateTime", rt::TypeOf<base::Time>()},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(WirePrimitiveType(c.name), c.type) << c.name;
    EXPECT_EQ(WirePrimitiveName(c.type), c.name) << c.name;
  }
  // Ten distinct names for ten distinct types.
  std::set<std::string_view> names;
  // A set drops repeats, so ten entries in each show that no name or type sits in two rows, where
  // the first-match scans would hide the later one.
  std::set<const rt::Type*> types;
  for (const WirePrimitive& p : WirePrimitives()) names.insert(p.name), types.insert(p.type);
  EXPECT_EQ(names.size(), 10u);
  EXPECT_EQ(types.size(), 10u);
  // Ties the list above to the table: a row added there without a case here fails.
  EXPECT_EQ(WirePrimitives().size(), std::size(cases));
}

// Where int64_t is long, long long is a separate C++ type of the same width, so it must find no
// name. kPowerStateType has the size of std::string but its own address.
TEST(WirePrimitives, OnlyExactNamesAndTypes) {
  for (std::string_view name : {"Int", "xsd:int", "integer", "", "unsignedByte", "String"}) {
    EXPECT_EQ(WirePrimitiveType(name), nullptr) << name;
  }
  // Kinds outside the table, and a named type on a primitive's storage.
  for (const rt::Type* t : {rt::TypeOf<int8_t>(), rt::TypeOf<uint32_t>(), rt::TypeOf<long long>(),
                            rt::TypeOf<std::vector<std::string>>(),
                            static_cast<const rt::Type*>(&kPowerStateType)}) {
    EXPECT_EQ(WirePrimitiveName(t), "") << t->String();
  }
}

}  // namespace
}  // namespace xml
