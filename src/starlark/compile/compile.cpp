/*
 * Turns a resolved Starlark syntax tree into a Program of bytecode functions. One pcomp per
 * compilation holds the constant, name and function tables that the functions share, and one fcomp
 * per function body walks the tree and appends instructions to a graph of basic blocks. A def or
 * lambda found on that walk goes back through pcomp to a new fcomp, so an inner function is
 * complete before the code that creates it is emitted. Each body ends in Generate, which turns its
 * block graph into final code. A broken invariant anywhere on this path throws CompileAbort, which
 * File turns into an ordinary error.
 */
#include "starlark/compile/compile.h"

#include <algorithm>
#include <cstring>
#include <unordered_map>

#include <fmt/format.h>

#include "starlark/compile/codegen.h"

namespace starlark::compile {

// Loaded once for each function body, just before Generate, so a change made during a compilation
// affects the functions that finish after it.
std::atomic<bool> ListingEnabled{false};

namespace {

using namespace syntax;
using resolve::Scope;

// Bounds the recursion over statements, expressions, conditions, assignment targets and
// comprehension clauses together, so that deep input ends in an error rather than an exhausted
// native stack. Nested functions continue the count of the function around them.
constexpr int kMaxDepth = 2000;

[[noreturn]] void Fail(std::string msg) { throw CompileAbort{std::move(msg), {}}; }

// A binding with no first use yields an empty Binding rather than being dropped, so positions in
// the converted list still match the indices the resolver assigned.
Binding ToBinding(const resolve::Binding* b) {
  if (b == nullptr || b->First == nullptr) return Binding{};
  return Binding{b->First->Name, b->First->NamePos};
}

std::vector<Binding> ToBindings(const std::vector<resolve::Binding*>& bs) {
  std::vector<Binding> out;
  out.reserve(bs.size());
  for (auto* b : bs) out.push_back(ToBinding(b));
  return out;
}

Expr* Unparen(Expr* e) {
  while (auto* p = As<ParenExpr>(e)) e = p->X;
  return e;
}

// State shared by the functions of one Program. Instructions refer to names, constants and
// functions by index, so entries in the Program's tables may be appended but not moved or removed
// while compiling.
struct pcomp {
  Program* prog;
  std::unordered_map<std::string, uint32_t> names;
  std::unordered_map<std::string, uint32_t> strings;
  std::unordered_map<int64_t, uint32_t> ints;
  std::unordered_map<uint64_t, uint32_t> floats;
  std::unordered_map<const Funcode*, uint32_t> functions;
  // These nodes live only as long as this pcomp, so nothing kept in the Program may point to them.
  Arena arena;  // nodes made by constant folding

  Funcode* function(std::string_view name, Position pos, const std::vector<Stmt*>& stmts,
                    const std::vector<resolve::Binding*>& locals, const std::vector<resolve::Binding*>& freevars,
                    int depth);

  uint32_t nameIndex(const std::string& name) {
    // The current size is the index the name will get if it is new; for a known name, try_emplace
    // ignores it and the old index is returned. For example, x, y, x gives 0, 1, 0.
    auto [it, inserted] = names.try_emplace(name, static_cast<uint32_t>(prog->Names.size()));
    if (inserted) prog->Names.push_back(name);
    return it->second;
  }

  uint32_t addConstant(Constant c) {
    prog->Constants.push_back(std::move(c));
    return static_cast<uint32_t>(prog->Constants.size() - 1);
  }

  uint32_t stringIndex(const std::string& s) {
    // The index is taken before the constant exists, so nothing else may be added to Constants
    // between this line and addConstant. String, int, float and big int constants share that one
    // vector, and each map stores positions in it.
    auto [it, inserted] = strings.try_emplace(s, static_cast<uint32_t>(prog->Constants.size()));
    if (inserted) {
      Constant c;
      c.kind = Constant::Kind::String;
      c.str = s;
      addConstant(std::move(c));
    }
    return it->second;
  }

  uint32_t intIndex(int64_t v) {
    auto it = ints.find(v);
    if (it != ints.end()) return it->second;
    Constant c;
    c.kind = Constant::Kind::Int;
    c.i = v;
    uint32_t i = addConstant(std::move(c));
    ints.emplace(v, i);
    return i;
  }

  // Floats are keyed by their bit pattern, not by value, because a NaN never equals itself and
  // would not be found again in a map keyed by double.
  uint32_t floatIndex(double f) {
    uint64_t bits;
    std::memcpy(&bits, &f, sizeof bits);
    if (f == 0) bits = 0;  // 0.0 and -0.0 are equal constants
    auto it = floats.find(bits);
    if (it != floats.end()) return it->second;
    Constant c;
    c.kind = Constant::Kind::Float;
    c.f = f;
    uint32_t i = addConstant(std::move(c));
    floats.emplace(bits, i);
    return i;
  }

  // Not deduplicated: a big integer written twice takes two entries. The digits are stored as
  // text.
  uint32_t bigIndex(const std::string& digits) {
    Constant c;
    c.kind = Constant::Kind::BigInt;
    c.str = digits;
    return addConstant(std::move(c));
  }

