// Decoding JSON text into described values (records, sequences, maps,
// pointers, interfaces, scalars, json::Value for "any" slots).
//
//   Disk d;
//   base::Error err = json::Unmarshal(R"({"key":1,"capacityInKB":20})", &d);
//   if (auto* te = err.Find<json::UnmarshalTypeError>()) ...   // a mismatch
//
// Mismatches between the JSON and the target's type do not stop decoding: the
// first one is kept and returned at the end, and the target holds everything
// decoded around it. Hook errors stop at once. Members that match no field are
// ignored. Member names match a field exactly or, failing that, under Unicode
// case folding.
//
// An rt::Any target receives a json::Value (numbers keep their text, unless
// DecodeOptions::numbers_as_float); with type discriminators set, a literal or
// an array there becomes a typed value instead (a text, a float64, a bool, a
// "[]interface {}" of such values), which is written back under its own name. An rt::Poly target that holds a record
// decodes into that record; an empty one cannot take an object without a type
// discriminator.
//
// Thread-safety: Unmarshal may run on many threads at once.
#pragma once

#include <cstdint>
#include <functional>
#include <string>
#include <string_view>
#include <vector>

#include "base/error.h"
#include "json/fields.h"
#include "json/scan_tables.h"
#include "rt/type.h"

namespace json {

// A JSON value that does not fit the target type.
struct UnmarshalTypeError : base::ErrorPayload {
  std::string value;        // "object", "array", "string", "number", "bool" or "number <literal>"
  const rt::Type* type = nullptr;  // the target type
  int64_t offset = 0;       // input position
  std::string struct_name;  // declared name of the record being decoded
  std::string field;        // JSON names of the fields entered, joined by "."
};

// A type's own decoder refusing a value that is none of the type's (a
// duration text that is no duration). The decoder names the member:
//   json: cannot unmarshal into record field Spec.timeout of type metav1.Duration: <message>
struct InvalidValueError : base::ErrorPayload {};
base::Error InvalidValue(std::string message);

// Unmarshal was given no value, a null pointer or a value that is not a pointer.
struct InvalidUnmarshalError : base::ErrorPayload {
  const rt::Type* type = nullptr;  // nullptr: nothing typed was passed
  bool pointer = false;            // a null pointer to `type` was passed
};

// Resolves a type name read from a discriminator member; nullptr when unknown.
using DiscriminatorToTypeFunc = std::function<const rt::Type*(std::string_view name)>;

struct DecodeOptions {
  // Numbers decoded into "any" slots become float64 values (range-checked,
  // a literal beyond the range is a mismatch) instead of keeping their text.
  bool numbers_as_float = false;
  // Member names select fields only by exact match (letter case counts), as
  // Kubernetes objects are read; by default a case-folded match is the fallback.
  bool exact_names = false;
  // Type discriminators ("_typeName"/"_value"): set when both names are
  // non-empty. Objects decoded into targets that are neither records nor maps
  // are then resolved through `discriminator_to_type`.
  std::string discriminator_type_field{};
  std::string discriminator_value_field{};
  DiscriminatorToTypeFunc discriminator_to_type{};

