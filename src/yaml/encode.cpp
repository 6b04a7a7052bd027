/*
 * Turns a value into YAML text by filling one event record at a time and handing it to the
 * emitter. The free Marshal at the end goes through EncodeDocument, which calls BeginDocument, the
 * recursive Encoder::Marshal, EndDocument and Finish in that order. The methods share event_, so
 * an event has to be emitted before the next one is initialized, while flow_ and key_ carry a wish
 * over to the next collection or scalar. The remaining functions decide which texts need quotes
 * and in what order the keys of unordered maps come out.
 */
#include "yaml/encode.h"

#include <algorithm>
#include <cmath>

#include "base/base64.h"
#include "base/strings.h"
#include "yaml/document.h"
#include "yaml/internal/encoder.h"
#include "yaml/internal/failure.h"
#include "yaml/internal/text.h"
#include "yaml/resolve.h"

namespace yaml {
namespace internal {

Encoder::Encoder(int indent) : Encoder(indent, nullptr) {}

// Without a writer the text gathers in text_, where out() finds it. With one, text_ stays empty
// and so does the string out() returns.
Encoder::Encoder(int indent, yamlOutputWriter* out) {
  yamlEmitterSetOutputWriter(&emitter_, out != nullptr ? out : &text_);
  yamlEmitterSetUnicode(&emitter_, true);
  if (indent != 2) yamlEmitterSetIndent(&emitter_, indent);
}

std::string& Encoder::out() {
  // Take empties text_, so the text moves into out_ on the first call and a repeated call still
  // returns it.
  if (text_.size() > 0) out_ = text_.Take();
  return out_;
}

void Encoder::Emit() {
  if (!yamlEmitterEmit(&emitter_, &event_)) {
    Failf(emitter_.problem.empty() ? "unknown problem generating YAML content" : emitter_.problem);
  }
}

void Encoder::BeginDocument() {
  // The stream start belongs before the first document only; later documents of the same encoder
  // continue the stream.
  if (!done_init_) {
    yamlStreamStartEventInitialize(&event_, yamlUTF8Encoding);
    Emit();
    done_init_ = true;
  }
  yamlDocumentStartEventInitialize(&event_, nullptr, {}, true);
  event_.nonEmpty = true;  // a value follows
  Emit();
}

void Encoder::EndDocument() {
  yamlDocumentEndEventInitialize(&event_, true);
  Emit();
}

void Encoder::Finish() {
  // Has to be cleared before the stream end event is emitted, or the emitter could still close the
  // text with "...".
  emitter_.openEnded = false;
  yamlStreamEndEventInitialize(&event_);
  Emit();
}

void Encoder::EmitScalar(std::string_view value, std::string_view tag, yamlScalarStyleT style) {
  // Passed for both the plain and the quoted form: without a tag neither form writes one, with a
  // tag both do.
  bool implicit = tag.empty();
  yamlScalarEventInitialize(&event_, "", tag, value, implicit, implicit, style);
  Emit();
}

void Encoder::MappingStart(bool items) {
  // Texts inside a collection that is itself a key are not keys, so the flag set by Key must not
  // reach them.
  key_ = false;
  yamlMappingStartEventInitialize(&event_, "", "", true, flow_ ? yamlFlowMappingStyle : yamlBlockMappingStyle);
  event_.nonEmpty = items;
  // SetFlow counts for one collection. The event above has already taken the style, so the reset
  // affects only what comes next.
  flow_ = false;
  Emit();
}

void Encoder::MappingEnd() {
  yamlMappingEndEventInitialize(&event_);
  Emit();
}

void Encoder::SequenceStart(bool items) {
  key_ = false;
  yamlSequenceStartEventInitialize(&event_, "", "", true, flow_ ? yamlFlowSequenceStyle : yamlBlockSequenceStyle);
  event_.nonEmpty = items;
  flow_ = false;
  Emit();
}

void Encoder::SequenceEnd() {
  yamlSequenceEndEventInitialize(&event_);
  Emit();
}

void Encoder::Null() { EmitScalar("null", "", yamlPlainScalarStyle); }

void Encoder::Bool(bool b) { EmitScalar(b ? "true" : "false", "", yamlPlainScalarStyle); }

void Encoder::Int(int64_t v) { EmitScalar(std::to_string(v), "", yamlPlainScalarStyle); }

void Encoder::Uint(uint64_t v) { EmitScalar(std::to_string(v), "", yamlPlainScalarStyle); }

void Encoder::Float(double v, bool single_precision) {
  std::string s;
  // YAML has its own spellings for these values, so FormatFloat is given finite numbers only.
  if (std::isnan(v)) {
    s = ".nan";
  } else if (std::isinf(v)) {
    s = v > 0 ? ".inf" : "-.inf";
  } else {
    s = FormatFloat(v, single_precision);
  }
  EmitScalar(s, "", yamlPlainScalarStyle);
}

void Encoder::Number(std::string_view text) { EmitScalar(text, "", yamlPlainScalarStyle); }

void Encoder::Time(const Timestamp& t) { EmitScalar(FormatRFC3339(t), "", yamlPlainScalarStyle); }

// Three cases: bytes that are not UTF-8 become base64 under !!binary, and are refused if the
// caller gave any tag; a valid text with a tag stays plain, since the tag settles its type; a
// valid text without one is resolved as a reader would, to see whether it needs quotes.
void Encoder::String(std::string_view s, std::string_view tag) {
  std::string encoded;
  bool plain_ok = true;
  if (!base::ValidUTF8(s)) {
    if (tag == kBinaryTag) Failf("explicitly tagged !!binary data must be base64-encoded");
    if (!tag.empty()) Failf("cannot marshal invalid UTF-8 data as " + ShortTag(tag));
    tag = kBinaryTag;
    encoded = EncodeBase64(s);
    // s now views `encoded`, which is declared at the top of the function so that it outlives the
    // EmitScalar call.
    s = encoded;
  } else if (tag.empty()) {
    Resolved r = Resolve("", s);
    // Plain only if it reads back as the same text: "12" resolves to a number and gets quotes,
    // while "190:20:30" resolves to a text and is caught by IsBase60Float.
    plain_ok = r.tag == kStrTag && !IsBase60Float(s) && !NumberBeyondRange(s) && !(key_ && s == "<<");
  }
  yamlScalarStyleT style;
  // Tested first because a literal block is never resolved, so it needs no quotes whatever
  // plain_ok says. Base64 broken into lines takes this way too.
  if (s.find('\n') != std::string_view::npos) {
    style = yamlLiteralScalarStyle;
  } else if (plain_ok) {
    style = yamlPlainScalarStyle;
  } else {
    style = yamlDoubleQuotedScalarStyle;
  }
  EmitScalar(s, tag, style);
}

void Encoder::Key(const PlainValue& k) {
  key_ = true;
  Marshal(k);
  // Only String reads the flag and only collections clear it, so after a key such as 5 it would
  // still be set for the mapping's value.
  key_ = false;
}

void Encoder::StringKey(std::string_view k) {
  key_ = true;
  String(k);
  key_ = false;
}

void Encoder::MapSorted(std::vector<std::pair<const PlainValue*, const PlainValue*>>& items) {
  // Sorts pointers, not values. Being stable, it leaves keys that KeyLess holds equal in the order
  // the map gave them.
  std::stable_sort(items.begin(), items.end(), [](const auto& a, const auto& b) { return KeyLess(*a.first, *b.first); });
  MappingStart(!items.empty());
  for (const auto& [k, v] : items) {
    Key(*k);
    Marshal(*v);
  }
  MappingEnd();
}

void Encoder::Marshal(const PlainValue& v) {
  switch (v.kind()) {
    case Kind::kNull:
      Null();
      return;
    case Kind::kBool:
      Bool(v.AsBool());
      return;
    case Kind::kInt:
    case Kind::kInt8:
    case Kind::kInt16:
    case Kind::kInt32:
    case Kind::kInt64:
      Int(v.AsInt64());
      return;
    case Kind::kUint:
    case Kind::kUint8:
    case Kind::kUint16:
    case Kind::kUint32:
    case Kind::kUint64:
      Uint(v.AsUint64());
      return;
    case Kind::kFloat32:
      // The value was widened to double, where 0.1f is 0.10000000149..., so the flag passes on
      // that it had single precision.
      Float(v.AsDouble(), true);
      return;
    case Kind::kFloat64:
      Float(v.AsDouble());
      return;
    case Kind::kString:
      String(v.AsString());
      return;
    case Kind::kTime:
      Time(v.AsTime());
      return;
    case Kind::kList:
      SequenceStart(!v.AsList()->empty());
      for (const PlainValue& e : *v.AsList()) Marshal(e);
      SequenceEnd();
      return;
    case Kind::kArrayItem:
      // A decoded sequence element stands for its value.
      Marshal(v.AsArrayItem()->value);
      return;
    case Kind::kMapSlice:
      MappingStart(!v.AsMapSlice()->empty());
      for (const MapItem& it : *v.AsMapSlice()) {
        Key(it.key);
        Marshal(it.value);
      }
      MappingEnd();
      return;
    case Kind::kStringMap: {
      // MapSorted takes pointers to PlainValue keys, so the string keys are wrapped first. The
      // vector is complete before any address is taken, as growing it later could move its
      // elements.
      std::vector<PlainValue> keys;
      keys.reserve(v.AsStringMap()->size());
      std::vector<std::pair<const PlainValue*, const PlainValue*>> items;
      for (const auto& [k, val] : *v.AsStringMap()) keys.emplace_back(k);
      size_t i = 0;
      // The map has not changed since the first pass, so both loops visit it in the same order and
      // keys[i] belongs to val.
      for (const auto& [k, val] : *v.AsStringMap()) items.emplace_back(&keys[i++], &val);
      MapSorted(items);
      return;
    }
    case Kind::kAnyMap: {
      std::vector<std::pair<const PlainValue*, const PlainValue*>> items;
      for (const auto& [k, val] : *v.AsAnyMap()) items.emplace_back(&k, &val);
      MapSorted(items);
      return;
    }
    case Kind::kOrderedMap:
      Misuse("Unexpected marshaling of *orderedmap.Map");
    case Kind::kNode:
      Misuse("Unexpected marshaling of " + GoTypeName(v));
    case Kind::kHost: {
      PlainValue repl;
      base::Error err;
      // True means the host answered, with an error or with a replacement. The replacement is
      // marshaled in turn and may be of any kind, another host included.
      if (v.AsHost()->MarshalYAML(&repl, &err)) {
        if (err) Fail(err);
        Marshal(repl);
        return;
      }
      Failf("cannot marshal type: " + v.AsHost()->TypeName());
    }
  }
}

bool IsBase60Float(std::string_view s) {
  if (s.empty()) return false;
  char c = s[0];
  // A cheap test that turns away ordinary texts before the pattern below is walked by hand.
  if (!(c == '+' || c == '-' || (c >= '0' && c <= '9')) || s.find(':') == std::string_view::npos) return false;
  // ^[-+]?[0-9][0-9_]*(?::[0-5]?[0-9])+(?:\.[0-9_]*)?$
  size_t i = 0, n = s.size();
  auto digit = [&](size_t k) { return k < n && s[k] >= '0' && s[k] <= '9'; };
  if (s[i] == '+' || s[i] == '-') i++;
  if (!digit(i)) return false;
  i++;
  while (i < n && (digit(i) || s[i] == '_')) i++;
  int groups = 0;
  while (i < n && s[i] == ':') {
    i++;
    // Takes two digits where it can, and no backtracking is needed, as a digit left over could
    // match nothing after it. In "1:75" the 7 is above 5 and is taken alone, the 5 remains, and
    // the final i == n fails.
    if (digit(i) && s[i] <= '5' && digit(i + 1)) {
      i += 2;
    } else if (digit(i)) {
      i += 1;
    } else {
      return false;
    }
    groups++;
  }
  if (groups == 0) return false;
  if (i < n && s[i] == '.') {
    i++;
    while (i < n && (digit(i) || s[i] == '_')) i++;
  }
  return i == n;
}

std::string EncodeBase64(std::string_view s) {
  std::string enc = base::StdEncoding.Encode(s);
  constexpr size_t kLine = 70;
  // Padded base64 comes in multiples of four: 51 bytes give 68 characters and stay on one line, 54
  // bytes give 72 and become lines of 70 and 2, each ended by a line feed.
  if (enc.size() < kLine) return enc;
  std::string out;
  out.reserve(enc.size() + enc.size() / kLine + 1);
  for (size_t k = 0; k < enc.size(); k += kLine) {
    out.append(enc, k, kLine);
    out.push_back('\n');
  }
  return out;
}

namespace {

// Kind ranks of the natural order.
int KindRank(const PlainValue& v) {
  // Ranks break ties between numbers of equal value and order keys that are neither both numbers
  // nor both texts: 5 (rank 6) comes before null (15), and null before "a" (19).
  switch (v.kind()) {
    case Kind::kBool: return 1;
    case Kind::kInt8: return 2;
    case Kind::kInt16: return 3;
    case Kind::kInt32: return 4;
    case Kind::kInt64: return 5;
    case Kind::kInt: return 6;
    case Kind::kUint8: return 7;
    case Kind::kUint16: return 8;
    case Kind::kUint32: return 9;
    case Kind::kUint64: return 10;
    case Kind::kUint: return 11;
    case Kind::kFloat32: return 12;
    case Kind::kFloat64: return 13;
    case Kind::kNull: return 15;
    case Kind::kStringMap:
    case Kind::kAnyMap:
    case Kind::kOrderedMap: return 16;
    case Kind::kNode:
    case Kind::kHost:
    case Kind::kArrayItem: return 17;
    case Kind::kList:
    case Kind::kMapSlice: return 18;
    case Kind::kString: return 19;
    case Kind::kTime: return 20;
  }
  return 21;
}

// Puts bools and all number kinds on one scale, with true as 1 and false as 0. False means the key
// is not a number.
bool KeyFloat(const PlainValue& v, double* out) {
  if (v.IsBool()) {
    *out = v.AsBool() ? 1 : 0;
    return true;
  }
  if (v.IsSigned()) {
    *out = static_cast<double>(v.AsInt64());
    return true;
  }
  if (v.IsUnsigned()) {
    *out = static_cast<double>(v.AsUint64());
    return true;
  }
  if (v.IsFloat()) {
    *out = v.AsDouble();
    return true;
  }
  return false;
}

// Reads b by the kind of a, so both must be of the same kind; KeyLess makes sure of it by
// comparing ranks first. Needed because large integers can share a double: 9007199254740992 and
// 9007199254740993 do.
bool NumLess(const PlainValue& a, const PlainValue& b) {
  if (a.IsBool()) return !a.AsBool() && b.AsBool();
  if (a.IsSigned()) return a.AsInt64() < b.AsInt64();
  if (a.IsUnsigned()) return a.AsUint64() < b.AsUint64();
  return a.AsDouble() < b.AsDouble();
}

std::u32string Runes(std::string_view s) {
  std::u32string out;
  out.reserve(s.size());
  for (size_t i = 0; i < s.size();) {
    base::DecodedRune d = base::DecodeRuneAt(s, i);
    out.push_back(d.rune);
    i += d.size;
  }
  return out;
}

bool IsDigitRune(char32_t r) { return r >= '0' && r <= '9'; }

}  // namespace

bool KeyLess(const PlainValue& a, const PlainValue& b) {
  double af, bf;
  if (KeyFloat(a, &af) && KeyFloat(b, &bf)) {
    if (af != bf) return af < bf;
    if (KindRank(a) != KindRank(b)) return KindRank(a) < KindRank(b);
    return NumLess(a, b);
  }
  // Two keys of equal rank, such as two lists, are less in neither direction and so keep their
  // order in the stable sort.
  if (!a.IsString() || !b.IsString()) return KindRank(a) < KindRank(b);
  std::u32string ar = Runes(a.AsString()), br = Runes(b.AsString());
  for (size_t i = 0; i < ar.size() && i < br.size(); i++) {
    if (ar[i] == br[i]) continue;
    bool al = base::IsLetter(ar[i]), bl = base::IsLetter(br[i]);
    if (al && bl) return ar[i] < br[i];
    // Exactly one is a letter, and the other one sorts first: "a1" before "ab".
    if (al || bl) return bl;
    uint64_t an = 0, bn = 0;  // wraps on very long digit runs
    // A zero after an earlier nonzero digit is part of a number, not a leading zero, so both sides
    // start from 1 to keep its weight. For "a100" and "a12" this compares 100 with 12; starting
    // from 0 it would compare 0 with 2 and put "a100" first.
    if (ar[i] == '0' || br[i] == '0') {
      for (size_t j = i; j-- > 0 && IsDigitRune(ar[j]);) {
        if (ar[j] != '0') {
          an = 1, bn = 1;
          break;
        }
      }
    }
    size_t ai = i, bi = i;
    for (; ai < ar.size() && IsDigitRune(ar[ai]); ai++) an = an * 10 + static_cast<uint64_t>(ar[ai] - '0');
    for (; bi < br.size() && IsDigitRune(br[bi]); bi++) bn = bn * 10 + static_cast<uint64_t>(br[bi] - '0');
    if (an != bn) return an < bn;
    // Equal values of different length differ in leading zeros, and the shorter run wins: "a1"
    // before "a01".
    if (ai != bi) return ai < bi;
    return ar[i] < br[i];
  }
  // One text is a prefix of the other, or they are equal; equal texts must give false for the sort
  // to work.
  return ar.size() < br.size();
}

}  // namespace internal

base::Result<std::string> Marshal(const PlainValue& v, const EncodeOptions& opts) {
  return internal::EncodeDocument(opts, [&](internal::Encoder& e) { e.Marshal(v); });
}

}  // namespace yaml
