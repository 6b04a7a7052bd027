// Fuzz target for the typed XML decoder: any input decodes into a record
// with polymorphic members, and into records capturing inner XML inside a
// capture, without crashing, and the same whether read whole or in small
// pieces; whatever decodes and then encodes reads back and encodes to the
// same bytes again.
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

#include "fuzz/check.h"
#include "xml/marshal.h"
#include "xml/xml_test.h"

namespace {

using fuzz::Check;

const rt::Type* Lookup(std::string_view name) {
  const rt::Type* t = xml_test::kTypes.Find(name);
  if (t != nullptr && t->kind == rt::Kind::kInterface) t = t->elem;
  return t;
}

template <class T>
base::Error Decode(xml::Decoder& d, T* v) {
  d.TypeFunc = Lookup;
  return xml::Decode(d, rt::TypeOf<T>(), v);
}

// chunk: bytes the reader hands over at a time (0: as many as asked for).
template <class T>
base::Error Decode(std::string_view data, T* v, size_t chunk = 0) {
  xml::StringReader in(data, chunk);
  xml::Decoder d(&in);
  return Decode(d, v);
}

// The document read where it lies.
template <class T>
base::Error DecodeInPlace(std::string_view data, T* v) {
  xml::Decoder d(data);
  return Decode(d, v);
}

// Names split at their first colon, so an element name or a whole attribute
// whose local part still holds one (":a:b" reads as local part "a:b") is
// written as a different name; such documents cannot read back the same.
// An unprefixed element name "xmlns" is never translated when read, so
// such an element cannot carry a namespace either.
// The encoder names an attribute's prefix after the last segment of its
// namespace, and an attribute field takes any attribute with its local name,
// so a namespace ending in "id" or "level" writes an xmlns:id or xmlns:level
// declaration that reads back into that field.
bool Stable(const xml_test::Named& n) {
  if (n.XMLName.Local.find(':') != std::string::npos) return false;
  if (n.XMLName.Local == "xmlns" && !n.XMLName.Space.empty()) return false;
  for (const xml::Attr& a : n.Rest) {
    if (a.Name.Local.find(':') != std::string::npos) return false;
    std::string_view stem = a.Name.Space;
    while (!stem.empty() && stem.back() == '/') stem.remove_suffix(1);
    if (size_t slash = stem.rfind('/'); slash != std::string_view::npos) stem.remove_prefix(slash + 1);
    if (!a.Name.Space.empty() && (stem == "id" || stem == "level")) return false;
  }
  return true;
}
// The any slot may hold such a record too.
bool Stable(const xml_test::Holder& h) {
  const auto* n = h.Val.As<xml_test::Named>();
  return n == nullptr || Stable(*n);
}

// Inner XML is written beside the children it also holds: it cannot read
// back the same, but it reads the same whole, in pieces and in place.
bool Stable(const xml_test::Capturing&) { return false; }

template <class T>
void RoundTrip(std::string_view in) {
  T v;
  base::Error err = Decode(in, &v);
  // Read in pieces of a few bytes, the input decodes the same: what the
  // decoder keeps of a token must outlive every refill of its buffer.
  size_t chunk = in.empty() ? 1 : 1 + static_cast<uint8_t>(in[0]) % 8;
  T bytewise;
  base::Error bytewise_err = Decode(in, &bytewise, chunk);
  Check(err.Message() == bytewise_err.Message());
  // Nor does reading it where it lies.
  T placed;
  Check(err.Message() == DecodeInPlace(in, &placed).Message());
  if (!err) {
    auto a = xml::Marshal(v), b = xml::Marshal(bytewise), c = xml::Marshal(placed);
    Check(a.ok() == b.ok() && (!a.ok() || *a == *b));
    Check(a.ok() == c.ok() && (!a.ok() || *a == *c));
  }
  if (err || !Stable(v)) return;
  auto first = xml::Marshal(v);
  if (!first.ok()) return;  // text XML cannot hold, or nesting too deep
  T again;
  Check(!Decode(*first, &again));
  auto second = xml::Marshal(again);
  Check(second.ok() && *second == *first);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  std::string_view in(reinterpret_cast<const char*>(data), size);
  RoundTrip<xml_test::Holder>(in);
  RoundTrip<xml_test::Named>(in);  // element names and whole attributes
  RoundTrip<xml_test::Capturing>(in);  // inner XML inside a capture
  return 0;
}
