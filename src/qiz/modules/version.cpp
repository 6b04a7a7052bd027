// The "version" module: templates demand a minimum engine version.
#include <optional>
#include <vector>

#include "base/format.h"
#include "base/numbers.h"
#include "base/strings.h"
#include "qiz/modules/modules.h"

namespace qiz::modules {

namespace {

// ParseSemver fills in exactly three numbers, and Compare indexes them without a check, so a
// Version built in any other way must do the same. Build parts are checked but not stored, so they
// have no effect on comparison.
struct Version {
  std::vector<uint64_t> numbers;       // major, minor, patch
  std::vector<std::string> prerelease;  // dot-separated identifiers
};

bool AllDigits(std::string_view s) {
  return !s.empty() && std::all_of(s.begin(), s.end(), [](char c) { return c >= '0' && c <= '9'; });
}

bool IdentChars(std::string_view s) {
  return !s.empty() && std::all_of(s.begin(), s.end(), [](char c) {
    // The cast is needed because std::isalnum is undefined for negative values, which a plain char
    // can hold for bytes above 127.
    return std::isalnum(static_cast<unsigned char>(c)) || c == '-';
  });
}

bool NoLeadingZero(std::string_view s) { return s.size() == 1 || s[0] != '0'; }

// Empty parts are kept: "1..2" gives "1", "" and "2", and an empty text gives one empty part.
// Callers rely on this to refuse doubled or trailing dots. The parts are views into s, which must
// outlive them.
std::vector<std::string_view> SplitDots(std::string_view s) {
  std::vector<std::string_view> parts;
  size_t start = 0;
  while (true) {
    size_t dot = s.find('.', start);
    // For the last part dot is npos, and the huge length that results is cut by substr to what is
    // left.
    parts.push_back(s.substr(start, dot - start));
    if (dot == std::string_view::npos) return parts;
    start = dot + 1;
  }
}

bool ParseNumber(std::string_view s, uint64_t* out) {
  // Any 19 digits fit in 64 bits. Longer texts are refused outright, even the 20-digit ones that
  // would still fit.
  return AllDigits(s) && s.size() <= 19 && base::ParseUint64(s, out) == base::NumberError::kNone;
}

// Strict SemVer 2.0.0: three numbers without leading zeros, optional
// pre-release and build parts.
std::optional<Version> ParseSemver(std::string_view text) {
  Version v;
  std::string_view core = text;
  // The build part is cut off first because it may contain hyphens. In "1.2.3+a-b" a search for
  // the dash first would take "b" for a pre-release.
  size_t plus = core.find('+');
  if (plus != std::string_view::npos) {
    for (std::string_view id : SplitDots(core.substr(plus + 1))) {
      if (!IdentChars(id)) return std::nullopt;
    }
    core = core.substr(0, plus);
  }
  size_t dash = core.find('-');
  if (dash != std::string_view::npos) {
    for (std::string_view id : SplitDots(core.substr(dash + 1))) {
      // The leading zero rule holds only for identifiers made of digits alone: "rc.01" is refused,
      // "rc.0a" passes. Build identifiers above are exempt from it.
      if (!IdentChars(id) || (AllDigits(id) && !NoLeadingZero(id))) return std::nullopt;
      v.prerelease.emplace_back(id);
    }
    core = core.substr(0, dash);
  }
  std::vector<std::string_view> nums = SplitDots(core);
  if (nums.size() != 3) return std::nullopt;
  for (std::string_view n : nums) {
    uint64_t x;
    if (!NoLeadingZero(n) || !ParseNumber(n, &x)) return std::nullopt;
    v.numbers.push_back(x);
  }
  return v;
}

// A release as builds name it: an optional "v", one to three numbers, then
// the optional pre-release and build parts.
std::optional<Version> ParseLoose(std::string_view text) {
  std::string_view s = text;
  if (!s.empty() && (s[0] == 'v' || s[0] == 'V')) s.remove_prefix(1);
  size_t end = s.find_first_of("-+");
  std::vector<std::string_view> nums = SplitDots(s.substr(0, end));
  if (nums.empty() || nums.size() > 3) return std::nullopt;
  std::string full;
  for (size_t i = 0; i < 3; ++i) {
    if (i > 0) full += '.';
    if (i < nums.size()) {
      uint64_t x;
      if (!ParseNumber(nums[i], &x)) return std::nullopt;
      // Printing the parsed number drops leading zeros, which ParseSemver would refuse: "v1.02"
      // becomes "1.2.0".
      full += std::to_string(x);
    } else {
      full += '0';
    }
  }
  // The tail keeps its own sign and goes on after the padding, so "v1.2-rc.1" becomes
  // "1.2.0-rc.1". ParseSemver then checks it strictly.
  if (end != std::string_view::npos) full += s.substr(end);
  return ParseSemver(full);
}

// Precedence of pre-release parts; none ranks above any.
int ComparePrerelease(const std::vector<std::string>& a, const std::vector<std::string>& b) {
  if (a.empty() || b.empty()) return a.empty() == b.empty() ? 0 : a.empty() ? 1 : -1;
  for (size_t i = 0; i < a.size() && i < b.size(); ++i) {
    bool an = AllDigits(a[i]), bn = AllDigits(b[i]);
    int c;
    if (an && bn) {
      // Numbers are compared as text, so their length has no limit: the shorter is the smaller, as
      // "9" against "10". This is right only because ParseSemver refuses leading zeros.
      c = a[i].size() != b[i].size() ? (a[i].size() < b[i].size() ? -1 : 1) : a[i].compare(b[i]);
    } else if (an != bn) {
      c = an ? -1 : 1;
    } else {
      // Plain character order applies to mixed identifiers, so "rc10" ranks below "rc2", while
      // "rc.10" ranks above "rc.2".
      c = a[i].compare(b[i]);
    }
    if (c != 0) return c < 0 ? -1 : 1;
  }
  // With all shared identifiers equal, the longer list ranks higher: "alpha" is below "alpha.1".
  return a.size() == b.size() ? 0 : a.size() < b.size() ? -1 : 1;
}

int Compare(const Version& a, const Version& b) {
  for (size_t i = 0; i < 3; ++i) {
    if (a.numbers[i] != b.numbers[i]) return a.numbers[i] < b.numbers[i] ? -1 : 1;
  }
  return ComparePrerelease(a.prerelease, b.prerelease);
}

bool Satisfies(const Version& engine, const Version& min) {
  if (!engine.prerelease.empty()) {
    if (min.prerelease.empty() || engine.numbers != min.numbers) return false;
  }
  return Compare(engine, min) >= 0;
}

// The template's text is read strictly, so "v1.2" is an error, while the engine's own version may
// take the loose form. Success returns None; a version that is too low is reported as an error,
// which is how the template stops.
base::Result<Value> RequireAtLeast(Thread&, const starlark::Builtin&, Args args, Kwargs) {
  base::Result<std::string_view> text = OneText(args);
  if (!text.ok()) return text.error();
  std::optional<Version> min = ParseSemver(*text);
  if (!min) return base::Errorf("version string '%s' must be a valid semver", *text);
  const std::string& current = EngineVersion();
  std::optional<Version> engine = ParseLoose(current);
  if (!engine) return base::Errorf("Malformed version: %s", current);
  if (Satisfies(*engine, *min)) return Value::None();
  return base::Errorf("qiz version '%s' does not meet the minimum required version '%s'", current, *text);
}

}  // namespace

const StringDict& VersionTable() {
  static const StringDict& t =
      Fixed(MakeTable("version", {{"require_at_least", NewModuleBuiltin("version.require_at_least", RequireAtLeast)}}));
  return t;
}

}  // namespace qiz::modules
