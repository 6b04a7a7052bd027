// The bytecode interpreter: one call of a Starlark function.

#include <algorithm>
#include <cassert>
#include <memory>
#include <vector>

#include "starlark/compile/program.h"
#include "starlark/containers.h"
#include "starlark/eval.h"
#include "starlark/function.h"
#include "starlark/int.h"
#include "starlark/resolve/resolve.h"
#include "base/spell.h"
#include "starlark/thread.h"

// Threaded dispatch (a table of label addresses, one indirect jump per
// instruction) with GCC and Clang; a switch elsewhere or on request. The code
// runs from its decoded form (fixed-width instructions, built once per
// function code); the frame's pc is brought up to date before calls and
// when an instruction fails, which is when call stacks are read.
#if (defined(__GNUC__) || defined(__clang__)) && !defined(STARLARK_SWITCH_DISPATCH)
#define STARLARK_THREADED_DISPATCH 1
#else
#define STARLARK_THREADED_DISPATCH 0
#endif

namespace starlark {

namespace {

using compile::DecodedInsn;
using compile::Opcode;

// Internal opcodes of the decoded form: the end of the code (reached by
// falling off it or by a jump outside it), a byte that is no opcode, and the
// interpreter's own forms of some instructions (see DecodeCode).
constexpr uint8_t kOpEnd = compile::kNumOpcodes;
constexpr uint8_t kOpIllegal = compile::kNumOpcodes + 1;
constexpr uint8_t kOpMethod = compile::kNumOpcodes + 2;
constexpr uint8_t kOpCallMethod = compile::kNumOpcodes + 3;
constexpr uint8_t kOpAddLocal = compile::kNumOpcodes + 4;
// LOCAL; CONSTANT; op for op LT..NEQ, PLUS and MINUS, in that order.
constexpr uint8_t kOpLocalConst = compile::kNumOpcodes + 5;
constexpr int kNumDecodedOps = compile::kNumOpcodes + 13;

// The opcodes of the decoded form.
enum class DOp : uint8_t {
  NOP, DUP, DUP2, POP, EXCH, LT, GT, GE, LE, EQL, NEQ, PLUS, MINUS, STAR, SLASH, SLASHSLASH, PERCENT, AMP, PIPE, CIRCUMFLEX, LTLT, GTGT, IN, UPLUS, UMINUS, TILDE, NONE, TRUE, FALSE, MANDATORY, ITERPUSH, ITERPOP, NOT, RETURN, SETINDEX, INDEX, SETDICT, SETDICTUNIQ, APPEND, SLICE, INPLACE_ADD, MAKEDICT, SETCELL, CELL, JMP, CJMP, ITERJMP, CONSTANT, MAKETUPLE, MAKELIST, MAKEFUNC, LOAD, SETLOCAL, SETGLOBAL, LOCAL, FREE, GLOBAL, PREDECLARED, UNIVERSAL, ATTR, SETFIELD, UNPACK, CALL, CALL_VAR, CALL_KW, CALL_VAR_KW, END, ILLEGAL,
  METHOD, CALL_METHOD, ADD_LOCAL,
  LOCAL_CONST_LT, LOCAL_CONST_GT, LOCAL_CONST_GE, LOCAL_CONST_LE, LOCAL_CONST_EQL, LOCAL_CONST_NEQ,
  LOCAL_CONST_PLUS, LOCAL_CONST_MINUS,
};
static_assert(int(DOp::CALL_VAR_KW) == int(Opcode::CALL_VAR_KW) && int(DOp::END) == kOpEnd &&
              int(DOp::METHOD) == kOpMethod && int(DOp::CALL_METHOD) == kOpCallMethod &&
              int(DOp::ADD_LOCAL) == kOpAddLocal && int(DOp::LOCAL_CONST_LT) == kOpLocalConst &&
              int(DOp::LOCAL_CONST_MINUS) + 1 == kNumDecodedOps);
static_assert(int(Opcode::NEQ) - int(Opcode::LT) == 5 && int(Opcode::MINUS) == int(Opcode::PLUS) + 1 &&
              int(Opcode::PLUS) == int(Opcode::NEQ) + 1);

// Whether the decoded instruction loads a local as its first step.
inline bool LoadsLocal(uint8_t op) {
  return op == uint8_t(Opcode::LOCAL) || op == kOpAddLocal || (op >= kOpLocalConst && op < kNumDecodedOps);
}

// The methods of the built-in kinds by name, for calls that skip the bound
// method: per name, the method of each kind from string to set (tuples have
// none). A name's id is its index plus one; 0 is no method.
struct KindMethods {
  std::string_view name;
  const Method* of[5] = {};
};
constexpr Kind kFirstMethodKind = Kind::kString;
static_assert(int(Kind::kTuple) - int(kFirstMethodKind) == 1 && int(Kind::kList) - int(kFirstMethodKind) == 2 &&
              int(Kind::kDict) - int(kFirstMethodKind) == 3 && int(Kind::kSet) - int(kFirstMethodKind) == 4);

std::vector<KindMethods> MakeMethodNames() {
  std::vector<KindMethods> out;
  const std::pair<Kind, MethodTable> tables[] = {
      {Kind::kString, StringMethods()}, {Kind::kList, ListMethods()}, {Kind::kDict, DictMethods()}, {Kind::kSet, SetMethods()}};
  for (const auto& [kind, table] : tables) {
    for (const Method& m : table) {
      auto it = std::lower_bound(out.begin(), out.end(), m.name,
                                 [](const KindMethods& e, std::string_view n) { return e.name < n; });
      if (it == out.end() || it->name != m.name) it = out.insert(it, KindMethods{m.name});
      it->of[int(kind) - int(kFirstMethodKind)] = &m;
    }
  }
  return out;
}

// The method tables are constants, ready before this is made.
const std::vector<KindMethods> kMethodNames = MakeMethodNames();

uint8_t MethodNameId(std::string_view name) {
  const std::vector<KindMethods>& names = kMethodNames;
  auto it = std::lower_bound(names.begin(), names.end(), name,
                             [](const KindMethods& e, std::string_view n) { return e.name < n; });
  if (it == names.end() || it->name != name || it - names.begin() >= 255) return 0;
  return uint8_t(it - names.begin() + 1);
}

// The method named by id of x's kind, or nullptr.
inline const Method* MethodOf(uint8_t id, const Value& x) {
  unsigned k = unsigned(x.kind()) - unsigned(kFirstMethodKind);
  return k < 5 ? kMethodNames[id - 1].of[k] : nullptr;
}

// The stack use of an instruction that may stand between a method's ATTR and
// its CALL: the values it pops and pushes; false for jumps and for every
// instruction this pairing does not follow.
bool StraightLineEffect(const DecodedInsn& in, uint32_t* pops, uint32_t* pushes) {
  *pushes = 1;
  switch (DOp(in.op)) {
    case DOp::NONE: case DOp::TRUE: case DOp::FALSE: case DOp::CONSTANT: case DOp::LOCAL: case DOp::FREE:
    case DOp::GLOBAL: case DOp::PREDECLARED: case DOp::UNIVERSAL: case DOp::MAKEDICT:
      *pops = 0;
      return true;
    case DOp::UPLUS: case DOp::UMINUS: case DOp::TILDE: case DOp::NOT: case DOp::ATTR: case DOp::METHOD:
    case DOp::CELL:
      *pops = 1;
      return true;
    case DOp::INDEX:
      *pops = 2;
      return true;
    case DOp::SLICE:
      *pops = 4;
      return true;
    case DOp::MAKETUPLE: case DOp::MAKELIST:
      *pops = in.arg;
      return true;
    case DOp::CALL: case DOp::CALL_METHOD: case DOp::CALL_VAR: case DOp::CALL_KW: case DOp::CALL_VAR_KW: {
      uint32_t extra = in.op == uint8_t(Opcode::CALL_VAR_KW) ? 2 : in.op == uint8_t(Opcode::CALL_VAR) || in.op == uint8_t(Opcode::CALL_KW) ? 1 : 0;
      *pops = 1 + (in.arg >> 8) + 2 * (in.arg & 0xff) + extra;
      return true;
    }
    default:
      if (in.op >= uint8_t(Opcode::LT) && in.op <= uint8_t(Opcode::IN)) {
        *pops = 2;
        return true;
      }
      return false;
  }
}

// x.name(a1..an) where name is a method of some built-in kind and the
// arguments are positional and straight-line code: the ATTR becomes METHOD
// and its CALL CALL_METHOD (aux: the name's id), which call the method of a
// built-in receiver without making a bound method.
void PairMethodCalls(const compile::Funcode& fc, std::vector<DecodedInsn>& out, const std::vector<bool>& target) {
  const std::vector<std::string>& names = fc.Prog->Names;
  for (size_t i = 1; i < out.size(); i++) {
    if (out[i].op != uint8_t(Opcode::ATTR) || out[i].arg >= names.size()) continue;
    uint8_t id = MethodNameId(names[out[i].arg]);
    if (id == 0) continue;
    uint32_t above = 0;  // values above the ATTR's result
    for (size_t j = i + 1; j < out.size() && !target[j]; j++) {
      DecodedInsn& in = out[j];
      uint32_t pops, pushes;
      if (!StraightLineEffect(in, &pops, &pushes)) break;
      if (in.op == uint8_t(Opcode::CALL) && (in.arg & 0xff) == 0 && (in.arg >> 8) == above) {
        out[i].op = kOpMethod;
        out[i].aux = id;
        in.op = kOpCallMethod;
        in.aux = id;
        break;
      }
      if (pops > above) break;
      above = above - pops + pushes;
    }
  }
}

// x = x + y and x += y for locals: the first LOCAL becomes ADD_LOCAL, which
// adds two integers into x's slot and skips the rest, and otherwise acts as
// the LOCAL it replaces.
void FuseLocalAdds(std::vector<DecodedInsn>& out, const std::vector<bool>& target) {
  for (size_t i = 1; i + 3 < out.size(); i++) {
    const DecodedInsn* p = &out[i];
    if (p[0].op == uint8_t(Opcode::LOCAL) && p[1].op == uint8_t(Opcode::LOCAL) &&
        (p[2].op == uint8_t(Opcode::INPLACE_ADD) || p[2].op == uint8_t(Opcode::PLUS)) &&
        p[3].op == uint8_t(Opcode::SETLOCAL) && p[3].arg == p[0].arg && !target[i + 1] && !target[i + 2] &&
        !target[i + 3]) {
      out[i].op = kOpAddLocal;
    }
  }
}

// LOCAL x; CONSTANT k; op for a comparison or + or -: the LOCAL becomes
// the fused form of op, which does all three for two inline integers
// (aux 1: a comparison whose CJMP comes next, which it also does) and
// otherwise acts as the LOCAL it replaces.
void FuseLocalConstOps(std::vector<DecodedInsn>& out, const std::vector<bool>& target) {
  for (size_t i = 1; i + 2 < out.size(); i++) {
    const DecodedInsn* p = &out[i];
    if (p[0].op != uint8_t(Opcode::LOCAL) || p[1].op != uint8_t(Opcode::CONSTANT) || target[i + 1] || target[i + 2] ||
        p[2].op < uint8_t(Opcode::LT) || p[2].op > uint8_t(Opcode::MINUS)) {
      continue;
    }
    const bool compare = p[2].op <= uint8_t(Opcode::NEQ);
    out[i].aux = compare && i + 3 < out.size() && p[3].op == uint8_t(Opcode::CJMP) && !target[i + 3];
    out[i].op = uint8_t(kOpLocalConst + (p[2].op - uint8_t(Opcode::LT)));
  }
}

// Decodes a function's code once: one fixed-width instruction per opcode,
// operands read, jump padding dropped, jump targets as instruction indices.
void DecodeCode(const compile::Funcode& fc, std::vector<DecodedInsn>& out) {
  const auto* code = reinterpret_cast<const uint8_t*>(fc.Code.data());
  const uint32_t codelen = uint32_t(fc.Code.size());
  std::vector<uint32_t> index(size_t(codelen) + 1, UINT32_MAX);
  out.reserve(codelen / 2 + 2);
  // A header before the code: whether calls bind exactly the positional
  // parameters (no *args, **kwargs or keyword-only ones).
  // The header also holds the number of locals and of slots of a call.
  const bool simple = !fc.HasVarargs && !fc.HasKwargs && fc.NumKwonlyParams == 0;
  out.push_back(DecodedInsn{uint32_t(simple) | uint32_t(fc.Locals.size()) << 1,
                            uint32_t(fc.Locals.size() + size_t(fc.MaxStack)), kOpEnd});
  const uint32_t base = 1;
  uint32_t pc = 0;
  while (pc < codelen) {
    DecodedInsn in{0, pc, code[pc]};
    index[pc] = uint32_t(out.size()) - base;
    pc++;
    if (in.op >= compile::kNumOpcodes) {
      in.arg = in.op;
      in.op = kOpIllegal;
    } else if (in.op >= compile::kFirstArgOp) {
      const bool jump = in.op <= uint8_t(Opcode::ITERJMP);
      const uint32_t jump_end = jump ? std::min(pc + 4, codelen) : 0;
      for (int shift = 0; pc < codelen; shift += 7) {
        uint8_t b = code[pc++];
        if (shift < 32) in.arg |= uint32_t(b & 0x7f) << shift;
        if (b < 0x80) break;
      }
      pc = std::max(pc, jump_end);
    }
    out.push_back(in);
  }
  index[codelen] = uint32_t(out.size()) - base;
  out.push_back(DecodedInsn{0, codelen, kOpEnd});
  std::vector<bool> target(out.size());
  for (size_t i = base; i < out.size(); i++) {
    DecodedInsn& in = out[i];
    if (in.op >= uint8_t(Opcode::JMP) && in.op <= uint8_t(Opcode::ITERJMP)) {
      uint32_t t = in.arg < index.size() ? index[in.arg] : UINT32_MAX;
      in.arg = t == UINT32_MAX ? uint32_t(out.size() - 1 - base) : t;
      target[base + in.arg] = true;
    }
  }
  PairMethodCalls(fc, out, target);
  FuseLocalAdds(out, target);
  FuseLocalConstOps(out, target);
}

// An active for loop. Lists and ranges are walked here directly (the
// iterator still holds the list's iteration lock); other iterables through
// their iterator.
struct LoopIter {
  enum Kind : uint8_t { kGeneric, kList, kRange };
  std::unique_ptr<Iterator> it;
  Kind kind = kGeneric;
  const Object* seq = nullptr;  // kept alive by the iterator
  int64_t i = 0;
  int64_t n = 0;      // ranges: the length
  int64_t start = 0;  // ranges
  int64_t step = 0;   // ranges