  // Moves a finished function from pending into the Program on first use and returns its place
  // there. Inner functions are indexed while the outer one is still being compiled: if f contains
  // g, g gets 0 and f gets 1.
  uint32_t functionIndex(Funcode* fn) {
    auto it = functions.find(fn);
    if (it != functions.end()) return it->second;
    // The Funcode is owned by `pending` until it gets its index.
    auto i = static_cast<uint32_t>(prog->Functions.size());
    for (auto p = pending.begin(); p != pending.end(); ++p) {
      if (p->get() == fn) {
        // Moving the unique_ptr leaves the Funcode at the same address, so raw pointers to it,
        // such as the key in functions, stay valid.
        prog->Functions.push_back(std::move(*p));
        // The erase invalidates the iterator, so the loop has to stop right here.
        pending.erase(p);
        break;
      }
    }
    functions.emplace(fn, i);
    return i;
  }

  // Owns functions that have no index yet. The top-level function is never passed to
  // functionIndex, so it is still here at the end, where File picks it up.
  std::vector<std::unique_ptr<Funcode>> pending;
};

// Jump targets of one enclosing loop. In a for loop, break_ is the block that pops the iterator,
// so leaving early also releases it.
struct loop {
  block* break_;
  block* continue_;
};

// One operand of a flattened chain of "+", with the position of the operator before it. The first
// operand has an empty position.
struct summand {
  Expr* x;
  Position plusPos;
};

// Compiles one function body. Code goes to the end of block_, and blocks are linked by jmp and
// cjmp. An expression leaves exactly one value on the operand stack and a statement leaves none;
// the branch and loop code relies on this so that paths meeting in a block agree on the stack
// depth.
class fcomp {
 public:
  fcomp(pcomp* pc, Funcode* fn, int depth) : pcomp_(pc), fn_(fn), depth_(depth) {}

  block* newBlock() {
    blocks_.push_back(std::make_unique<block>());
    return blocks_.back().get();
  }

  void compileBody(const std::vector<Stmt*>& stmts) {
    block* entry = newBlock();
    block_ = entry;
    setPos(fn_->Pos);
    this->stmts(stmts);
    // Falling off the end returns None. After a final return statement this lands in a fresh block
    // that nothing jumps to, and Generate lays out only reachable blocks.
    if (block_ != nullptr) {
      emit(Opcode::NONE);
      emit(Opcode::RETURN);
    }
    base::Error err = Generate(fn_, entry, ListingEnabled.load());
    if (err) throw CompileAbort{err.Message(), err};
  }

 private:
  // Counts one level of recursion for the lifetime of a scope, including the early returns of the
  // methods that use it.
  struct DepthGuard {
    explicit DepthGuard(fcomp* f) : f_(f) {
      if (++f_->depth_ > kMaxDepth) Fail(fmt::format("nesting too deep (limit {})", kMaxDepth));
    }
    ~DepthGuard() { f_->depth_--; }
    fcomp* f_;
  };

  // jump leaves block_ null. Code that follows still needs somewhere to go, so it gets a block
  // with no predecessor, and callers need not check for this.
  block* cur() {
    if (block_ == nullptr) block_ = newBlock();  // unreachable code
    return block_;
  }

  // Sets the position for the next instruction only: emit and emit1 attach it and then clear it.
  // It should therefore be called after the operands are compiled, just before the instruction
  // that can fail, or an operand's instruction will take it.
  void setPos(Position pos) {
    line_ = pos.Line;
    col_ = pos.Col;
  }

  void emit(Opcode op) {
    // Opcodes from kFirstArgOp upwards carry an argument. emit and emit1 each check their side of
    // that boundary, so a wrong choice between them stops the compilation instead of producing a
    // malformed instruction.
    if (static_cast<int>(op) >= kFirstArgOp) Fail("missing arg: " + OpcodeString(op));
    cur()->insns.push_back(insn{op, 0, line_, col_});
    line_ = col_ = 0;
  }

  void emit1(Opcode op, uint32_t arg) {
    if (static_cast<int>(op) < kFirstArgOp) Fail("unwanted arg: " + OpcodeString(op));
    cur()->insns.push_back(insn{op, arg, line_, col_});
    line_ = col_ = 0;
  }

  // Ends the current block with an unconditional successor. The caller must then set block_ to the
  // block in which code continues.
  void jump(block* b) {
    if (b == block_) Fail("self-jump");
    cur()->jmp = b;
    block_ = nullptr;
  }

  // Ends the current block with a two-way branch: t is the successor when the jump is taken, f
  // when it is not. The argument stays 0 because addresses are not known until the blocks are laid
  // out.
  void condjump(Opcode op, block* t, block* f) {
    if (op != Opcode::CJMP && op != Opcode::ITERJMP) Fail("not a conditional jump: " + OpcodeString(op));
    emit1(op, 0);
    // Has to come before jump, which clears block_.
    block_->cjmp = t;
    jump(f);
  }

  void string(const std::string& s) { emit1(Opcode::CONSTANT, pcomp_->stringIndex(s)); }

  // --- variables ---

  void set(Ident* id) {
    // Expects the value to store on top of the stack and consumes it. Free variables are rejected
    // along with the other scopes not listed, since Starlark code can't rebind a variable of an
    // enclosing function.
    resolve::Binding* b = id->Binding;
    if (b == nullptr) Fail(fmt::format("{}: set({}): unresolved", id->NamePos.String(), id->Name));
    switch (b->Scope) {
      case Scope::Local: emit1(Opcode::SETLOCAL, static_cast<uint32_t>(b->Index)); break;
      case Scope::Cell:
        // The local slot of a captured variable holds a cell, not the value. The cell is pushed
        // above the value, and SETCELL stores through it, so closures sharing the cell see the
        // change.
        emit1(Opcode::LOCAL, static_cast<uint32_t>(b->Index));
        emit(Opcode::SETCELL);
        break;
      case Scope::Global: emit1(Opcode::SETGLOBAL, static_cast<uint32_t>(b->Index)); break;
      default:
        Fail(fmt::format("{}: set({}): not global/local/cell ({})", id->NamePos.String(), id->Name,
                         static_cast<int>(b->Scope)));
    }
  }

