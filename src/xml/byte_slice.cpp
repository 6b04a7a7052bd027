/*
 * Converts between bytes and runs of signed decimal elements. Writing emits one element per byte
 * and stops at the first encoder error. Reading relies on the caller's hook scope, where end of
 * input means success, and passes each text token through the 16-bit parser before appending.
 */
#include "xml/byte_slice.h"

#include <string>

#include "base/format.h"

namespace xml {
namespace {

// Parses a base-10 integer in [-32768, 32767]: an optional sign and digits.
base::Error ParseInt16(std::string_view s, int* out) {
  std::string_view digits = s;
  bool negative = false;
  if (!digits.empty() && (digits[0] == '+' || digits[0] == '-')) {
    negative = digits[0] == '-';
    digits.remove_prefix(1);
  }
  if (digits.empty()) return base::Error(base::Sprintf("parsing %q: invalid syntax", s));
  long v = 0;
  bool range = true;
  for (char c : digits) {
    if (c < '0' || c > '9') return base::Error(base::Sprintf("parsing %q: invalid syntax", s));
    // Growth stops past 32768, so long digit strings cannot overflow, while later characters still
    // get the syntax check. At exactly 32768 one more digit is taken, so "-327680" is out of
    // range.
    if (v <= 32768) v = v * 10 + (c - '0');
  }
  if (negative) v = -v;
  range = v >= -32768 && v <= 32767;
  if (!range) return base::Error(base::Sprintf("parsing %q: value out of range", s));
  *out = static_cast<int>(v);
  return {};
}

}  // namespace

base::Error ByteSlice::MarshalXML(Encoder& e, const StartElement& start) const {
  StartElement elem{start.Name, {}};
  for (uint8_t b : *this) {
    BASE_RETURN_IF_ERROR(e.EncodeToken(elem));
    BASE_RETURN_IF_ERROR(e.EncodeToken(CharData{std::to_string(static_cast<int8_t>(b))}));
    BASE_RETURN_IF_ERROR(e.EncodeToken(elem.End()));
    BASE_RETURN_IF_ERROR(e.Flush());
  }
  return {};
}

base::Error ByteSlice::UnmarshalXML(Decoder& d, const StartElement& start) {
  for (;;) {
    auto t = d.Token();
    if (!t.ok()) {
      if (t.error().Is(EndOfInput())) return {};
      return t.error();
    }
    auto* text = std::get_if<CharData>(&*t);
    if (text == nullptr) continue;
    int v = 0;
    BASE_RETURN_IF_ERROR(ParseInt16(text->Data, &v));
    if (v > 255) return base::Error(base::Sprintf("parsing %q: uint8 overflow", start.Name.Local));
    // The mask undoes the signed form: -56 & 0xFF is 200, and "-1" and "255" both give 255.
    push_back(static_cast<uint8_t>(v & 0xFF));
  }
}

}  // namespace xml
