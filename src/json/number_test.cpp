#include "json/number.h"

#include <gtest/gtest.h>

#include <charconv>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <random>
#include <string>
#include <vector>

#include "json/decode.h"
#include "json/encode.h"
#include "json/fields.h"
#include "json/scan_tables.h"
#include "json/scanner.h"
#include "json/value.h"

namespace json::internal {
namespace {

uint64_t Bits(double d) {
  uint64_t b;
  std::memcpy(&b, &d, sizeof b);
  return b;
}

// The C library's conversion is correctly rounded: the reference.
void ExpectLikeStrtod(const std::string& lit) {
  double want = std::strtod(lit.c_str(), nullptr);
  double got = 0;
  bool ok = ParseFloat64(lit, got);
  if (std::isinf(want)) {
    EXPECT_FALSE(ok) << lit;
    if (!Value::Number(lit).ok()) return;
    const auto* p = reinterpret_cast<const uint8_t*>(lit.data());
    bool in_range = true;
    EXPECT_EQ(ScanFloat64(p, p + lit.size(), got, in_range), p + lit.size()) << lit;
    EXPECT_FALSE(in_range) << lit;
    return;
  }
  ASSERT_TRUE(ok) << lit;
  EXPECT_EQ(Bits(got), Bits(want)) << lit << ": " << got << " vs " << want;
  // The parser's one-pass scan of a JSON literal gives the same value.
  if (!Value::Number(lit).ok()) return;
  const auto* p = reinterpret_cast<const uint8_t*>(lit.data());
  double scanned = 0;
  bool in_range = false;
  EXPECT_EQ(ScanFloat64(p, p + lit.size(), scanned, in_range), p + lit.size()) << lit;
  EXPECT_TRUE(in_range) << lit;
  EXPECT_EQ(Bits(scanned), Bits(want)) << lit;
}

TEST(ParseFloat64Test, HardCases) {
  const char* cases[] = {
      "9007199254740993",          // 2^53 + 1: a tie, to even
      "9007199254740995",          // 2^53 + 3: a tie, to even (up)
      "18446744073709551615",      // 2^64 - 1, 20 digits
      "18446744073709551616",      // 2^64, beyond the whole-number path
      "-10000000000000000000000",
      "9223372036854775807",       // 2^63 - 1
      "1e23", "8.988465674311579e307", "2.2250738585072014e-308", "2.2250738585072011e-308",
      "4.9e-324", "2.4703282292062327e-324", "1e-400", "-0.0", "0e5",
      "1.7976931348623157e308", "1.7976931348623158e308", "1.7976931348623159e308", "1e309",
      "95080.010999999999", "0.1", "0.3", "123456789012345678e-10", "7.450580596923828125e-9",
      "1.00000000000000011102230246251565404236316680908203125",  // a tie beyond 19 digits
      "2.225073858507201136057409796709131975934819546351645648e-308",
      "4503599627370496.5", "4503599627370497.5", "1e22", "1e-22", "3e-5", "-12345678901234567e-300",
      "10000000000000000000", "-18446744073709551615", "99999999999999999999",  // 20 digits, 2^64 and beyond
      "1234567890123456789012345e-5", "0.000000000000000000000000000123456789012345678e300",
      "0.00000000000000000000000000000000000000000000000000000000000000000000000001e-300",
      "0.000000000000000000000012345678901234567890123e330", "-0.00000000000000000000001e340",
  };
  for (const char* c : cases) ExpectLikeStrtod(c);
}

TEST(ParseFloat64Test, RandomLiteralsMatchTheCLibrary) {
  std::mt19937_64 rng(20261227);
  char buf[64];
  for (int i = 0; i < 100000; i++) {
    uint64_t m = rng();
    int digits = 1 + static_cast<int>(rng() % 19);
    std::string d = std::to_string(m);
    d = d.substr(0, std::min<size_t>(d.size(), static_cast<size_t>(digits)));
    int exp = static_cast<int>(rng() % 700) - 350;
    switch (i % 5) {
      case 4: std::snprintf(buf, sizeof buf, "%s%s%s", i % 3 ? "" : "-", std::to_string(rng()).c_str(), i % 7 ? "" : "9"); break;
      case 0: std::snprintf(buf, sizeof buf, "%se%d", d.c_str(), exp); break;
      case 1: std::snprintf(buf, sizeof buf, "%s.%se%d", d.substr(0, 1).c_str(), d.substr(1).c_str(), exp % 40); break;
      case 2: std::snprintf(buf, sizeof buf, "-0.%s", d.c_str()); break;
      default: {
        // The shortest text of a random double reads back as that double.
        double v;
        uint64_t bits = (rng() & ~(uint64_t{0x7FF} << 52)) | (uint64_t{1 + rng() % 2046} << 52);
        std::memcpy(&v, &bits, sizeof v);
        std::snprintf(buf, sizeof buf, "%.17g", v);
      }
    }
    ExpectLikeStrtod(buf);
    if (HasFailure()) return;
  }
}

TEST(ScanFloat64Test, StopsAtTheLiteralsEndAndRejectsBrokenGrammar) {
  struct Case {
    const char* text;
    int stop;  // bytes scanned; -1 when the grammar is broken
    double want;
  } cases[] = {
      {"0,", 1, 0},       {"-0]", 2, -0.0},   {"12.5e1}", 6, 125},  {"01", 1, 0},
      {"1.5E-1 ", 6, 0.15}, {"1e+2", 4, 100}, {"-", -1, 0},         {"-x", -1, 0},
      {"1.", -1, 0},      {"1.e3", -1, 0},    {"1e", -1, 0},        {"1e+", -1, 0},
      {".5", -1, 0},      {"00012345678901234567890", 1, 0},
      {"0.000000000000000000001234567", 29, 1.234567e-21},
  };
  for (const Case& c : cases) {
    const auto* p = reinterpret_cast<const uint8_t*>(c.text);
    double got = -1;
    bool in_range = false;
    const uint8_t* q = ScanFloat64(p, p + std::strlen(c.text), got, in_range);
    if (c.stop < 0) {
      EXPECT_EQ(q, nullptr) << c.text;
      continue;
    }
    EXPECT_EQ(q, p + c.stop) << c.text;
    EXPECT_TRUE(in_range) << c.text;
    EXPECT_EQ(Bits(got), Bits(c.want)) << c.text;
  }
}

TEST(AppendFloatTest, ShortDecimalsAndTheGeneralPathAgree) {
  struct Case {
    double v;
    const char* want;
  } cases[] = {
      {776.821, "776.821"},       {-0.5, "-0.5"},           {0.1, "0.1"},
      {1e-6, "0.000001"},         {1.5e-7, "1.5e-7"},       {0.000123, "0.000123"},
      {46216.4845, "46216.4845"}, {0.3, "0.3"},             {2.5, "2.5"},
      {0.25, "0.25"} /* a power of two: the general path */, {1.0 / 3, "0.3333333333333333"},
      {123456789.125, "123456789.125"},
      {1e15 + 0.5, "1000000000000000.5"}, {99999999999.99998, "99999999999.99998"},
  };
  for (const Case& c : cases) {
    std::string out;
    AppendFloat(out, c.v);
    EXPECT_EQ(out, c.want) << c.v;
  }
}

// The fixed form of the shortest scientific digits, as the general path lays
// them out: the reference for the integral fast paths.
std::string FixedFromScientific(double v) {
  char sci[64];
  *std::to_chars(sci, sci + sizeof sci, v, std::chars_format::scientific).ptr = 0;
  std::string digits;
  const char* c = sci;
  std::string out = *c == '-' ? "-" : "";
  for (; *c != 'e'; c++) {
    if (*c >= '0' && *c <= '9') digits += *c;
  }
  int exp = std::atoi(c + 1);
  return out + digits + std::string(static_cast<size_t>(exp + 1) - digits.size(), '0');
}

// Integral values below 2^53 are written as integers, digit pairs and the
// 8-digit pieces of the writer included.
TEST(AppendFloatTest, WholeNumbersOfEveryLength) {
  std::vector<long long> values = {0, 9007199254740991, 100000000, 99999999, 4503599627370497, 1000000001};
  for (long long p = 1; p <= 1000000000000000; p *= 10) {
    for (long long v : {p, p - 1, p + 1, 9 * p + p / 2, 2 * p + 7}) values.push_back(v);
  }
  for (long long v : std::vector<long long>(values)) values.push_back(-v);
  for (long long v : values) {
    char want[32];
    *std::to_chars(want, want + sizeof want, v).ptr = 0;
    std::string out;
    AppendFloat(out, static_cast<double>(v));
    EXPECT_EQ(out, want);
  }
}

TEST(AppendFloatTest, LargeIntegersGetTheShortestDigits) {
  std::mt19937_64 rng(77);
  std::vector<double> values = {9007199254740992.0, 9007199254740994.0, 18446744073709549568.0,
                                9223372036854775808.0, 9300000000000000000.0, -12345678901234567890.0,
                                1e19, 4611686018427387904.0, 1.8014398509481984e16};
  for (int i = 0; i < 200000; i++) {
    uint64_t bits = (rng() & ((uint64_t{1} << 52) - 1)) | (uint64_t{1076 + rng() % 11} << 52);
    if (i % 3 == 0) bits &= ~uint64_t{0xFFFFF};  // round values, long runs of zeros
    if (i % 2) bits |= uint64_t{1} << 63;
    double v;
    std::memcpy(&v, &bits, sizeof v);
    values.push_back(v);
  }
  for (double v : values) {
    std::string out;
    AppendFloat(out, v);
    ASSERT_EQ(out, FixedFromScientific(v)) << v;
  }
}

TEST(AppendFloatTest, RandomValuesReadBackWithTheShortestDigits) {
  std::mt19937_64 rng(4242);
  for (int i = 0; i < 100000; i++) {
    double p = 1;
    for (int j = static_cast<int>(rng() % 13); j > 0; j--) p *= 10;
    double v = static_cast<double>(rng() % 100000000000ull) / p;
    if (i % 2) v = -v;
    std::string out;
    AppendFloat(out, v);
    EXPECT_EQ(std::strtod(out.c_str(), nullptr), v) << out;
    // The significant digits are those of the shortest form the library gives.
    char sci[64];
    *std::to_chars(sci, sci + sizeof sci, v, std::chars_format::scientific).ptr = 0;
    std::string want, got;
    for (const char* c = sci; *c && *c != 'e'; c++) {
      if (*c >= '0' && *c <= '9') want += *c;
    }
    for (char c : out) {
      if (c >= '0' && c <= '9' && (!got.empty() || c != '0')) got += c;
    }
    while (got.size() > want.size() && got.back() == '0') got.pop_back();
    ASSERT_EQ(got, want) << v << " written " << out;
  }
}

// The writer formats float64s in its own buffer: across its flushes each
// number comes out as AppendFloat writes it, the longest forms included.
TEST(AppendFloatTest, DocumentsWriteEachNumberAlike) {
  const double forms[] = {-0.0000012345678901234567, -2.2250738585072014e-308, -12345678901234567890.0,
                          -1e21, -99999999999.99998, -0.000123, -776.821, -123456789.125,
                          -9007199254740991.0, -0.0};
  std::mt19937_64 rng(9);
  std::string text = "[", want = "[";
  for (int i = 0; i < 3000; i++) {
    double v = forms[rng() % std::size(forms)];
    if (rng() % 2) v = -v;
    char lit[40];
    std::snprintf(lit, sizeof lit, "%s%.17g", i ? "," : "", v);
    text += lit;
    if (i) want += ',';
    AppendFloat(want, v);
  }
  text += "]";
  want += "]";
  auto doc = Parse(text, {.numbers_as_float = true});
  ASSERT_TRUE(doc.ok());
  EXPECT_EQ(doc->ToString(), want);
}

// The number production read term by term, a reference apart from the
// scanner:
//   number = [ "-" ] int [ frac ] [ exp ]
//   int    = "0" / ( digit1-9 *DIGIT )
//   frac   = "." 1*DIGIT
//   exp    = ( "e" / "E" ) [ "-" / "+" ] 1*DIGIT
class NumberProduction {
 public:
  explicit NumberProduction(std::string_view s) : s_(s) {}

