// Field-wise conversion between the records of two versions of a group,
// driven by their runtime descriptors.
//
// Fields correspond by declared name. A field of the same type in both
// records is copied (deep: a conversion never shares storage with its
// source); a text, boolean or integer goes over as its value whatever named
// type holds it; a record goes through the typed conversion its module's
// table holds for its pair (so hand-written steps apply at every depth), or
// field by field when the pair has none; optional values and lists of
// differing element types are rebuilt element by element, an absent one
// staying absent.
//
//   constinit const conversion::Table kTable{kPairs};
//   base::Error err = conversion::Auto(kTable, in, out, scope);
#pragma once

#include <span>
#include <string_view>
#include <utility>

#include "base/error.h"
#include "rt/type.h"

namespace kube::meta::conversion {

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

// The typed conversions of one kinds module: every pair a field-wise
// conversion of its records may meet. A record's pairs stand in one table.
struct Table {
  std::span<const Pair> pairs;

  // The pair converting `from`, or nullptr.
  const Pair* Find(const rt::Type* from) const;
};

// The field-wise conversion of a pair: every field of `from` with a field of
// the same name in `to`, the type header of kinds left out.
base::Error AutoConvert(const Table& table, const rt::Type* from, const void* in, const rt::Type* to, void* out,
                        Scope* scope);

// One value by the rules above, as a field of a record would be (a record of
// a pair in `table` through its typed conversion).
base::Error ConvertValue(const Table& table, const rt::Type* from, const void* in, const rt::Type* to, void* out,
                         Scope* scope);

template <class In, class Out>
base::Error Carry(const Table& table, const In& in, Out& out, Scope* scope = nullptr) {
  return ConvertValue(table, rt::TypeOf<In>(), &in, rt::TypeOf<Out>(), &out, scope);
}

template <class In, class Out>
base::Error Auto(const Table& table, const In& in, Out& out, Scope* scope = nullptr) {
  return AutoConvert(table, rt::TypeOf<In>(), &in, rt::TypeOf<Out>(), &out, scope);
}

namespace detail {
template <class F>
struct Signature;
template <class In, class Out>
struct Signature<base::Error (*)(const In&, Out&, Scope*)> {
  using from = In;
  using to = Out;
  template <auto F>
  static base::Error Call(const void* in, void* out, Scope* s) {
    return F(*static_cast<const In*>(in), *static_cast<Out*>(out), s);
  }
};
template <class In, class Out>
struct Signature<base::Error (*)(const In&, Out&)> {
  using from = In;
  using to = Out;
  template <auto F>
  static base::Error Call(const void* in, void* out, Scope*) {
    return F(*static_cast<const In*>(in), *static_cast<Out*>(out));
  }
};
}  // namespace detail

// The pair of a typed function `base::Error F(const In&, Out&[, Scope*])`.
template <auto F>
constexpr Pair PairOf(std::string_view name, bool generated) {
  using S = detail::Signature<decltype(F)>;
  return Pair{name, rt::TypeOf<typename S::from>(), rt::TypeOf<typename S::to>(), &S::template Call<F>, generated};
}

// Enters `pairs` in a scheme (or anything with its two operations): the
// generated ones as generated conversions. The first refusal ends it and is
// returned.
template <class Registry>
base::Error Register(Registry& registry, std::span<const Pair> pairs) {
  for (const Pair& p : pairs) {
    auto func = [f = p.func](const void* in, void* out) { return f(in, out, nullptr); };
    BASE_RETURN_IF_ERROR(p.generated ? registry.AddGeneratedConversionFunc(p.from, p.to, std::move(func))
                                     : registry.AddConversionFunc(p.from, p.to, std::move(func)));
  }
  return {};
}

}  // namespace kube::meta::conversion
