/*
 * Defines the runtime descriptor for xml::ByteSlice and, through a hook table, routes its XML form
 * to the value's own MarshalXML and UnmarshalXML.
 */
#include "tarn25/types/byte_slice_type.h"

#include "xml/marshal.h"

namespace tarn25::types {
namespace {

// The hook receives an untyped pointer, so v must point to an xml::ByteSlice; only
// kByteSliceType's hooks lead here.
base::Error MarshalByteSlice(xml::Encoder& e, const xml::StartElement& start, const void* v) {
  return static_cast<const xml::ByteSlice*>(v)->MarshalXML(e, start);
}

base::Error UnmarshalByteSlice(xml::Decoder& d, const xml::StartElement& start, void* v) {
  return static_cast<xml::ByteSlice*>(v)->UnmarshalXML(d, start);
}

// Constant initialization lets other static initializers use the table in any order.
constinit const xml::XmlHooks kByteSliceXml{.marshal = &MarshalByteSlice, .unmarshal = &UnmarshalByteSlice};
// Entries are keyed by codec name. The descriptor's num_hooks is a literal 1, so change both
// together.
constinit const rt::CodecHooks kByteSliceHooks[] = {{xml::kCodecName, &kByteSliceXml}};

}  // namespace

// Kind kBytes: the JSON codec writes it as base64 without a hook of its own.
constinit rt::Type kByteSliceType{.kind = rt::Kind::kBytes,
                                  .size = sizeof(xml::ByteSlice),
                                  .align = alignof(xml::ByteSlice),
                                  .name = "ByteSlice",
                                  .pkg = "types",
                                  .ops = &rt::ops::kValue<xml::ByteSlice>,
                                  .elem = &rt::kUint8Type,
                                  .seq = &rt::ops::kSeq<xml::ByteSlice>,
                                  .hooks = kByteSliceHooks,
                                  .num_hooks = 1};

}  // namespace tarn25::types