  bool Matches() {
    Take("-");
    if (!Take("0") && !(Take("123456789") && Digits(0))) return false;
    if (Take(".") && !Digits(1)) return false;
    if (Take("eE")) {
      Take("-+");
      if (!Digits(1)) return false;
    }
    return at_ == s_.size();
  }

 private:
  bool Take(std::string_view set) {
    if (at_ == s_.size() || set.find(s_[at_]) == std::string_view::npos) return false;
    at_++;
    return true;
  }
  bool Digits(size_t least) {
    size_t n = 0;
    while (Take("0123456789")) n++;
    return n >= least;
  }

  std::string_view s_;
  size_t at_ = 0;
};

bool IsNumberByProduction(std::string_view s) { return NumberProduction(s).Matches(); }

// Calls `visit` with every string of at most `most` characters over `alphabet`.
template <class Visit>
void EveryString(std::string_view alphabet, size_t most, Visit visit) {
  std::vector<size_t> at;
  std::string s;
  for (;;) {
    visit(std::string_view(s));
    size_t k = at.size();
    while (k > 0 && at[k - 1] + 1 == alphabet.size()) k--;
    if (k == 0) {
      if (at.size() == most) return;
      at.assign(at.size() + 1, 0);
      s.assign(at.size(), alphabet[0]);
      continue;
    }
    at[k - 1]++;
    s[k - 1] = alphabet[at[k - 1]];
    for (size_t j = k; j < at.size(); j++) {
      at[j] = 0;
      s[j] = alphabet[0];
    }
  }
}

constexpr std::string_view kNumberAlphabet = "0123-+.eE";

// Whether the byte-at-a-time scanner takes a string (of at most kMost bytes)
// as one whole value, for the strings of EveryString in turn: the state after
// each prefix is kept for the strings that share it.
class ScannerReading {
 public:
  static constexpr size_t kMost = 8;

