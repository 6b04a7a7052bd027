// Type names of discriminated JSON ("_typeName"): the codec's built-in
// names, the composite forms ("[]T", "[N]T", "map[K]V", "*T") and the types
// built for them at run time.
#pragma once

#include <string_view>

#include "base/result.h"
#include "json/decode.h"
#include "rt/type.h"

namespace json::internal {

// Largest array length a type name may ask for.
inline constexpr int64_t kMaxDiscriminatorArrayLen = 1 << 16;

// The built-in name table: "int32", "string", "any", ...; nullptr when absent.
// The complex names resolve to nothing the codec can hold (*complex set).
const rt::Type* BuiltinTypeName(std::string_view name, bool* complex);

// Parses a discriminator type name, resolving simple names through `fn`
// first and the built-in table second.
base::Result<const rt::Type*> ParseDiscriminatorTypeName(std::string_view name, const DiscriminatorToTypeFunc& fn);

// Composite types of described parts, built once per distinct type and kept
// for the life of the process (a bounded number of them).
base::Result<const rt::Type*> SliceTypeOf(const rt::Type* elem);
base::Result<const rt::Type*> ArrayTypeOf(const rt::Type* elem, size_t len);
base::Result<const rt::Type*> MapTypeOf(const rt::Type* key, const rt::Type* elem);
base::Result<const rt::Type*> PointerTypeOf(const rt::Type* elem);

}  // namespace json::internal
