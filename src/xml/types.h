// Descriptors of the codec's own value types: xml::Name, for a record's
// element-name field or a field that receives an element's name, and
// xml::Attr, for a field that writes or receives a whole attribute.
//
//   record Envelope
//     XMLName  Name       `xml:"Envelope"`         # extern record Name xml::Name
//     Extra    []Attr     `xml:",any,attr"`        # every attribute no other field takes
//   end
//
// Both are records without fields as the descriptors see them; the codec
// knows them by identity.
#pragma once

#include "rt/type.h"
#include "xml/token.h"

namespace xml {

extern constinit rt::Type kNameType;
extern constinit rt::Type kAttrType;

}  // namespace xml

template <>
struct rt::TypeOfT<xml::Name> {
  static constexpr const rt::Type* value = &xml::kNameType;
};
template <>
struct rt::TypeOfT<xml::Attr> {
  static constexpr const rt::Type* value = &xml::kAttrType;
};
