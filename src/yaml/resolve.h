// Scalar resolution: what a plain or tagged scalar means under YAML 1.1
// (null, bool, int, float, timestamp, str), and the strict variant that
// refuses plain scalars whose meaning is open to doubt.
#pragma once

#include <string>
#include <string_view>

#include "yaml/value.h"

namespace yaml {

inline constexpr std::string_view kNullTag = "tag:yaml.org,2002:null";
inline constexpr std::string_view kBoolTag = "tag:yaml.org,2002:bool";
inline constexpr std::string_view kStrTag = "tag:yaml.org,2002:str";
inline constexpr std::string_view kIntTag = "tag:yaml.org,2002:int";
inline constexpr std::string_view kFloatTag = "tag:yaml.org,2002:float";
inline constexpr std::string_view kTimestampTag = "tag:yaml.org,2002:timestamp";
inline constexpr std::string_view kSeqTag = "tag:yaml.org,2002:seq";
inline constexpr std::string_view kMapTag = "tag:yaml.org,2002:map";
inline constexpr std::string_view kBinaryTag = "tag:yaml.org,2002:binary";
inline constexpr std::string_view kMergeTag = "tag:yaml.org,2002:merge";

// The outcome of resolving a scalar. When `same_text` is set the value is the
// scalar's text itself (left out of `value` to spare a copy).
struct Resolved {
  std::string_view tag;  // long form; points at a constant or at the given tag
  PlainValue value;
  bool same_text = false;
};

// Resolvers raise their failures (internal::Failure, "yaml: ..."); they are
// called inside the decoder and the encoder only.
using ResolveFunc = Resolved (*)(std::string_view tag, std::string_view text);

Resolved Resolve(std::string_view tag, std::string_view text);
Resolved StrictScalarResolve(std::string_view tag, std::string_view text);

// True for a text in the form of an int or a float whose value lies beyond
// 64 bits: the resolver leaves it a text, a reader with unbounded numbers
// would not, so the encoder quotes it.
bool NumberBeyondRange(std::string_view text);

bool ResolvableTag(std::string_view tag);
// "!!" in place of the global prefix.
std::string ShortTag(std::string_view tag);
bool ParseTimestamp(std::string_view text, Timestamp* out);

// Number parsing as the resolver does it (64-bit, base prefixes 0x 0o 0b, a
// leading 0 meaning octal). The error texts name the conversion.
bool ParseInt64(std::string_view text, int64_t* out, std::string* err = nullptr);
bool ParseUint64(std::string_view text, uint64_t* out, std::string* err = nullptr);
// A decimal float, correctly rounded; false on bad syntax or overflow.
bool ParseFloat64(std::string_view text, double* out, std::string* err = nullptr);

}  // namespace yaml
