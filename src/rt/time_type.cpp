/*
 * Converts base::Time to and from RFC 3339 text, quoted for JSON and bare for the text codec, and
 * publishes both pairs of functions as hooks of the type's descriptor. The two marshal hooks share
 * one range check, so they refuse the same times and differ in the quotes and in the hook name put
 * in the error.
 */
#include "rt/time_type.h"

namespace rt {
namespace {

base::Result<std::string> TimeText(const base::Time& t, std::string_view hook) {
  int y = t.Year();
  // The RFC 3339 form has exactly four year digits, so year 10000 is an error here, not a longer
  // string.
  if (y < 0 || y > 9999) return base::Error("Time." + std::string(hook) + ": year outside of range [0,9999]");
  // The reader stops at 24:60, so an offset of a whole day or more would be
  // written in a form that never reads back.
  if (t.OffsetSeconds() <= -24 * 3600 || t.OffsetSeconds() >= 24 * 3600) {
    return base::Error("Time." + std::string(hook) + ": timezone hour outside of range [0,23]");
  }
  return t.FormatRFC3339Nano();
}

base::Result<std::string> MarshalTimeJSON(const void* v) {
  auto s = TimeText(*static_cast<const base::Time*>(v), "MarshalJSON");
  if (!s.ok()) return s.error();
  return "\"" + *s + "\"";
}

base::Error UnmarshalTimeJSON(void* v, std::string_view json) {
  // JSON null succeeds and leaves the target as it was; it does not reset it to a zero time.
  if (json == "null") return {};
  // The length test comes first: front() needs a character, and a lone quote would match as both
  // front and back.
  if (json.size() < 2 || json.front() != '"' || json.back() != '"') {
    return base::Error("Time.UnmarshalJSON: input is not a JSON string");
  }
  auto t = base::ParseRFC3339(json.substr(1, json.size() - 2));
  // A parse failure returns before the assignment, so the old value stays.
  if (!t.ok()) return t.error();
  *static_cast<base::Time*>(v) = *t;
  return {};
}

base::Result<std::string> MarshalTimeText(const void* v) {
  return TimeText(*static_cast<const base::Time*>(v), "MarshalText");
}

base::Error UnmarshalTimeText(void* v, std::string_view text) {
  auto t = base::ParseRFC3339(text);
  if (!t.ok()) return t.error();
  *static_cast<base::Time*>(v) = *t;
  return {};
}

constinit const MarshalHooks kTimeJson{.marshal = &MarshalTimeJSON, .unmarshal = &UnmarshalTimeJSON};
constinit const MarshalHooks kTimeText{.marshal = &MarshalTimeText, .unmarshal = &UnmarshalTimeText};
constinit const CodecHooks kTimeHooks[] = {{"json", &kTimeJson}, {kTextCodec, &kTimeText}};

}  // namespace

constinit Type kTimeType{.kind = Kind::kTime,
                         .size = sizeof(base::Time),
                         .align = alignof(base::Time),
                         .name = "Time",
                         .pkg = "time",
                         .ops = &ops::kValue<base::Time>,
                         .hooks = kTimeHooks,
                         .num_hooks = 2};

}  // namespace rt
