/*
 * Ties the names in a syntax tree to bindings and reports code the current dialect does not allow.
 * File runs one resolver, whose walk over the statements creates blocks and bindings and queues
 * most uses of names. At the end of each function resolveLocalUses settles the uses bound inside
 * it, and once the whole file has been walked resolveNonLocalUses settles the rest. Results are
 * written into the tree itself, as Binding, Function and Module. Errors are collected and the walk
 * goes on, so one run can report several.
 */
#include "starlark/resolve/resolve.h"

#include <algorithm>
#include <memory>
#include <unordered_map>
#include <unordered_set>

#include <fmt/format.h>

#include "base/spell.h"
#include "base/strings.h"

namespace starlark::resolve {

// These switches are process-wide and are read at each construct as the walk meets it, so set them
// before calling File; a change during a run would apply to only part of a file. Some cover more
// than their names suggest: RecursionEnabled also allows while loops, and GlobalReassignEnabled
// also allows if, for and while at top level.
std::atomic<bool> FloatEnabled{false};
std::atomic<bool> SetEnabled{false};
std::atomic<bool> LambdaEnabled{false};
std::atomic<bool> NestedDefEnabled{false};
std::atomic<bool> RecursionEnabled{false};
std::atomic<bool> GlobalReassignEnabled{false};
std::atomic<bool> GlobalLoadsEnabled{false};

// GlobalLoadsEnabled is left as it was, so names from load stay local to the file unless the host
// turns that on separately.
void EnableTemplateDialect() {
  FloatEnabled = true;
  SetEnabled = true;
  LambdaEnabled = true;
  NestedDefEnabled = true;
  RecursionEnabled = true;
  GlobalReassignEnabled = true;
}

// Names are picked by the enum's numeric value, so the table has to keep the order of Scope. A
// value past the end gives "illegal scope".
std::string_view ScopeString(Scope s) {
  static constexpr std::string_view kNames[] = {"undefined", "local",       "cell",     "free",
                                                "global",    "predeclared", "universal"};
  auto i = static_cast<size_t>(s);
  return i < std::size(kNames) ? kNames[i] : std::string_view("illegal scope");
}

namespace {

using namespace syntax;

// Bounds the recursion over statements, assignment targets and expressions together, so that
// deeply nested input gives an error and does not exhaust the stack.
constexpr int kMaxDepth = 2000;
constexpr std::string_view kDoesnt = "this Starlark dialect does not ";

struct block;

// A name still to be looked up, with the block it appeared in. The block matters because the use
// is queued on the enclosing function or file, which may lie further out.
struct use {
  Ident* id;
  block* env;
};

// One lexical scope: the file, a function body or a comprehension. The keys of bindings are views,
// so the text they point to must outlive the block. Later, lookupLexical also stores names found
// further out here.
struct block {
  block* parent = nullptr;
  resolve::Function* function = nullptr;  // for a function body
  Comprehension* comp = nullptr;          // for a comprehension
  std::unordered_map<std::string_view, Binding*> bindings;
  std::vector<block*> children;
  std::vector<use> uses;

  void bind(std::string_view name, Binding* b) { bindings[name] = b; }
};

class resolver {
 public:
  resolver(syntax::File* file, const NameTest& isPredeclared, const NameTest& isUniversal)
      : arena_(file->arena), isPredeclared_(isPredeclared), isUniversal_(isUniversal) {
    file_ = newBlock();
    env_ = file_;
  }

  // The order matters. Uses outside a function can only be settled when all blocks and globals are
  // known, and that step may also turn locals into cells. The Module is attached even when errors
  // were found.
  void run(syntax::File* file) {
    stmts(file->Stmts);
    resolveLocalUses();
    resolveNonLocalUses(file_, 0);
    auto* m = arena_.New<Module>();
    m->Locals = moduleLocals_;
    m->Globals = moduleGlobals_;
    file->Module = m;
  }

  std::vector<Error> errors;

 private:
  // Counts a level for as long as it is in scope, so the early returns restore the depth too. A
  // depth of 2000 is accepted and 2001 is refused.
  struct DepthGuard {
    explicit DepthGuard(resolver* r) : r_(r) { r_->depth_++; }
    ~DepthGuard() { r_->depth_--; }
    bool tooDeep() const { return r_->depth_ > kMaxDepth; }
    resolver* r_;
  };

