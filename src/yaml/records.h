// YAML and records described by runtime type descriptors (rt).
//
//   base::Error err = yaml::DecodeRecord(text, &cluster);   // one document
//   base::Result<std::string> text = yaml::EncodeRecord(cluster);
//
// Member names follow the record's "yaml" tag entry, or a tag of no entries
// taken whole (`name,omitempty`); without either, the declared name in lower
// case (a "json" entry names nothing here: records that are read by their
// JSON names go through the JSON codec). "-" skips a field, "omitempty"
// leaves an empty field out, "flow" writes a collection in flow style,
// "inline" promotes an inner record's fields or, on a map with text keys,
// gathers the members no field takes; an embedded record without "inline" is
// a member of its own. Other unknown members are ignored. Bad tables fail
// when first used ("yaml: Duplicated key 'k' in struct T"). Values
// that do not fit their field (a text into an integer, 300 into an int8, -1
// into an unsigned field) are collected as type errors
// ("yaml: unmarshal errors:\n  line 2: cannot unmarshal !!int `300` into int8")
// while the rest of the document is still decoded.
#pragma once

#include <string>
#include <string_view>

#include "base/error.h"
#include "base/result.h"
#include "rt/type.h"
#include "yaml/decode.h"
#include "yaml/encode.h"

namespace yaml {

// Decodes the single document of `text` into *out (a value of `type`); an
// empty text leaves it unchanged.
base::Error DecodeTyped(std::string_view text, const rt::Type* type, void* out);
// Decodes the next document of a stream; false at the end of the stream.
base::Result<bool> DecodeNextTyped(Decoder& dec, const rt::Type* type, void* out);
base::Result<std::string> EncodeTyped(const rt::Type* type, const void* v, const EncodeOptions& opts = {});

template <class T>
base::Error DecodeRecord(std::string_view text, T* out) {
  return DecodeTyped(text, rt::TypeOf<T>(), out);
}
template <class T>
base::Result<std::string> EncodeRecord(const T& v, const EncodeOptions& opts = {}) {
  return EncodeTyped(rt::TypeOf<T>(), &v, opts);
}

}  // namespace yaml
