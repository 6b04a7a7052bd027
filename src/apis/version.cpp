/*
 * Parses, orders and rewrites release versions. ParseSemantic runs ParseStrict and then splits the
 * build text it found into tokens, so a Version carries both parts; LessThan compares the semantic
 * part first and turns to the tokens on a tie. The strict parser accepts ASCII identifiers, while
 * token splitting and Prefixes work on Unicode letters and digits. The functions keep no state
 * between calls, and parse failures come back as errors.
 */
#include "apis/version.h"

#include <charconv>

#include "base/format.h"
#include "base/numbers.h"
#include "base/strings.h"

namespace apis::version {
namespace {

bool IsDigit(char c) { return c >= '0' && c <= '9'; }
bool IsIdentChar(char c) {
  return IsDigit(c) || (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || c == '-';
}
// An empty text gives false, so it does not pass as a number.
bool AllDigits(std::string_view s) {
  for (char c : s)
    if (!IsDigit(c)) return false;
  return !s.empty();
}

// The digit check precedes the zero check, so "0" passes and "01" fails with its own message.
// Twenty nines pass both and are refused as out of range for 64 bits.
base::Error ParseNumber(std::string_view part, std::string_view what, uint64_t& out) {
  if (part.empty()) return base::Errorf("%s number is empty", what);
  if (!AllDigits(part)) return base::Errorf("invalid character in %s number %q", what, part);
  if (part.size() > 1 && part[0] == '0')
    return base::Errorf("%s number %q has a leading zero", what, part);
  if (base::ParseUint64(part, &out) != base::NumberError::kNone)
    return base::Errorf("%s number %q is out of range", what, part);
  return {};
}

// With numeric_no_zero, "01" is refused but "0a" is allowed, as it is not a number. Build metadata
// passes false, so "01" is valid there.
base::Error CheckIdentifiers(std::string_view text, std::string_view what, bool numeric_no_zero) {
  for (std::string_view id : base::Split(text, ".")) {
    if (id.empty()) return base::Errorf("empty %s identifier in %q", what, text);
    for (char c : id)
      if (!IsIdentChar(c)) return base::Errorf("invalid character in %s identifier %q", what, id);
    if (numeric_no_zero && AllDigits(id) && id.size() > 1 && id[0] == '0')
      return base::Errorf("%s identifier %q has a leading zero", what, id);
  }
  return {};
}

int CompareNum(uint64_t a, uint64_t b) { return a < b ? -1 : (a > b ? 1 : 0); }

int ComparePre(std::string_view a, std::string_view b) {
  if (a == b) return 0;
  // A version without a pre-release ranks above one that has it: 1.30.1-rc.1 comes before 1.30.1.
  if (a.empty()) return 1;
  if (b.empty()) return -1;
  auto as = base::Split(a, ".");
  auto bs = base::Split(b, ".");
  for (size_t i = 0; i < as.size() && i < bs.size(); ++i) {
    if (as[i] == bs[i]) continue;
    // Numbers compare by value when both fit 64 bits; anything else as text.
    uint64_t x = 0, y = 0;
    if (base::ParseUint64(as[i], &x) == base::NumberError::kNone &&
        base::ParseUint64(bs[i], &y) == base::NumberError::kNone) {
      if (x != y) return x < y ? -1 : 1;
      // Same value, different text: only possible with leading zeros; fall back to bytes.
    }
    return as[i] < bs[i] ? -1 : 1;
  }
  // The shared identifiers are equal here, so the shorter list comes first: alpha before alpha.1.
  return CompareNum(as.size(), bs.size());
}

// Unicode letter or decimal digit, as the build-metadata tokens and prefixes read them.
bool IsLetterOrDigit(char32_t r) { return base::IsLetter(r) || base::IsDecimalDigit(r); }

// A token's value when it is made only of hex digits and fits a signed 64-bit integer.
bool HexValue(std::string_view s, int64_t& out) {
  if (s.empty()) return false;
  // Screens the characters first, because from_chars would also accept a leading minus sign.
  for (char c : s)
    if (!IsDigit(c) && !((c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F'))) return false;
  // Overflow is reported through ec: 7fffffffffffffff is the largest value that fits, and longer
  // values make the caller compare as text.
  auto [p, ec] = std::from_chars(s.data(), s.data() + s.size(), out, 16);
  return ec == std::errc() && p == s.data() + s.size();
}

}  // namespace

int Semantic::Compare(const Semantic& o) const {
  if (int c = CompareNum(major, o.major)) return c;
  if (int c = CompareNum(minor, o.minor)) return c;
  if (int c = CompareNum(patch, o.patch)) return c;
  return ComparePre(pre, o.pre);
}

base::Result<Semantic> ParseStrict(std::string_view text) {
  text = base::TrimSpace(text);
  if (!text.empty() && text.front() == 'v') text.remove_prefix(1);
  Semantic v;
  // Cuts at "+" before "-", because build metadata may itself contain "-". In
  // 1.30.1+build.1-fips.1 the other order would take "fips.1" for a pre-release.
  auto [core_pre, build, has_build] = base::Cut(text, "+");
  auto [core, pre, has_pre] = base::Cut(core_pre, "-");
  auto nums = base::Split(core, ".");
  if (nums.size() != 3) return base::Errorf("%q is not in dotted-tri format", core);
  BASE_RETURN_IF_ERROR(ParseNumber(nums[0], "major", v.major));
  BASE_RETURN_IF_ERROR(ParseNumber(nums[1], "minor", v.minor));
  BASE_RETURN_IF_ERROR(ParseNumber(nums[2], "patch", v.patch));
  // Tests has_pre, not whether pre is empty, so that "1.30.1-" is refused instead of passing as a
  // plain release.
  if (has_pre) BASE_RETURN_IF_ERROR(CheckIdentifiers(pre, "pre-release", true));
  if (has_build) BASE_RETURN_IF_ERROR(CheckIdentifiers(build, "build metadata", false));
  v.pre = std::string(pre);
  v.build = std::string(build);
  return v;
}

BuildMetadata ParseBuildMetadata(std::string_view text) {
  BuildMetadata md;
  size_t i = 0;
  while (i < text.size()) {
    auto [r, n] = base::DecodeRune(text.substr(i));
    if (!IsLetterOrDigit(r)) {
      // Takes one byte, not the whole rune, so a three-byte symbol becomes three tokens. No byte
      // is dropped: the tokens joined together give the text back.
      md.tokens.emplace_back(text.substr(i, 1));
      ++i;
      continue;
    }
    size_t start = i;
    while (i < text.size()) {
      auto d = base::DecodeRune(text.substr(i));
      if (!IsLetterOrDigit(d.rune)) break;
      i += d.size;
    }
    md.tokens.emplace_back(text.substr(start, i - start));
  }
  return md;
}

bool BuildMetadata::LessThan(const BuildMetadata& other) const {
  const auto& a = tokens;
  const auto& b = other.tokens;
  size_t i = 0;
  for (;; ++i) {
    // Testing b first makes equal lists answer false; a list that is a proper prefix of the other
    // is the lesser one.
    if (i >= b.size()) return false;
    if (i >= a.size()) return true;
    if (a[i] != b[i]) break;
  }
  int64_t x = 0, y = 0;
  // The first differing token decides alone. As hex, 9 < a < 10 (9, 10, 16). For "0a.2" and "a.1"
  // both values are 10, so neither side is less and the later tokens are not looked at.
  if (HexValue(a[i], x) && HexValue(b[i], y)) return x < y;
  return a[i] < b[i];
}

// The qualifier is needed to reach the free function, since the plain name would find this member.
// The field called version does not interfere, because a name before "::" is looked up among
// namespaces and types.
bool Version::LessThan(const Version* other) const { return version::LessThan(this, other); }

bool LessThan(const Version* a, const Version* b) {
  // Checking b first makes two nulls compare as not less.
  if (b == nullptr) return false;
  if (a == nullptr) return true;
  int c = a->version.Compare(b->version);
  if (c > 0) return false;
  if (c < 0) return true;
  return a->buildMetadata.LessThan(b->buildMetadata);
}

base::Result<Version> ParseSemantic(std::string_view text) {
  auto sv = ParseStrict(text);
  if (!sv.ok()) return base::Wrap(sv.error(), base::Sprintf("parsing semantic version from string '%s'", text));
  Version v;
  v.version = std::move(sv.value());
  // Reads the build text from v, since sv has been moved from by now.
  v.buildMetadata = ParseBuildMetadata(v.version.build);
  return v;
}

std::map<std::string, std::string> Prefixes(std::string_view text) {
  std::map<std::string, std::string> out;
  // Each pass records the text, then removes at least one rune, so the loop ends and no empty key
  // is stored.
  while (!text.empty()) {
    out.emplace(std::string(text), std::string());
    // Drop the last run of letters and digits with the one separator before it...
    while (!text.empty()) {
      // Removes the rune before testing it, so the separator goes too; the loop below tests first
      // and so keeps the letter it stops at. From "v1.2.3---build" this loop takes "build" and one
      // "-", the next takes the other two, leaving "v1.2.3".
      auto [r, n] = base::DecodeLastRune(text);
      text.remove_suffix(n);
      if (!IsLetterOrDigit(r)) break;
    }
    // ...then any further separators.
    while (!text.empty()) {
      auto [r, n] = base::DecodeLastRune(text);
      if (IsLetterOrDigit(r)) break;
      text.remove_suffix(n);
    }
  }
  return out;
}

std::string WithV(std::string_view text) {
  if (!text.empty() && text.front() == 'v') return std::string(text);
  return "v" + std::string(text);
}

std::string ToNameForm(std::string_view text) { return base::ReplaceAll(text, "+", "---"); }
// A "---" that stood in the text before ToNameForm also comes back as "+".
std::string FromNameForm(std::string_view text) { return base::ReplaceAll(text, "---", "+"); }

}  // namespace apis::version