  // Blocks are held by pointer, so the raw pointers kept in uses, parents and children stay valid
  // as the vector grows.
  block* newBlock() {
    blocks_.push_back(std::make_unique<block>());
    return blocks_.back().get();
  }

  template <class... Args>
  void errorf(Position pos, fmt::format_string<Args...> f, Args&&... args) {
    errors.push_back(Error{pos, fmt::format(f, std::forward<Args>(args)...)});
  }

  Binding* newBinding(Scope s, int index, Ident* first) {
    auto* b = arena_.New<Binding>();
    b->Scope = s;
    b->Index = index;
    b->First = first;
    return b;
  }

  // The nearest function block or the file block, from env_ outward.
  block* container() {
    block* b = env_;
    while (b->function == nullptr && b != file_) b = b->parent;
    return b;
  }

  void push(block* b) {
    env_->children.push_back(b);
    b->parent = env_;
    env_ = b;
  }
  void pop() { env_ = env_->parent; }

  // Gives id a binding in the current block and returns whether the name was already bound there.
  // At file level the name becomes a global, unless a load has already made it a file local, and
  // id->Binding is set at once. Elsewhere the work goes to bindLocal.
  bool bind(Ident* id) {
    if (env_ == file_) {
      Binding* b = nullptr;
      bool found = false;
      if (auto it = file_->bindings.find(id->Name); it != file_->bindings.end()) {
        b = it->second;
        found = true;
      } else if (auto g = globals_.find(id->Name); g != globals_.end()) {
        b = g->second;
        found = true;
      } else {
        b = newBinding(Scope::Global, static_cast<int>(moduleGlobals_.size()), id);
        globals_[id->Name] = b;
        moduleGlobals_.push_back(b);
      }
      if (found && !GlobalReassignEnabled) {
        errorf(id->NamePos, "cannot reassign {} {} declared at {}", ScopeString(b->Scope), id->Name,
               b->First ? b->First->NamePos.String() : Position{}.String());
      }
      id->Binding = b;
      return found;
    }
    return bindLocal(id);
  }

  // The name belongs to the current block, but its slot comes from the enclosing function or the
  // module. In a function with parameter x, the x of [x for x in a] is therefore a second local
  // with index 1. The identifier is queued as a use, and that is how its own Binding gets filled
  // in later.
  bool bindLocal(Ident* id) {
    bool found = env_->bindings.count(id->Name) != 0;
    if (!found) {
      block* c = container();
      std::vector<Binding*>& locals = c->function ? c->function->Locals : moduleLocals_;
      Binding* b = newBinding(Scope::Local, static_cast<int>(locals.size()), id);
      env_->bind(id->Name, b);
      locals.push_back(b);
    }
    recordUse(id);
    return found;
  }

  void recordUse(Ident* id) {
    use u{id, env_};
    // When globals may be reassigned, a top-level use is settled on the spot and sees only what is
    // bound so far. In x = x, the right side can then still mean a predeclared x.
    if (GlobalReassignEnabled && env_ == file_) {
      useToplevel(u);
      return;
    }
    container()->uses.push_back(u);
  }

  // Looks a name up outside any function, nearest meaning first: file locals, globals, predeclared
  // names, then universal ones. Both outer kinds are cached in predeclared_, so the messages about
  // float and set appear once per file, at the first use.
  Binding* useToplevel(const use& u) {
    Ident* id = u.id;
    Binding* b;
    if (auto it = file_->bindings.find(id->Name); it != file_->bindings.end()) {
      b = it->second;
    } else if (auto g = globals_.find(id->Name); g != globals_.end()) {
      b = g->second;
    } else if (auto p = predeclared_.find(id->Name); p != predeclared_.end()) {
      b = p->second;
    } else if (isPredeclared_ && isPredeclared_(id->Name)) {
      b = newBinding(Scope::Predeclared, 0, nullptr);
      predeclared_[id->Name] = b;
    } else if (isUniversal_ && isUniversal_(id->Name)) {
      if (!FloatEnabled && id->Name == "float") errorf(id->NamePos, "{}support floating point", kDoesnt);
      if (!SetEnabled && id->Name == "set") errorf(id->NamePos, "{}support sets", kDoesnt);
      b = newBinding(Scope::Universal, 0, nullptr);
      predeclared_[id->Name] = b;
    } else {
      // An unknown name still gets a binding, so callers can rely on a result that is not null. It
      // is not cached here, so two top-level uses give two errors.
      b = newBinding(Scope::Undefined, 0, nullptr);
      std::string hint;
      std::string n = spellcheck(u);
      if (!n.empty()) hint = fmt::format(" (did you mean {}?)", n);
      errorf(id->NamePos, "undefined: {}{}", id->Name, hint);
    }
    id->Binding = b;
    return b;
  }

