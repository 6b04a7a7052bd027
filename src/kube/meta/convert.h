// Field-wise conversion between the records of two VM-service versions,
// driven by their runtime descriptors.
//
// Fields correspond by declared name. A field of the same type in both
// records is copied (deep: a conversion never shares storage with its
// source); a text, boolean or integer goes over as its value whatever named
// type holds it; a record goes through the typed conversion registered for
// its pair (so hand-written steps apply at every depth), or field by field
// when the pair has none; optional values and lists of differing element
// types are rebuilt element by element, an absent one staying absent.
//
//   base::Error err = kelvoro::conversion::AutoConvert(
//       rt::TypeOf<v1alpha2::VirtualMachineClassSpec>(), &in,
//       rt::TypeOf<v1alpha5::VirtualMachineClassSpec>(), &out, scope);
#pragma once

#include <span>
#include <string_view>

#include "base/error.h"
#include "rt/type.h"

namespace kelvoro::conversion {

// The conversion scope: handed on to nested conversions, never read. Every
// conversion accepts none.
struct Scope {};

using TypedFunc = base::Error (*)(const void* in, void* out, Scope* scope);

// One typed conversion between the records of a pair.
struct Pair {
  std::string_view name;  // "Convert_v1alpha2_VirtualMachine_To_v1alpha5_VirtualMachine"
  const rt::Type* from;
  const rt::Type* to;
  TypedFunc func;
  bool generated;  // false: hand-written steps around the field-wise conversion
};

// Every pair the field-wise conversion may meet: the scheme's 210, in
// registration order, then the sysprep conversions that nothing registers.
std::span<const Pair> Pairs();
// The pair converting `from`, or nullptr.
const Pair* FindPair(const rt::Type* from);

// The field-wise conversion of a registered pair: every field of `from` with
// a field of the same name in `to`, the type header of kinds left out.
base::Error AutoConvert(const rt::Type* from, const void* in, const rt::Type* to, void* out, Scope* scope);

// One value by the rules above, as a field of a record would be (a
// record of a registered pair through its typed conversion).
base::Error ConvertValue(const rt::Type* from, const void* in, const rt::Type* to, void* out, Scope* scope);

template <class In, class Out>
base::Error Carry(const In& in, Out& out, Scope* scope = nullptr) {
  return ConvertValue(rt::TypeOf<In>(), &in, rt::TypeOf<Out>(), &out, scope);
}

template <class In, class Out>
base::Error Auto(const In& in, Out& out, Scope* scope) {
  return AutoConvert(rt::TypeOf<In>(), &in, rt::TypeOf<Out>(), &out, scope);
}

}  // namespace kelvoro::conversion
