/*
 * Turns the text of a YAML scalar and its optional tag into a typed value, or decides that it
 * stays text. Resolve picks a class from the first character, tries the fixed words, then
 * timestamp, integer, float and signed binary forms in that order, and finally checks the outcome
 * against an explicit tag. StrictScalarResolve runs Resolve, then a much narrower reading of the
 * same text, and raises a failure when the two differ. The parsers report failure by returning
 * false, whereas the resolvers raise through Failf. The shared state is constant tables.
 */
#include "base/format.h"
#include "base/strings.h"
#include "yaml/resolve.h"

#include <array>
#include <charconv>
#include <cmath>
#include <cstdlib>
#include <limits>

#include "json/scan_tables.h"
#include "yaml/internal/failure.h"
#include "yaml/internal/text.h"

namespace yaml {

namespace {

// Sorts a scalar by its first character alone. A character left at 0 can start neither a number
// nor a fixed word, so ResolveUnchecked returns text at once. A new spelling in LookupFixed
// therefore needs its first character marked here, or it is never looked up.
constexpr std::array<char, 256> MakeResolveTable() {
  std::array<char, 256> t{};
  t['+'] = 'S';
  t['-'] = 'S';
  for (int c = '0'; c <= '9'; c++) t[c] = 'D';
  for (char c : std::string_view("yYnNtTfFoO~")) t[static_cast<unsigned char>(c)] = 'M';
  t['.'] = '.';
  return t;
}
constexpr std::array<char, 256> kResolveTable = MakeResolveTable();

enum class Fixed { kNone, kTrue, kFalse, kNull, kNaN, kPosInf, kNegInf };

// Matches whole listed spellings rather than ignoring case: "yes", "Yes" and "YES" are true, while
// "yES" falls through to kNone and stays text.
Fixed LookupFixed(std::string_view s) {
  switch (s.size()) {
    case 0:
      return Fixed::kNull;
    case 1:
      switch (s[0]) {
        case 'y': case 'Y': return Fixed::kTrue;
        case 'n': case 'N': return Fixed::kFalse;
        case '~': return Fixed::kNull;
      }
      return Fixed::kNone;
    default:
      break;
  }
  static constexpr struct {
    std::string_view text;
    Fixed value;
  } kTable[] = {
      {"yes", Fixed::kTrue},    {"Yes", Fixed::kTrue},     {"YES", Fixed::kTrue},     {"true", Fixed::kTrue},
      {"True", Fixed::kTrue},   {"TRUE", Fixed::kTrue},    {"on", Fixed::kTrue},      {"On", Fixed::kTrue},
      {"ON", Fixed::kTrue},     {"no", Fixed::kFalse},     {"No", Fixed::kFalse},     {"NO", Fixed::kFalse},
      {"false", Fixed::kFalse}, {"False", Fixed::kFalse},  {"FALSE", Fixed::kFalse},  {"off", Fixed::kFalse},
      {"Off", Fixed::kFalse},   {"OFF", Fixed::kFalse},    {"null", Fixed::kNull},    {"Null", Fixed::kNull},
      {"NULL", Fixed::kNull},   {".nan", Fixed::kNaN},     {".NaN", Fixed::kNaN},     {".NAN", Fixed::kNaN},
      {".inf", Fixed::kPosInf}, {".Inf", Fixed::kPosInf},  {".INF", Fixed::kPosInf},  {"+.inf", Fixed::kPosInf},
      {"+.Inf", Fixed::kPosInf}, {"+.INF", Fixed::kPosInf}, {"-.inf", Fixed::kNegInf}, {"-.Inf", Fixed::kNegInf},
      {"-.INF", Fixed::kNegInf},
  };
  // The longest entries, such as "false" and "-.inf", have five characters, so longer texts skip
  // the scan. A longer entry would need this limit raised.
  if (s.size() > 5) return Fixed::kNone;
  for (const auto& e : kTable)
    if (e.text == s) return e.value;
  return Fixed::kNone;
}

Resolved FixedValue(Fixed f) {
  switch (f) {
    case Fixed::kTrue: return {kBoolTag, PlainValue(true)};
    case Fixed::kFalse: return {kBoolTag, PlainValue(false)};
    case Fixed::kNull: return {kNullTag, PlainValue()};
    case Fixed::kNaN: return {kFloatTag, PlainValue(std::numeric_limits<double>::quiet_NaN())};
    case Fixed::kPosInf: return {kFloatTag, PlainValue(std::numeric_limits<double>::infinity())};
    case Fixed::kNegInf: return {kFloatTag, PlainValue(-std::numeric_limits<double>::infinity())};
    case Fixed::kNone: break;
  }
  return {kStrTag, PlainValue(), true};
}

bool IsDigit(char c) { return c >= '0' && c <= '9'; }

// "^[-+]?(\.[0-9]+|[0-9]+(\.[0-9]*)?)([eE][-+]?[0-9]+)?$"
bool MatchYAMLFloat(std::string_view s) {
  // One index runs through sign, mantissa and exponent, and the text matches only if it ends up at
  // the very end. "08" and "1." match; "." and "1e" do not, because each needs a digit.
  // Underscores are refused, so callers strip them first.
  size_t i = 0, n = s.size();
  if (i < n && (s[i] == '-' || s[i] == '+')) i++;
  if (i < n && s[i] == '.') {
    i++;
    size_t d = i;
    while (i < n && IsDigit(s[i])) i++;
    if (i == d) return false;
  } else {
    size_t d = i;
    while (i < n && IsDigit(s[i])) i++;
    if (i == d) return false;
    if (i < n && s[i] == '.') {
      i++;
      while (i < n && IsDigit(s[i])) i++;
    }
  }
  if (i < n && (s[i] == 'e' || s[i] == 'E')) {
    i++;
    if (i < n && (s[i] == '-' || s[i] == '+')) i++;
    size_t d = i;
    while (i < n && IsDigit(s[i])) i++;
    if (i == d) return false;
  }
  return i == n;
}

// The strict int and float forms are the JSON number's: an integer is one
// without fraction or exponent.
enum class StrictNumber { kNone, kInt, kFloat };

// The scan must consume the whole text: one that stops early, as at the second dot of "1.0.0",
// makes the text no number at all.
StrictNumber MatchStrictNumber(std::string_view s) {
  const auto* p = reinterpret_cast<const uint8_t*>(s.data());
  bool integer = true;
  if (s.empty() || json::internal::ScanNumber(p, p + s.size(), integer) != p + s.size()) return StrictNumber::kNone;
  return integer ? StrictNumber::kInt : StrictNumber::kFloat;
}

// The magnitude of an unsigned text with base detection.
bool ParseMagnitude(std::string_view s, uint64_t* out, bool* range) {
  *range = false;
  if (s.empty()) return false;
  int base = 10;
  if (s[0] == '0') {
    // The length test demands a digit after the prefix. A bare "0x" drops into the octal branch
    // below, where 'x' is no digit, and fails.
    if (s.size() >= 3 && (s[1] == 'x' || s[1] == 'X')) {
      base = 16, s.remove_prefix(2);
    } else if (s.size() >= 3 && (s[1] == 'o' || s[1] == 'O')) {
      base = 8, s.remove_prefix(2);
    } else if (s.size() >= 3 && (s[1] == 'b' || s[1] == 'B')) {
      base = 2, s.remove_prefix(2);
    } else {
      // "017" gives 1 * 8 + 7 = 15. A lone "0" leaves no digits, so the loop is skipped and the
      // result is 0. "08" fails on the 8, which lets the resolver go on to read it as a float.
      base = 8, s.remove_prefix(1);
    }
  }
  uint64_t v = 0;
  for (char c : s) {
    int d;
    if (c >= '0' && c <= '9') {
      d = c - '0';
    } else if (c >= 'a' && c <= 'f') {
      d = c - 'a' + 10;
    } else if (c >= 'A' && c <= 'F') {
      d = c - 'A' + 10;
    } else {
      // A digit value equal to the base makes the check below reject every other character.
      d = base;
    }
    if (d >= base) {
      *range = false;  // bad syntax outweighs size
      return false;
    }
    // After an overflow the scan goes on without accumulating, since a later bad character must
    // still turn the outcome into a syntax error.
    if (!*range) {
      // Tests before multiplying, as v * base + d fits exactly when v <= (max - d) / base. For
      // 18446744073709551616 the last step has v = 1844674407370955161 and d = 6; the limit is
      // 1844674407370955160, so it is out of range. With a final 5 the limit is one higher and the
      // number fits.
      if (v > (std::numeric_limits<uint64_t>::max() - static_cast<uint64_t>(d)) / static_cast<uint64_t>(base)) {
        *range = true;
      } else {
        v = v * static_cast<uint64_t>(base) + static_cast<uint64_t>(d);
      }
    }
  }
  if (*range) return false;
  *out = v;
  return true;
}

std::string NumError(const char* fn, std::string_view s, bool range) {
  return std::string("strconv.") + fn + ": parsing " + base::Quote(s) + (range ? ": value out of range" : ": invalid syntax");
}

// A base-2 parse of the digits (with an optional sign already in `s`).
bool ParseBinaryInt(std::string_view s, int64_t* out) {
  bool neg = false;
  if (!s.empty() && (s[0] == '-' || s[0] == '+')) neg = s[0] == '-', s.remove_prefix(1);
  if (s.empty()) return false;
  uint64_t v = 0;
  for (char c : s) {
    if (c != '0' && c != '1') return false;
    // Doubling would push the set top bit out of the 64 and silently wrap.
    if (v >> 63) return false;
    v = v * 2 + static_cast<uint64_t>(c - '0');
  }
  if (neg) {
    // The negative side reaches one further than the positive, so a magnitude of exactly 2^63 is
    // allowed. Negating in unsigned arithmetic avoids the signed overflow that value would cause.
    if (v > (uint64_t{1} << 63)) return false;
    *out = static_cast<int64_t>(0 - v);
  } else {
    if (v > static_cast<uint64_t>(std::numeric_limits<int64_t>::max())) return false;
    *out = static_cast<int64_t>(v);
  }
  return true;
}

bool ParseBinaryUint(std::string_view s, uint64_t* out) {
  // At most 64 binary digits means the loop cannot overflow, so it needs no check of its own.
  if (s.empty() || s.size() > 64) return false;
  uint64_t v = 0;
  for (char c : s) {
    if (c != '0' && c != '1') return false;
    v = v * 2 + static_cast<uint64_t>(c - '0');
  }
  *out = v;
  return true;
}

PlainValue IntValue(int64_t v) { return PlainValue::Int(v); }

// Drops underscores wherever they stand, so "1__0" becomes "10". ParseFloatText is stricter and
// takes single ones between digits.
std::string RemoveUnderscores(std::string_view s) {
  std::string out;
  out.reserve(s.size());
  for (char c : s)
    if (c != '_') out.push_back(c);
  return out;
}

// Parses up to `max` digits (at least `min`) at s[*i].
bool Digits(std::string_view s, size_t* i, int min, int max, int* out) {
  // Stops after `max` digits and leaves the rest to the caller: "123" with a maximum of 2 yields
  // 12, and the 3 then fails the separator check. The index stays advanced even when the result is
  // false.
  int v = 0, n = 0;
  while (*i < s.size() && n < max && IsDigit(s[*i])) v = v * 10 + (s[(*i)++] - '0'), n++;
  *out = v;
  return n >= min;
}

bool IsLeap(int y) { return (y % 4 == 0 && y % 100 != 0) || y % 400 == 0; }

}  // namespace

// Strips one sign, parses the magnitude and then applies the limit for that sign. The error quotes
// the text with its sign, hence the copy in `orig`. *out is written on success only.
bool ParseInt64(std::string_view s, int64_t* out, std::string* err) {
  std::string_view orig = s;
  bool neg = false;
  if (!s.empty() && (s[0] == '+' || s[0] == '-')) neg = s[0] == '-', s.remove_prefix(1);
  uint64_t mag;
  bool range;
  if (!ParseMagnitude(s, &mag, &range)) {
    if (err) *err = NumError("ParseInt", orig, range);
    return false;
  }
  if (neg ? mag > (uint64_t{1} << 63) : mag > static_cast<uint64_t>(std::numeric_limits<int64_t>::max())) {
    if (err) *err = NumError("ParseInt", orig, true);
    return false;
  }
  *out = neg ? static_cast<int64_t>(0 - mag) : static_cast<int64_t>(mag);
  return true;
}

// Takes no sign: ParseMagnitude sees '+' or '-' as a bad digit, so the error is one of syntax.
bool ParseUint64(std::string_view s, uint64_t* out, std::string* err) {
  bool range;
  if (!ParseMagnitude(s, out, &range)) {
    if (err) *err = NumError("ParseUint", s, range);
    return false;
  }
  return true;
}

namespace {

enum class FloatParse { kOk, kSyntax, kRange };

// Checks the syntax while copying the text without underscores into `clean`, then converts that
// copy. *out is written only for kOk.
FloatParse ParseFloatText(std::string_view s, double* out) {
  // Syntax: [+-] (digits [. digits] | . digits) [e [+-] digits], with single
  // underscores between digits.
  std::string clean;
  clean.reserve(s.size());
  size_t i = 0, n = s.size();
  auto fail = [](bool range) { return range ? FloatParse::kRange : FloatParse::kSyntax; };
  auto digits = [&]() -> size_t {
    size_t count = 0;
    while (i < n) {
      if (IsDigit(s[i])) {
        clean.push_back(s[i++]);
        // An underscore counts only after a digit of the same run and before another, so "1_000"
        // passes while "1__0" and "1._5" stop here and fail the end check.
        count++;
      } else if (s[i] == '_' && count > 0 && i + 1 < n && IsDigit(s[i + 1])) {
        i++;
      } else {
        break;
      }
    }
    return count;
  };
  if (i < n && (s[i] == '+' || s[i] == '-')) {
    // Only a minus is copied, since std::from_chars does not accept a leading plus.
    if (s[i] == '-') clean.push_back('-');
    i++;
  }
  size_t mant = digits();
  if (i < n && s[i] == '.') {
    clean.push_back('.');
    i++;
    mant += digits();
  }
  if (mant == 0) return fail(false);
  if (i < n && (s[i] == 'e' || s[i] == 'E')) {
    clean.push_back('e');
    i++;
    if (i < n && (s[i] == '+' || s[i] == '-')) clean.push_back(s[i++]);
    if (digits() == 0) return fail(false);
  }
  if (i != n) return fail(false);
  double v = 0;
  auto r = std::from_chars(clean.data(), clean.data() + clean.size(), v);
  // std::from_chars reports this for values too large and too small alike and leaves v unset.
  // strtod tells them apart: 1e400 becomes infinite and is a range error, while 1e-400 rounds to 0
  // and is accepted.
  if (r.ec == std::errc::result_out_of_range) {
    v = std::strtod(clean.c_str(), nullptr);
    if (std::isinf(v)) return fail(true);
  } else if (r.ec != std::errc() || r.ptr != clean.data() + clean.size()) {
    return fail(false);
  }
  *out = v;
  return FloatParse::kOk;
}

}  // namespace

bool ParseFloat64(std::string_view s, double* out, std::string* err) {
  FloatParse r = ParseFloatText(s, out);
  if (r != FloatParse::kOk && err) *err = NumError("ParseFloat", s, r == FloatParse::kRange);
  return r == FloatParse::kOk;
}

// Accepts a date alone, a date and time after a space without a zone, or a date and time after 'T'
// or 't' with a zone. The year needs exactly four digits; the other date and time parts take one
// or two. *out is written on success only.
bool ParseTimestamp(std::string_view s, Timestamp* out) {
  size_t i = 0;
  while (i < s.size() && IsDigit(s[i])) i++;
  if (i != 4 || i == s.size() || s[i] != '-') return false;
  int year = (s[0] - '0') * 1000 + (s[1] - '0') * 100 + (s[2] - '0') * 10 + (s[3] - '0');
  i = 5;
  int month, day;
  if (!Digits(s, &i, 1, 2, &month) || i >= s.size() || s[i] != '-') return false;
  i++;
  if (!Digits(s, &i, 1, 2, &day)) return false;
  static constexpr int kDays[] = {31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
  if (month < 1 || month > 12) return false;
  // Rejecting impossible days keeps texts such as 2001-02-30 as strings.
  int mdays = kDays[month - 1] + (month == 2 && IsLeap(year) ? 1 : 0);
  if (day < 1 || day > mdays) return false;
  int64_t secs = internal::DaysFromCivil(year, static_cast<unsigned>(month), static_cast<unsigned>(day)) * 86400;
  Timestamp t;
  if (i == s.size()) {
    t.unix_seconds = secs;
    *out = t;
    return true;
  }
  char sep = s[i];
  if (sep != 'T' && sep != 't' && sep != ' ') return false;
  i++;
  int hh, mm, ss;
  if (!Digits(s, &i, 1, 2, &hh) || i >= s.size() || s[i] != ':') return false;
  i++;
  if (!Digits(s, &i, 1, 2, &mm) || i >= s.size() || s[i] != ':') return false;
  i++;
  if (!Digits(s, &i, 1, 2, &ss)) return false;
  if (hh > 23 || mm > 59 || ss > 59) return false;
  int nanos = 0;
  if (i < s.size() && (s[i] == '.' || s[i] == ',')) {
    i++;
    size_t start = i;
    // Each digit is worth a tenth of the one before: ".10" gives 1 * 100000000 + 0 * 10000000.
    // After nine digits the scale is 0, and further digits are read but dropped.
    int scale = 100000000;
    while (i < s.size() && IsDigit(s[i])) {
      if (scale > 0) nanos += (s[i] - '0') * scale, scale /= 10;
      i++;
    }
    if (i == start) return false;
  }
  int offset = 0;
  // After a space the text must end with the time; after 'T' or 't' a zone is mandatory, either
  // 'Z' or a sign with exactly hh:mm.
  if (sep == ' ') {
    if (i != s.size()) return false;
  } else {
    if (i >= s.size()) return false;
    if (s[i] == 'Z') {
      i++;
    } else if (s[i] == '+' || s[i] == '-') {
      int sign = s[i] == '-' ? -1 : 1;
      i++;
      if (i + 5 > s.size() || !IsDigit(s[i]) || !IsDigit(s[i + 1]) || s[i + 2] != ':' || !IsDigit(s[i + 3]) ||
          !IsDigit(s[i + 4]))
        return false;
      int oh = (s[i] - '0') * 10 + (s[i + 1] - '0');
      int om = (s[i + 3] - '0') * 10 + (s[i + 4] - '0');
      if (oh > 23 || om > 59) return false;
      offset = sign * (oh * 3600 + om * 60);
      i += 5;
    } else {
      return false;
    }
    if (i != s.size()) return false;
  }
  // The written time is local to the offset, so subtracting gives UTC: 01:00:00+01:00 is 3600 -
  // 3600 = 0 seconds into the day. The offset is kept separately.
  t.unix_seconds = secs + hh * 3600 + mm * 60 + ss - offset;
  t.nanos = nanos;
  t.offset_seconds = offset;
  *out = t;
  return true;
}

bool ResolvableTag(std::string_view tag) {
  return tag.empty() || tag == kStrTag || tag == kBoolTag || tag == kIntTag || tag == kFloatTag || tag == kNullTag ||
         tag == kTimestampTag;
}

std::string ShortTag(std::string_view tag) {
  static constexpr std::string_view kPrefix = "tag:yaml.org,2002:";
  if (tag.substr(0, kPrefix.size()) == kPrefix) return "!!" + std::string(tag.substr(kPrefix.size()));
  return std::string(tag);
}

namespace {

// Finds what the text means by itself; the tag merely forces text or rules out the timestamp
// attempt. Whether the result suits the tag is checked in Resolve.
Resolved ResolveUnchecked(std::string_view tag, std::string_view in) {
  // Empty text has no first character, so it gets a nonzero hint that carries it past the text
  // shortcut to LookupFixed, which returns null.
  char hint = in.empty() ? 'N' : kResolveTable[static_cast<unsigned char>(in[0])];
  if (hint == 0 || tag == kStrTag || tag == kBinaryTag) return {kStrTag, PlainValue(), true};
  Fixed f = LookupFixed(in);
  if (f != Fixed::kNone) return FixedValue(f);
  switch (hint) {
    case '.': {
      double d;
      if (ParseFloat64(in, &d)) return {kFloatTag, PlainValue(d)};
      break;
    }
    case 'D':
    case 'S': {
      // Timestamps come first and use the original text, before underscores are removed. Under
      // another tag, such as !!int, a date is not tried as a timestamp.
      if (tag.empty() || tag == kTimestampTag) {
        Timestamp t;
        if (ParseTimestamp(in, &t)) return {kTimestampTag, PlainValue(t)};
      }
      std::string plain_buf;
      std::string_view plain = in;
      if (in.find('_') != std::string_view::npos) plain_buf = RemoveUnderscores(in), plain = plain_buf;
      int64_t iv;
      // The order decides the type: int64 first, then uint64 for values up to
      // 18446744073709551615, then float. A larger integer such as 18446744073709551616 thus
      // becomes a rounded double, and 1e400, which overflows a double too, stays text.
      if (ParseInt64(plain, &iv)) return {kIntTag, IntValue(iv)};
      uint64_t uv;
      if (ParseUint64(plain, &uv)) return {kIntTag, PlainValue::Uint64(uv)};
      if (MatchYAMLFloat(plain)) {
        double d;
        if (ParseFloat64(plain, &d)) return {kFloatTag, PlainValue(d)};
      }
      // ParseInt64 has already read ordinary 0b numbers. What is left for this branch is a sign
      // after the prefix: "0b-101" passes "-101" on and gives -5.
      if (plain.substr(0, 2) == "0b") {
        if (ParseBinaryInt(plain.substr(2), &iv)) return {kIntTag, IntValue(iv)};
        if (ParseBinaryUint(plain.substr(2), &uv)) return {kIntTag, PlainValue::Uint64(uv)};
      } else if (plain.substr(0, 3) == "-0b") {
        if (ParseBinaryInt("-" + std::string(plain.substr(3)), &iv)) return {kIntTag, IntValue(iv)};
      }
      break;
    }
    default:
      break;
  }
  return {kStrTag, PlainValue(), true};
}

}  // namespace

// A tag that is not resolvable keeps the text under that same tag, so "!custom 12" is the string
// 12. Otherwise the text's own meaning must agree with the tag, with one conversion allowed below.
Resolved Resolve(std::string_view tag, std::string_view in) {
  if (!ResolvableTag(tag)) return {tag, PlainValue(), true};
  Resolved r = ResolveUnchecked(tag, in);
  if (tag.empty() || tag == r.tag || tag == kStrTag || tag == kBinaryTag) return r;
  // Lets "!!float 1" become 1.0; the opposite, "!!int 1.5", fails.
  if (tag == kFloatTag && r.tag == kIntTag && r.value.IsSigned()) {
    return {kFloatTag, PlainValue(static_cast<double>(r.value.AsInt64()))};
  }
  internal::Failf("cannot decode " + ShortTag(r.tag) + " `" + std::string(in) + "` as a " + ShortTag(tag));
}

// Follows the dispatch of ResolveUnchecked, so the two must change together. It asks only whether
// a well-formed number is too large.
bool NumberBeyondRange(std::string_view in) {
  char hint = in.empty() ? 0 : kResolveTable[static_cast<unsigned char>(in[0])];
  double d;
  if (hint == '.') return ParseFloatText(in, &d) == FloatParse::kRange;
  if (hint != 'D' && hint != 'S') return false;
  std::string plain_buf;
  std::string_view plain = in;
  if (in.find('_') != std::string_view::npos) plain_buf = RemoveUnderscores(in), plain = plain_buf;
  std::string_view magnitude = plain;
  if (!magnitude.empty() && (magnitude[0] == '+' || magnitude[0] == '-')) magnitude.remove_prefix(1);
  uint64_t u;
  bool range;
  // Digits that are bad for the base clear `range`, so "0x" followed by many g's is not mistaken
  // for a large number. The float test then catches forms like 1e400.
  if (!ParseMagnitude(magnitude, &u, &range) && range) return true;
  return MatchYAMLFloat(plain) && ParseFloatText(plain, &d) == FloatParse::kRange;
}

namespace {

// The narrow reading: empty is null, only "true" and "false" are bools, and numbers follow the
// JSON form. Other text is a string unless it holds whitespace, a colon or "---", which raise a
// failure.
Resolved Conservative(std::string_view in) {
  if (in.empty()) return {kNullTag, PlainValue()};
  if (in == "true") return {kBoolTag, PlainValue(true)};
  if (in == "false") return {kBoolTag, PlainValue(false)};
  StrictNumber number = MatchStrictNumber(in);
  if (number == StrictNumber::kInt) {
    int64_t iv;
    if (ParseInt64(in, &iv)) return {kIntTag, IntValue(iv)};
    uint64_t uv;
    std::string err;
    // Reached once int64 has failed, so the message for an oversized integer names ParseUint.
    if (ParseUint64(in, &uv, &err)) return {kIntTag, PlainValue::Uint64(uv)};
    internal::Failf("Strict parsing: Parsing int '" + std::string(in) + "': " + err);
  }
  if (number == StrictNumber::kFloat) {
    double d;
    std::string err;
    if (ParseFloat64(in, &d, &err)) return {kFloatTag, PlainValue(d)};
    internal::Failf("Strict parsing: Parsing float '" + std::string(in) + "': " + err);
  }
  for (size_t i = 0; i < in.size();) {
    auto [r, n] = base::DecodeRuneAt(in, i);
    if (base::IsUnicodeSpace(r))
      internal::Failf("Strict parsing: Strings with whitespace must be explicitly quoted: '" + std::string(in) + "'");
    // Steps by whole runes so that non-ASCII spaces are recognised; the loop relies on n being
    // positive.
    i += n;
  }
  if (in.find(':') != std::string_view::npos)
    internal::Failf("Strict parsing: Strings with colon must be explicitly quoted: '" + std::string(in) + "'");
  if (in.find("---") != std::string_view::npos)
    internal::Failf("Strict parsing: Strings with triple-dash must be explicitly quoted: '" + std::string(in) + "'");
  return {kStrTag, PlainValue(), true};
}

}  // namespace

// An explicit tag removes the doubt, so the default result stands. Otherwise both readings must
// give the same tag and value: "yes" is text to Conservative but a bool to Resolve, and fails.
// Conservative may raise its own failure before any comparison.
Resolved StrictScalarResolve(std::string_view tag, std::string_view in) {
  Resolved def = Resolve(tag, in);
  if (!tag.empty()) return def;
  Resolved con = Conservative(in);
  if (con.tag == def.tag) {
    bool same = (con.same_text && def.same_text) || (!con.same_text && !def.same_text && con.value == def.value);
    if (same) return con;
    // With same_text set the value is empty, so the text itself is put in for the message.
    PlainValue cv = con.same_text ? PlainValue(in) : con.value;
    PlainValue dv = def.same_text ? PlainValue(in) : def.value;
    internal::Failf("Strict parsing: Found '" + std::string(in) + "' ambigious (could be '" + FormatValue(cv) +
                    "' or '" + FormatValue(dv) + "')");
  }
  internal::Failf("Strict parsing: Found '" + std::string(in) + "' ambigious (could be " + ShortTag(con.tag) + " or " +
                  ShortTag(def.tag) + ")");
}

}  // namespace yaml
