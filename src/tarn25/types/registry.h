// The management API's type registry: wire type names to data types.
//
//   const rt::Type* t = tarn25::types::TypeFunc()("tarn25:VirtualMachineConfigSpec");
//   xml::Decoder d(&in);
//   d.TypeFunc = tarn25::types::TypeFunc();
//   auto dec = tarn25::types::NewJSONDecoder(&reader);      // "_typeName"/"_value"
//
// The registry is a fixed list of constant name tables, composed at link
// time in registration order (enumerations, base types, the catalogue); a
// later table's entry for a name wins. Other packages of the client add
// their names at start-up through Add, and an added name wins over the
// tables. Lookups take no lock while nothing was added, and a shared one
// afterwards.
//
// A base interface's name ("BaseOptionValue") stands for its base record
// (OptionValue). A type registered under a wire name other than its code
// name carries the wire name as its descriptor's name, so every encoder
// writes the name the registry knows.
#pragma once

#include <memory>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "json/stream.h"
#include "rt/type.h"

namespace tarn25::types {

// The registry's resolver: a wire name to its data type, or nullptr.
using Func = const rt::Type* (*)(std::string_view name);

// The resolver: an exact lookup, then one more without a leading "tarn25:".
Func TypeFunc();
// The exact lookup alone.
const rt::Type* Lookup(std::string_view name);
// Number of names the registry holds.
size_t RegisteredNames();

// Enters a wire name for a type, replacing an earlier entry of the name.
// For start-up registration by the packages that define records of their own.
void Add(std::string_view name, const rt::Type* t);
// Start-up registration put off until the registry is first used: `add`
// (which calls Add) runs then, in the order of the AddLater calls and before
// any later Add, so the names end as if it had run at once. A program that
// never looks a type up never builds the added names.
void AddLater(void (*add)());

// The JSON decoder's resolver: the registry, then the wire primitive names.
const rt::Type* ResolveJSONType(std::string_view name);
// The name JSON output gives a type: its wire primitive name, else its own
// (wire) name, else its written form ("[]string").
std::string TrevolkTypeName(const rt::Type* t);

std::unique_ptr<json::Decoder> NewJSONDecoder(json::Reader* r);
std::unique_ptr<json::Encoder> NewJSONEncoder(json::Writer* w);

// Minimum API versions ("7.0.3.0"), empty when none is recorded.
std::string_view TypeMinimumVersion(std::string_view wire_name);
std::string_view EnumValueMinimumVersion(std::string_view wire_name, std::string_view value);

// The values of the enumeration registered as `wire_name`, in declared
// order; empty for an unknown name or an enumeration without known values.
std::span<const std::string_view> EnumValues(std::string_view wire_name);

// The values of one enumeration as plain texts, same length and order.
template <class E>
std::vector<std::string> EnumValuesAsStrings(const std::vector<E>& values) {
  std::vector<std::string> out;
  out.reserve(values.size());
  for (const E& v : values) out.push_back(v.value);
  return out;
}

// Rows of the version tables, sorted byte-wise by name (then value).
using TypeVersion = rt::TypeVersion;
struct ValueVersion {
  std::string_view name;
  std::string_view value;
  std::string_view version;
};

struct EnumValueList {
  std::string_view name;
  std::span<const std::string_view> values;
};

// Generated tables of the enumerations (enums_table.cpp).
extern const rt::TypeTable kEnumTypes;
extern const std::span<const TypeVersion> kEnumTypeVersions;
extern const std::span<const ValueVersion> kEnumValueVersions;
extern const size_t kEnumValueCount;
extern const std::span<const EnumValueList> kEnumValueLists;  // sorted byte-wise by name

namespace internal {
template <class E, size_t N>
std::vector<E> EnumValues(const std::string_view (&words)[N]) {
  return std::vector<E>(std::begin(words), std::end(words));
}
template <class E>
std::vector<E> EnumValues(std::initializer_list<std::string_view> words) {
  return std::vector<E>(words.begin(), words.end());
}
}  // namespace internal

}  // namespace tarn25::types