  std::string spellcheck(const use& u) {
    std::vector<std::string_view> names;
    for (block* b = u.env; b != nullptr; b = b->parent) {
      for (auto& [name, _] : b->bindings) names.push_back(name);
    }
    for (Binding* g : moduleGlobals_) names.push_back(g->First->Name);
    // The names come partly from hash maps, whose order is not fixed; sorting keeps the suggestion
    // the same from run to run.
    std::sort(names.begin(), names.end());
    return base::spell::Nearest(u.id->Name, names);
  }

  // Runs when the function or file has been walked to its end, so a use may come before its
  // binding: in a body that prints x and then assigns it, both mean the local x. Whatever is not
  // found stays queued for the lexical pass.
  void resolveLocalUses() {
    std::vector<use> unresolved;
    for (const use& u : env_->uses) {
      Binding* b = lookupLocal(u);
      if (b != nullptr && (b->Scope == Scope::Local || b->Scope == Scope::Cell)) {
        u.id->Binding = b;
      } else {
        unresolved.push_back(u);
      }
    }
    env_->uses = std::move(unresolved);
  }

  // Searches outward from the block of the use and stops after the function's own block, so names
  // of an enclosing function are not found here. Free bindings appear only in the later pass, so
  // meeting one now is an internal error.
  Binding* lookupLocal(const use& u) {
    for (block* b = u.env; b != nullptr; b = b->parent) {
      if (auto it = b->bindings.find(u.id->Name); it != b->bindings.end()) {
        if (it->second->Scope == Scope::Free) {
          errorf(u.id->NamePos, "internal error: {}, free binding during local resolution", u.id->Name);
          return nullptr;
        }
        return it->second;
      }
      if (b->function != nullptr) break;
    }
    return nullptr;
  }

  void resolveNonLocalUses(block* b, int depth) {
    if (depth > kMaxDepth) return;  // unreachable for bounded trees
    for (block* c : b->children) resolveNonLocalUses(c, depth + 1);
    for (const use& u : b->uses) u.id->Binding = lookupLexical(u, u.env);
  }

  // Finds a name through the enclosing blocks and caches the answer in each one it passes. If f
  // binds x and h, nested in g inside f, uses it, x becomes a cell in f, g gets a free variable
  // for it, and h gets one that refers to g's. Thanks to the cache, a function lists each captured
  // name once.
  Binding* lookupLexical(const use& u, block* env) {
    if (env == file_) return useToplevel(u);
    auto it = env->bindings.find(u.id->Name);
    if (it != env->bindings.end()) return it->second;
    Binding* b = lookupLexical(u, env->parent);
    if (env->function != nullptr &&
        (b->Scope == Scope::Local || b->Scope == Scope::Free || b->Scope == Scope::Cell)) {
      // Uses settled earlier share this Binding object, so changing its scope here updates them as
      // well.
      if (b->Scope == Scope::Local) b->Scope = Scope::Cell;
      int index = static_cast<int>(env->function->FreeVars.size());
      // The index is taken before this push and is the position of b in FreeVars; the two must
      // stay in step.
      env->function->FreeVars.push_back(b);
      b = newBinding(Scope::Free, index, b->First);
    }
    env->bind(u.id->Name, b);
    return b;
  }

  // --- statements ---

  void stmts(const std::vector<Stmt*>& list) {
    for (Stmt* s : list) stmt(s);
  }