  void lookup(Ident* id) {
    resolve::Binding* b = id->Binding;
    if (b == nullptr) Fail(fmt::format("{}: compiler.lookup({}): unresolved", id->NamePos.String(), id->Name));
    if (b->Scope != Scope::Universal) setPos(id->NamePos);
    switch (b->Scope) {
      case Scope::Local: emit1(Opcode::LOCAL, static_cast<uint32_t>(b->Index)); break;
      case Scope::Cell:
        emit1(Opcode::LOCAL, static_cast<uint32_t>(b->Index));
        emit(Opcode::CELL);
        break;
      case Scope::Free:
        // Same two steps as for a cell, except that the cell comes from the function's own list of
        // free variables rather than from a local slot.
        emit1(Opcode::FREE, static_cast<uint32_t>(b->Index));
        emit(Opcode::CELL);
        break;
      case Scope::Global: emit1(Opcode::GLOBAL, static_cast<uint32_t>(b->Index)); break;
      case Scope::Predeclared: emit1(Opcode::PREDECLARED, pcomp_->nameIndex(id->Name)); break;
      case Scope::Universal: emit1(Opcode::UNIVERSAL, pcomp_->nameIndex(id->Name)); break;
      default:
        Fail(fmt::format("{}: compiler.lookup({}): scope = {}", id->NamePos.String(), id->Name,
                         static_cast<int>(b->Scope)));
    }
  }

  // --- statements ---

  void stmts(const std::vector<Stmt*>& list) {
    for (Stmt* s : list) stmt(s);
  }

  void stmt(Stmt* s) {
    DepthGuard g(this);
    if (s == nullptr) Fail("missing statement");
    switch (s->kind) {
      case NodeKind::ExprStmt: {
        Expr* x = static_cast<ExprStmt*>(s)->X;
        if (x && x->kind == NodeKind::Literal) return;  // doc strings cost nothing
        expr(x);
        emit(Opcode::POP);
        return;
      }
      case NodeKind::BranchStmt: {
        auto* b = static_cast<BranchStmt*>(s);
        if (b->Token != Token::BREAK && b->Token != Token::CONTINUE) return;
        // Loops_ belongs to this fcomp, so a break in a nested function can't reach a loop of the
        // function around it.
        if (loops_.empty()) Fail(fmt::format("{}: {} not in a loop", b->TokenPos.String(), TokenString(b->Token)));
        jump(b->Token == Token::BREAK ? loops_.back().break_ : loops_.back().continue_);
        // The code after a break or continue goes to a block without a predecessor. An enclosing
        // if then adds its own jump there, and the jump just made stays intact.
        block_ = newBlock();
        return;
      }
      case NodeKind::IfStmt: {
        auto* i = static_cast<IfStmt*>(s);
        block* t = newBlock();
        block* f = newBlock();
        block* done = newBlock();
        ifelse(i->Cond, t, f);
        block_ = t;
        stmts(i->True);
        jump(done);
        block_ = f;
        stmts(i->False);
        jump(done);
        block_ = done;
        return;
      }
      case NodeKind::AssignStmt: {
        auto* a = static_cast<AssignStmt*>(s);
        if (a->Op == Token::EQ) {
          // The right side is evaluated before any part of the target, so assign starts with the
          // value on top of the stack.
          expr(a->RHS);
          assign(a->OpPos, a->LHS);
        } else {
          augmented(a);
        }
        return;
      }
      case NodeKind::DefStmt: {
        auto* d = static_cast<DefStmt*>(s);
        if (d->Function == nullptr) Fail("def not resolved");
        function(d->Function);
        set(d->Name);
        return;
      }
      case NodeKind::ForStmt: {
        auto* f = static_cast<ForStmt*>(s);
        block* head = newBlock();
        block* body = newBlock();
        block* tail = newBlock();
        expr(f->X);
        setPos(f->For);
        emit(Opcode::ITERPUSH);
        jump(head);
        block_ = head;
        // ITERJMP takes its jump to tail when the iterator is exhausted; otherwise it goes on to
        // body with the next element on the stack, which assign consumes.
        condjump(Opcode::ITERJMP, tail, body);
        block_ = body;
        assign(f->For, f->Vars);
        loops_.push_back({tail, head});
        stmts(f->Body);
        loops_.pop_back();
        jump(head);
        block_ = tail;
        // Both exhaustion and break arrive here, so the single ITERPOP balances the ITERPUSH for
        // either way out.
        emit(Opcode::ITERPOP);
        return;
      }
      case NodeKind::WhileStmt: {
        auto* w = static_cast<WhileStmt*>(s);
        block* head = newBlock();
        block* body = newBlock();
        block* done = newBlock();
        jump(head);
        block_ = head;
        ifelse(w->Cond, body, done);
        block_ = body;
        loops_.push_back({done, head});
        stmts(w->Body);
        loops_.pop_back();
        jump(head);
        block_ = done;
        return;
      }
      case NodeKind::ReturnStmt: {
        auto* r = static_cast<ReturnStmt*>(s);
        if (r->Result) {
          expr(r->Result);
        } else {
          emit(Opcode::NONE);
        }
        emit(Opcode::RETURN);
        // The block holding RETURN must keep a null jmp. Without the new block, the jump that
        // closes an enclosing if or loop would give it a successor.
        block_ = newBlock();
        return;
      }
      case NodeKind::LoadStmt: {
        auto* l = static_cast<LoadStmt*>(s);
        // Stack order for LOAD: the original names first, then the module name on top. The
        // argument counts the names alone, so two names mean three pushed strings and an argument
        // of 2.
        for (Ident* from : l->From) string(from->Name);
        const std::string& module = l->ModuleName();
        pcomp_->prog->Loads.push_back(Binding{module, l->Module->TokenPos});
        string(module);
        setPos(l->Load);
        emit1(Opcode::LOAD, static_cast<uint32_t>(l->From.size()));
        // The loaded values are pushed in source order, so the last is on top and the targets are
        // set in reverse.
        for (size_t i = l->To.size(); i-- > 0;) set(l->To[i]);
        return;
      }
      default:
        Fail(fmt::format("{}: exec: unexpected statement {}", Start(s).String(), NodeKindName(s->kind)));
    }
  }

