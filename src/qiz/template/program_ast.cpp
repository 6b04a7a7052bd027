// Rewriting of functions that build template nodes: their body starts a
// context, their returns end it, and a final return hands back its root.
#include "base/format.h"
#include "qiz/core/core.h"
#include "qiz/template/compiled_template.h"

namespace qiz::template_ {

namespace syn = starlark::syntax;
using core::Raise;

// The tree is changed in place. Top-level statements are visited while def_nesting_uses_tpl_ is
// empty, so template calls and returns outside a function are left as they are; only Def pushes an
// entry.
void ProgramAST::InsertTplCtxs() { Stmts(f_->Stmts); }

void ProgramAST::Stmts(std::vector<syn::Stmt*>& stmts) {
  for (auto*& s : stmts) Stmt(s);
}

// A null arg gives a call without arguments, so `return` becomes `return end_ctx()` and `return x`
// becomes `return end_ctx(x)`.
syn::Expr* ProgramAST::EndCtxCall(syn::Expr* arg) {
  auto* id = f_->arena.New<syn::Ident>();
  id->Name = instructions_->EndCtx.Name;
  auto* call = f_->arena.New<syn::CallExpr>();
  call->Fn = id;
  if (arg) call->Args.push_back(arg);
  return call;
}

void ProgramAST::Stmt(syn::Stmt*& s) {
  switch (s->kind) {
    case syn::NodeKind::ExprStmt: Expr(static_cast<syn::ExprStmt*>(s)->X); return;
    // Only the right side can mark a function; assignment targets are not walked.
    case syn::NodeKind::AssignStmt: Expr(static_cast<syn::AssignStmt*>(s)->RHS); return;
    case syn::NodeKind::ForStmt: {
      auto* f = static_cast<syn::ForStmt*>(s);
      Expr(f->X);
      Stmts(f->Body);
      return;
    }
    case syn::NodeKind::WhileStmt: {
      auto* w = static_cast<syn::WhileStmt*>(s);
      Expr(w->Cond);
      Stmts(w->Body);
      return;
    }
    case syn::NodeKind::IfStmt: {
      auto* i = static_cast<syn::IfStmt*>(s);
      Expr(i->Cond);
      Stmts(i->True);
      Stmts(i->False);
      return;
    }
    case syn::NodeKind::DefStmt: Def(static_cast<syn::DefStmt*>(s)); return;
    case syn::NodeKind::ReturnStmt: {
      auto* r = static_cast<syn::ReturnStmt*>(s);
      if (def_nesting_uses_tpl_.empty()) {
        if (r->Result) Expr(r->Result);
        return;
      }
      // Wrapping waits for the walk after the scan. Done in both, it would nest one end_ctx call
      // inside another.
      if (def_nesting_uses_tpl_.back() && !scanning_) r->Result = EndCtxCall(r->Result);
      return;
    }
    case syn::NodeKind::LoadStmt:
    case syn::NodeKind::BranchStmt: return;
    default: Raise(base::Sprintf("unexpected stmt *syntax.%s", std::string(syn::NodeKindName(s->kind))));
  }
}

// Walks the body twice: the first walk only fills in this function's flag, the second rewrites.
// While an outer function is being scanned, an inner one stops after its first walk, so it is
// rewritten once, during the outer function's second walk.
void ProgramAST::Def(syn::DefStmt* d) {
  // A scan first settles whether the body builds template nodes, so that a
  // return above the first template node closes the context too.
  bool was_scanning = scanning_;
  scanning_ = true;
  def_nesting_uses_tpl_.push_back(false);
  Stmts(d->Body);
  bool uses = def_nesting_uses_tpl_.back();
  def_nesting_uses_tpl_.pop_back();
  scanning_ = was_scanning;
  // Marks in an inner function never mark the one around it.
  if (scanning_) return;

  def_nesting_uses_tpl_.push_back(uses);
  for (syn::Expr* p : d->Params) {
    // Only default values are walked: `def f(a, b=g())` visits just `g()`.
    if (auto* b = syn::As<syn::BinaryExpr>(p); b && b->Op == syn::Token::EQ) Expr(b->Y);
  }
  Stmts(d->Body);
  if (def_nesting_uses_tpl_.back()) {
    // The type comes from a SetCtxType call met earlier in the walk, so that call has to stand
    // above the first function that builds nodes. Text programs emit it as their first line.
    if (!ctx_type_) Raise("expected r.ctxType to be set");
    auto* id = f_->arena.New<syn::Ident>();
    id->Name = instructions_->StartCtx.Name;
    auto* call = f_->arena.New<syn::CallExpr>();
    call->Fn = id;
    call->Args.push_back(ctx_type_);
    auto* start = f_->arena.New<syn::ExprStmt>();
    start->X = call;
    auto* ret = f_->arena.New<syn::ReturnStmt>();
    ret->Result = EndCtxCall(nullptr);
    // Both statements go in after the walk, or the added return would be wrapped a second time. A
    // body of `if c: return 1` and `start_node(2)` ends as `start_ctx(type)`, `if c: return
    // end_ctx(1)`, `start_node(2)`, `return end_ctx()`. The last return serves runs that fall off
    // the end of the body.
    d->Body.insert(d->Body.begin(), start);
    d->Body.push_back(ret);
  }
  def_nesting_uses_tpl_.pop_back();
}

void ProgramAST::Expr(syn::Expr* e) {
  if (!e) return;
  switch (e->kind) {
    case syn::NodeKind::Ident: {
      const auto& name = static_cast<syn::Ident*>(e)->Name;
      // Naming either instruction marks the innermost function, whether or not the name is called.
      if ((name == instructions_->StartNode.Name || name == instructions_->SetNode.Name) &&
          !def_nesting_uses_tpl_.empty()) {
        def_nesting_uses_tpl_.back() = true;
      }
      return;
    }
    case syn::NodeKind::Literal: return;
    case syn::NodeKind::DotExpr: Expr(static_cast<syn::DotExpr*>(e)->X); return;
    case syn::NodeKind::IndexExpr: {
      auto* i = static_cast<syn::IndexExpr*>(e);
      Expr(i->X);
      Expr(i->Y);
      return;
    }
    case syn::NodeKind::SliceExpr: {
      auto* s = static_cast<syn::SliceExpr*>(e);
      Expr(s->X);
      Expr(s->Lo);
      Expr(s->Hi);
      Expr(s->Step);
      return;
    }
    case syn::NodeKind::BinaryExpr: {
      auto* b = static_cast<syn::BinaryExpr*>(e);
      Expr(b->X);
      Expr(b->Y);
      return;
    }
    case syn::NodeKind::UnaryExpr: Expr(static_cast<syn::UnaryExpr*>(e)->X); return;
    case syn::NodeKind::ParenExpr: Expr(static_cast<syn::ParenExpr*>(e)->X); return;
    case syn::NodeKind::CondExpr: {
      auto* c = static_cast<syn::CondExpr*>(e);
      Expr(c->Cond);
      Expr(c->True);
      Expr(c->False);
      return;
    }
    case syn::NodeKind::ListExpr:
      for (auto* x : static_cast<syn::ListExpr*>(e)->List) Expr(x);
      return;
    case syn::NodeKind::TupleExpr:
      for (auto* x : static_cast<syn::TupleExpr*>(e)->List) Expr(x);
      return;
    case syn::NodeKind::DictExpr:
      for (auto* x : static_cast<syn::DictExpr*>(e)->List) {
        auto* entry = syn::As<syn::DictEntry>(x);
        if (!entry) Raise("expected dict entry in dict expression");
        Expr(entry);
      }
      return;
    case syn::NodeKind::DictEntry: {
      auto* d = static_cast<syn::DictEntry*>(e);
      Expr(d->Key);
      Expr(d->Value);
      return;
    }
    case syn::NodeKind::Comprehension: {
      auto* c = static_cast<syn::Comprehension*>(e);
      // The cast below relies on this check. Loop variables are not walked, only the iterated
      // expressions, the conditions and the body.
      if (c->Clauses.empty() || !syn::As<syn::ForClause>(c->Clauses[0])) {
        Raise("expected comprehension to start with a for clause");
      }
      Expr(static_cast<syn::ForClause*>(c->Clauses[0])->X);
      for (size_t i = 1; i < c->Clauses.size(); i++) {
        if (auto* ic = syn::As<syn::IfClause>(c->Clauses[i])) {
          Expr(ic->Cond);
        } else if (auto* fc = syn::As<syn::ForClause>(c->Clauses[i])) {
          Expr(fc->X);
        }
      }
      Expr(c->Body);
      return;
    }
    // A lambda pushes no entry of its own, so a template call in its body marks the enclosing def.
    case syn::NodeKind::LambdaExpr: Expr(static_cast<syn::LambdaExpr*>(e)->Body); return;
    case syn::NodeKind::CallExpr: {
      auto* c = static_cast<syn::CallExpr*>(e);
      // Keeps the literal node itself, which Def hands to the start calls it inserts. A later call
      // replaces it for the functions that follow.
      if (auto* id = syn::As<syn::Ident>(c->Fn); id && id->Name == instructions_->SetCtxType.Name) {
        auto* lit = c->Args.empty() ? nullptr : syn::As<syn::Literal>(c->Args[0]);
        if (!lit) Raise("expected set ctx type call to have a literal argument");
        ctx_type_ = lit;
      }
      Expr(c->Fn);
      for (auto* a : c->Args) {
        // A keyword argument is parsed as a binary `name = value`. The name refers to nothing, so
        // only the value is walked.
        if (auto* b = syn::As<syn::BinaryExpr>(a); b && b->Op == syn::Token::EQ) {
          Expr(b->Y);
        } else {
          Expr(a);
        }
      }
      return;
    }
    // An unknown kind stops the rewrite, because a template call hidden inside it would leave its
    // function without a context.
    default: Raise(base::Sprintf("unexpected expr *syntax.%s", std::string(syn::NodeKindName(e->kind))));
  }
}

}  // namespace qiz::template_
