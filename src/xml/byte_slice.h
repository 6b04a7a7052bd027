// Byte sequences carried as one element per byte.
//
// Some management-API members hold raw bytes that travel not as base-64 text
// but as a run of elements of the member's name, each holding one byte as a
// signed 8-bit decimal number: the bytes 1 and 200 in a member digestValue
// are written <digestValue>1</digestValue><digestValue>-56</digestValue>.
#pragma once

#include <cstdint>
#include <vector>

#include "base/error.h"
#include "xml/decoder.h"
#include "xml/encoder.h"
#include "xml/token.h"

namespace xml {

struct ByteSlice : std::vector<uint8_t> {
  using std::vector<uint8_t>::vector;

  // Writes one element named like `start` (its attributes are not written)
  // per byte; an empty sequence writes nothing at all.
  base::Error MarshalXML(Encoder& e, const StartElement& start) const;

  // Called once per element of the member, after its start tag was read
  // inside a decoding hook (Decoder::BeginHook): appends the element's byte,
  // so repeated elements append in document order. Comments and nested
  // markup are passed over; text that is not a 16-bit decimal number, or a
  // value above 255, fails.
  base::Error UnmarshalXML(Decoder& d, const StartElement& start);
};

}  // namespace xml
