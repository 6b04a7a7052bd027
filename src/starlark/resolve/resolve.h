// Name resolution of a parsed Starlark file.
//
//   auto err = resolve::File(file.get(), isPredeclared, isUniversal);
//   if (err) { const resolve::ErrorList* list = err.Find<resolve::ErrorList>(); ... }
//
// File decides for every identifier which variable it denotes (Ident::Binding),
// makes a Function for every def and lambda and a Module for the file, and
// checks the static rules. It reports every violation: the returned error's
// text is that of the first, and its ErrorList payload holds all of them.
// The records live in the file's arena.
//
// The dialect switches are process-wide and all off at start; the templating
// engine turns on the first six (see EnableTemplateDialect) before compiling.
// They are written before resolution starts and only read during it.
#pragma once

#include <atomic>
#include <cstdint>
#include <functional>
#include <string>
#include <string_view>
#include <vector>

#include "base/error.h"
#include "starlark/syntax/ast.h"

namespace starlark::resolve {

enum class Scope : uint8_t { Undefined, Local, Cell, Free, Global, Predeclared, Universal };
// "undefined", "local", "cell", "free", "global", "predeclared", "universal".
std::string_view ScopeString(Scope s);

struct Binding {
  resolve::Scope Scope = resolve::Scope::Undefined;
  int Index = 0;
  syntax::Ident* First = nullptr;  // absent for predeclared, universal, undefined
};

struct Function {
  syntax::Position Pos;
  std::string Name;
  std::vector<syntax::Expr*> Params;
  std::vector<syntax::Stmt*> Body;  // a lambda's body is one ReturnStmt made here
  bool HasVarargs = false;
  bool HasKwargs = false;
  int NumKwonlyParams = 0;
  std::vector<Binding*> Locals;
  std::vector<Binding*> FreeVars;  // the enclosing function's own bindings
};

struct Module {
  std::vector<Binding*> Locals;
  std::vector<Binding*> Globals;
};

struct Error {
  syntax::Position Pos;
  std::string Msg;
  std::string Text() const { return Pos.String() + ": " + Msg; }
};

struct ErrorList : base::ErrorPayload {
  std::vector<Error> errors;
  std::string Text() const { return errors.empty() ? std::string() : errors[0].Text(); }
};

// Dialect switches.
extern std::atomic<bool> FloatEnabled;
extern std::atomic<bool> SetEnabled;
extern std::atomic<bool> LambdaEnabled;
extern std::atomic<bool> NestedDefEnabled;
extern std::atomic<bool> RecursionEnabled;  // also read by the interpreter
extern std::atomic<bool> GlobalReassignEnabled;
extern std::atomic<bool> GlobalLoadsEnabled;

// Turns on FloatEnabled, SetEnabled, LambdaEnabled, NestedDefEnabled,
// RecursionEnabled and GlobalReassignEnabled.
void EnableTemplateDialect();

using NameTest = std::function<bool(std::string_view)>;

// Resolves a whole file. Empty error on success.
base::Error File(syntax::File* file, const NameTest& isPredeclared, const NameTest& isUniversal);

}  // namespace starlark::resolve