  void stmt(Stmt* s) {
    DepthGuard g(this);
    if (g.tooDeep()) {
      errorf(s ? Start(s) : Position{}, "nesting too deep (limit {})", kMaxDepth);
      return;
    }
    if (s == nullptr) {
      errorf(Position{}, "internal error: missing statement");
      return;
    }
    bool toplevel = container()->function == nullptr;
    switch (s->kind) {
      case NodeKind::ExprStmt:
        expr(static_cast<ExprStmt*>(s)->X);
        break;
      case NodeKind::BranchStmt: {
        auto* b = static_cast<BranchStmt*>(s);
        if (loops_ == 0 && (b->Token == Token::BREAK || b->Token == Token::CONTINUE)) {
          errorf(b->TokenPos, "{} not in a loop", TokenString(b->Token));
        }
        break;
      }
      case NodeKind::IfStmt: {
        auto* i = static_cast<IfStmt*>(s);
        if (!GlobalReassignEnabled && toplevel) errorf(i->If, "if statement not within a function");
        expr(i->Cond);
        stmts(i->True);
        stmts(i->False);
        break;
      }
      case NodeKind::AssignStmt: {
        auto* a = static_cast<AssignStmt*>(s);
        // The right side goes first because a top-level use may be settled immediately, and it
        // must not see the name this statement is about to bind.
        expr(a->RHS);
        assign(a->LHS, a->Op != Token::EQ);
        break;
      }
      case NodeKind::DefStmt: {
        auto* d = static_cast<DefStmt*>(s);
        if (!NestedDefEnabled && !toplevel) errorf(d->Def, "{}support nested def", kDoesnt);
        if (d->Name == nullptr) {
          errorf(d->Def, "internal error: def without a name");
          break;
        }
        // The name is bound before the function is walked, so the body can call itself.
        bind(d->Name);
        auto* fn = arena_.New<resolve::Function>();
        fn->Name = d->Name->Name;
        fn->Pos = d->Def;
        fn->Params = d->Params;
        fn->Body = d->Body;
        d->Function = fn;
        function(fn);
        break;
      }
      case NodeKind::ForStmt: {
        auto* f = static_cast<ForStmt*>(s);
        if (!GlobalReassignEnabled && toplevel) errorf(f->For, "for loop not within a function");
        expr(f->X);
        assign(f->Vars, false);
        loops_++;
        stmts(f->Body);
        loops_--;
        break;
      }
      case NodeKind::WhileStmt: {
        auto* w = static_cast<WhileStmt*>(s);
        if (!RecursionEnabled) errorf(w->While, "{}support while loops", kDoesnt);
        if (!GlobalReassignEnabled && toplevel) errorf(w->While, "while loop not within a function");
        expr(w->Cond);
        loops_++;
        stmts(w->Body);
        loops_--;
        break;
      }
      case NodeKind::ReturnStmt: {
        auto* r = static_cast<ReturnStmt*>(s);
        if (toplevel) errorf(r->Return, "return statement not within a function");
        if (r->Result) expr(r->Result);
        break;
      }
      case NodeKind::LoadStmt: {
        auto* l = static_cast<LoadStmt*>(s);
        if (!toplevel) errorf(l->Load, "load statement within a function");
        for (size_t i = 0; i < l->From.size() && i < l->To.size(); i++) {
          Ident* from = l->From[i];
          if (from->Name.empty()) {
            errorf(from->NamePos, "load: empty identifier");
            continue;
          }
          // The name is still bound after this error, which keeps later uses of it from being
          // reported as undefined too.
          if (from->Name[0] == '_') {
            errorf(from->NamePos, "load: names with leading underscores are not exported: {}", from->Name);
          }
          Ident* id = l->To[i];
          if (GlobalLoadsEnabled) {
            bind(id);
          } else if (bindLocal(id) && !GlobalReassignEnabled) {
            errorf(id->NamePos, "cannot reassign top-level {}", id->Name);
          }
        }
        break;
      }
      default:
        errorf(Start(s), "internal error: unexpected stmt {}", NodeKindName(s->kind));
    }
  }

  // Walks an assignment target. Plain names are bound, also by an augmented assignment, so x += 1
  // in a function makes x local to it. Index and dot targets bind nothing: in a[i] = v, both a and
  // i are ordinary uses.
  void assign(Expr* lhs, bool isAugmented) {
    DepthGuard g(this);
    if (lhs == nullptr) {
      errorf(Position{}, "internal error: missing expression");
      return;
    }
    if (g.tooDeep()) {
      errorf(Start(lhs), "nesting too deep (limit {})", kMaxDepth);
      return;
    }
    switch (lhs->kind) {
      case NodeKind::Ident:
        bind(static_cast<Ident*>(lhs));
        break;
      case NodeKind::IndexExpr: {
        auto* i = static_cast<IndexExpr*>(lhs);
        expr(i->X);
        expr(i->Y);
        break;
      }
      case NodeKind::DotExpr:
        expr(static_cast<DotExpr*>(lhs)->X);
        break;
      case NodeKind::TupleExpr: {
        auto* t = static_cast<TupleExpr*>(lhs);
        if (t->List.empty()) errorf(Start(t), "can't assign to ()");
        if (isAugmented) errorf(Start(t), "can't use tuple expression in augmented assignment");
        // The elements are visited even after an error, so their names are bound and do not cause
        // further messages.
        for (Expr* e : t->List) assign(e, isAugmented);
        break;
      }
      case NodeKind::ListExpr: {
        auto* t = static_cast<ListExpr*>(lhs);
        if (t->List.empty()) errorf(Start(t), "can't assign to []");
        if (isAugmented) errorf(Start(t), "can't use list expression in augmented assignment");
        for (Expr* e : t->List) assign(e, isAugmented);
        break;
      }
      case NodeKind::ParenExpr:
        assign(static_cast<ParenExpr*>(lhs)->X, isAugmented);
        break;
      default: {
        errorf(Start(lhs), "can't assign to {}", base::ToLowerASCII(NodeKindName(lhs->kind)));
      }
    }
  }

