// The descriptor of the management API's byte list (xml::ByteSlice): one
// element per byte in XML, a base64 string in JSON like any byte string.
#pragma once

#include "rt/type.h"
#include "xml/byte_slice.h"

namespace tarn25::types {
extern constinit rt::Type kByteSliceType;
}  // namespace tarn25::types

template <>
struct rt::TypeOfT<xml::ByteSlice> {
  static constexpr const Type* value = &::tarn25::types::kByteSliceType;
};
