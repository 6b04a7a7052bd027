// The JSON field model of records, and the codec's own described types.
//
// Which fields of a record take part in JSON, under which member names, in
// which order and with which options, is decided once per record type from
// its rt descriptor (fields in declaration order, embedded records promoted
// breadth first, conflicts at equal depth dropped) and cached in the type.
//
//   const json::StructFields& sf = json::CachedTypeFields(rt::TypeOf<MyRec>());
//   for (const json::FieldInfo& f : sf.list) ...   // output order
//
// Thread-safety: CachedTypeFields may be called from any thread; a stored
// field list never changes.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <unordered_map>
#include <utility>
#include <vector>

#include "json/value.h"
#include "rt/type.h"

namespace json {

// The name under which this codec attaches its hooks to rt types.
inline constexpr std::string_view kCodecName = "json";

// A type's own JSON and text hooks, each with its marshal or unmarshal
// function set or not; nullptr when the type has none.
inline const rt::MarshalHooks* JsonHooks(const rt::Type* t) { return t->Marshaler(kCodecName); }
inline const rt::MarshalHooks* TextHooks(const rt::Type* t) { return t->Marshaler(rt::kTextCodec); }

// Case-insensitive matcher of a member name (first) against a key (second).
using FoldFn = bool (*)(std::string_view name, std::string_view key);

// One selected member of a record.
struct FieldInfo {
  std::string name;
  FoldFn equal_fold = nullptr;
  std::string name_non_esc;   // "\"name\":"
  std::string name_esc_html;  // the same with the name HTML-escaped
  bool tag = false;           // the name came from the JSON tag
  // Fields to follow from the record down through embedded records.
  std::vector<int> index;
  std::vector<const rt::Field*> path;  // the rt fields named by `index`
  const rt::Type* typ = nullptr;  // field type; an unnamed pointer replaced by its element
  const rt::Type* field_type = nullptr;  // the declared type of the last field on the path
  bool omit_empty = false;  // ,omitempty, unless the field's type is never empty
  bool omit_zero = false;   // a record left out when all its members are empty
  bool quoted = false;
  // A member of the record itself at a fixed offset (no embedded record on
  // the way): the decoder reaches it without walking `path`.
  bool direct = false;
  uint32_t offset = 0;
};

struct NameHash {
  using is_transparent = void;
  size_t operator()(std::string_view s) const { return std::hash<std::string_view>()(s); }
};

struct StructFields {
  std::vector<FieldInfo> list;  // output order
  std::unordered_map<std::string, int, NameHash, std::equal_to<>> name_index;
  // No two fields share a name, so an exact match of list[i].name is the
  // field the index would give.
  bool names_unique = true;
};

// The field list of a record type, computed on first use and cached.
const StructFields& CachedTypeFields(const rt::Type* t);
// Computes the field list (uncached).
StructFields TypeFields(const rt::Type* t);

// Splits a JSON tag into the name and the options after the first comma.
std::pair<std::string_view, std::string_view> ParseTag(std::string_view tag);
// True when one comma-separated option equals `word`.
bool TagOptionsContain(std::string_view options, std::string_view word);
// True when the name is a usable member name.
bool IsValidTag(std::string_view name);
// The matcher chosen for a member name.
FoldFn FoldFunc(std::string_view name);

// Text holding a JSON number literal unchanged (described as a named string
// "json.Number"): decoded from a number without conversion, written as a
// number.
struct Number {
  std::string value;
  Number() = default;
  Number(std::string v) : value(std::move(v)) {}  // NOLINT: implicit by design
  Number(const char* v) : value(v) {}              // NOLINT
  const std::string& String() const { return value; }
  base::Result<double> Float64() const;
  base::Result<int64_t> Int64() const;
  friend bool operator==(const Number&, const Number&) = default;
};

extern constinit rt::Type kNumberType;
// json::Value: decoded from and written as any JSON text.
extern constinit rt::Type kValueType;

namespace internal {

// Decodes the UTF-8 sequence at s[i] into *r; returns its length. An invalid
// or truncated sequence gives U+FFFD and length 1.
size_t DecodeRune(std::string_view s, size_t i, char32_t* r);
// Decimal integers as the number conversions of the wider system read them
// (an optional sign, digits); errors read
// `strconv.ParseInt: parsing "x": invalid syntax` or `... value out of range`.
base::Result<int64_t> ParseInt(std::string_view s, int bits);
base::Result<uint64_t> ParseUint(std::string_view s, int bits);
// A float at the given width (32 or 64), correctly rounded; beyond the range
// is an error (`strconv.ParseFloat: parsing "1e400": value out of range`).
base::Result<double> ParseFloat(std::string_view s, int bits);

// Typed decoding and encoding recurse once per nesting level. Every
// kStackHop levels they continue on a new thread with a kHopStackSize stack
// (the caller waits), so the deepest nesting the scanner accepts fits on any
// thread's stack.
inline constexpr int kStackHop = 256;
inline constexpr size_t kHopStackSize = size_t{16} << 20;
// Runs fn(arg) on such a thread and waits; runs it in place when no thread
// can be started.
void RunOnFreshStack(void (*fn)(void*), void* arg);

}  // namespace internal

}  // namespace json

namespace rt {
template <>
struct TypeOfT<json::Number> {
  static constexpr const Type* value = &json::kNumberType;
};
template <>
struct TypeOfT<json::Value> {
  static constexpr const Type* value = &json::kValueType;
};
}  // namespace rt