  void expr(Expr* e) {
    DepthGuard g(this);
    if (e == nullptr) {
      errorf(Position{}, "internal error: missing expression");
      return;
    }
    if (g.tooDeep()) {
      errorf(Start(e), "nesting too deep (limit {})", kMaxDepth);
      return;
    }
    switch (e->kind) {
      case NodeKind::Ident:
        recordUse(static_cast<Ident*>(e));
        break;
      case NodeKind::Literal: {
        auto* l = static_cast<Literal*>(e);
        if (!FloatEnabled && l->Token == Token::FLOAT) errorf(l->TokenPos, "{}support floating point", kDoesnt);
        break;
      }
      case NodeKind::ListExpr:
        for (Expr* x : static_cast<ListExpr*>(e)->List) expr(x);
        break;
      case NodeKind::TupleExpr:
        for (Expr* x : static_cast<TupleExpr*>(e)->List) expr(x);
        break;
      case NodeKind::CondExpr: {
        auto* c = static_cast<CondExpr*>(e);
        expr(c->Cond);
        expr(c->True);
        expr(c->False);
        break;
      }
      case NodeKind::IndexExpr: {
        auto* i = static_cast<IndexExpr*>(e);
        expr(i->X);
        expr(i->Y);
        break;
      }
      case NodeKind::DictEntry: {
        auto* d = static_cast<DictEntry*>(e);
        expr(d->Key);
        expr(d->Value);
        break;
      }
      case NodeKind::SliceExpr: {
        auto* s = static_cast<SliceExpr*>(e);
        expr(s->X);
        if (s->Lo) expr(s->Lo);
        if (s->Hi) expr(s->Hi);
        if (s->Step) expr(s->Step);
        break;
      }
      case NodeKind::Comprehension: {
        auto* c = static_cast<Comprehension*>(e);
        auto* first = c->Clauses.empty() ? nullptr : As<ForClause>(c->Clauses[0]);
        if (first == nullptr) {
          errorf(Start(c), "internal error: comprehension without for clause");
          break;
        }
        // The first operand belongs to the surrounding scope, so it is walked before the new block
        // is entered. In [x for x in x], the last x is the outer one.
        expr(first->X);
        block* b = newBlock();
        b->comp = c;
        push(b);
        assign(first->Vars, false);
        for (size_t i = 1; i < c->Clauses.size(); i++) {
          Node* cl = c->Clauses[i];
          if (auto* ic = As<IfClause>(cl)) {
            expr(ic->Cond);
          } else if (auto* fc = As<ForClause>(cl)) {
            assign(fc->Vars, false);
            // Later operands are walked inside the comprehension's block and can use variables of
            // earlier clauses, as x does in [y for x in a for y in x].
            expr(fc->X);
          } else {
            errorf(Start(c), "internal error: unexpected comprehension clause");
          }
        }
        expr(c->Body);
        pop();
        break;
      }
      case NodeKind::DictExpr:
        for (Expr* x : static_cast<DictExpr*>(e)->List) {
          if (auto* de = As<DictEntry>(x)) {
            expr(de->Key);
            expr(de->Value);
          } else {
            errorf(x ? Start(x) : Position{}, "internal error: dictionary entry expected");
          }
        }
        break;
      case NodeKind::UnaryExpr: {
        auto* u = static_cast<UnaryExpr*>(e);
        // The operand may be absent, so it is checked before the walk.
        if (u->X) expr(u->X);
        break;
      }
      case NodeKind::BinaryExpr: {
        auto* b = static_cast<BinaryExpr*>(e);
        if (!FloatEnabled && b->Op == Token::SLASH) errorf(b->OpPos, "{}support floating point (use //)", kDoesnt);
        expr(b->X);
        expr(b->Y);
        break;
      }
      case NodeKind::DotExpr:
        expr(static_cast<DotExpr*>(e)->X);
        break;
      case NodeKind::CallExpr:
        call(static_cast<CallExpr*>(e));
        break;
      case NodeKind::LambdaExpr: {
        auto* l = static_cast<LambdaExpr*>(e);
        if (!LambdaEnabled) errorf(l->Lambda, "{}support lambda", kDoesnt);
        auto* fn = arena_.New<resolve::Function>();
        fn->Name = "lambda";
        fn->Pos = l->Lambda;
        fn->Params = l->Params;
        // Wrapping the body in a return statement lets function() treat a lambda exactly like a
        // def.
        auto* ret = arena_.New<ReturnStmt>();
        ret->Result = l->Body;
        fn->Body = {ret};
        l->Function = fn;
        function(fn);
        break;
      }
      case NodeKind::ParenExpr:
        expr(static_cast<ParenExpr*>(e)->X);
        break;
      default:
        errorf(Start(e), "internal error: unexpected expr {}", NodeKindName(e->kind));
    }
  }

