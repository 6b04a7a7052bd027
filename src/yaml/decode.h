// The YAML decoder: reads a stream one document at a time into plain values.
//
//   yaml::Decoder dec(text);          // text must outlive the decoder
//   dec.SetForceMapSlice(true);       // mappings become MapSlice (ordered, with lines)
//   yaml::PlainValue v;
//   for (;;) {
//     base::Result<bool> more = dec.Decode(&v);
//     if (!more.ok()) return more.error();   // "yaml: line 3: ..."
//     if (!*more) break;                     // end of stream
//     int first_line = dec.DocumentStartLine();   // 0-based
//     std::vector<yaml::Comment> comments = dec.Comments();
//   }
//
// Sequences decode to lists of ArrayItem records (value and 0-based line of
// the item's indicator); mappings to MapSlice (forced) or AnyMap. Scalars are
// null, bool, int (platform width), uint64 (above the signed range), float64
// and texts (timestamps as written). Nesting deeper than 1000 levels (aliases
// included) and excessive alias expansion fail with "yaml: ..." errors.
#pragma once

#include <functional>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "base/error.h"
#include "base/result.h"
#include "yaml/resolve.h"
#include "yaml/value.h"
#include "yaml/yaml_records.h"

namespace yaml {

namespace internal {
class Composer;
class NodeArena;
}
namespace filepos {
class Position;
using PositionRef = std::shared_ptr<Position>;
}

// A comment of the input: its text after "#" and its 0-based line.
struct Comment {
  std::string data;
  int line = 0;
};

// The payload of a decoder's collected conversion errors; the error's text is
// "yaml: unmarshal errors:\n  " followed by them joined by "\n  ".
struct TypeErrorPayload : base::ErrorPayload {
  std::vector<std::string> errors;
};
base::Error NewTypeError(std::vector<std::string> errors);

// Bounds that protect against hostile input.
inline constexpr int kMaxDecodeDepth = 1000;

class Decoder {
 public:
  // Reads from `input`, which must outlive the decoder.
  explicit Decoder(std::string_view input);
  explicit Decoder(yamlInputReader* reader);
  ~Decoder();
  Decoder(const Decoder&) = delete;
  Decoder& operator=(const Decoder&) = delete;

  void SetForceMapSlice(bool on) { use_map_slice_ = on; }
  void SetStrictScalarResolve() { resolve_ = &StrictScalarResolve; }
  // Duplicate-key checking in generic maps (off by default).
  void SetStrict(bool on) { strict_ = on; }

  // Decodes the next document into *out. True when a document was decoded,
  // false at the end of the stream; an error otherwise.
  base::Result<bool> Decode(PlainValue* out);
  // Decodes the next document straight into document nodes (meta::Map,
  // meta::Array), each item positioned by pos_at(0-based line); for the
  // document parser.
  // With an arena, the nodes are allocated in it.
  base::Result<bool> DecodeNodes(PlainValue* out, const std::function<filepos::PositionRef(int)>& pos_at,
                                 internal::NodeArena* arena = nullptr);
  // The 0-based start line of the last decoded document; misuse
  // ("document start line is not set") when there is none.
  int DocumentStartLine() const;
  // The comments captured during the last Decode, in scan order.
  std::vector<Comment> Comments() const;

  // For the other decoders of this library: composes the next document
  // (false at the end) and gives access to it.
  internal::Composer& composer() { return *composer_; }
  ResolveFunc resolver() const { return resolve_; }
  // Prepares a Decode of another target kind: clears the start line and the comments.
  void BeginDocument();
  void SetDocumentStartLine(int line) { last_start_line_ = line; }

 private:
  std::unique_ptr<internal::Composer> composer_;
  bool strict_ = false;
  bool use_map_slice_ = false;
  int last_start_line_ = -1;
  ResolveFunc resolve_ = &Resolve;
};

// Decodes a single-document text into a plain value (generic maps).
base::Error Unmarshal(std::string_view input, PlainValue* out);

}  // namespace yaml
