/*
 * Evaluates Starlark expressions that use the regexp and version modules and compares the printed
 * result, or the text after "error: ", with an expected string. The regexp rows need no setup and
 * go to a shared checker. The version rows each set the process-wide engine version before
 * evaluating, and the saved value is put back afterwards. String results are printed with their
 * quotes, so the expected text has them too.
 */
#include <gtest/gtest.h>

#include "qiz/modules/modules.h"
#include "qiz/modules/modules_test_util.h"

namespace qiz::modules {
namespace {

using testing::Case;
using testing::CheckCases;

TEST(RegexpTest, Cases) {
  // Text passes through two levels of escapes: four backslashes here are two in the Starlark
  // source and one in the pattern. Rows with two wrong arguments pin which error comes first. In
  // the row with '$1W' both matches are replaced by nothing, which leaves only the three dashes of
  // the input.
  const Case cases[] = {
      {"regexp.match('b+', 'abbbc')", "True"},
      {"regexp.match('^b', 'abc')", "False"},
      {"regexp.match('(?i)ABC', 'xabcx')", "True"},
      {"regexp.match('(?<word>\\\\w+) (?P<n>\\\\d)', 'ab 1')", "True"},
      {"regexp.match('[(?<]x', '<x')", "True"},
      {"regexp.match('(', 'x')", "error: regexp.match: error parsing regexp: missing closing ): `(`"},
      {"regexp.match('a**', 'x')", "error: regexp.match: error parsing regexp: invalid nested repetition operator: `**`"},
      {"regexp.match('x')", "error: regexp.match: expected exactly two arguments"},
      {"regexp.match(1, 2)", "error: regexp.match: expected a string, but was int"},
      {"regexp.match('(', 2)", "error: regexp.match: expected a string, but was int"},
      {"regexp.replace('a(x*)b', '-ab-axxb-', '${1}W')", R"("-W-xxW-")"},
      {"regexp.replace('a(x*)b', '-ab-axxb-', '$1W')", R"("---")"},
      {"regexp.replace('a(?<g>x*)b', '-axb-', '[$g]')", R"("-[x]-")"},
      {"regexp.replace('a(?P<g>x*)b', '-axb-', '[${g}]')", R"("-[x]-")"},
      {"regexp.replace('a(x)?', 'a', '[$1]')", R"("[]")"},
      {"regexp.replace('a', 'banana', '$$')", R"("b$n$n$")"},
      {"regexp.replace('a', 'banana', '$')", R"("b$n$n$")"},
      {"regexp.replace('a', 'banana', '${x')", R"("b${xn${xn${x")"},
      {"regexp.replace('x*', 'abc', '-')", R"("-a-b-c-")"},
      {"regexp.replace('a|b*', 'abbc', '-')", R"("--c-")"},
      {"regexp.replace('', 'hé', '.')", R"(".h.é.")"},
      {"regexp.replace('[0-9]+', 'a1b22', lambda m: str(len(m)))", R"("a1b2")"},
      {"regexp.replace('[0-9]+', 'a1b22', lambda m: len(m))", "error: regexp.replace: expected a string, but was int"},
      {"regexp.replace('[0-9]+', 'a1b22', lambda m: assert.fail('no'))", "error: regexp.replace: assert.fail: fail: no"},
      {"regexp.replace(1, 'x', 'y')", "error: regexp.replace: expected a string, but was int"},
      {"regexp.replace('(', 1, 'y')", "error: regexp.replace: error parsing regexp: missing closing ): `(`"},
      {"regexp.replace('x', 1, 'y')", "error: regexp.replace: expected a string, but was int"},
      {"regexp.replace('x', 'x', 1)", "error: regexp.replace: expected a string, but was int"},
      {"regexp.replace('x', 'x')", "error: regexp.replace: expected exactly 3 arguments"},
  };
  CheckCases(cases);
}

TEST(VersionTest, RequireAtLeast) {
  struct Row {
    const char* engine;
    const char* min;
    const char* want;
  };
  // The first rows show that the minimum is checked before the engine version: with engine
  // "develop", "1.2" is blamed, not "develop". The engine may have a leading v and two parts, the
  // minimum may not. Numbers compare as numbers, so 1.10 is above 1.9.0 and rc.2 is below rc.10. A
  // pre-release engine fails a plain minimum even when that is lower, as 2.0.0-rc.2 does with
  // 1.9.0.
  const Row rows[] = {
      {"develop", "0.0.1", "error: version.require_at_least: Malformed version: develop"},
      {"develop", "1.2", "error: version.require_at_least: version string '1.2' must be a valid semver"},
      {"2.0.0", "v1.2.3", "error: version.require_at_least: version string 'v1.2.3' must be a valid semver"},
      {"2.0.0", "01.2.3", "error: version.require_at_least: version string '01.2.3' must be a valid semver"},
      {"2.0.0", "1.2.3-01", "error: version.require_at_least: version string '1.2.3-01' must be a valid semver"},
      {"2.0.0", "1.9.9", "None"},
      {"2.0.0", "2.0.0", "None"},
      {"2.0.0", "2.0.0+build.7", "None"},
      {"2.0.0", "2.0.1",
       "error: version.require_at_least: qiz version '2.0.0' does not meet the minimum required version '2.0.1'"},
      {"2.0.0", "2.0.0-rc.1", "None"},
      {"2.0.0-rc.2", "1.9.0",
       "error: version.require_at_least: qiz version '2.0.0-rc.2' does not meet the minimum required version '1.9.0'"},
      {"2.0.0-rc.2", "2.0.0-rc.1", "None"},
      {"2.0.0-rc.2", "2.0.0-rc.10",
       "error: version.require_at_least: qiz version '2.0.0-rc.2' does not meet the minimum required version '2.0.0-rc.10'"},
      {"2.0.0-rc.2", "2.0.0-rc.3",
       "error: version.require_at_least: qiz version '2.0.0-rc.2' does not meet the minimum required version '2.0.0-rc.3'"},
      {"v1.10", "1.9.0", "None"},
  };
  // This must be a copy: EngineVersion returns a reference to the very string that
  // SetEngineVersion overwrites.
  std::string saved = EngineVersion();
  // One evaluation serves all rows, so they also require the version to be read at the call and
  // not when the modules are built.
  testing::Evaluation ev;
  for (const Row& r : rows) {
    SetEngineVersion(r.engine);
    // EXPECT and not ASSERT, so that a failing row does not leave the test before the saved
    // version is restored.
    EXPECT_EQ(ev.Eval("version.require_at_least('" + std::string(r.min) + "')"), r.want) << r.engine << " " << r.min;
  }
  SetEngineVersion(saved);
  // Argument errors do not depend on the engine version, so these run after it is restored.
  EXPECT_EQ(ev.Eval("version.require_at_least()"), "error: version.require_at_least: expected exactly one argument");
  EXPECT_EQ(ev.Eval("version.require_at_least(1)"), "error: version.require_at_least: expected a string, but was int");
}

}  // namespace
}  // namespace qiz::modules