  // Checks the order of arguments and walks their values. Positional ones must come before named
  // ones and before *args, while a named one may still follow *args, as in f(*a, k=1). Nothing but
  // a repeated **kwargs may follow **kwargs without its own message.
  void call(CallExpr* c) {
    expr(c->Fn);
    bool seenVarargs = false, seenKwargs = false;
    std::unordered_set<std::string_view> seenName;
    int n = 0, p = 0;
    for (Expr* arg : c->Args) {
      if (arg == nullptr) {
        errorf(Start(c), "internal error: missing argument");
        continue;
      }
      Position pos = Start(arg);
      auto* un = As<UnaryExpr>(arg);
      auto* bin = As<BinaryExpr>(arg);
      if (un && un->Op == Token::STARSTAR) {
        if (seenKwargs) errorf(pos, "multiple **kwargs not allowed");
        seenKwargs = true;
        expr(arg);
      } else if (un && un->Op == Token::STAR) {
        if (seenKwargs) {
          errorf(pos, "*args may not follow **kwargs");
        } else if (seenVarargs) {
          errorf(pos, "multiple *args not allowed");
        }
        seenVarargs = true;
        expr(arg);
      } else if (bin && bin->Op == Token::EQ) {
        n++;
        if (seenKwargs) errorf(pos, "argument may not follow **kwargs");
        auto* x = As<Ident>(bin->X);
        if (x == nullptr) {
          errorf(pos, "keyword argument must have form name=expr");
        } else if (!seenName.insert(x->Name).second) {
          errorf(x->NamePos, "keyword argument {} repeated", x->Name);
        }
        // Only the value is walked. The name on the left belongs to the callee and is not a use in
        // this scope.
        expr(bin->Y);
      } else {
        p++;
        if (seenVarargs) {
          errorf(pos, "argument may not follow *args");
        } else if (seenKwargs) {
          errorf(pos, "argument may not follow **kwargs");
        } else if (!seenName.empty()) {
          errorf(pos, "positional argument may not follow named");
        }
        expr(arg);
      }
    }
    // *args and **kwargs are in neither count, so 255 positional arguments plus *args are
    // accepted.
    if (p >= 256) errorf(Start(c), "{} positional arguments in call, limit is 255", p);
    if (n >= 256) errorf(Start(c), "{} keyword arguments in call, limit is 255", n);
  }

