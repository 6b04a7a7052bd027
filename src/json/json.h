// The JSON library: scanner, document value, and a codec of described records.
//
// Three ways in:
//
// 1. Untyped documents (json/value.h): json::Parse(text) gives a json::Value
//    whose numbers keep their text; Value::ToString writes it back.
//
// 2. Typed records (json/decode.h, json/encode.h): records declared in a
//    definition file (tools/gen, rt/type.h) are written and read through
//    their runtime descriptors:
//
//      // defs/shapes.def:  record Point
//      //                     X  int32   `json:"x"`
//      //                     Y  *int32  `json:"y,omitempty"`
//      //                   end
//      shapes::Point p;
//      base::Error err = json::Unmarshal(R"({"x":1,"Y":2})", &p);  // p.X == 1, *p.Y == 2
//      base::Result<std::string> text = json::Marshal(p);       // {"x":1,"y":2}
//
//    Member names come from the `json` tag key ("name,omitempty,string") or
//    the declared name; embedded records are flattened; a member name that
//    is not an exact match is matched case-insensitively. Mismatches are
//    reported as UnmarshalTypeError (the first one, after decoding the rest);
//    hook errors stop decoding. "any" slots (rt::Any) decode to json::Value.
//
// 3. Streams (json/stream.h): json::Decoder reads one top-level value per
//    Decode from a Reader, json::Encoder writes one value and a line feed per
//    Encode to a Writer.
//
// Type discriminators ("_typeName"/"_value", EncodeOptions and
// Encoder::SetDiscriminator) name the concrete type of values held in
// interface slots when encoding. Resolving such names when decoding arrives
// with the type registry; until then the decoder carries the settings and
// skips the type member in maps only.
//
// Syntax errors carry a json::SyntaxError payload {msg, offset}
// (json/scanner.h); the codec's own texts begin with "json: ".
//
// Thread-safety: free functions may run on any thread; Value, Decoder and
// Encoder objects are used by one thread at a time.
#pragma once

#include "json/decode.h"
#include "json/encode.h"
#include "json/fields.h"
#include "json/scanner.h"
#include "json/stream.h"
#include "json/value.h"
