// Helpers of the built-in library tests.
#pragma once

#include <span>
#include <string>
#include <string_view>

namespace starlark::testing {

// Evaluates one expression after the statements of `prelude` (template
// dialect): its printed form, or "error: " and the message.
std::string Eval(std::string_view expr, std::string_view prelude = "");

// Runs a program: what it printed, one line each, followed by "error: " and
// the message when it failed.
std::string Exec(std::string_view src);

// A table row: an expression and its printed form or "error: <message>".
struct Case {
  const char* expr;
  const char* want;
};

// Expects Eval of every row's expression to give its want.
void CheckCases(std::span<const Case> cases, std::string_view prelude = "");

}  // namespace starlark::testing