  // Evaluates the target's operands once, reads the old value, then evaluates the right side and
  // stores the result. In a[i()] += 1, i is called a single time.
  void augmented(AssignStmt* a) {
    Expr* lhs = Unparen(a->LHS);
    // A null target is mapped to a kind that is no valid target, so it reaches the default case
    // instead of being dereferenced.
    switch (lhs ? lhs->kind : NodeKind::File) {
      case NodeKind::Ident:
        lookup(static_cast<Ident*>(lhs));
        break;
      case NodeKind::IndexExpr: {
        auto* ix = static_cast<IndexExpr*>(lhs);
        expr(ix->X);
        expr(ix->Y);
        // Stack for a[i] += v: a i, then a i a i, then a i old after INDEX, and a i new after the
        // operator, which is the order SETINDEX takes.
        emit(Opcode::DUP2);
        setPos(ix->Lbrack);
        emit(Opcode::INDEX);
        break;
      }
      case NodeKind::DotExpr: {
        auto* d = static_cast<DotExpr*>(lhs);
        expr(d->X);
        emit(Opcode::DUP);
        setPos(d->Dot);
        emit1(Opcode::ATTR, pcomp_->nameIndex(d->Name->Name));
        break;
      }
      default:
        Fail(fmt::format("{}: unexpected augmented assignment target", a->OpPos.String()));
    }
    expr(a->RHS);
    setPos(a->OpPos);
    if (a->Op == Token::PLUS_EQ) {
      emit(Opcode::INPLACE_ADD);
    } else {
      binop(a->OpPos, static_cast<Token>(static_cast<int>(a->Op) - 29));
    }
    switch (lhs->kind) {
      case NodeKind::Ident:
        set(static_cast<Ident*>(lhs));
        break;
      case NodeKind::IndexExpr:
        setPos(static_cast<IndexExpr*>(lhs)->Lbrack);
        emit(Opcode::SETINDEX);
        break;
      default: {
        auto* d = static_cast<DotExpr*>(lhs);
        setPos(d->Dot);
        emit1(Opcode::SETFIELD, pcomp_->nameIndex(d->Name->Name));
      }
    }
  }

  // Stores the value on top of the stack into the target and consumes it. Targets nest, so (a, [b,
  // c]) recurses through assignSequence.
  void assign(Position pos, Expr* lhs) {
    DepthGuard g(this);
    if (lhs == nullptr) Fail("missing assignment target");
    switch (lhs->kind) {
      case NodeKind::ParenExpr:
        assign(pos, static_cast<ParenExpr*>(lhs)->X);
        return;
      case NodeKind::Ident:
        set(static_cast<Ident*>(lhs));
        return;
      case NodeKind::TupleExpr:
        assignSequence(pos, static_cast<TupleExpr*>(lhs)->List);
        return;
      case NodeKind::ListExpr:
        assignSequence(pos, static_cast<ListExpr*>(lhs)->List);
        return;
      case NodeKind::IndexExpr: {
        auto* ix = static_cast<IndexExpr*>(lhs);
        expr(ix->X);
        // Brings the operands into the order SETINDEX takes, starting with value v on the stack: v
        // a, then a v, then a v i, then a i v.
        emit(Opcode::EXCH);
        expr(ix->Y);
        emit(Opcode::EXCH);
        setPos(ix->Lbrack);
        emit(Opcode::SETINDEX);
        return;
      }
      case NodeKind::DotExpr: {
        auto* d = static_cast<DotExpr*>(lhs);
        expr(d->X);
        emit(Opcode::EXCH);
        setPos(d->Dot);
        emit1(Opcode::SETFIELD, pcomp_->nameIndex(d->Name->Name));
        return;
      }
      default:
        Fail(fmt::format("{}: unexpected assignment target {}", Start(lhs).String(), NodeKindName(lhs->kind)));
    }
  }

  void assignSequence(Position pos, const std::vector<Expr*>& list) {
    setPos(pos);
    emit1(Opcode::UNPACK, static_cast<uint32_t>(list.size()));
    // Targets are assigned left to right, each consuming the top of the stack, so UNPACK has to
    // leave the first element on top.
    for (Expr* e : list) assign(pos, e);
  }

  // --- expressions ---

