/*
 * Feeds short Starlark sources through the parser and resolver and compares the reported errors,
 * or the binding chosen for each identifier, with expected text. Errors sets the process-wide
 * switches, parses, resolves and keeps the resulting file in the fixture; Bindings and direct
 * checks on the syntax tree then read that file. A call to Errors must therefore come before any
 * inspection, and a later successful parse replaces what earlier pointers referred to. The
 * expected strings pin down exact positions, error order and index numbering, so a change to any
 * of these in the resolver shows up here.
 */
#include "starlark/resolve/resolve.h"

#include <gtest/gtest.h>

#include <set>

#include <fmt/format.h>

#include "starlark/syntax/parse.h"

namespace starlark::resolve {
namespace {

// The defaults are the strict dialect. Designated initializers must name the fields in this
// declaration order.
struct Switches {
  bool fl = false, set = false, lambda = false, nested = false, rec = false, reassign = false, loads = false;
};

// Writes all seven switches, including the false ones, so nothing set by an earlier call carries
// over.
void Apply(const Switches& s) {
  FloatEnabled = s.fl;
  SetEnabled = s.set;
  LambdaEnabled = s.lambda;
  NestedDefEnabled = s.nested;
  RecursionEnabled = s.rec;
  GlobalReassignEnabled = s.reassign;
  GlobalLoadsEnabled = s.loads;
}

class ResolveTest : public ::testing::Test {
 protected:
  // The switches outlive the fixture object, so they are reset here for the next test in the same
  // process.
  void TearDown() override { Apply(Switches{}); }

  // Resolves src; returns "" or every error text, one per line.
  std::string Errors(std::string_view src, const Switches& sw = Switches{}) {
    // Must precede File, which reads the switches while it resolves.
    Apply(sw);
    auto f = syntax::Parse("r.star", src, 0);
    if (!f.ok()) return "PARSE " + f.error().Message();
    // Keeps the arena alive for later inspection. The previous file is destroyed here, along with
    // its Function and Binding records; after a parse error the old one stays.
    file_ = std::move(*f);
    base::Error err = File(file_.get(), IsPredeclared, IsUniversal);
    if (!err) return "";
    const ErrorList* list = err.Find<ErrorList>();
    // Returned as text that matches no expected string, so a missing payload fails the calling
    // test instead of crashing it.
    if (list == nullptr) return "NO LIST " + err.Message();
    EXPECT_EQ(err.Message(), list->errors[0].Text());
    std::string out;
    for (const Error& e : list->errors) out += (out.empty() ? "" : "\n") + e.Text();
    return out;
  }

  // The identifiers of the last resolved file in walk order, as name:scope:index.
  std::string Bindings() {
    // Scope and index are run together in the output: a cell with index 1 named x prints as
    // x:cell1.
    std::string out;
    (void)syntax::Walk(file_.get(), [&](syntax::Node* n) {
      if (auto* id = syntax::As<syntax::Ident>(n)) {
        if (!out.empty()) out += ' ';
        if (id->Binding == nullptr) {
          out += id->Name + ":nil";
        } else {
          out += fmt::format("{}:{}{}", id->Name, ScopeString(id->Binding->Scope), id->Binding->Index);
        }
      }
      return true;
    });
    return out;
  }

  static bool IsPredeclared(std::string_view n) { return n == "pre"; }
  // False is not in this set, which is why the "while False" source further down gets an
  // undefined-name error.
  static bool IsUniversal(std::string_view n) {
    static const std::set<std::string_view> u = {"len", "float", "set", "print", "range"};
    return u.count(n) != 0;
  }