  // Stores the next element in *out and returns true, or returns false at the
  // end. Inline: it is the step of every for loop.
  [[gnu::always_inline]] bool Next(Value* out) {
    switch (kind) {
      case kList: {
        const std::vector<Value>& e = static_cast<const List*>(seq)->elems();
        if (size_t(i) >= e.size()) return false;
        *out = e[size_t(i++)];
        return true;
      }
      case kRange: {
        if (i >= n) return false;
        int64_t v = start + i++ * step;
        if (v >= INT32_MIN && v <= INT32_MAX) {
          *out = Value::SmallInt(int32_t(v));
        } else {
          *out = Int::FromInt64(v).value();
        }
        return true;
      }
      default: return it->Next(out);
    }
  }
};

// Releases a call's slots and iterators on every way out.
struct CallState {
  Thread& thread;
  Value* space;
  size_t nspace;
  Frame& frame;
  std::vector<LoopIter> iterstack;
  // Where the slots in use end: the operand slots at and above the stack
  // pointer are always empty.
  Value* used_end = space + nspace;

  [[gnu::always_inline]] ~CallState() {
#ifndef NDEBUG
    for (Value* s = used_end; s < space + nspace; s++) assert(s->IsAbsent());
#endif
    if (!iterstack.empty()) [[unlikely]] {
      for (auto& li : iterstack) li.it->Done();
      iterstack.clear();
    }
    frame.locals = nullptr;
    frame.nlocals = 0;
    thread.PopSlots(space, nspace, size_t(used_end - space));
  }
};

base::Error Errorf(std::string msg) { return base::Error(std::move(msg)); }

Token BinaryToken(Opcode op) {
  // PLUS..GTGT are laid out like the tokens PLUS..GTGT.
  return static_cast<Token>(int(Token::PLUS) + (int(op) - int(Opcode::PLUS)));
}

// A call of a Starlark function with its positional arguments in place
// (moved into the callee); the checks, frames and errors are those of CallInto.
inline base::Error CallFunction(Thread& thread, Function* fn, Value* args, size_t nargs, Value* out) {
  if (thread.CallStackDepth() >= std::max(thread.MaxCallDepth, 1) ||
      reinterpret_cast<uintptr_t>(__builtin_frame_address(0)) < internal::HostStackLimit()) [[unlikely]] {
    return CallInto(thread, *out, Args(args, nargs), {}, out);  // fails the same way
  }
  // *out holds fn until the result replaces it, after the frame is gone.
  Value result;
  base::Error err;
  {
    const Thread::FrameScope scope(thread, thread.PushFrame(fn));
    err = fn->Run(thread, Args(args, nargs), {}, &result, true);
    if (err) [[unlikely]] {
      if (!dynamic_cast<const EvalError*>(err.Payload())) err = thread.evalError(err);
    } else if (result.IsAbsent()) [[unlikely]] {
      err = internal::NilResult(thread, Value::FromObject(fn));
    }
  }
  if (!err) *out = std::move(result);
  return err;
}

// Calls *callee with the p values above it; the result replaces *callee.
inline base::Error CallPositional(Thread& thread, Value* callee, size_t p) {
  Function* fn = AsFunction(*callee);
  if (!fn) return CallInto(thread, *callee, Args(callee + 1, p), {}, callee);
  return CallFunction(thread, fn, callee + 1, p, callee);
}

[[gnu::noinline]] base::Error DoCallSlow(Thread& thread, Opcode op, uint32_t arg, Value*& sp) {
  Value kwmap, varargs;
  if (op == Opcode::CALL_KW || op == Opcode::CALL_VAR_KW) kwmap = std::move(*--sp);
  if (op == Opcode::CALL_VAR || op == Opcode::CALL_VAR_KW) varargs = std::move(*--sp);
  size_t p = arg >> 8, q = arg & 0xff;
  Value* pairs = sp - 2 * q;
  Value* pos = pairs - p;
  Value* callee = pos - 1;

  std::vector<Kwarg> kwargs;
  if (q > 0 || kwmap.IsPresent()) {
    kwargs.reserve(q);
    for (size_t i = 0; i < q; i++) kwargs.push_back(Kwarg{std::move(pairs[2 * i]), std::move(pairs[2 * i + 1])});
  }
  if (kwmap.IsPresent()) {
    if (!kwmap.Has(kMapping | kIterableMapping)) {
      return Errorf("argument after ** must be a mapping, not " + std::string(kwmap.Type()));
    }
    for (const Value& item : kwmap.object()->Items()) {
      const Tuple* t = AsTuple(item);
      if (t->at(0).kind() != Kind::kString) {
        return Errorf("keywords must be strings, not " + std::string(t->at(0).Type()));
      }
      kwargs.push_back(Kwarg{t->at(0), t->at(1)});
    }
  }
  std::vector<Value> positional;
  Args args(pos, p);
  if (varargs.IsPresent()) {
    IteratorPtr it = Iterate(varargs);
    if (!it) return Errorf("argument after * must be iterable, not " + std::string(varargs.Type()));
    positional.reserve(p + size_t(std::max(Len(varargs), 0)));
    for (size_t i = 0; i < p; i++) positional.push_back(std::move(pos[i]));
    Value x;
    while (it.Next(&x)) positional.push_back(x);
    args = Args(positional);
  }
  base::Result<Value> r = Call(thread, *callee, args, kwargs);
  for (Value* s = pos; s < sp; s++) *s = Value();
  sp = callee + 1;
  if (!r.ok()) return r.error();
  *callee = std::move(*r);
  return {};
}

// The common case, a call with positional arguments only, passes them in
// place; a Starlark callee takes them over (moved, not copied).
[[gnu::noinline]] base::Error DoCall(Thread& thread, uint32_t arg, Value*& sp) {
  size_t p = arg >> 8;
  Value* pos = sp - p;
  Value* callee = pos - 1;
  base::Error err = CallPositional(thread, callee, p);
  for (Value* s = pos; s < sp; s++) *s = Value();
  sp = callee + 1;
  return err;
}

// Calls method m of the receiver below the p positional arguments on the
// stack; the result replaces the receiver. The call goes through the
// thread's reusable bound method; the checks, frame and errors are those
// of CallInto for a bound method.
[[gnu::noinline]] base::Error CallMethod(Thread& thread, const Method& m, size_t p, Value*& sp) {
  Value* pos = sp - p;
  Value* recv = pos - 1;
  Value& scratch = thread.MethodScratch();
  if (scratch.IsAbsent() || scratch.object()->refcount() != 1) {
    scratch = Value::Adopt(new Builtin(m.name, m.fn, Value()));  // the old one is still in use
  }
  Value bound = scratch;
  auto* b = static_cast<Builtin*>(bound.object());
  b->Rebind(m.name, m.fn, std::move(*recv));
  base::Error err;
  if (thread.CallStackDepth() >= std::max(thread.MaxCallDepth, 1) ||
      reinterpret_cast<uintptr_t>(__builtin_frame_address(0)) < internal::HostStackLimit()) [[unlikely]] {
    err = CallInto(thread, bound, Args(pos, p), {}, recv);  // fails the same way
  } else {
    const Thread::FrameScope scope(thread, thread.PushFrame(b));
    base::Result<Value> r = m.fn(*b, Args(pos, p), {});
    if (!r.ok()) [[unlikely]] {
      err = r.error();
      if (!dynamic_cast<const EvalError*>(err.Payload())) err = thread.evalError(err);
    } else if (r->IsAbsent()) [[unlikely]] {
      err = internal::NilResult(thread, bound);
    } else {
      *recv = std::move(*r);
    }
  }
  // Unless something else kept the bound method, it lets go of the receiver.
  if (scratch.Is(bound) && b->refcount() == 2) b->Rebind(m.name, m.fn, Value());
  for (Value* s = pos; s < sp; s++) *s = Value();
  sp = recv + 1;
  return err;
}

}  // namespace

namespace {

// The state of one call, shared by the instruction helpers below. The helpers
// are kept out of line so that the dispatch loop's own stack frame stays
// small: it is part of every level of Starlark recursion.
struct Ctx {
  Thread& thread;
  const compile::Funcode* fc;
  ModuleRecord* module;
  const Function* fn;
  Value* locals;
  std::vector<LoopIter>* iterstack;
};

// x[i] for a list and an inline integer in range, or a dict holding the key:
// sp[-2] = sp[-2][sp[-1]], sp[-1] left empty. False for every other case
// (including failures), which the generic path then reports.
[[gnu::always_inline]] inline bool FastIndex(Value* sp) {
  if (List* l = AsList(sp[-2]); l && sp[-1].IsSmallInt()) {
    int n = int(l->elems().size());
    int i = sp[-1].SmallIntValue();
    if (i < 0) i += n;
    if (i < 0 || i >= n) return false;
    Value v = l->elems()[size_t(i)];
    sp[-1].ClearNonObject();
    sp[-2] = std::move(v);
    return true;
  }
  if (Dict* d = AsDict(sp[-2])) {
    base::Result<Value> r = d->table().Lookup(sp[-1]);
    if (!r.ok() || r->IsAbsent()) return false;
    sp[-1] = Value();
    sp[-2] = std::move(*r);
    return true;
  }
  return false;
}

// sp[-2] = sp[-2] op sp[-1] for two integers; sp[-1] is left empty.
template <Int (Int::*op)(const Int&) const>
[[gnu::noinline]] void IntOp(Value* sp) {
  Int y(std::move(sp[-1]));
  Int x(std::move(sp[-2]));
  sp[-2].StoreOverNonObject((x.*op)(y).value());
}

// The same for + - *, where a result in 64 bits reuses the object of a
// temporary sp[-2].
template <Token tok, Int (Int::*op)(const Int&) const>
[[gnu::noinline]] void IntArith(Value* sp) {
  if (ArithInt64(tok, sp[-2], sp[-1])) {
    sp[-1] = Value();
    return;
  }
  IntOp<op>(sp);
}

[[gnu::noinline]] base::Error OpCompare(Token t, Value*& sp) {
  Value y = std::move(*--sp);
  base::Result<bool> r = Compare(t, sp[-1], y);
  if (!r.ok()) return r.error();
  sp[-1] = Value::Bool(*r);
  return {};
}

[[gnu::noinline]] base::Error OpBinary(Token t, Value*& sp) {
  Value y = std::move(*--sp);
  base::Result<Value> r = Binary(t, sp[-1], y);
  if (!r.ok()) return r.error();
  sp[-1] = std::move(*r);
  return {};
}

[[gnu::noinline]] base::Error OpUnary(Opcode op, Value* sp) {
  Token t = op == Opcode::UPLUS ? Token::PLUS : op == Opcode::UMINUS ? Token::MINUS : Token::TILDE;
  base::Result<Value> r = Unary(t, sp[-1]);
  if (!r.ok()) return r.error();
  sp[-1] = std::move(*r);
  return {};
}

[[gnu::noinline]] base::Error OpIterPush(const Ctx& c, Value*& sp) {
  Value x = std::move(*--sp);
  Object* o = x.AsObject();
  std::unique_ptr<Iterator> it = (o && (o->caps() & kIterable)) ? o->Iterate() : nullptr;
  if (!it) return Errorf(std::string(x.Type()) + " value is not iterable");
  LoopIter li;
  if (const List* l = AsList(x)) {
    li.kind = LoopIter::kList;
    li.seq = l;
  } else if (const Range* r = AsRange(x)) {
    li.kind = LoopIter::kRange;
    li.seq = r;
    li.n = r->len();
    li.start = r->start();
    li.step = r->step();
  }
  li.it = std::move(it);
  c.iterstack->push_back(std::move(li));
  return {};
}

[[gnu::noinline]] base::Error OpSetIndex(Value*& sp) {
  Value v = std::move(*--sp);
  Value i = std::move(*--sp);
  Value a = std::move(*--sp);
  return SetIndex(a, i, v);
}

[[gnu::noinline]] base::Error OpIndex(Value*& sp) {
  Value y = std::move(*--sp);
  base::Result<Value> r = GetIndex(sp[-1], y);
  if (!r.ok()) return r.error();
  sp[-1] = std::move(*r);
  return {};
}

[[gnu::noinline]] base::Error OpSetDict(bool uniq, Value*& sp) {
  Value v = std::move(*--sp);
  Value k = std::move(*--sp);
  Value d = std::move(*--sp);
  Dict* dict = AsDict(d);
  uint32_t before = dict->table().Len();
  BASE_RETURN_IF_ERROR(dict->SetKey(k, v));
  if (uniq && dict->table().Len() == before) return Errorf("duplicate key: " + k.String());
  return {};
}

[[gnu::noinline]] base::Error OpSlice(Value*& sp) {
  Value step = std::move(*--sp);
  Value hi = std::move(*--sp);
  Value lo = std::move(*--sp);
  base::Result<Value> r = SliceValue(sp[-1], lo, hi, step);
  if (!r.ok()) return r.error();
  sp[-1] = std::move(*r);
  return {};
}

[[gnu::noinline]] base::Error OpInplaceAdd(Value*& sp) {
  Value y = std::move(*--sp);
  Value& x = sp[-1];
  if (List* l = AsList(x); l && y.Has(kIterable)) {
    BASE_RETURN_IF_ERROR(l->CheckMutable("apply += to"));
    ListExtend(*l, y);
    return {};
  }
  base::Result<Value> r = Binary(Token::PLUS, x, y);
  if (!r.ok()) return r.error();
  x = std::move(*r);
  return {};
}

// The variable of a CELL is the one the nearest LOCAL or FREE before it loaded.
[[gnu::noinline]] base::Error UnboundCell(const compile::Funcode* fc, const DecodedInsn* code, const DecodedInsn* at) {
  std::string name;
  for (const DecodedInsn* p = at; p > code;) {
    --p;
    if (LoadsLocal(p->op) && p->arg < fc->Locals.size()) {
      name = fc->Locals[p->arg].Name;
      break;
    }
    if (p->op == uint8_t(Opcode::FREE) && p->arg < fc->Freevars.size()) {
      name = fc->Freevars[p->arg].Name;
      break;
    }
  }
  return Errorf("local variable " + name + " referenced before assignment");
}

[[gnu::noinline]] base::Error OpMakeTuple(uint32_t n, Value*& sp) {
  Tuple* t = Tuple::Alloc(n);
  Value* base = sp - n;
  for (uint32_t i = 0; i < n; i++) t->at(i) = std::move(base[i]);
  sp = base;
  *sp++ = Value::Adopt(t);
  return {};
}

[[gnu::noinline]] base::Error OpMakeList(uint32_t n, Value*& sp) {
  std::vector<Value> elems;
  elems.reserve(n);
  Value* base = sp - n;
  for (uint32_t i = 0; i < n; i++) elems.push_back(std::move(base[i]));
  sp = base;
  *sp++ = NewList(std::move(elems));
  return {};
}

[[gnu::noinline]] base::Error OpMakeFunc(const Ctx& c, uint32_t arg, Value*& sp) {
  const compile::Funcode* f = c.fc->Prog->Functions[arg].get();
  Value t = std::move(*--sp);
  const Tuple* tup = AsTuple(t);
  size_t nfree = f->Freevars.size();
  size_t ndefaults = tup->size() - nfree;
  Value defaults = Tuple::Make(tup->elems().subspan(0, ndefaults));
  Value freevars = Tuple::Make(tup->elems().subspan(ndefaults));
  *sp++ = Value::Adopt(new Function(f, Value::FromObject(c.module), std::move(defaults), std::move(freevars)));
  return {};
}

[[gnu::noinline]] base::Error OpLoad(const Ctx& c, uint32_t n, Value*& sp) {
  Value m = std::move(*--sp);
  std::string_view modname = StringText(m);
  if (!c.thread.Load) return Errorf("load not implemented by this application");
  base::Result<StringDict> dict = c.thread.Load(c.thread, modname);
  if (!dict.ok()) return base::Wrap(dict.error(), "cannot load " + std::string(modname));
  for (uint32_t i = 0; i < n; i++) {
    Value& slot = sp[-1 - int(i)];
    std::string_view name = StringText(slot);
    const Value* v = dict->Find(name);
    if (!v) {
      std::string msg = "load: name " + std::string(name) + " not found in module " + std::string(modname);
      std::string near = base::spell::Nearest(name, dict->Keys());
      if (!near.empty()) msg += " (did you mean " + near + "?)";
      return Errorf(std::move(msg));
    }
    slot = *v;
  }
  return {};
}

[[gnu::noinline]] base::Error UnboundLocal(const compile::Funcode* fc, uint32_t i) {
  return Errorf("local variable " + fc->Locals[i].Name + " referenced before assignment");
}

[[gnu::noinline]] base::Error UnboundGlobal(const ModuleRecord* m, uint32_t i) {
  return Errorf("global variable " + m->program->Globals[i].Name + " referenced before assignment");
}

[[gnu::noinline]] base::Error OpPredeclared(const Ctx& c, uint32_t arg, Value*& sp) {
  // The table does not change while the module runs: an entry found stays.
  const Value*& slot = c.module->predeclared_slots[arg];
  if (!slot) slot = c.module->predeclared.Find(c.fc->Prog->Names[arg]);
  const Value* x = slot;
  if (!x || x->IsAbsent()) {
    return Errorf("internal error: predeclared variable " + c.fc->Prog->Names[arg] + " is uninitialized");
  }
  *sp++ = *x;
  return {};
}

[[gnu::noinline]] base::Error OpUniversal(const Ctx& c, uint32_t arg, Value*& sp) {
  Value& cached = c.module->universal[arg];
  if (cached.IsAbsent()) {
    const std::string& name = c.fc->Prog->Names[arg];
    const Value* x = UniversalNames().Find(name);
    if (!x) return Errorf("internal error: universal " + name + " is undefined");
    cached = *x;
  }
  *sp++ = cached;
  return {};
}

// The method tables of the built-in kinds whose attributes are only methods.
MethodTable MethodsOfKind(Kind k) {
  switch (k) {
    case Kind::kString: return StringMethods();
    case Kind::kList: return ListMethods();
    case Kind::kDict: return DictMethods();
    case Kind::kSet: return SetMethods();
    default: return {};
  }
}

[[gnu::noinline]] base::Error OpAttr(const Ctx& c, uint32_t arg, Value* sp) {
  const std::string& name = c.fc->Prog->Names[arg];
  // A method of a built-in kind binds directly; a miss takes the generic
  // path, which words the error.
  if (MethodTable t = MethodsOfKind(sp[-1].kind()); !t.empty()) {
    if (Value m = BuiltinAttr(sp[-1], name, t); m.IsPresent()) {
      sp[-1] = std::move(m);
      return {};
    }
  }
  base::Result<Value> r = GetAttr(sp[-1], name);
  if (!r.ok()) return r.error();
  sp[-1] = std::move(*r);
  return {};
}

[[gnu::noinline]] base::Error OpSetField(const Ctx& c, uint32_t arg, Value*& sp) {
  Value y = std::move(*--sp);
  Value x = std::move(*--sp);
  return SetField(x, c.fc->Prog->Names[arg], y);
}

[[gnu::noinline]] base::Error OpUnpack(uint32_t n, Value*& sp) {
  Value x = std::move(*--sp);
  IteratorPtr it = Iterate(x);
  if (!it) return Errorf("got " + std::string(x.Type()) + " in sequence assignment");
  uint32_t i = 0;
  Value elem;
  while (i < n && it.Next(&elem)) {
    sp[n - 1 - i] = std::move(elem);
    i++;
  }
  if (i == n && it.Next(&elem)) {
    it.Done();
    for (uint32_t k = 0; k < n; k++) sp[k] = Value();
    return Errorf("too many values to unpack (got " + std::to_string(Len(x)) + ", want " + std::to_string(n) + ")");
  }
  it.Done();
  if (i < n) {
    for (uint32_t k = 0; k < n; k++) sp[k] = Value();
    return Errorf("too few values to unpack (got " + std::to_string(i) + ", want " + std::to_string(n) + ")");
  }
  sp += n;
  return {};
}

[[gnu::noinline]] base::Error PcOutOfRange(const compile::Funcode* fc) {
  return Errorf("internal error: program counter out of range in " + fc->Name);
}

[[gnu::noinline]] base::Error Unimplemented(Opcode op) { return Errorf("unimplemented: " + compile::OpcodeString(op)); }

[[gnu::noinline]] base::Error RecursionCheck(Thread& thread, const compile::Funcode* fc) {
  for (int i = 1; i < thread.CallStackDepth(); i++) {
    const Object* c = thread.frameAt(i).callable;
    if (c->kind() == Kind::kFunction && static_cast<const Function*>(c)->funcode() == fc) {
      return Errorf("function " + fc->Name + " called recursively");
    }
  }
  return {};
}

}  // namespace


[[gnu::noinline]] base::Error TooManySteps(const Thread& thread) {
  return base::Error("too many steps (more than " + std::to_string(thread.MaxSteps) + ")");
}

// One more step taken; false once the thread's budget is spent.
inline bool Step(Thread& thread) { return thread.MaxSteps == 0 || ++thread.Steps <= thread.MaxSteps; }

base::Result<Value> Function::CallInternal(Thread& thread, Args args, Kwargs kwargs) {
  Value out;
  if (base::Error err = Run(thread, args, kwargs, &out, false)) return err;
  return out;
}

// Dispatch tails stay apart (one indirect jump per instruction, each
// predicted on its own).
#if defined(__GNUC__) && !defined(__clang__)
[[gnu::optimize("no-crossjumping", "no-gcse")]]
#endif
base::Error Function::Run(Thread& thread, Args args, Kwargs kwargs, Value* out, bool movable) {
  const compile::Funcode* fc = funcode_;
  base::Error err;
  if (!resolve::RecursionEnabled.load(std::memory_order_relaxed)) {
    if ((err = RecursionCheck(thread, fc))) return err;
  }
  if (!Step(thread)) [[unlikely]] return TooManySteps(thread);
  const DecodedInsn* const code = fc->Decoded(DecodeCode) + 1;
  const size_t nlocals = code[-1].arg >> 1;
  const size_t nspace = code[-1].pc;
  Value* const space = thread.PushSlots(nspace);
  CallState st{thread, space, nspace, thread.frameAt(0), {}, space + nspace};
  Value* locals = st.space;
  if ((code[-1].arg & 1) && kwargs.empty() && args.size() == size_t(fc->NumParams)) {
    if (movable) {
      Value* a = const_cast<Value*>(args.data());
      for (size_t i = 0; i < args.size(); i++) locals[i].StoreOverNonObject(std::move(a[i]));
    } else {
      for (size_t i = 0; i < args.size(); i++) locals[i] = args[i];
    }
  } else if ((err = SetArgs(locals, *this, args, kwargs))) {
    return thread.evalError(err);
  }
  st.frame.locals = locals;
  st.frame.nlocals = nlocals;
  for (uint32_t idx : fc->Cells) {
    auto* c = new Cell();
    c->v = std::move(locals[idx]);
    locals[idx] = Value::Adopt(c);
  }

  ModuleRecord* module = this->module();
  // The call's state for the out-of-line helpers, built only where one runs.
#define CTX (Ctx{thread, fc, module, this, locals, &st.iterstack})
  const Value* constants = module->constants.data();
  Value* globals = module->globals.data();
// The two hottest variables get callee-saved registers of their own (GCC
// otherwise spills them in a function this large).
#if defined(__GNUC__) && !defined(__clang__) && defined(__x86_64__)
#define STARLARK_REGVAR(decl, r) register decl asm(r)
#else
#define STARLARK_REGVAR(decl, r) decl
#endif
  STARLARK_REGVAR(Value* sp, "rbx") = locals + nlocals;
  Value* const stack = locals + nlocals;
  // Bit d: the operand slot stack[d] holds the receiver of a METHOD whose
  // CALL_METHOD is still to come (rather than an attribute's value).
  uint64_t methods = 0;
  bool compared = false;  // the fused comparisons' result
  Frame& frame = st.frame;
  STARLARK_REGVAR(const DecodedInsn* ip, "r15") = code;
// The operand of the running instruction.
#define ARG (ip[-1].arg)

#if STARLARK_THREADED_DISPATCH
  static const void* const kLabels[kNumDecodedOps] = {
      &&op_NOP, &&op_DUP, &&op_DUP2, &&op_POP, &&op_EXCH, &&op_LT,
      &&op_GT, &&op_GE, &&op_LE, &&op_EQL, &&op_NEQ, &&op_PLUS,
      &&op_MINUS, &&op_STAR, &&op_SLASH, &&op_SLASHSLASH, &&op_PERCENT, &&op_AMP,
      &&op_PIPE, &&op_CIRCUMFLEX, &&op_LTLT, &&op_GTGT, &&op_IN, &&op_UPLUS,
      &&op_UMINUS, &&op_TILDE, &&op_NONE, &&op_TRUE, &&op_FALSE, &&op_MANDATORY,
      &&op_ITERPUSH, &&op_ITERPOP, &&op_NOT, &&op_RETURN, &&op_SETINDEX, &&op_INDEX,
      &&op_SETDICT, &&op_SETDICTUNIQ, &&op_APPEND, &&op_SLICE, &&op_INPLACE_ADD, &&op_MAKEDICT,
      &&op_SETCELL, &&op_CELL, &&op_JMP, &&op_CJMP, &&op_ITERJMP, &&op_CONSTANT,
      &&op_MAKETUPLE, &&op_MAKELIST, &&op_MAKEFUNC, &&op_LOAD, &&op_SETLOCAL, &&op_SETGLOBAL,
      &&op_LOCAL, &&op_FREE, &&op_GLOBAL, &&op_PREDECLARED, &&op_UNIVERSAL, &&op_ATTR,
      &&op_SETFIELD, &&op_UNPACK, &&op_CALL, &&op_CALL_VAR, &&op_CALL_KW, &&op_CALL_VAR_KW,
      &&op_END, &&op_ILLEGAL, &&op_METHOD, &&op_CALL_METHOD, &&op_ADD_LOCAL,
      &&op_LOCAL_CONST_LT, &&op_LOCAL_CONST_GT, &&op_LOCAL_CONST_GE, &&op_LOCAL_CONST_LE, &&op_LOCAL_CONST_EQL,
      &&op_LOCAL_CONST_NEQ, &&op_LOCAL_CONST_PLUS, &&op_LOCAL_CONST_MINUS,
  };
#define CASE(x) op_##x:
#define NEXT()                  \
  do {                          \
    const DecodedInsn* in_ = ip++; \
    goto* kLabels[in_->op];     \
  } while (0)
  NEXT();
#else
#define CASE(x) case DOp::x:
#define NEXT() goto dispatch
dispatch:
  {
    const DecodedInsn* in_ = ip++;
    switch (DOp(in_->op)) {
#endif
#define FAIL(e)   \
  do {            \
    err = (e);    \
    goto failed;  \
  } while (0)
#define TRY(e)                          \
  do {                                  \
    if (base::Error e_ = (e)) [[unlikely]] { \
      err = std::move(e_);              \
      goto failed;                      \
    }                                   \
  } while (0)
// A helper that moves the stack pointer gets a copy, so that sp itself can
// stay in a register.
#define TRY_SP(e)                       \
  do {                                  \
    Value* s_ = sp;                     \
    base::Error e_ = (e);               \
    sp = s_;                            \
    if (e_) [[unlikely]] {              \
      err = std::move(e_);              \
      goto failed;                      \
    }                                   \
  } while (0)
#define SMALL2() (sp[-1].IsSmallInt() && sp[-2].IsSmallInt())
#define COMPARE(x, tok, expr)                                      \
  CASE(x)                                                          \
  if (SMALL2()) {                                                  \
    int32_t a = sp[-2].SmallIntValue(), b = sp[-1].SmallIntValue(); \
    (--sp)->ClearNonObject();                                      \
    sp[-1].StoreOverNonObject(Value::Bool(expr));                  \
    NEXT();                                                        \
  }                                                                \
  TRY_SP(OpCompare(tok, s_));                                         \
  NEXT();
#define ARITH(x, tok, expr)                                        \
  CASE(x)                                                          \
  if (SMALL2()) {                                                  \
    int64_t a = sp[-2].SmallIntValue(), b = sp[-1].SmallIntValue(); \
    int64_t r = (expr);                                            \
    if (r >= INT32_MIN && r <= INT32_MAX) {                        \
      (--sp)->ClearNonObject();                                    \
      sp[-1].StoreOverNonObject(Value::SmallInt(int32_t(r)));      \
      NEXT();                                                      \
    }                                                              \
  }                                                                \
  TRY_SP(OpBinary(tok, s_));                                          \
  NEXT();
// Integers beyond the inline range go straight to the integer operation.
#define BIGARITH(x, tok, method)                                   \
  CASE(x)                                                          \
  if (SMALL2()) {                                                  \
    int64_t r = int64_t(sp[-2].SmallIntValue()) x##_OP sp[-1].SmallIntValue(); \
    if (r >= INT32_MIN && r <= INT32_MAX) {                        \
      (--sp)->ClearNonObject();                                    \
      sp[-1].StoreOverNonObject(Value::SmallInt(int32_t(r)));      \
      NEXT();                                                      \
    }                                                              \
  }                                                                \
  if (sp[-2].kind() == Kind::kInt && sp[-1].kind() == Kind::kInt) { \
    IntArith<tok, &Int::method>(sp);                               \
    --sp;                                                          \
    NEXT();                                                        \
  }

      CASE(NOP) NEXT();
      CASE(DUP)
        sp[0].StoreOverNonObject(sp[-1]);
        sp++;
        NEXT();
      CASE(DUP2)
        sp[0].StoreOverNonObject(sp[-2]);
        sp[1].StoreOverNonObject(sp[-1]);
        sp += 2;
        NEXT();
      CASE(POP) *--sp = Value(); NEXT();
      CASE(EXCH) std::swap(sp[-1], sp[-2]); NEXT();

      COMPARE(LT, Token::LT, a < b)
      COMPARE(GT, Token::GT, a > b)
      COMPARE(GE, Token::GE, a >= b)
      COMPARE(LE, Token::LE, a <= b)
      COMPARE(EQL, Token::EQL, a == b)
      COMPARE(NEQ, Token::NEQ, a != b)

#define PLUS_OP +
#define MINUS_OP -
#define STAR_OP *
      BIGARITH(PLUS, Token::PLUS, Add)
      TRY_SP(OpBinary(Token::PLUS, s_));
      NEXT();
      BIGARITH(MINUS, Token::MINUS, Sub)
      TRY_SP(OpBinary(Token::MINUS, s_));
      NEXT();
      BIGARITH(STAR, Token::STAR, Mul)
      TRY_SP(OpBinary(Token::STAR, s_));
      NEXT();
#undef PLUS_OP
#undef MINUS_OP
#undef STAR_OP
      ARITH(AMP, Token::AMP, a & b)
      ARITH(PIPE, Token::PIPE, a | b)
      ARITH(CIRCUMFLEX, Token::CIRCUMFLEX, a ^ b)
      CASE(SLASHSLASH)
      CASE(PERCENT)
        if (SMALL2() && sp[-1].SmallIntValue() != 0) {
          int64_t a = sp[-2].SmallIntValue(), b = sp[-1].SmallIntValue();
          int64_t q = a / b, r = a % b;
          if (r != 0 && ((a < 0) != (b < 0))) {
            q--;
            r += b;
          }
          int64_t v = ip[-1].op == uint8_t(Opcode::PERCENT) ? r : q;
          if (v >= INT32_MIN && v <= INT32_MAX) {
            (--sp)->ClearNonObject();
            sp[-1].StoreOverNonObject(Value::SmallInt(int32_t(v)));
            NEXT();
          }
        }
        // Integers beyond the inline range: the integer operation directly
        // (a zero divisor takes the generic path and its error).
        if (sp[-2].kind() == Kind::kInt && sp[-1].kind() == Kind::kInt && Int(sp[-1]).Sign() != 0) {
          if (ip[-1].op == uint8_t(Opcode::PERCENT)) {
            IntOp<&Int::Mod>(sp);
          } else {
            IntOp<&Int::Div>(sp);
          }
          --sp;
          NEXT();
        }
        TRY_SP(OpBinary(BinaryToken(Opcode(ip[-1].op)), s_));
        NEXT();
      CASE(SLASH)
      CASE(LTLT)
      CASE(GTGT)
        TRY_SP(OpBinary(BinaryToken(Opcode(ip[-1].op)), s_));
        NEXT();
      CASE(IN)
        TRY_SP(OpBinary(Token::IN, s_));
        NEXT();

      CASE(UPLUS)
      CASE(UMINUS)
      CASE(TILDE)
        TRY(OpUnary(Opcode(ip[-1].op), sp));
        NEXT();

      CASE(NONE) (sp++)->StoreOverNonObject(Value::None()); NEXT();
      CASE(TRUE) (sp++)->StoreOverNonObject(Value::True()); NEXT();
      CASE(FALSE) (sp++)->StoreOverNonObject(Value::False()); NEXT();
      CASE(MANDATORY) *sp++ = MandatoryValue(); NEXT();

      CASE(ITERPUSH)
        TRY_SP(OpIterPush(CTX, s_));
        NEXT();
      CASE(ITERPOP)
        st.iterstack.back().it->Done();
        st.iterstack.pop_back();
        NEXT();

      CASE(NOT) {
        Value& x = sp[-1];
        bool t = x.IsBool() ? x.IsTrue() : x.Truth();
        x = Value::Bool(!t);
        NEXT();
      }

      CASE(RETURN)
        *out = std::move(*--sp);
        st.used_end = sp;
        return {};

      CASE(SETINDEX)
        if (Dict* d = AsDict(sp[-3])) {
          TRY(d->table().Insert(sp[-2], sp[-1]));
          sp[-1] = Value();
          sp[-2] = Value();
          sp[-3] = Value();
          sp -= 3;
          NEXT();
        }
        TRY_SP(OpSetIndex(s_));
        NEXT();
      CASE(INDEX)
        if (FastIndex(sp)) {
          --sp;
          NEXT();
        }
        TRY_SP(OpIndex(s_));
        NEXT();
      CASE(SETDICT)
        TRY_SP(OpSetDict(false, s_));
        NEXT();
      CASE(SETDICTUNIQ)
        TRY_SP(OpSetDict(true, s_));
        NEXT();
      CASE(APPEND)
        AsList(sp[-2])->AppendUnchecked(std::move(sp[-1]));
        sp[-2] = Value();
        sp -= 2;
        NEXT();
      CASE(SLICE)
        TRY_SP(OpSlice(s_));
        NEXT();
#define INPLACE_ADD_OP +
      BIGARITH(INPLACE_ADD, Token::PLUS, Add)
#undef INPLACE_ADD_OP
        TRY_SP(OpInplaceAdd(s_));
        NEXT();
      CASE(MAKEDICT) *sp++ = NewDict(); NEXT();
      CASE(SETCELL)
        static_cast<Cell*>(sp[-1].object())->v = std::move(sp[-2]);
        sp[-1] = Value();
        sp -= 2;
        NEXT();
      CASE(CELL) {
        const Value& v = static_cast<Cell*>(sp[-1].object())->v;
        if (v.IsAbsent()) FAIL(UnboundCell(fc, code, ip - 1));
        sp[-1] = Value(v);
        NEXT();
      }

      CASE(JMP)
        if (code + ARG < ip && !Step(thread)) [[unlikely]] FAIL(TooManySteps(thread));
        ip = code + ARG;
        NEXT();
      CASE(CJMP) {
        --sp;
        bool t = sp->IsBool() ? sp->IsTrue() : sp->IsSmallInt() ? sp->SmallIntValue() != 0 : sp->Truth();
        *sp = Value();
        if (t) {
          if (code + ARG < ip && !Step(thread)) [[unlikely]] FAIL(TooManySteps(thread));
          ip = code + ARG;
        }
        NEXT();
      }
      CASE(ITERJMP)
        if (!Step(thread)) [[unlikely]] FAIL(TooManySteps(thread));
        if (st.iterstack.back().Next(sp)) {
          sp++;
        } else {
          *sp = Value();
          ip = code + ARG;
        }
        NEXT();

      CASE(CONSTANT) (sp++)->StoreOverNonObject(constants[ARG]); NEXT();
      CASE(MAKETUPLE)
        TRY_SP(OpMakeTuple(ARG, s_));
        NEXT();
      CASE(MAKELIST)
        TRY_SP(OpMakeList(ARG, s_));
        NEXT();
      CASE(MAKEFUNC)
        TRY_SP(OpMakeFunc(CTX, ARG, s_));
        NEXT();
      CASE(LOAD)
        frame.pc = ip[-1].pc;
        TRY_SP(OpLoad(CTX, ARG, s_));
        NEXT();
      CASE(SETLOCAL) locals[ARG] = std::move(*--sp); NEXT();
      CASE(SETGLOBAL) globals[ARG] = std::move(*--sp); NEXT();
      CASE(LOCAL)
      load_local:
        if (locals[ARG].IsAbsent()) [[unlikely]] FAIL(UnboundLocal(fc, ARG));
        (sp++)->StoreOverNonObject(locals[ARG]);
        NEXT();
      CASE(FREE)
        *sp++ = freevars().at(ARG);
        NEXT();
      CASE(GLOBAL)
        if (globals[ARG].IsAbsent()) [[unlikely]] FAIL(UnboundGlobal(module, ARG));
        (sp++)->StoreOverNonObject(globals[ARG]);
        NEXT();
      CASE(PREDECLARED)
        TRY_SP(OpPredeclared(CTX, ARG, s_));
        NEXT();
      CASE(UNIVERSAL)
        if (const Value& u = module->universal[ARG]; u.IsPresent()) {
          (sp++)->StoreOverNonObject(u);
          NEXT();
        }
        TRY_SP(OpUniversal(CTX, ARG, s_));
        NEXT();
      CASE(ATTR)
        TRY(OpAttr(CTX, ARG, sp));
        NEXT();
      CASE(SETFIELD)
        TRY_SP(OpSetField(CTX, ARG, s_));
        NEXT();
      CASE(UNPACK)
        TRY_SP(OpUnpack(ARG, s_));
        NEXT();
      CASE(CALL)
        frame.pc = ip[-1].pc;
        if ((ARG & 0xff) == 0) {
          TRY_SP(DoCall(thread, ARG, s_));
          NEXT();
        }
        TRY_SP(DoCallSlow(thread, Opcode::CALL, ARG, s_));
        NEXT();
      CASE(CALL_VAR)
      CASE(CALL_KW)
      CASE(CALL_VAR_KW)
        frame.pc = ip[-1].pc;
        TRY_SP(DoCallSlow(thread, Opcode(ip[-1].op), ARG, s_));
        NEXT();
      CASE(METHOD) {
        const size_t d = size_t(sp - 1 - stack);
        if (d < 64 && MethodOf(ip[-1].aux, sp[-1])) {
          methods |= uint64_t(1) << d;
          NEXT();
        }
        if (d < 64) methods &= ~(uint64_t(1) << d);
        TRY(OpAttr(CTX, ARG, sp));
        NEXT();
      }
      CASE(CALL_METHOD) {
        frame.pc = ip[-1].pc;
        const size_t d = size_t(sp - (ARG >> 8) - 1 - stack);
        if (d < 64 && (methods >> d & 1)) {
          methods &= ~(uint64_t(1) << d);
          TRY_SP(CallMethod(thread, *MethodOf(ip[-1].aux, stack[d]), ARG >> 8, s_));
          NEXT();
        }
        TRY_SP(DoCall(thread, ARG, s_));
        NEXT();
      }
      CASE(ADD_LOCAL) {
        Value& x = locals[ARG];
        const Value& y = locals[ip[0].arg];
        if (x.IsSmallInt() && y.IsSmallInt()) {
          int64_t r = int64_t(x.SmallIntValue()) + y.SmallIntValue();
          if (r >= INT32_MIN && r <= INT32_MAX) {
            x.StoreOverNonObject(Value::SmallInt(int32_t(r)));
            ip += 3;
            NEXT();
          }
        }
        if (ArithInt64(Token::PLUS, x, y)) {
          ip += 3;
          NEXT();
        }
        if (x.IsAbsent()) [[unlikely]] FAIL(UnboundLocal(fc, ARG));
        (sp++)->StoreOverNonObject(x);
        NEXT();
      }
// LOCAL x; CONSTANT k; op with the fused forms' shared tails: the
// comparison's result kept or tested, and the LOCAL where x or k is no
// inline integer.
#define LOCAL_CONST_COMPARE(x, expr)                          \
  CASE(LOCAL_CONST_##x) {                                     \
    const Value& lx = locals[ARG];                            \
    const Value& ky = constants[ip[0].arg];                   \
    if (!lx.IsSmallInt() || !ky.IsSmallInt()) goto load_local; \
    int32_t a = lx.SmallIntValue(), b = ky.SmallIntValue();   \
    compared = (expr);                                        \
    goto local_const_compared;                                \
  }
#define LOCAL_CONST_ARITH(x, op)                                            \
  CASE(LOCAL_CONST_##x) {                                                   \
    const Value& lx = locals[ARG];                                          \
    const Value& ky = constants[ip[0].arg];                                 \
    if (!lx.IsSmallInt() || !ky.IsSmallInt()) goto load_local;              \
    int64_t r = int64_t(lx.SmallIntValue()) op ky.SmallIntValue();          \
    if (r < INT32_MIN || r > INT32_MAX) goto load_local;                    \
    (sp++)->StoreOverNonObject(Value::SmallInt(int32_t(r)));                \
    ip += 2;                                                                \
    NEXT();                                                                 \
  }
      LOCAL_CONST_COMPARE(LT, a < b)
      LOCAL_CONST_COMPARE(GT, a > b)
      LOCAL_CONST_COMPARE(GE, a >= b)
      LOCAL_CONST_COMPARE(LE, a <= b)
      LOCAL_CONST_COMPARE(EQL, a == b)
      LOCAL_CONST_COMPARE(NEQ, a != b)
      LOCAL_CONST_ARITH(PLUS, +)
      LOCAL_CONST_ARITH(MINUS, -)
#undef LOCAL_CONST_COMPARE
#undef LOCAL_CONST_ARITH
    local_const_compared:
      if (!ip[-1].aux) {
        (sp++)->StoreOverNonObject(Value::Bool(compared));
        ip += 2;
        NEXT();
      }
      ip += 3;  // and the CJMP
      if (compared) {
        if (code + ARG < ip && !Step(thread)) [[unlikely]] FAIL(TooManySteps(thread));
        ip = code + ARG;
      }
      NEXT();
      CASE(END)
        FAIL(PcOutOfRange(fc));
      CASE(ILLEGAL)
        FAIL(Unimplemented(Opcode(ARG)));
#if !STARLARK_THREADED_DISPATCH
      default: FAIL(Unimplemented(Opcode(in_->op)));
    }
  }
#endif
failed:
  frame.pc = ip[-1].pc;
  st.used_end = std::min(sp + 1, space + nspace);  // a failed ITERJMP may have written its slot
  return err;
#undef CASE
#undef NEXT
#undef FAIL
#undef TRY
#undef TRY_SP
#undef CTX
#undef STARLARK_REGVAR
#undef ARG
#undef SMALL2
#undef COMPARE
#undef ARITH
#undef BIGARITH
}

}  // namespace starlark