  void exprs(const std::vector<Expr*>& list) {
    for (Expr* e : list) expr(e);
  }

  void literal(Literal* l) {
    switch (l->Token) {
      case Token::STRING: emit1(Opcode::CONSTANT, pcomp_->stringIndex(l->StringValue)); break;
      case Token::FLOAT: emit1(Opcode::CONSTANT, pcomp_->floatIndex(l->FloatValue)); break;
      case Token::INT:
        emit1(Opcode::CONSTANT, l->IsBig() ? pcomp_->bigIndex(l->StringValue) : pcomp_->intIndex(l->IntValue));
        break;
      default:
        Fail(fmt::format("{}: unexpected literal {}", l->TokenPos.String(), TokenString(l->Token)));
    }
  }

  void expr(Expr* e) {
    DepthGuard g(this);
    if (e == nullptr) Fail("missing expression");
    switch (e->kind) {
      case NodeKind::ParenExpr:
        expr(static_cast<ParenExpr*>(e)->X);
        return;
      case NodeKind::Ident:
        lookup(static_cast<Ident*>(e));
        return;
      case NodeKind::Literal:
        literal(static_cast<Literal*>(e));
        return;
      case NodeKind::ListExpr: {
        auto* l = static_cast<ListExpr*>(e);
        exprs(l->List);
        emit1(Opcode::MAKELIST, static_cast<uint32_t>(l->List.size()));
        return;
      }
      case NodeKind::TupleExpr: {
        auto* t = static_cast<TupleExpr*>(e);
        exprs(t->List);
        emit1(Opcode::MAKETUPLE, static_cast<uint32_t>(t->List.size()));
        return;
      }
      case NodeKind::DictExpr: {
        auto* d = static_cast<DictExpr*>(e);
        emit(Opcode::MAKEDICT);
        for (Expr* x : d->List) {
          auto* entry = As<DictEntry>(x);
          if (entry == nullptr) Fail("dictionary entry expected");
          // SETDICTUNIQ consumes the dict together with the key and value, so a copy is pushed for
          // each entry, and the original remains as the result.
          emit(Opcode::DUP);
          expr(entry->Key);
          expr(entry->Value);
          setPos(entry->Colon);
          emit(Opcode::SETDICTUNIQ);
        }
        return;
      }
      case NodeKind::CondExpr: {
        auto* c = static_cast<CondExpr*>(e);
        block* t = newBlock();
        block* f = newBlock();
        block* done = newBlock();
        ifelse(c->Cond, t, f);
        block_ = t;
        expr(c->True);
        jump(done);
        block_ = f;
        expr(c->False);
        jump(done);
        block_ = done;
        return;
      }
      case NodeKind::IndexExpr: {
        auto* ix = static_cast<IndexExpr*>(e);
        expr(ix->X);
        expr(ix->Y);
        setPos(ix->Lbrack);
        emit(Opcode::INDEX);
        return;
      }
      case NodeKind::SliceExpr: {
        auto* s = static_cast<SliceExpr*>(e);
        setPos(s->Lbrack);
        expr(s->X);
        for (Expr* part : {s->Lo, s->Hi, s->Step}) {
          if (part) {
            expr(part);
          } else {
            // An omitted bound is pushed as None, so SLICE can rely on four operands: x[1:] pushes
            // x, 1, None, None.
            emit(Opcode::NONE);
          }
        }
        emit(Opcode::SLICE);
        return;
      }
      case NodeKind::Comprehension: {
        auto* c = static_cast<Comprehension*>(e);
        if (c->Curly) {
          emit(Opcode::MAKEDICT);
        } else {
          emit1(Opcode::MAKELIST, 0);
        }
        comprehension(c, 0);
        return;
      }
      case NodeKind::UnaryExpr: {
        auto* u = static_cast<UnaryExpr*>(e);
        expr(u->X);
        setPos(u->OpPos);
        switch (u->Op) {
          case Token::MINUS: emit(Opcode::UMINUS); break;
          case Token::PLUS: emit(Opcode::UPLUS); break;
          case Token::NOT: emit(Opcode::NOT); break;
          case Token::TILDE: emit(Opcode::TILDE); break;
          default: Fail(fmt::format("{}: unexpected unary op: {}", u->OpPos.String(), TokenString(u->Op)));
        }
        return;
      }
      case NodeKind::BinaryExpr: {
        auto* b = static_cast<BinaryExpr*>(e);
        switch (b->Op) {
          case Token::OR: {
            block* done = newBlock();
            block* y = newBlock();
            expr(b->X);
            // The operand is both the condition and a possible result. The copy is used up by the
            // test; if x is true, the original stays as the result, otherwise it is popped and
            // replaced by y. For 0 or 5 the stack goes 0, 0 0, 0, empty, 5.
            emit(Opcode::DUP);
            condjump(Opcode::CJMP, done, y);
            block_ = y;
            emit(Opcode::POP);
            expr(b->Y);
            jump(done);
            block_ = done;
            return;
          }
          case Token::AND: {
            block* done = newBlock();
            block* y = newBlock();
            expr(b->X);
            emit(Opcode::DUP);
            // As for "or" but with the targets swapped: a false x is itself the result, and a true
            // x is popped and replaced by y.
            condjump(Opcode::CJMP, y, done);
            block_ = y;
            emit(Opcode::POP);
            expr(b->Y);
            jump(done);
            block_ = done;
            return;
          }
          case Token::PLUS:
            plus(b);
            return;
          default:
            expr(b->X);
            expr(b->Y);
            binop(b->OpPos, b->Op);
            return;
        }
      }
      case NodeKind::DotExpr: {
        auto* d = static_cast<DotExpr*>(e);
        expr(d->X);
        setPos(d->Dot);
        emit1(Opcode::ATTR, pcomp_->nameIndex(d->Name->Name));
        return;
      }
      case NodeKind::CallExpr:
        call(static_cast<CallExpr*>(e));
        return;
      case NodeKind::LambdaExpr: {
        auto* l = static_cast<LambdaExpr*>(e);
        if (l->Function == nullptr) Fail("lambda not resolved");
        function(l->Function);
        return;
      }
      default:
        Fail(fmt::format("{}: unexpected expr {}", Start(e).String(), NodeKindName(e->kind)));
    }
  }