  bool discriminator_set() const {
    return !discriminator_type_field.empty() && !discriminator_value_field.empty();
  }
};

// Decodes one JSON value (white space around it allowed) into *v, a value of
// `type`. Invalid JSON gives the scanner's SyntaxError and changes nothing;
// a null `v` or `type` gives an InvalidUnmarshalError.
base::Error Unmarshal(std::string_view data, const rt::Type* type, void* v, const DecodeOptions& opts = {});

template <class T>
base::Error Unmarshal(std::string_view data, T* v, const DecodeOptions& opts = {}) {
  return Unmarshal(data, rt::TypeOf<T>(), v, opts);
}

// Decodes a parsed document into *v as Unmarshal decodes its text, without
// writing it out: the same targets, mismatch rules and messages (an
// UnmarshalTypeError's offset is 0, a document having no input positions).
// Only a type's own UnmarshalJSON hook gets the text of its part.
base::Error UnmarshalValue(const json::Value& doc, const rt::Type* type, void* v, const DecodeOptions& opts = {});

template <class T>
base::Error UnmarshalValue(const json::Value& doc, T* v, const DecodeOptions& opts = {}) {
  return UnmarshalValue(doc, rt::TypeOf<T>(), v, opts);
}
// Passing a value instead of a pointer is an error, as is passing nothing.
template <class T>
  requires(!std::is_pointer_v<T> && !std::is_null_pointer_v<T>)
base::Error Unmarshal(std::string_view data, const T& v, const DecodeOptions& opts = {});
base::Error Unmarshal(std::string_view data, std::nullptr_t, const DecodeOptions& opts = {});

namespace internal {

base::Error InvalidUnmarshal(const rt::Type* type, bool pointer);
// Syntax check of the whole input before a plain-value error.
base::Error CheckBeforeInvalid(std::string_view data);

// The state of one decoding, reused by a stream decoder for every value.
// Init takes text the scanner has already accepted.
class DecodeState {
 public:
  explicit DecodeState(const DecodeOptions* opts) : opts_(opts) {}
  ~DecodeState();
  DecodeState(const DecodeState&) = delete;
  DecodeState& operator=(const DecodeState&) = delete;
  void Init(std::string_view data);
  // Element counts of the text's arrays (from the validity pass), so that a
  // sequence gets its length at once instead of growing element by element.
  void SetArrayLens(std::vector<ArrayLen> lens) { lens_ = std::move(lens); }
  // Decodes the value into *v (v non-null).
  base::Error Unmarshal(const rt::Type* type, void* v);
  // Decodes a parsed document into *v (v non-null).
  base::Error UnmarshalValue(const json::Value& doc, const rt::Type* type, void* v);

 private:
  base::Error Value(const rt::Type* t, void* p);
  base::Error Nested(const rt::Type* t, void* p);
  // The start of an object or array (`what`) at pos_, its target followed
  // through pointers and interfaces into *t and *p. False when the value is
  // passed over: there is no target, the type's own JSON hook took it (its
  // error in *err), or a text hook cannot (a mismatch is recorded).
  bool Open(const char* what, const rt::Type** t, void** p, base::Error* err);
  base::Error Object(const rt::Type* t, void* p);
  // The steps of an object: past its '{' (false when it is empty, then past
  // its '}'), a member's name (moving to its value; *item is the name's
  // literal), and past a member's value (false at the end, then past '}').
  bool FirstMember();
  std::string_view MemberName(std::string_view* item);
  bool NextMember();
  // The members of an object into a record, and into a map whose keys come
  // from member names.
  base::Error RecordMembers(const rt::Type* t, void* p);
  base::Error MapEntries(const rt::Type* t, void* p);
  // An object naming its type ("_typeName") for a target that is neither a
  // record nor a map (discriminator.cpp).
  base::Error Discriminated(const rt::Type* t, void* p);
  base::Error Array(const rt::Type* t, void* p);
  base::Error LiteralStore(std::string_view item, const rt::Type* t, void* p, bool from_quoted);
  // The steps of LiteralStore, by the literal's first byte, once the target
  // (t0 followed through pointers and interfaces to t) is known.
  base::Error TextHookLiteral(std::string_view item, const rt::Type* t0, const rt::Type* t, void* p,
                              bool from_quoted);
  void StoreNull(std::string_view item, const rt::Type* t, void* p, bool from_quoted);
  void StoreBool(std::string_view item, const rt::Type* t, void* p, bool from_quoted);
  base::Error StoreString(std::string_view item, const rt::Type* t, void* p);
  void StoreBase64(std::string_view s, const rt::Type* t, void* p);  // into a byte sequence
  base::Error StoreNumber(std::string_view item, const rt::Type* t, void* p, bool from_quoted);
  base::Error ValueQuoted(const rt::Type* t, void* p);
  base::Error StoreMapKey(const rt::Type* kt, void* key, std::string_view item, std::string_view key_text,
                          size_t key_start, bool* ok);
  void Generic(void* out);  // an rt::Any slot
  bool GenericNumber(std::string_view lit, size_t end, json::Value* out);
  // With type discriminators an rt::Any slot holds typed values, each
  // written back under its own type name: a text, a float64, a bool, a
  // "[]interface {}" or a "map[string]interface {}" of such values
  // (discriminator.cpp). A number beyond the float64 range leaves its slot
  // empty and is put in *bad (the first one). A generic object keeps every
  // member, one named like the type member included.
  void TypedGeneric(const json::Value& j, void* any, std::string* bad) const;
  // The same for the literal `item` at the end offset `end`, recording a
  // number beyond the float64 range as a mismatch.
  void TypedLiteral(std::string_view item, size_t end, void* any);
  // Records the first number in data_[start, end) beyond the float64 range,
  // as reading the text generically would.
  void SaveFloatRange(size_t start, size_t end);

