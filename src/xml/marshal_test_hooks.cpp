#include "xml/marshal_test_hooks.h"

#include <charconv>
#include <string>
#include <string_view>

#include "xml/xml_test.h"

namespace xml_test {
namespace {

// The whole text as a decimal int32; false for anything else, out-of-range included.
bool ParseInt(std::string_view s, int32_t* out) {
  auto r = std::from_chars(s.data(), s.data() + s.size(), *out);
  return r.ec == std::errc() && r.ptr == s.data() + s.size();
}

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
  std::string_view data = text->Data;
  if (!ParseInt(data.substr(0, comma), &p.A) || !ParseInt(data.substr(comma + 1), &p.B)) {
    return base::Error("pair: want A,B, have " + text->Data);
  }
  if (p.B == 99) return {};
  return d.Skip();
}

// Level travels as "L<n>" in an attribute; level 0 gives an unnamed attribute, which is dropped.
base::Result<xml::Attr> MarshalLevel(const xml::Name& name, const void* v) {
  int32_t n = static_cast<const Level*>(v)->value;
  if (n == 0) return xml::Attr{};
  return xml::Attr{name, "L" + std::to_string(n)};
}

base::Error UnmarshalLevel(const xml::Attr& a, void* v) {
  int32_t n = 0;
  if (a.Value.size() < 2 || a.Value[0] != 'L' || !ParseInt(std::string_view(a.Value).substr(1), &n)) {
    return base::Error("level: want L<n>, have " + a.Value);
  }
  static_cast<Level*>(v)->value = n;
  return {};
}

}  // namespace

const xml::XmlHooks kPairXml = {&MarshalPair, &UnmarshalPair};
const xml::XmlHooks kLevelXml = {nullptr, nullptr, &MarshalLevel, &UnmarshalLevel};

}  // namespace xml_test