  void binop(Position pos, Token op) {
    setPos(pos);
    Opcode code;
    switch (op) {
      case Token::PLUS: code = Opcode::PLUS; break;
      case Token::MINUS: code = Opcode::MINUS; break;
      case Token::STAR: code = Opcode::STAR; break;
      case Token::SLASH: code = Opcode::SLASH; break;
      case Token::SLASHSLASH: code = Opcode::SLASHSLASH; break;
      case Token::PERCENT: code = Opcode::PERCENT; break;
      case Token::AMP: code = Opcode::AMP; break;
      case Token::PIPE: code = Opcode::PIPE; break;
      case Token::CIRCUMFLEX: code = Opcode::CIRCUMFLEX; break;
      case Token::LTLT: code = Opcode::LTLT; break;
      case Token::GTGT: code = Opcode::GTGT; break;
      case Token::IN: code = Opcode::IN; break;
      case Token::NOT_IN:
        // There is no single opcode for "not in". The position goes to IN, the part that can fail,
        // and NOT gets none.
        emit(Opcode::IN);
        emit(Opcode::NOT);
        return;
      case Token::LT: code = Opcode::LT; break;
      case Token::GT: code = Opcode::GT; break;
      case Token::GE: code = Opcode::GE; break;
      case Token::LE: code = Opcode::LE; break;
      case Token::EQL: code = Opcode::EQL; break;
      case Token::NEQ: code = Opcode::NEQ; break;
      default: Fail(fmt::format("{}: unexpected binary op: {}", pos.String(), TokenString(op)));
    }
    emit(code);
  }

  // Which kind of foldable literal x is: 's' string, 'l' list, 't' tuple, 0 none.
  static char addable(Expr* x) {
    if (auto* l = As<Literal>(x)) return l->Token == Token::STRING ? 's' : 0;
    if (x && x->kind == NodeKind::ListExpr) return 'l';
    if (x && x->kind == NodeKind::TupleExpr) return 't';
    return 0;
  }

  // Concatenates n literals, which must all be of the kind given by code, into a new node. The
  // operands are not modified; a new list or tuple refers to the same element nodes, in source
  // order, so evaluation order is unchanged.
  Expr* add(char code, const summand* args, size_t n) {
    if (code == 's') {
      auto* l = pcomp_->arena.New<Literal>();
      l->Token = Token::STRING;
      for (size_t i = 0; i < n; i++) l->StringValue += static_cast<Literal*>(args[i].x)->StringValue;
      return l;
    }
    if (code == 'l') {
      auto* l = pcomp_->arena.New<ListExpr>();
      for (size_t i = 0; i < n; i++) {
        auto& v = static_cast<ListExpr*>(args[i].x)->List;
        l->List.insert(l->List.end(), v.begin(), v.end());
      }
      return l;
    }
    auto* t = pcomp_->arena.New<TupleExpr>();
    for (size_t i = 0; i < n; i++) {
      auto& v = static_cast<TupleExpr*>(args[i].x)->List;
      t->List.insert(t->List.end(), v.begin(), v.end());
    }
    return t;
  }

  // Flattens a left-leaning chain of "+" in a loop, so a sum of thousands of terms doesn't use up
  // the nesting limit, and merges neighbouring literals of one kind. For x + "a" + "b" the
  // operands become x, "ab", and one PLUS is emitted instead of two.
  void plus(BinaryExpr* e) {
    std::vector<summand> args;
    for (BinaryExpr* p = e;;) {
      // The tree of a + b + c is (a + b) + c, so walking down the left side meets the operands
      // from last to first.
      args.push_back({Unparen(p->Y), p->OpPos});
      Expr* left = Unparen(p->X);
      auto* x = As<BinaryExpr>(left);
      if (x == nullptr || x->Op != Token::PLUS) {
        args.push_back({left, Position{}});
        break;
      }
      p = x;
    }
    std::reverse(args.begin(), args.end());  // source order; each with the "+" before it

    std::vector<summand> out;
    for (size_t i = 0; i < args.size();) {
      size_t j = i + 1;
      if (char code = addable(args[i].x)) {
        while (j < args.size() && addable(args[j].x) == code) j++;
        // Only x is replaced, so the merged operand keeps the "+" position of the first literal in
        // the run. The loop then skips to j, just past the run.
        if (j > i + 1) args[i].x = add(code, &args[i], j - i);
      }
      out.push_back(args[i]);
      i = j;
    }

    expr(out[0].x);
    for (size_t i = 1; i < out.size(); i++) {
      expr(out[i].x);
      setPos(out[i].plusPos);
      emit(Opcode::PLUS);
    }
  }

