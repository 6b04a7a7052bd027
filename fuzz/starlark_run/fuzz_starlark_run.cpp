// Compiles and runs small Starlark programs with the dialect of the
// templating engine.
//
// The interpreter's step budget counts calls and loop edges only, so the
// harness bounds the work of a program more finely before it runs it: recursion and while loops stay off,
// range() yields at most 64 elements, and a counting built-in is called
// before every statement and in every comprehension loop; it stops the
// program after a fixed number of steps or once the live heap exceeds a few
// megabytes. Operators that multiply sizes in one step (*, <<) and
// str.replace are refused, as are integer literals above 1000.
#include <sanitizer/allocator_interface.h>

#include <cstddef>
#include <cstdint>
#include <string_view>
#include <vector>

#include "starlark/builtins.h"
#include "starlark/resolve/resolve.h"
#include "starlark/syntax/ast.h"
#include "starlark/syntax/parse.h"
#include "starlark/thread.h"

using namespace starlark;

namespace {

constexpr int kMaxSteps = 4000;
constexpr size_t kMaxHeapBytes = size_t(4) << 20;
constexpr int64_t kMaxRangeLen = 64;

thread_local int tls_steps = 0;
thread_local size_t tls_base_bytes = 0;

base::Result<Value> Tick(Thread&, const Builtin&, Args, Kwargs) {
  if (++tls_steps > kMaxSteps) return base::Error("step budget exhausted");
  if (__sanitizer_get_current_allocated_bytes() > tls_base_bytes + kMaxHeapBytes) {
    return base::Error("heap budget exhausted");
  }
  return Value::True();
}

base::Result<Value> BoundedRange(Thread& t, const Builtin& b, Args args, Kwargs kwargs) {
  base::Result<Value> r = BuiltinRange(t, b, args, kwargs);
  if (r.ok() && AsRange(*r)->len() > kMaxRangeLen) return base::Error("range too long for the fuzz budget");
  return r;
}

// Whether the program may run within the budget.
bool Acceptable(syntax::File* file) {
  bool ok = true;
  (void)syntax::Walk(file, [&](syntax::Node* n) {
    if (n == nullptr || !ok) return ok;
    if (auto* b = syntax::As<syntax::BinaryExpr>(n)) {
      if (b->Op == syntax::Token::STAR || b->Op == syntax::Token::LTLT) ok = false;
    } else if (auto* a = syntax::As<syntax::AssignStmt>(n)) {
      if (a->Op == syntax::Token::STAR_EQ || a->Op == syntax::Token::LTLT_EQ) ok = false;
    } else if (auto* d = syntax::As<syntax::DotExpr>(n)) {
      if (d->Name && d->Name->Name == "replace") ok = false;
    } else if (auto* l = syntax::As<syntax::Literal>(n)) {
      if (l->Token == syntax::Token::INT && (l->IsBig() || l->IntValue > 1000)) ok = false;
    }
    return ok;
  });
  return ok;
}

syntax::Stmt* TickStmt(syntax::File* file) {
  auto* id = file->arena.New<syntax::Ident>();
  id->Name = "__tick";
  auto* call = file->arena.New<syntax::CallExpr>();
  call->Fn = id;
  auto* stmt = file->arena.New<syntax::ExprStmt>();
  stmt->X = call;
  return stmt;
}

// Puts a call of __tick before every statement and into every comprehension loop.
void InsertTicks(syntax::File* file) {
  std::vector<std::vector<syntax::Stmt*>*> blocks = {&file->Stmts};
  std::vector<syntax::Comprehension*> comps;
  (void)syntax::Walk(file, [&](syntax::Node* n) {
    if (n == nullptr) return true;
    if (auto* d = syntax::As<syntax::DefStmt>(n)) blocks.push_back(&d->Body);
    if (auto* f = syntax::As<syntax::ForStmt>(n)) blocks.push_back(&f->Body);
    if (auto* w = syntax::As<syntax::WhileStmt>(n)) blocks.push_back(&w->Body);
    if (auto* i = syntax::As<syntax::IfStmt>(n)) {
      blocks.push_back(&i->True);
      blocks.push_back(&i->False);
    }
    if (auto* c = syntax::As<syntax::Comprehension>(n)) comps.push_back(c);
    return true;
  });
  for (auto* block : blocks) {
    std::vector<syntax::Stmt*> out;
    out.reserve(block->size() * 2);
    for (syntax::Stmt* s : *block) {
      out.push_back(TickStmt(file));
      out.push_back(s);
    }
    *block = std::move(out);
  }
  for (syntax::Comprehension* c : comps) {
    std::vector<syntax::Node*> out;
    for (syntax::Node* clause : c->Clauses) {
      out.push_back(clause);
      if (syntax::As<syntax::ForClause>(clause)) {
        auto* cond = file->arena.New<syntax::IfClause>();
        cond->Cond = static_cast<syntax::ExprStmt*>(TickStmt(file))->X;
        out.push_back(cond);
      }
    }
    c->Clauses = std::move(out);
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size == 0 || size > 2048) return 0;
  resolve::EnableTemplateDialect();
  resolve::RecursionEnabled = false;
  int mode = (data[0] & 1) ? syntax::kBlockSyntax : 0;
  std::string_view src(reinterpret_cast<const char*>(data + 1), size - 1);

  Heap heap;
  HeapScope scope(heap);
  auto file = syntax::Parse("fuzz.star", src, mode);
  if (!file.ok() || !Acceptable(file->get())) return 0;
  InsertTicks(file->get());

  static const StringDict* predeclared = [] {
    auto* d = new StringDict;
    Value tick = NewBuiltin("__tick", Tick), range = NewBuiltin("range", BoundedRange);
    Immortalize(tick);
    Immortalize(range);
    d->Set("__tick", tick);
    d->Set("range", range);
    return d;
  }();
  auto prog = Program::FromFile(file->get(), [](std::string_view n) { return predeclared->Has(n); });
  if (!prog.ok()) return 0;
  file->reset();

  // One thread serves every run: making its slot stack is the costly part.
  static Thread* thread = [] {
    auto* t = new Thread;
    t->Name = "fuzz";
    t->MaxCallDepth = 200;
    t->Print = [](Thread&, std::string_view line) { (void)line; };
    return t;
  }();
  tls_steps = 0;
  tls_base_bytes = __sanitizer_get_current_allocated_bytes();
  base::Error err;
  StringDict globals = prog->Init(*thread, *predeclared, &err);
  if (err) (void)err.Message();
  globals.Freeze();
  (void)globals.String();
  return 0;
}