  bool Accepts(std::string_view s) {
    if (s.size() > kMost) {
      ADD_FAILURE() << "longer than the scanner reading holds: " << s;
      return false;
    }
    size_t same = 0;
    while (same < read_ && same < s.size() && text_[same] == s[same]) same++;
    for (size_t i = same; i < s.size(); i++) {
      text_[i] = s[i];
      ok_[i + 1] = ok_[i];
      if (!ok_[i]) continue;
      after_[i + 1] = after_[i];
      after_[i + 1].bytes++;
      ok_[i + 1] = after_[i + 1].Next(s[i]) != Step::kError;
    }
    read_ = s.size();
    return ok_[read_] && Scanner(after_[read_]).Eof() != Step::kError;
  }

 private:
  char text_[kMost] = {};
  bool ok_[kMost + 1] = {true};
  Scanner after_[kMost + 1];  // after text_[0..i), while ok_[i]
  size_t read_ = 0;
};

// The readers of number text with loops of their own agree with the
// production, and the float64 scan stops where the recogniser stops.
TEST(NumberLiteralTest, EveryShortStringReadsAsTheProductionSays) {
  size_t seen = 0, numbers = 0, wrong = 0;
  ScannerReading scanner;
  EveryString(kNumberAlphabet, 7, [&](std::string_view s) {
    seen++;
    bool want = IsNumberByProduction(s);
    numbers += want;
    const auto* p = reinterpret_cast<const uint8_t*>(s.data());
    const uint8_t* stop = nullptr;
    const uint8_t* float_stop = nullptr;
    double d = 0;
    bool in_range = false, integer = true;
    if (!s.empty()) {
      stop = ScanNumber(p, p + s.size(), integer);
      float_stop = ScanFloat64(p, p + s.size(), d, in_range);
    }
    const char* fault = nullptr;
    if (IsNumberLiteral(s) != want) {
      fault = "IsNumberLiteral";
    } else if (scanner.Accepts(s) != want) {
      fault = "Scanner";
    } else if (float_stop != stop) {
      fault = "ScanFloat64 stop";
    } else if (want) {
      double ref = std::strtod(std::string(s).c_str(), nullptr);
      if (in_range != !std::isinf(ref) || (in_range && Bits(d) != Bits(ref))) fault = "ScanFloat64 value";
    }
    if (fault != nullptr && ++wrong <= 10) ADD_FAILURE() << fault << ": \"" << s << "\" want " << want;
  });
  EXPECT_EQ(wrong, 0u);
  // Every string was visited, and both answers occur.
  size_t all = 0;
  for (size_t n = 0, power = 1; n <= 7; n++, power *= kNumberAlphabet.size()) all += power;
  EXPECT_EQ(seen, all);
  EXPECT_GT(numbers, 0u);
  EXPECT_LT(numbers, seen);
}

// Each codec path that takes number text decides by the same grammar.
TEST(NumberLiteralTest, CodecsAcceptWhatTheProductionAccepts) {
  struct Path {
    const char* name;
    bool (*accepts)(const std::string& text);
    bool empty_is_zero;  // an empty number is written as 0
  } paths[] = {
      {"Value::Number", [](const std::string& t) { return Value::Number(t).ok(); }, false},
      {"Marshal", [](const std::string& t) { return json::Marshal(json::Number(t)).ok(); }, true},
      {"MarshalValue", [](const std::string& t) { return json::MarshalValue(json::Number(t)).ok(); }, true},
      {"Unmarshal", [](const std::string& t) {
         json::Number n;
         return !json::Unmarshal("\"" + t + "\"", &n);
       }, false},
  };
  for (const Path& path : paths) {
    size_t wrong = 0;
    EveryString(kNumberAlphabet, 4, [&](std::string_view s) {
      bool want = IsNumberByProduction(s.empty() && path.empty_is_zero ? "0" : s);
      if (path.accepts(std::string(s)) != want && ++wrong <= 5) {
        ADD_FAILURE() << path.name << " \"" << s << "\" want " << want;
      }
    });
    EXPECT_EQ(wrong, 0u) << path.name;
  }
}

}  // namespace
}  // namespace json::internal