  // Compiles a condition straight into control flow, without first building a boolean for not,
  // and, or. Both targets are supplied by the caller, and block_ is left null, so the caller must
  // select the next block.
  void ifelse(Expr* cond, block* t, block* f) {
    DepthGuard g(this);
    if (auto* u = As<UnaryExpr>(cond); u && u->Op == Token::NOT) {
      // Negation costs no instruction; the targets trade places. In "not a and b", a true a goes
      // directly to f, and a false a goes on to test b.
      ifelse(u->X, f, t);
      return;
    }
    if (auto* b = As<BinaryExpr>(cond)) {
      switch (b->Op) {
        case Token::AND: {
          block* y = newBlock();
          ifelse(b->X, y, f);
          block_ = y;
          ifelse(b->Y, t, f);
          return;
        }
        case Token::OR: {
          block* y = newBlock();
          ifelse(b->X, t, y);
          block_ = y;
          ifelse(b->Y, t, f);
          return;
        }
        case Token::NOT_IN:
          expr(b->X);
          expr(b->Y);
          setPos(b->OpPos);
          emit(Opcode::IN);
          // The swapped targets take the place of the NOT that binop would emit for this operator.
          condjump(Opcode::CJMP, f, t);
          return;
        default:
          break;
      }
    }
    expr(cond);
    condjump(Opcode::CJMP, t, f);
  }

  // Compiles clause clauseIndex and, nested inside it, the ones after it; past the last clause it
  // adds one element. The collection was pushed by the caller and must be on top whenever the body
  // is reached, because DUP copies it from there.
  void comprehension(Comprehension* c, size_t clauseIndex) {
    DepthGuard g(this);
    if (clauseIndex == c->Clauses.size()) {
      emit(Opcode::DUP);
      if (c->Curly) {
        auto* entry = As<DictEntry>(c->Body);
        if (entry == nullptr) Fail("dictionary comprehension without key: value");
        expr(entry->Key);
        expr(entry->Value);
        setPos(entry->Colon);
        // Not SETDICTUNIQ as in a dict display: in Starlark a repeated key is an error in a
        // display, but here a later entry replaces an earlier one.
        emit(Opcode::SETDICT);
      } else {
        expr(c->Body);
        emit(Opcode::APPEND);
      }
      return;
    }
    Node* clause = c->Clauses[clauseIndex];
    if (auto* ic = As<IfClause>(clause)) {
      block* t = newBlock();
      block* done = newBlock();
      ifelse(ic->Cond, t, done);
      block_ = t;
      comprehension(c, clauseIndex + 1);
      jump(done);
      // An element that fails the filter arrives here having pushed nothing, with the same stack
      // as one that was added.
      block_ = done;
      return;
    }
    if (auto* fc = As<ForClause>(clause)) {
      block* head = newBlock();
      block* body = newBlock();
      block* tail = newBlock();
      expr(fc->X);
      setPos(fc->For);
      emit(Opcode::ITERPUSH);
      jump(head);
      block_ = head;
      condjump(Opcode::ITERJMP, tail, body);
      block_ = body;
      assign(fc->For, fc->Vars);
      comprehension(c, clauseIndex + 1);
      jump(head);
      block_ = tail;
      emit(Opcode::ITERPOP);
      return;
    }
    Fail(fmt::format("{}: unexpected comprehension clause {}", Start(c).String(),
                     clause ? NodeKindName(clause->kind) : "nil"));
  }

  // Pushes the callee, then positional values and name/value pairs in source order, then the *args
  // and **kwargs operands. Those two are held back until the loop ends, so they are evaluated last
  // wherever they are written.
  void call(CallExpr* c) {
    expr(c->Fn);
    int mode = 0;
    uint32_t p = 0, n = 0;
    Expr* varargs = nullptr;
    Expr* kwargs = nullptr;
    for (Expr* arg : c->Args) {
      if (auto* b = As<BinaryExpr>(arg); b && b->Op == Token::EQ) {
        auto* id = As<Ident>(b->X);
        if (id == nullptr) Fail("keyword argument must be a name");
        string(id->Name);
        expr(b->Y);
        n++;
        continue;
      }
      if (auto* u = As<UnaryExpr>(arg)) {
        if (u->Op == Token::STAR) {
          mode |= 1;
          varargs = u->X;
          continue;
        }
        if (u->Op == Token::STARSTAR) {
          mode |= 2;
          kwargs = u->X;
          continue;
        }
      }
      expr(arg);
      p++;
    }
    if (varargs) expr(varargs);
    if (kwargs) expr(kwargs);
    // Each count gets eight bits in the argument: f(1, 2, x=3) has p = 2 and n = 1, giving 2 << 8
    // | 1 = 513. A count of 256 would spill out of its field.
    if (p >= 256 || n >= 256) Fail("too many arguments in call");
    setPos(c->Lparen);
    // Relies on the four call opcodes being consecutive from CALL on: plus 1 with *args, plus 2
    // with **kwargs, plus 3 with both.
    emit1(static_cast<Opcode>(static_cast<int>(Opcode::CALL) + mode), p << 8 | n);
  }

