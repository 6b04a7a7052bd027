/*
 * Runs Starlark source under the template dialect and turns its outcome, success or failure, into
 * one string that tests can compare.
 */
#include "starlark/lib_test_util.h"

#include <gtest/gtest.h>

#include "starlark/resolve/resolve.h"
#include "starlark/run.h"

namespace starlark::testing {

std::string Exec(std::string_view src) {
  resolve::EnableTemplateDialect();
  RunResult r = RunFile("t.star", src);
  std::string out = r.output;
  if (r.err) out += "error: " + r.err.Message();
  return out;
}

std::string Eval(std::string_view expr, std::string_view prelude) {
  std::string src(prelude);
  // Without this newline, a prelude of x = 1 would run into the assignment as x = 1__x.
  if (!src.empty() && src.back() != '\n') src += '\n';
  // The result is bound to a global so that it can be found in r.globals after the run.
  src += "__x = ";
  src += expr;
  src += "\n";
  resolve::EnableTemplateDialect();
  RunResult r = RunFile("t.star", src);
  if (r.err) return "error: " + r.err.Message();
  const Value* v = r.globals.Find("__x");
  return v ? v->String() : "<unset>";
}

void CheckCases(std::span<const Case> cases, std::string_view prelude) {
  for (const Case& c : cases) EXPECT_EQ(Eval(c.expr, prelude), c.want) << c.expr;
}

}  // namespace starlark::testing
