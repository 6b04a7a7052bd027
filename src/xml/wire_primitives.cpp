/*
 * Keeps one constant table of name and type pairs and answers lookups in both directions by
 * scanning it from the top.
 */
#include "xml/wire_primitives.h"

#include <cstdint>
#include <string>
#include <vector>

#include "rt/composite.h"
#include "rt/time_type.h"

namespace xml {
namespace {

constinit const WirePrimitive kWirePrimitives[] = {
    {"boolean", rt::TypeOf<bool>()},
    {"byte", rt::TypeOf<uint8_t>()},
    {"short", rt::TypeOf<int16_t>()},
    {"int", rt::TypeOf<int32_t>()},
    {"long", rt::TypeOf<int64_t>()},
    {"float", rt::TypeOf<float>()},
    {"double", rt::TypeOf<double>()},
    {"string", rt::TypeOf<std::string>()},
    {"binary", rt::TypeOf<std::vector<uint8_t>>()},
    {"dateTime", rt::TypeOf<base::Time>()},
};

}  // namespace

std::span<const WirePrimitive> WirePrimitives() { return kWirePrimitives; }

const rt::Type* WirePrimitiveType(std::string_view name) {
  for (const WirePrimitive& p : kWirePrimitives) {
    if (p.name == name) return p.type;
  }
  return nullptr;
}

std::string_view WirePrimitiveName(const rt::Type* type) {
  for (const WirePrimitive& p : kWirePrimitives) {
    // Descriptors are compared by address, so a type with the same size but its own descriptor
    // falls through to the empty result.
    if (p.type == type) return p.name;
  }
  return {};
}

}  // namespace xml
