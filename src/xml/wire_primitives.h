// Names the management API's schema gives its primitive values on the JSON
// wire ("int" for a signed 32-bit integer, "binary" for bytes, ...), and the
// value types they stand for. Types match by identity: a named type built on
// one of these (an enumeration, a named byte sequence) has no wire primitive
// name and is named by its own declared name instead.
//
// The table is constant: nothing to build at start-up, safe from any thread.
#pragma once

#include <span>
#include <string_view>

#include "rt/descriptor.h"

namespace xml {

struct WirePrimitive {
  std::string_view name;
  const rt::Type* type;
};

// All ten rows, in schema order.
std::span<const WirePrimitive> WirePrimitives();

// The value type of a wire primitive name (exact, case-sensitive), or nullptr.
const rt::Type* WirePrimitiveType(std::string_view name);

// The wire primitive name of exactly this type, or "" for any other type.
std::string_view WirePrimitiveName(const rt::Type* type);

}  // namespace xml