  // Opens a block for the body, binds the parameters as its first locals, then walks the
  // statements. Parameters share bind with ordinary names, and its "already bound" result is what
  // reveals a duplicate.
  void function(resolve::Function* fn) {
    // Defaults are walked before the block is pushed, so in def f(x=x) the second x is looked up
    // in the enclosing scope.
    for (Expr* param : fn->Params) {
      if (auto* b = As<BinaryExpr>(param)) expr(b->Y);
    }
    block* b = newBlock();
    b->function = fn;
    push(b);
    int savedLoops = loops_;
    // A loop around the def does not count for its body, so a break directly inside the function
    // is an error.
    loops_ = 0;

    bool seenOptional = false;
    UnaryExpr* star = nullptr;
    Ident* starStar = nullptr;
    int numKwonly = 0;
    for (Expr* param : fn->Params) {
      if (param == nullptr) {
        errorf(fn->Pos, "internal error: missing parameter");
        continue;
      }
      switch (param->kind) {
        case NodeKind::Ident: {
          auto* id = static_cast<Ident*>(param);
          if (starStar) {
            errorf(id->NamePos, "required parameter may not follow **{}", starStar->Name);
          } else if (star) {
            // After a star, a parameter is keyword-only, and a required one may follow an optional
            // one: def f(a=1, *, b) is valid.
            numKwonly++;
          } else if (seenOptional) {
            errorf(id->NamePos, "required parameter may not follow optional");
          }
          if (bind(id)) errorf(id->NamePos, "duplicate parameter: {}", id->Name);
          break;
        }
        case NodeKind::BinaryExpr: {
          auto* be = static_cast<BinaryExpr*>(param);
          if (starStar) {
            errorf(be->OpPos, "optional parameter may not follow **{}", starStar->Name);
          } else if (star) {
            numKwonly++;
          }
          auto* id = As<Ident>(be->X);
          if (id == nullptr) {
            errorf(be->OpPos, "internal error: parameter name expected");
          } else if (bind(id)) {
            errorf(be->OpPos, "duplicate parameter: {}", id->Name);
          }
          seenOptional = true;
          break;
        }
        case NodeKind::UnaryExpr: {
          auto* u = static_cast<UnaryExpr*>(param);
          if (u->Op == Token::STAR) {
            if (starStar) {
              errorf(u->OpPos, "* parameter may not follow **{}", starStar->Name);
            } else if (star) {
              errorf(u->OpPos, "multiple * parameters not allowed");
            } else {
              star = u;
            }
          } else {
            if (starStar) errorf(u->OpPos, "multiple ** parameters not allowed");
            if (auto* id = As<Ident>(u->X)) {
              starStar = id;
            } else {
              errorf(u->OpPos, "internal error: parameter name expected");
            }
          }
          break;
        }
        default:
          errorf(Start(param), "internal error: unexpected parameter {}", NodeKindName(param->kind));
      }
    }
    // The star names are bound after all the others, which puts them last among the parameter
    // slots: def f(a, *args, b, **kw) gives a 0, b 1, args 2 and kw 3. Code that reads Locals by
    // index depends on this order. A bare star takes no slot, and needs a keyword-only parameter
    // after it.
    if (star) {
      if (auto* id = As<Ident>(star->X)) {
        if (bind(id)) errorf(id->NamePos, "duplicate parameter: {}", id->Name);
        fn->HasVarargs = true;
      } else if (numKwonly == 0) {
        errorf(star->OpPos, "bare * must be followed by keyword-only parameters");
      }
    }
    if (starStar) {
      if (bind(starStar)) errorf(starStar->NamePos, "duplicate parameter: {}", starStar->Name);
      fn->HasKwargs = true;
    }
    fn->NumKwonlyParams = numKwonly;
    stmts(fn->Body);
    // This has to run before pop, because it works on the queue of env_, which is still the
    // function's block here.
    resolveLocalUses();
    loops_ = savedLoops;
    pop();
  }

  Arena& arena_;
  const NameTest& isPredeclared_;
  const NameTest& isUniversal_;
  std::vector<std::unique_ptr<block>> blocks_;
  block* file_;
  block* env_;
  std::vector<Binding*> moduleLocals_, moduleGlobals_;
  std::unordered_map<std::string_view, Binding*> globals_, predeclared_;
  int loops_ = 0;
  int depth_ = 0;
};

}  // namespace

// Annotates the tree in place and returns an empty error on success. The resolver keeps references
// to both name tests, which works because it does not outlive this call. On failure the message
// holds the list's text, and the payload carries the separate errors with their positions.
base::Error File(syntax::File* file, const NameTest& isPredeclared, const NameTest& isUniversal) {
  resolver r(file, isPredeclared, isUniversal);
  r.run(file);
  if (r.errors.empty()) return base::Error();
  auto list = std::make_shared<ErrorList>();
  list->errors = std::move(r.errors);
  // The text is made first, since the list is moved into the payload on the next line.
  std::string text = list->Text();
  return base::Error(std::move(text)).WithPayload(std::move(list));
}

}  // namespace starlark::resolve
