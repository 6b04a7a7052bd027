// The encoder: turns values into emitter events for one YAML document. The
// plain-value, JSON-value and record encoders of this library share it.
#pragma once

#include <string>
#include <string_view>

#include "base/result.h"
#include "yaml/encode.h"
#include "yaml/internal/chunked_text.h"
#include "yaml/internal/failure.h"
#include "yaml/value.h"
#include "yaml/yaml_records.h"

namespace yaml::internal {

class Encoder {
 public:
  // Keeps the text, for out().
  explicit Encoder(int indent);
  // Hands the text to `out` (which must outlive the encoder) as it goes; a
  // failed write raises "yaml: write error: " and the writer's message.
  Encoder(int indent, yamlOutputWriter* out);
  // A mapping that is a sequence item starts right after its "- ", its further
  // keys under the first, instead of one indentation step in.
  void CompactSequenceItems() { emitter_.compactSequenceItems = true; }
  Encoder(const Encoder&) = delete;
  Encoder& operator=(const Encoder&) = delete;

  // Stream start (first time), implicit document start; the caller then
  // writes one value and calls EndDocument.
  void BeginDocument();
  void EndDocument();
  // Stream end without a closing "..."; the text is then in out().
  void Finish();
  std::string& out();

  // Writes a plain value (misuse for nodes and ordered maps).
  void Marshal(const PlainValue& v);

  // `items` says that at least one item follows, which spares the emitter
  // its look-ahead.
  void MappingStart(bool items = false);
  void MappingEnd();
  void SequenceStart(bool items = false);
  void SequenceEnd();
  // Whether the next collection is written in flow style.
  void SetFlow(bool on = true) { flow_ = on; }
  void Null();
  void Bool(bool b);
  void Int(int64_t v);
  void Uint(uint64_t v);
  void Float(double v, bool single_precision = false);
  // A number written as the given text (plain).
  void Number(std::string_view text);
  // A text: quoted when it would read back as something else, literal when
  // it holds a line feed, base64 with !!binary when it is not UTF-8.
  void String(std::string_view s, std::string_view tag = {});
  // A mapping key. Every key written here is data, never a merge, so a text
  // "<<" is quoted: plain, it would read back as a merge key.
  void Key(const PlainValue& k);
  void StringKey(std::string_view k);
  void Time(const Timestamp& t);

 private:
  void Emit();
  void EmitScalar(std::string_view value, std::string_view tag, yamlScalarStyleT style);
  void MapSorted(std::vector<std::pair<const PlainValue*, const PlainValue*>>& items);

  yamlEmitterT emitter_;
  yamlEventT event_;
  ChunkedText text_;
  std::string out_;
  bool flow_ = false;
  bool key_ = false;  // the next scalar is a key of a mapping
  bool done_init_ = false;
};

// The natural order of map keys (a2 before a10, numbers by value).
bool KeyLess(const PlainValue& a, const PlainValue& b);
// Texts such as 190:20:30, quoted although the resolver reads them as texts.
bool IsBase60Float(std::string_view s);
// Standard base64, broken into lines of 70 characters when longer.
std::string EncodeBase64(std::string_view s);

// The text of one document whose value `write(e)` writes; a failure raised on
// the way is the error.
template <class Write>
base::Result<std::string> EncodeDocument(const EncodeOptions& opts, const Write& write) {
  try {
    Encoder e(opts.indent);
    if (opts.compact_sequence_items) e.CompactSequenceItems();
    e.BeginDocument();
    write(e);
    e.EndDocument();
    e.Finish();
    return std::move(e.out());
  } catch (Failure& f) {
    return f.err;
  }
}

}  // namespace yaml::internal
