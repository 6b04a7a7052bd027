// Records to XML and back, driven by rt descriptors and the "xml" tags of
// their fields.
//
//   base::Result<std::string> doc = xml::Marshal(rec);           // <Rec>...</Rec>
//   base::Error err = xml::Unmarshal(doc.value(), &rec);
//
//   xml::Decoder d(&in);
//   d.TypeFunc = registry_lookup;                 // names behind xsi:type
//   err = xml::Decode(d, rt::TypeOf<Reply>(), &reply);
//
// Tags: `xml:"[ns ]name[,attr|chardata|cdata|innerxml|comment|any][,omitempty][,typeattr]"`,
// with `a>b>c` wrapper paths for child elements and `-` to leave a field out.
// A field marked typeattr writes the concrete type of its value as an
// xsi:type attribute (schema names for primitives, the declared name for
// records and named strings); polymorphic slots (rt::Poly, rt::Any) are
// filled on decode with the type that attribute names, resolved by
// stringToType first and then by Decoder::TypeFunc. Names that resolve to
// nothing leave the slot empty and the element is skipped.
//
// Hooks: a type may attach a table of layout XmlHooks under the codec name
// "xml" to write and read its own elements; the text hooks (rt::kTextCodec)
// give a type's character-data form (base::Time uses them).
//
// Thread-safety: the per-type field model is cached once per type and shared
// read-only; an Encoder or Decoder belongs to one caller.
#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "base/error.h"
#include "base/result.h"
#include "rt/type.h"
#include "xml/decoder.h"
#include "xml/encoder.h"
#include "xml/types.h"

namespace xml {

inline constexpr std::string_view kCodecName = "xml";

// A type's own element and attribute codec, attached with `hooks xml=symbol`.
// An attribute hook receives the proposed name and gives the attribute to
// write; one with an empty local name is dropped.
struct XmlHooks {
  base::Error (*marshal)(Encoder& e, const StartElement& start, const void* v) = nullptr;
  base::Error (*unmarshal)(Decoder& d, const StartElement& start, void* v) = nullptr;
  base::Result<Attr> (*marshal_attr)(const Name& name, const void* v) = nullptr;
  base::Error (*unmarshal_attr)(const Attr& attr, void* v) = nullptr;
};

// fieldFlags.
enum FieldFlag : uint32_t {
  kFElement = 1,
  kFAttr = 2,
  kFCDATA = 4,
  kFCharData = 8,
  kFInnerXML = 16,
  kFComment = 32,
  kFAny = 64,
  kFOmitEmpty = 128,
  kFTypeAttr = 256,
  kFMode = kFElement | kFAttr | kFCDATA | kFCharData | kFInnerXML | kFComment | kFAny,
};

// One field as XML sees it.
struct FieldInfo {
  std::vector<const rt::Field*> idx;  // from the record down to the field
  std::string name;
  std::string xmlns;
  uint32_t flags = 0;
  std::vector<std::string> parents;  // wrapper elements of an a>b>c path
  const rt::Type* type() const { return idx.back()->type; }
};

struct TypeInfo {
  bool has_xmlname = false;
  FieldInfo xmlname;
  std::vector<FieldInfo> fields;

  // Lookups for the decoder, built with the fields (indexes into fields).
  std::vector<uint32_t> attr_fields;  // mode exactly attr, in order
  int attr_any = -1;                  // the first of mode attr plus any
  int text_field = -1, comment_field = -1, any_field = -1, inner_field = -1;
  bool has_parents = false;           // some element field sits under wrapper elements
  std::vector<int32_t> firsts;        // the first element field of each local name, in order
  std::vector<int32_t> by_name;       // open addressing over firsts, for records with many
  std::vector<int32_t> next_same;     // per field: the next element field of the same name
  // Children mostly come in field order: per field, the first element field
  // of a name that follows it (-1: none), and whether the field is the first
  // of its name.
  std::vector<int32_t> next_first;
  std::vector<uint8_t> is_first;
  // Per field: how many levels of reading a child of it takes when the child
  // holds text only (LeafLevels; 0 for other fields and under wrapper paths),
  // and whether a child read so may come after it in field order: the field
  // repeats, or a later one takes such children. leaf_first: some field does.
  std::vector<uint8_t> leaf_levels;
  std::vector<uint8_t> leaf_after;
  bool leaf_first = false;
  // The first element field named `local`, or -1.
  int32_t FirstElement(std::string_view local) const;
};

// How many levels of element reading a value of t takes when its element
// holds text only and nothing but that text is read: through pointers and
// slices to a scalar, or to a type with a text hook. 0 for every other type.
int LeafLevels(const rt::Type* t);

// The field model of a record type (empty for other types), cached.
base::Result<const TypeInfo*> GetTypeInfo(const rt::Type* t);

// The schema type name written for values of t: "xsd:int", "xsd:dateTime",
// a record's or named string's declared name.
base::Result<std::string> typeToString(const rt::Type* t);
// The type a schema name ("xsd:int", exact) stands for; nullptr otherwise.
const rt::Type* stringToType(std::string_view name);

// Writes v (of type t) as one element, named by `start` when given, then flushes.
base::Error EncodeElement(Encoder& e, const rt::Type* t, const void* v, const StartElement* start = nullptr);
base::Result<std::string> Marshal(const rt::Type* t, const void* v);
template <class T>
base::Result<std::string> Marshal(const T& v) {
  return Marshal(rt::TypeOf<T>(), &v);
}

// Reads one element (the next one, or the one `start` opened) into v.
base::Error DecodeElement(Decoder& d, const rt::Type* t, void* v, const StartElement* start = nullptr);
inline base::Error Decode(Decoder& d, const rt::Type* t, void* v) { return DecodeElement(d, t, v, nullptr); }
base::Error Unmarshal(std::string_view data, const rt::Type* t, void* v);
template <class T>
base::Error Unmarshal(std::string_view data, T* v) {
  return Unmarshal(data, rt::TypeOf<T>(), v);
}

}  // namespace xml