  // Emits the code that creates a function value: default values and captured cells are gathered
  // into one tuple, the body is compiled, and MAKEFUNC joins the two. Defaults are thus evaluated
  // in the enclosing function, once, when the def or lambda is executed.
  void function(resolve::Function* f) {
    setPos(f->Pos);
    uint32_t ndefaults = 0;
    bool seenStar = false;
    for (Expr* param : f->Params) {
      if (auto* b = As<BinaryExpr>(param)) {
        expr(b->Y);
        ndefaults++;
      } else if (param && param->kind == NodeKind::UnaryExpr) {
        seenStar = true;
      } else if (param && param->kind == NodeKind::Ident && seenStar) {
        // A keyword-only parameter without a default still takes a slot among the defaults, with a
        // marker in place of a value, so that later defaults line up with their parameters.
        emit(Opcode::MANDATORY);
        ndefaults++;
      }
    }
    for (resolve::Binding* fv : f->FreeVars) {
      if (fv->Scope == Scope::Free) {
        emit1(Opcode::FREE, static_cast<uint32_t>(fv->Index));
      } else if (fv->Scope == Scope::Cell) {
        // Pushes the cell itself, with no CELL instruction after it, so the inner function shares
        // the variable rather than a snapshot of its value.
        emit1(Opcode::LOCAL, static_cast<uint32_t>(fv->Index));
      } else {
        Fail(fmt::format("{}: free variable of unexpected scope", f->Pos.String()));
      }
    }
    emit1(Opcode::MAKETUPLE, ndefaults + static_cast<uint32_t>(f->FreeVars.size()));

    Funcode* fn = pcomp_->function(f->Name, f->Pos, f->Body, f->Locals, f->FreeVars, depth_);
    int numParams = static_cast<int>(f->Params.size());
    // A bare "*" is an entry in Params but receives no value, so it isn't counted: def f(a, *, b)
    // has three entries and two parameters.
    if (f->NumKwonlyParams > 0 && !f->HasVarargs) numParams--;
    fn->NumParams = numParams;
    fn->NumKwonlyParams = f->NumKwonlyParams;
    fn->HasVarargs = f->HasVarargs;
    fn->HasKwargs = f->HasKwargs;
    emit1(Opcode::MAKEFUNC, pcomp_->functionIndex(fn));
  }

  pcomp* pcomp_;
  Funcode* fn_;
  int depth_;
  int32_t line_ = 0, col_ = 0;  // pending position
  std::vector<loop> loops_;
  block* block_ = nullptr;
  std::vector<std::unique_ptr<block>> blocks_;
};

// Looks only at the first statement, which must be a plain string literal; otherwise the result is
// empty. The statement walk emits no code for it.
std::string DocString(const std::vector<Stmt*>& stmts) {
  if (stmts.empty()) return {};
  auto* es = As<ExprStmt>(stmts[0]);
  if (es == nullptr) return {};
  auto* lit = As<Literal>(es->X);
  if (lit == nullptr || lit->Token != Token::STRING) return {};
  return lit->StringValue;
}

Funcode* pcomp::function(std::string_view name, Position pos, const std::vector<Stmt*>& stmts,
                         const std::vector<resolve::Binding*>& locals,
                         const std::vector<resolve::Binding*>& freevars, int depth) {
  auto owned = std::make_unique<Funcode>();
  Funcode* fn = owned.get();
  // Ownership is handed over before the body is compiled, so the function is freed with pcomp if
  // compilation throws.
  pending.push_back(std::move(owned));
  fn->Prog = prog;
  fn->Pos = pos;
  fn->Name = std::string(name);
  fn->Doc = DocString(stmts);
  fn->Locals = ToBindings(locals);
  fn->Freevars = ToBindings(freevars);
  for (size_t i = 0; i < locals.size(); i++) {
    // Records which local slots hold captured variables: if only the second of three locals is
    // captured, Cells is {1}.
    if (locals[i]->Scope == Scope::Cell) fn->Cells.push_back(static_cast<uint32_t>(i));
  }
  fcomp fc(this, fn, depth);
  fc.compileBody(stmts);
  return fn;
}

}  // namespace

base::Result<std::unique_ptr<Program>> File(const std::vector<syntax::Stmt*>& stmts, syntax::Position pos,
                                            std::string_view name, const resolve::Module& module) {
  auto prog = std::make_unique<Program>();
  try {
    pcomp pc;
    pc.prog = prog.get();
    prog->Globals = ToBindings(module.Globals);
    // The top-level code is compiled like any function, with no free variables and a starting
    // depth of 0.
    Funcode* top = pc.function(name, pos, stmts, module.Locals, {}, 0);
    for (auto& p : pc.pending) {
      if (p.get() == top) prog->Toplevel = std::move(p);
    }
  } catch (const CompileAbort& a) {
    // The message may already carry the prefix, for instance when it came from Generate; this
    // check keeps it from being added twice. The partly built Program is discarded on both
    // returns.
    if (a.msg.rfind("internal error", 0) == 0) return base::Error(a.msg, a.cause);
    return base::Error("internal error: " + a.msg, a.cause);
  }
  return prog;
}

base::Result<std::unique_ptr<Program>> FileProgram(syntax::File* file, const resolve::NameTest& isPredeclared,
                                                   const resolve::NameTest& isUniversal) {
  // Must come first: it fills in the bindings and file->Module that the compiler reads, and a file
  // that fails to resolve goes no further.
  BASE_RETURN_IF_ERROR(resolve::File(file, isPredeclared, isUniversal));
  syntax::Position pos = syntax::MakePosition(syntax::InternFilename(file->Path), 1, 1);
  if (!file->Stmts.empty()) pos = syntax::Start(file->Stmts.front());
  return File(file->Stmts, pos, "<toplevel>", *file->Module);
}

}  // namespace starlark::compile
