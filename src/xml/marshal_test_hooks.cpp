#include "xml/marshal_test_hooks.h"

#include <string>

#include "xml/xml_test.h"

namespace xml_test {
namespace {

// Pair travels as "A,B" in its element; A == 99 writes the element unclosed
// and B == 99 on read stops before the end tag, so the checks on hooks can be seen.
base::Error MarshalPair(xml::Encoder& e, const xml::StartElement& start, const void* v) {
  const auto& p = *static_cast<const Pair*>(v);
  BASE_RETURN_IF_ERROR(e.EncodeToken(start));
  BASE_RETURN_IF_ERROR(e.EncodeToken(xml::CharData{std::to_string(p.A) + "," + std::to_string(p.B)}));
  if (p.A == 99) return {};
  return e.EncodeToken(start.End());
}

base::Error UnmarshalPair(xml::Decoder& d, const xml::StartElement&, void* v) {
  auto& p = *static_cast<Pair*>(v);
  BASE_ASSIGN_OR_RETURN(xml::Token t, d.Token());
  auto* text = std::get_if<xml::CharData>(&t);
  if (text == nullptr) return base::Error("pair: no text");
  size_t comma = text->Data.find(',');
  if (comma == std::string::npos) return base::Error("pair: no comma");
  p.A = std::stoi(text->Data.substr(0, comma));
  p.B = std::stoi(text->Data.substr(comma + 1));
  if (p.B == 99) return {};
  return d.Skip();
}

}  // namespace

const xml::XmlHooks kPairXml = {&MarshalPair, &UnmarshalPair};

}  // namespace xml_test