  // Most values are not preceded by white space: that case stays inline.
  void SkipWS() {
    if (pos_ < data_.size() && static_cast<unsigned char>(data_[pos_]) > ' ') return;
    SkipWSSlow();
  }
  void SkipWSSlow();
  // The end of the string literal at `i` when its body is plain ASCII
  // without escapes (so its content is the text between the quotes), else 0.
  size_t PlainStringEnd(size_t i) const;
  size_t LiteralEnd(size_t i) const;
  size_t SkipValue(size_t i) const;
  // The content of the JSON string literal `lit`; false when it is not one.
  bool Unquote(std::string_view lit, std::string* scratch, std::string_view* out) const;

  // The same walk over a parsed document.
  base::Error FromValue(const json::Value& j, const rt::Type* t, void* p);
  base::Error FromNested(const json::Value& j, const rt::Type* t, void* p);
  base::Error ObjectFromValue(const json::Value& j, const rt::Type* t0, void* p);
  base::Error ArrayFromValue(const json::Value& j, const rt::Type* t0, void* p);
  base::Error QuotedFromValue(const json::Value& j, const rt::Type* t, void* p);
  // The literal text LiteralStore reads for a scalar of the document.
  static std::string Literal(const json::Value& j);
  // Where a record field is stored: *sub and *st, following embedded
  // pointers (allocating them); *sub is nullptr when it cannot be reached.
  void FieldTarget(const FieldInfo& f, const rt::Type* t, void* p, void** sub, const rt::Type** st);

  void SaveError(base::Error err);
  void SaveTypeError(std::string value, const rt::Type* type, int64_t offset);
  base::Error InvalidUseOfString(std::string_view item, const rt::Type* t) const;
  // A json hook's error; an InvalidValueError names the member being read.
  base::Error HookError(base::Error err, const rt::Type* t) const;

  const DecodeOptions* opts_;
  std::string_view data_;
  size_t pos_ = 0;
  size_t lit_end_ = 0;  // end of the literal being stored
  int depth_ = 0;        // objects and arrays open
  base::Error saved_;
  const rt::Type* ctx_struct_ = nullptr;
  std::vector<std::string_view> field_stack_;
  std::string scratch_;

  // Zero values of map key and element types, kept for reuse so that a map
  // entry costs no allocation of its own.
  struct PooledTemp {
    const rt::Type* t;
    void* p;
  };
  std::vector<PooledTemp> temps_;
  std::vector<ArrayLen> lens_;
  size_t next_len_ = 0;  // lens_ before it belong to arrays already passed
  // The element count of the array at `offset`, or 0 when unknown.
  size_t ArrayLenAt(size_t offset);
  void* AcquireTemp(const rt::Type* t);
  // `p` goes back as a zero value (reset unless `zero` says it is one).
  void ReleaseTemp(const rt::Type* t, void* p, bool zero = false);
};

}  // namespace internal

template <class T>
  requires(!std::is_pointer_v<T> && !std::is_null_pointer_v<T>)
base::Error Unmarshal(std::string_view data, const T&, const DecodeOptions&) {
  if (base::Error err = internal::CheckBeforeInvalid(data)) return err;
  return internal::InvalidUnmarshal(rt::TypeOf<T>(), false);
}

}  // namespace json