  std::unique_ptr<syntax::File> file_;
};

// One table row: a source and the full error text it must give, where "" means it resolves without
// error.
struct Case {
  const char* src;
  const char* want;
};

TEST_F(ResolveTest, StaticRulesStrictDialect) {
  // Columns count from 1 and point at the offending token. In load('m', 'a') the name is reported
  // at column 12, the character after its opening quote at 11; in x = 1 / 2 the error sits on the
  // operator, column 7.
  const Case cases[] = {
      {"x = 1\nx = 2", "r.star:2:1: cannot reassign global x declared at r.star:1:1"},
      {"print(y)\ny = 1", ""},
      {"if len: pass", "r.star:1:1: if statement not within a function"},
      {"for x in []: pass", "r.star:1:1: for loop not within a function"},
      {"return", "r.star:1:1: return statement not within a function"},
      {"break", "r.star:1:1: break not in a loop"},
      {"def f():\n  continue", "r.star:2:3: continue not in a loop"},
      {"x = 1.5", "r.star:1:5: this Starlark dialect does not support floating point"},
      {"x = 1 / 2", "r.star:1:7: this Starlark dialect does not support floating point (use //)"},
      {"x = 1 // 2", ""},
      {"x = float", "r.star:1:5: this Starlark dialect does not support floating point"},
      {"x = set", "r.star:1:5: this Starlark dialect does not support sets"},
      {"f = lambda: 1", "r.star:1:5: this Starlark dialect does not support lambda"},
      {"def f():\n  def g(): pass", "r.star:2:3: this Starlark dialect does not support nested def"},
      {"def f():\n  while 1: pass", "r.star:2:3: this Starlark dialect does not support while loops"},
      {"load('m', 'a')\nload('m', 'a')", "r.star:2:12: cannot reassign top-level a"},
      {"load('m', '_a')", "r.star:1:12: load: names with leading underscores are not exported: _a"},
      {"load('m', '')", "r.star:1:12: load: empty identifier"},
      {"def f():\n  load('m', 'a')", "r.star:2:3: load statement within a function"},
      {"undefined_name", "r.star:1:1: undefined: undefined_name"},
      {"length = 1\ndef f(): return lenght", "r.star:2:17: undefined: lenght (did you mean length?)"},
      {"pre = pre", ""},
  };
  // The source is streamed into the failure message because the loop would otherwise not show
  // which row failed.
  for (const auto& c : cases) EXPECT_EQ(Errors(c.src), c.want) << c.src;
}

TEST_F(ResolveTest, ParametersAndArguments) {
  // A parameter with a default is reported at its = sign: in def f(**k, a=1) that is column 13,
  // while the plain a in def f(**k, a) gives 12. A keyword argument in a call is reported at its
  // name instead.
  const Case cases[] = {
      {"def f(a=1, b): pass", "r.star:1:12: required parameter may not follow optional"},
      {"def f(**k, a): pass", "r.star:1:12: required parameter may not follow **k"},
      {"def f(**k, a=1): pass", "r.star:1:13: optional parameter may not follow **k"},
      {"def f(**k, *a): pass", "r.star:1:12: * parameter may not follow **k"},
      {"def f(*a, *b): pass", "r.star:1:11: multiple * parameters not allowed"},
      {"def f(**a, **b): pass", "r.star:1:12: multiple ** parameters not allowed"},
      {"def f(a, a): pass", "r.star:1:10: duplicate parameter: a"},
      {"def f(a, *): pass", "r.star:1:10: bare * must be followed by keyword-only parameters"},
      {"def f(a, *a): pass", "r.star:1:11: duplicate parameter: a"},
      {"f = len\nf(a=1, 2)", "r.star:2:8: positional argument may not follow named"},
      {"len(x=1, x=2)", "r.star:1:10: keyword argument x repeated"},
      {"len(**{}, **{})", "r.star:1:11: multiple **kwargs not allowed"},
      {"len(**{}, *[])", "r.star:1:11: *args may not follow **kwargs"},
      {"len(*[], *[])", "r.star:1:10: multiple *args not allowed"},
      {"len(*[], 1)", "r.star:1:10: argument may not follow *args"},
      {"len(**{}, 1)", "r.star:1:11: argument may not follow **kwargs"},
      {"len(**{}, a=1)", "r.star:1:11: argument may not follow **kwargs"},
      {"(a, b) += 1", "r.star:1:2: can't use tuple expression in augmented assignment"},
      {"[] = 1", "r.star:1:1: can't assign to []"},
      {"() = 1", "r.star:1:1: can't assign to ()"},
      {"len() = 1", "r.star:1:1: can't assign to callexpr"},
      {"1 = 1", "r.star:1:1: can't assign to literal"},
  };
  for (const auto& c : cases) EXPECT_EQ(Errors(c.src), c.want) << c.src;
}

TEST_F(ResolveTest, ErrorOrder) {
  // Errors found while walking come first; undefined names inside functions
  // are found at the end of the file.
  EXPECT_EQ(Errors("def f():\n  return nope\nx = 1\nx = 2\nbreak"),
            "r.star:4:1: cannot reassign global x declared at r.star:3:1\n"
            "r.star:5:1: break not in a loop\n"
            "r.star:2:10: undefined: nope");
}

TEST_F(ResolveTest, CallArgumentLimit) {
  std::string args255, args256;
  for (int i = 0; i < 256; i++) {
    // Skips i = 255, so this list holds 0 to 254, exactly 255 arguments, and the other holds 256:
    // the two sides of the limit.
    if (i < 255) args255 += (i ? ", " : "") + std::to_string(i);
    args256 += (i ? ", " : "") + std::to_string(i);
  }
  EXPECT_EQ(Errors("len(" + args255 + ")"), "");
  EXPECT_EQ(Errors("len(" + args256 + ")"), "r.star:1:1: 256 positional arguments in call, limit is 255");
}

TEST_F(ResolveTest, Scopes) {
  EXPECT_EQ(Errors("def f(a):\n  x = a\n  def g():\n    return x + y\n  return g\ny = 1", Switches{.nested = true}), "");
  // x becomes a cell of f; g sees it free at index 0; y is a global bound later.
  EXPECT_EQ(Bindings(), "f:global0 a:local0 x:cell1 a:local0 g:local2 x:free0 y:global1 g:local2 y:global1");
  auto* f = syntax::As<syntax::DefStmt>(file_->Stmts[0]);
  // ASSERT rather than EXPECT, since the following lines dereference the pointer and index into
  // its vectors.
  ASSERT_NE(f->Function, nullptr);
  ASSERT_EQ(f->Function->Locals.size(), 3u);
  auto* g = syntax::As<syntax::DefStmt>(f->Body[1]);
  ASSERT_EQ(g->Function->FreeVars.size(), 1u);
  // Compares pointers: the free variable list holds f's own record for x, the cell at index 1,
  // while the identifier inside g has a separate binding, free at index 0.
  EXPECT_EQ(g->Function->FreeVars[0], f->Function->Locals[1]);
  EXPECT_EQ(file_->Module->Globals.size(), 2u);

  // The first iterated expression is resolved outside the comprehension block.
  EXPECT_EQ(Errors("def f(x):\n  return [x for x in x]"), "");
  // The walk visits the comprehension's body before its clause, so the last x is the iterated one.
  // It is still the parameter, local 0; the loop variable gets a new slot, local 1.
  EXPECT_EQ(Bindings(), "f:global0 x:local0 x:local1 x:local1 x:local0");

  // Top-level comprehension variables and load names are module locals.
  EXPECT_EQ(Errors("load('m', 'a')\nz = [i for i in a]"), "");
  // The first two entries both come from the load statement, which holds two identifiers for the
  // one quoted name.
  EXPECT_EQ(Bindings(), "a:local0 a:local0 z:global0 i:local1 i:local1 a:local0");
  EXPECT_EQ(file_->Module->Locals.size(), 2u);

  EXPECT_EQ(Errors("x = len(pre)"), "");
  EXPECT_EQ(Bindings(), "x:global0 len:universal0 pre:predeclared0");
}

TEST_F(ResolveTest, Parameters) {
  EXPECT_EQ(Errors("def f(a, *, b, c=1, **kw): pass"), "");
  auto* fn = syntax::As<syntax::DefStmt>(file_->Stmts[0])->Function;
  // Counts b and c, with or without a default; the bare * starts the keyword-only group but does
  // not set HasVarargs.
  EXPECT_EQ(fn->NumKwonlyParams, 2);
  EXPECT_FALSE(fn->HasVarargs);
  EXPECT_TRUE(fn->HasKwargs);
  EXPECT_EQ(Errors("def f(a, *args, b, **kw): pass"), "");
  // Fetched again because the earlier Function went away with the previous file.
  fn = syntax::As<syntax::DefStmt>(file_->Stmts[0])->Function;
  ASSERT_EQ(fn->Locals.size(), 4u);
  std::vector<std::string> names;
  for (auto* b : fn->Locals) names.push_back(b->First->Name);
  // Locals do not follow source order here: the keyword-only b is placed before args, although
  // *args is written first.
  EXPECT_EQ(names, (std::vector<std::string>{"a", "b", "args", "kw"}));
  EXPECT_TRUE(fn->HasVarargs);
}

TEST_F(ResolveTest, BreakInNestedFunction) {
  Switches sw{.nested = true, .reassign = true};
  // The loop lies outside f, and a function body does not inherit it. In the strict dialect the
  // top-level for would be reported as well.
  EXPECT_EQ(Errors("for x in []:\n  def f():\n    break", sw), "r.star:3:5: break not in a loop");
}

TEST_F(ResolveTest, TemplateDialect) {
  Switches sw{.fl = true, .set = true, .lambda = true, .nested = true, .rec = true, .reassign = true};
  // Several rows repeat sources that fail in the strict dialect. The print(y) row goes the other
  // way: accepted there, but here a top-level use before the assignment is undefined.
  const Case cases[] = {
      {"x = 1\nx = 2", ""},
      {"print(y)\ny = 1", "r.star:1:7: undefined: y"},
      {"if len:\n  x = 1.5 / 2\nfor i in []: pass\nwhile False: pass", "r.star:4:7: undefined: False"},
      {"f = lambda x: set([float(x)])", ""},
      {"def f():\n  def g(): return 1\n  return g", ""},
      {"load('m', 'a')\na = 1", ""},
      {"load('m', 'a')\nload('m', 'a')", ""},
  };
  for (const auto& c : cases) EXPECT_EQ(Errors(c.src, sw), c.want) << c.src;
  // With reassignment on, both assignments share one binding.
  EXPECT_EQ(Errors("x = 1\nx = 2", sw), "");
  EXPECT_EQ(Bindings(), "x:global0 x:global0");
  // An assignment to a load name assigns the file-local variable.
  EXPECT_EQ(Errors("load('m', 'a')\na = 1", sw), "");
  // Two entries from the load and one from the assignment, all sharing local 0; no global a is
  // created.
  EXPECT_EQ(Bindings(), "a:local0 a:local0 a:local0");
}

TEST_F(ResolveTest, GlobalLoads) {
  // With loads on, loaded names are globals, so the duplicate gets the global message with the
  // first position, not the "top-level" wording of the strict dialect.
  EXPECT_EQ(Errors("load('m', 'a')\nload('m', 'a')", Switches{.loads = true}),
            "r.star:2:12: cannot reassign global a declared at r.star:1:12");
}

TEST_F(ResolveTest, SwitchHelper) {
  EnableTemplateDialect();
  EXPECT_TRUE(FloatEnabled && SetEnabled && LambdaEnabled && NestedDefEnabled && RecursionEnabled &&
              GlobalReassignEnabled);
  // Holds only because the switch was off beforehand; the helper leaves it untouched.
  EXPECT_FALSE(GlobalLoadsEnabled);
  EXPECT_EQ(ScopeString(Scope::Predeclared), "predeclared");
}

}  // namespace
}  // namespace starlark::resolve
