// Encoding described values as JSON text.
//
//   base::Result<std::string> text = json::Marshal(disk);        // root by value
//   base::Result<std::string> text = json::Marshal(&disk);       // root through a pointer
//   json::Marshal(v, {.escape_html = false});
//
// Records are written member by member from the field model (json/fields.h),
// maps with their keys sorted, byte sequences as base-64 text. A type's own
// hooks (MarshalJSON, then MarshalText) take precedence over its kind; a hook
// declared on the pointer applies only to addressable values: values reached
// through a pointer or an interface slot, slice elements, and fields and
// elements of those. A root given by value, map values and rt::Any contents
// are not addressable.
//
// Strings are written with '"' and '\' escaped, control bytes as \n, \r, \t
// or \u00XX, U+2028/U+2029, C1 and bidirectional controls as \uXXXX and
// invalid UTF-8 as \ufffd; with escape_html (the default) '<', '>' and '&'
// as \u003c, \u003e, \u0026.
//
// Records are values, so a value graph cannot contain a cycle.
//
// Thread-safety: Marshal may run on many threads at once.
#pragma once

#include <cstdint>
#include <functional>
#include <string>
#include <string_view>

#include "base/error.h"
#include "base/result.h"
#include "json/fields.h"
#include "rt/type.h"

namespace json {

struct UnsupportedTypeError : base::ErrorPayload {
  const rt::Type* type = nullptr;
};

struct UnsupportedValueError : base::ErrorPayload {
  std::string str;  // "NaN", "+Inf", "-Inf"
};

// A hook failed or returned text that is not JSON.
struct MarshalerError : base::ErrorPayload {
  const rt::Type* type = nullptr;
  base::Error err;
  std::string source_func;  // "MarshalJSON" or "MarshalText"
};

// The type name written for a type in discriminated output.
using TypeToDiscriminatorFunc = std::function<std::string(const rt::Type* type)>;

// Bits of EncodeOptions::discriminator_mode.
enum DiscriminatorEncodeMode : uint8_t {
  kDiscriminatorRoot = 1,  // the top-level value is written as if held in an interface
  kDiscriminatorAll = 2,   // every record and map object carries the type member
};

struct EncodeOptions {
  bool escape_html = true;
  // Type discriminators, set when both names are non-empty: a value held in
  // an interface slot (and the root with kDiscriminatorRoot) names its type,
  // a record or map inline as the first member ({"_typeName":"T",...}),
  // anything else wrapped ({"_typeName":"T","_value":...}); with
  // kDiscriminatorAll every record and map object carries the type member.
  // Names come from type_to_discriminator (default: rt::Type::ShortName) and
  // are written as given; an empty name writes the value as itself.
  std::string discriminator_type_field{};
  std::string discriminator_value_field{};
  TypeToDiscriminatorFunc type_to_discriminator{};
  uint8_t discriminator_mode = 0;

  bool discriminator_set() const {
    return !discriminator_type_field.empty() && !discriminator_value_field.empty();
  }
};

// Appends the JSON text of *v (of `type`) to `out`; `addressable` tells
// whether the value is reached through a pointer. On failure `out` is left as
// it was. A null `v` writes null.
base::Error AppendMarshal(std::string& out, const rt::Type* type, const void* v, bool addressable,
                          const EncodeOptions& opts = {});

inline base::Result<std::string> Marshal(const rt::Type* type, const void* v, bool addressable,
                                         const EncodeOptions& opts = {}) {
  std::string out;
  if (base::Error err = AppendMarshal(out, type, v, addressable, opts)) return err;
  return out;
}

template <class T>
  requires(!std::is_pointer_v<T>)
base::Result<std::string> Marshal(const T& v, const EncodeOptions& opts = {}) {
  return Marshal(rt::TypeOf<T>(), &v, false, opts);
}
template <class T>
base::Result<std::string> Marshal(const T* v, const EncodeOptions& opts = {}) {
  return Marshal(rt::TypeOf<T>(), v, true, opts);
}

// Builds the document Marshal would write for *v, without writing it out:
// the same members, order, omissions, discriminators and errors. Only a
// type's own MarshalJSON hook produces text, which is parsed.
base::Result<json::Value> MarshalValue(const rt::Type* type, const void* v, bool addressable,
                                       const EncodeOptions& opts = {});

template <class T>
  requires(!std::is_pointer_v<T>)
base::Result<json::Value> MarshalValue(const T& v, const EncodeOptions& opts = {}) {
  return MarshalValue(rt::TypeOf<T>(), &v, false, opts);
}
template <class T>
base::Result<json::Value> MarshalValue(const T* v, const EncodeOptions& opts = {}) {
  return MarshalValue(rt::TypeOf<T>(), v, true, opts);
}

}  // namespace json
