/*
 * Tests version parsing, ordering and text forms with tables of literal cases. The order tests
 * build their versions through Must and ask both directions, because two different versions may be
 * unordered. The remaining tests cover the parser's limits, the token split, label prefixes and
 * the object-name form.
 */
#include "apis/version.h"

#include <gtest/gtest.h>

#include <optional>

namespace apis::version {
namespace {

// Reports a bad literal as a failure and carries on with a zero version. The error is read only on
// failure, since gtest evaluates the streamed message just then.
Version Must(std::string_view text) {
  auto v = ParseSemantic(text);
  EXPECT_TRUE(v.ok()) << text << ": " << v.error().Message();
  return v.ok() ? *v : Version{};
}

TEST(VersionOrder, Table) {
  struct Case {
    const char* a;
    const char* b;
    bool a_less;
    bool b_less;
  };
  // Number-like build tokens compare as hex: ff is 255 and 100 is 256, and build.2 against
  // build.10 is 2 against 16. In build-1 against build.1 the separators differ first, and "-" is
  // the lower byte. Pre-release numbers are decimal, and there "beta" ranks above "1" by bytes.
  const Case cases[] = {
      {"v1.30.1+build.1", "v1.31.0+build.1", true, false},
      {"v1.30.1-rc.1+build.9", "v1.30.1+build.1", true, false},
      {"v1.30.1", "v1.30.1+build.1", true, false},
      {"v1.30.1+build.1", "v1.30.1+build.1-fips.1", true, false},
      {"v1.30.1+build.2", "v1.30.1+build.10", true, false},
      {"v1.30.1+ff", "v1.30.1+100", true, false},
      {"v1.30.1+9", "v1.30.1+a", true, false},
      {"v1.30.1+a", "v1.30.1+10", true, false},
      {"v1.30.1+build-1", "v1.30.1+build.1", true, false},
      {"v1.30.1+0a.2", "v1.30.1+a.1", false, false},  // equal hex value, different text
      {"v1.30.1+build.1", "v1.30.1+build.1", false, false},
      {"v1.30.1-alpha", "v1.30.1-alpha.1", true, false},
      {"v1.30.1-alpha.2", "v1.30.1-alpha.10", true, false},
      {"v1.30.1-alpha.beta", "v1.30.1-alpha.1", false, true},
      {"v2.0.0", "v10.0.0", true, false},
      {"v1.30.1+zz", "v1.30.1+zy", false, true},
      // A number too large for 64 bits is compared as text, also against a small one.
      {"v1.30.1-rc.5", "v1.30.1-rc.99999999999999999999", true, false},
  };
  for (const Case& c : cases) {
    Version a = Must(c.a), b = Must(c.b);
    EXPECT_EQ(a.LessThan(&b), c.a_less) << c.a << " < " << c.b;
    EXPECT_EQ(b.LessThan(&a), c.b_less) << c.b << " < " << c.a;
  }
}

TEST(VersionOrder, AbsentSides) {
  Version v = Must("v1.0.0");
  EXPECT_FALSE(v.LessThan(nullptr));
  EXPECT_TRUE(LessThan(nullptr, &v));
  EXPECT_FALSE(LessThan(nullptr, nullptr));
}

TEST(ParseSemantic, AcceptsAndRejects) {
  struct Case {
    const char* text;
    bool ok;
  };
  // A leading zero is refused in the core and the pre-release but accepted in build metadata, as
  // the ending ".01" in the last row shows. That row also has hyphens inside identifiers on both
  // sides of the "+".
  const Case cases[] = {
      {"1.30", false},          {"v1.30.1.4", false},      {"v01.30.1", false},
      {"v1.30.1+build..1", false}, {"v1.30.1-01", false},  {"v1.30.1-", false},
      {"v1.30.1+bu_ild", false},   {"v99999999999999999999.0.0", false}, {"", false},
      {"1.30.1", true},         {" v1.30.1+build.1 ", true}, {"v0.0.0-0.a-b+x-y.01", true},
  };
  for (const Case& c : cases) {
    auto v = ParseSemantic(c.text);
    EXPECT_EQ(v.ok(), c.ok) << "'" << c.text << "'";
    if (!v.ok()) {
      // rfind with position 0 can match just at the start, so this checks the prefix, which must
      // quote the input untrimmed, and leaves the cause after it open.
      EXPECT_EQ(v.error().Message().rfind(std::string("parsing semantic version from string '") + c.text + "': ", 0), 0u)
          << v.error().Message();
    }
  }
  Version v = Must(" v1.30.1-rc.2+build.1 ");
  EXPECT_EQ(v.version.major, 1u);
  EXPECT_EQ(v.version.minor, 30u);
  EXPECT_EQ(v.version.patch, 1u);
  EXPECT_EQ(v.version.pre, "rc.2");
  EXPECT_EQ(v.version.build, "build.1");
  EXPECT_EQ(v.buildMetadata.tokens, (std::vector<std::string>{"build", ".", "1"}));
}

TEST(ParseBuildMetadata, Tokens) {
  struct Case {
    const char* text;
    std::vector<std::string> tokens;
  };
  // The last literal is written in two pieces because "b" is a hex digit and would otherwise be
  // read as part of the escape before it.
  const Case cases[] = {
      {"", {}},
      {"build.1-fips.1", {"build", ".", "1", "-", "fips", ".", "1"}},
      {"..", {".", "."}},
      {"\xc3\xa9t\xc3\xa9-2", {"\xc3\xa9t\xc3\xa9", "-", "2"}},  // letters beyond ASCII
      {"a\xe2\x82\xac" "b", {"a", "\xe2", "\x82", "\xac", "b"}},   // a symbol is split byte by byte
  };
  for (const Case& c : cases) EXPECT_EQ(ParseBuildMetadata(c.text).tokens, c.tokens) << c.text;
}

TEST(Prefixes, Table) {
  struct Case {
    const char* text;
    std::vector<std::string> keys;  // sorted
  };
  // A trailing separator stays in the first key and is then dropped, so "v1.2." also gives "v1.2".
  // "..." and "-v1" are used up in one pass and give themselves alone.
  const Case cases[] = {
      {"", {}},
      {"v1.2.3+build.1", {"v1", "v1.2", "v1.2.3", "v1.2.3+build", "v1.2.3+build.1"}},
      {"v1.2.3---build.1", {"v1", "v1.2", "v1.2.3", "v1.2.3---build", "v1.2.3---build.1"}},
      {"v1.2.", {"v1", "v1.2", "v1.2."}},
      {"...", {"..."}},
      {"-v1", {"-v1"}},
  };
  for (const Case& c : cases) {
    std::vector<std::string> keys;
    // The map iterates in byte order, so a shorter prefix comes first and the expected keys must
    // be listed that way.
    for (const auto& [k, v] : Prefixes(c.text)) {
      keys.push_back(k);
      EXPECT_EQ(v, "");
    }
    EXPECT_EQ(keys, c.keys) << c.text;
  }
}

TEST(Texts, WithVAndNameForm) {
  // Just a lower-case "v" counts as present, so "V1.30.1" gains another.
  const std::pair<const char*, const char*> with_v[] = {
      {"", "v"}, {"1.30.1", "v1.30.1"}, {"v1.30.1", "v1.30.1"}, {"V1.30.1", "vV1.30.1"}};
  for (auto [in, out] : with_v) EXPECT_EQ(WithV(in), out) << in;
  EXPECT_EQ(ToNameForm("v1.30.1+build.1+x"), "v1.30.1---build.1---x");
  // Replacement runs from the left: of four hyphens the first three become "+" and the fourth
  // stays.
  EXPECT_EQ(FromNameForm("v1.30.1---build.1----x"), "v1.30.1+build.1+-x");
}

}  // namespace
}  // namespace apis::version
