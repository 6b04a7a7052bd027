/*
 * Runs Starlark calls: it keeps a thread's frame and slot stacks, binds arguments to parameters
 * and turns failures into errors that carry a traceback. Program::Init builds a top-level function
 * for a compiled program and sends it through Call, which wraps CallInto. CallInto checks
 * callability and depth, pushes a frame, runs the callee and, while that frame is still pushed,
 * attaches the call stack to an error that has none. Frames and slots are reused from one call to
 * the next, so both must be released in the reverse order of their pushes.
 */
#include "starlark/thread.h"

#include <pthread.h>

#include <algorithm>
#include <atomic>

#include "starlark/compile/compile.h"
#include "starlark/containers.h"
#include "starlark/int.h"

namespace starlark {

namespace {

// The smallest segment, 32768 slots; a single larger request gets a segment of its own size.
constexpr size_t kSegmentSlots = 1 << 15;

syntax::Position BuiltinPosition() {
  static const std::string* file = syntax::InternFilename("<builtin>");
  return syntax::MakePosition(file, 0, 0);
}

const char* Plural(bool cond, const char* yes, const char* no) { return cond ? yes : no; }

}  // namespace

// ---------------------------------------------------------------------------
// Call stacks and errors

CallFrame CallStack::Pop() {
  // Removes the innermost frame, which is the last one. The stack must not be empty.
  CallFrame f = frames.back();
  frames.pop_back();
  return f;
}

std::string CallStack::String() const {
  std::string out = "Traceback (most recent call last):\n";
  for (const CallFrame& f : frames) {
    out += "  ";
    out += f.Pos.String();
    out += ": in ";
    out += f.Name;
    out += "\n";
  }
  return out;
}

std::string EvalError::Backtrace() const { return CallStack.String() + "Error: " + Msg; }

// A Starlark function's position is derived from the frame's pc. For other callables the
// capability bit is tested first, and those without it share the "<builtin>" position, which has
// no line or column.
syntax::Position Frame::Position() const {
  if (callable->kind() == Kind::kFunction) return static_cast<const Function*>(callable)->funcode()->Position(pc);
  if (callable->caps() & kHasPosition) return callable->Position();
  return BuiltinPosition();
}

CallFrame Frame::AsCallFrame() const { return CallFrame{std::string(callable->Name()), Position()}; }

// ---------------------------------------------------------------------------
// Thread

namespace {
// Atomic because hosts may create Threads on several OS threads at once; relaxed order is enough,
// since no other data is published with it.
std::atomic<uint64_t> default_max_steps{0};
}  // namespace

// Affects only Threads constructed afterwards, as the constructor copies the value.
void SetDefaultMaxSteps(uint64_t n) { default_max_steps.store(n, std::memory_order_relaxed); }

Thread::Thread() : MaxSteps(default_max_steps.load(std::memory_order_relaxed)) {}
Thread::~Thread() = default;

void Thread::SetLocal(const std::string& key, std::any value) { locals_.insert_or_assign(key, std::move(value)); }

const std::any* Thread::Local(std::string_view key) const {
  auto it = locals_.find(key);
  return it == locals_.end() ? nullptr : &it->second;
}

starlark::CallStack Thread::CallStack() const {
  starlark::CallStack cs;
  cs.frames.reserve(depth_);
  // Copies names and positions out of the frames, so the result stays valid after they are popped.
  for (size_t i = 0; i < depth_; i++) cs.frames.push_back(frames_[i]->AsCallFrame());
  return cs;
}

// Must run while the failing call's frame is still pushed, or the traceback would lack it.
base::Error Thread::evalError(const base::Error& err) const {
  auto ee = std::make_shared<EvalError>();
  ee->Msg = err.Message();
  ee->CallStack = CallStack();
  return base::Error(err.Message(), err).WithPayload(std::move(ee));
}

// Reached for n of 0, before the first segment exists, or when the current one is too full. A
// request is never split: with 32760 of 32768 slots taken, asking for 10 moves on to the next
// segment and leaves 8 unused.
Value* Thread::PushSlotsSlow(size_t n) {
  if (n == 0) return nullptr;
  if (segments_.empty()) {
    segments_.push_back(Segment{std::make_unique<Value[]>(std::max(n, kSegmentSlots)), std::max(n, kSegmentSlots), 0});
    seg_ = 0;
  }
  Segment* s = &segments_[seg_];
  if (s->top + n > s->cap) {
    seg_++;
    if (seg_ == segments_.size()) {
      size_t cap = std::max(n, kSegmentSlots);
      segments_.push_back(Segment{std::make_unique<Value[]>(cap), cap, 0});
    } else if (segments_[seg_].cap < n) {
      // The next segment holds nothing because PopSlots steps back to the previous one as soon as
      // a segment's top reaches 0.
      segments_[seg_] = Segment{std::make_unique<Value[]>(n), n, 0};  // empty: nothing live moves
    }
    s = &segments_[seg_];
  }
  // Set again because push_back may have moved the Segment records. The slot arrays are separate
  // allocations, so pointers already handed out stay good.
  cur_ = s;
  Value* p = &s->slots[s->top];
  s->top += n;
  return p;
}

// ---------------------------------------------------------------------------
// Calls

namespace internal {

constinit thread_local uintptr_t tls_stack_limit = 0;

// The stack grows down towards addr, so the limit lies above it by the reserve: an 8 MiB stack
// keeps 256 KiB, a 512 KiB stack 128 KiB.
uintptr_t ComputeStackLimit() {
  pthread_attr_t attr;
  uintptr_t low = 0;
  if (pthread_getattr_np(pthread_self(), &attr) == 0) {
    void* addr = nullptr;
    size_t size = 0;
    if (pthread_attr_getstack(&attr, &addr, &size) == 0) {
      // A quarter of a small stack, at most 256 KiB.
      low = reinterpret_cast<uintptr_t>(addr) + std::min<size_t>(256 * 1024, size / 4);
    }
    pthread_attr_destroy(&attr);
  }
  // If the query fails, 1 is stored instead of 0: the query isn't repeated on each call, and no
  // frame address is below 1, so the check never triggers.
  tls_stack_limit = low ? low : 1;
  return tls_stack_limit;
}

}  // namespace internal

namespace {

// The lowest usable address of this thread's stack, plus a reserve for the
// host code that runs between two Starlark calls.
uintptr_t StackLimit() { return internal::HostStackLimit(); }

[[gnu::noinline]] base::Error NotCallable(const Thread& thread, const Value& fn) {
  return thread.evalError(base::Error("invalid call of non-function (" + std::string(fn.Type()) + ")"));
}

[[gnu::noinline]] base::Error TooDeep(const Thread& thread) {
  return thread.evalError(
      base::Error("call stack exceeds maximum depth (" + std::to_string(thread.MaxCallDepth) + ")"));
}

[[gnu::noinline]] base::Error StackExhausted(const Thread& thread) {
  return thread.evalError(base::Error("call stack exhausted the host stack at depth " +
                                      std::to_string(thread.CallStackDepth())));
}

}  // namespace

namespace internal {
// An absent Value means the callee produced nothing, which differs from returning None.
[[gnu::noinline]] base::Error NilResult(const Thread& thread, const Value& fn) {
  return thread.evalError(base::Error("internal error: nil (not None) returned from " + fn.String()));
}

}  // namespace

base::Error CallInto(Thread& thread, const Value& fn, Args args, Kwargs kwargs, Value* out) {
  Object* o = fn.AsObject();
  if (!o || !(o->caps() & kCallable)) [[unlikely]] return NotCallable(thread, fn);
  // At the default limit of 1000 the 1001st nested call fails. The max lets one call through even
  // for a zero or negative limit, and keeps a negative one from becoming huge in the cast.
  if (thread.depth_ >= size_t(std::max(thread.MaxCallDepth, 1))) [[unlikely]] return TooDeep(thread);
  if (reinterpret_cast<uintptr_t>(__builtin_frame_address(0)) < StackLimit()) [[unlikely]] {
    return StackExhausted(thread);
  }
  Value result;
  base::Error err;
  {
    // The callee stays alive while its frame is on the stack; both go on
    // every way out.
    const Value hold = Value::FromObject(o);
    // Declared after hold and so destroyed before it: the frame is popped while its callable is
    // still alive.
    const Thread::FrameScope scope(thread, thread.PushFrame(o));
    if (o->kind() == Kind::kFunction) {
      err = static_cast<Function*>(o)->Run(thread, args, kwargs, &result, false);
    } else {
      base::Result<Value> r = o->CallInternal(thread, args, kwargs);
      if (r.ok()) {
        result = std::move(*r);
      } else {
        err = r.error();
      }
    }
    if (err) [[unlikely]] {
      // An error from a deeper call already has its EvalError and passes through unchanged. If f
      // calls g and g fails, the traceback taken in g, listing both, is the one kept.
      if (!dynamic_cast<const EvalError*>(err.Payload())) err = thread.evalError(err);
    } else if (result.IsAbsent()) [[unlikely]] {
      err = internal::NilResult(thread, fn);
    }
  }
  // On failure *out keeps its old value.
  if (!err) *out = std::move(result);
  return err;
}

base::Result<Value> Call(Thread& thread, const Value& fn, Args args, Kwargs kwargs) {
  Value out;
  if (base::Error err = CallInto(thread, fn, args, kwargs, &out)) return err;
  return out;
}

// The locals start with positional parameters, then keyword-only ones, then the *args slot, then
// the **kwargs slot. For f(a, b=1, *args, c, **kw), NumParams is 5: the dict goes to slot 4, the
// tuple to slot 3, nparams ends as 3 and nonkwonly as 2.
base::Error SetArgs(Value* locals, const Function& fn, Args args, Kwargs kwargs) {
  const compile::Funcode* fc = fn.funcode();
  const std::string& name = fc->Name;
  int nparams = fc->NumParams;
  if (nparams == 0) {
    size_t given = args.size() + kwargs.size();
    if (given > 0) {
      return base::Error("function " + name + " accepts no arguments (" + std::to_string(given) + " given)");
    }
    return {};
  }
  Dict* kwdict = nullptr;
  if (fc->HasKwargs) {
    nparams--;
    locals[nparams] = NewDict();
    kwdict = AsDict(locals[nparams]);
  }
  if (fc->HasVarargs) nparams--;
  int nonkwonly = nparams - fc->NumKwonlyParams;
  const Tuple& defaults = fn.defaults();
  size_t n = args.size();
  if (n > size_t(nonkwonly)) {
    if (!fc->HasVarargs) {
      return base::Error("function " + name + " accepts " +
                         Plural(defaults.size() > size_t(fc->NumKwonlyParams), "at most ", "") +
                         std::to_string(nonkwonly) + " positional argument" + Plural(nonkwonly == 1, "", "s") + " (" +
                         std::to_string(n) + " given)");
    }
    n = size_t(nonkwonly);
  }
  for (size_t i = 0; i < n; i++) locals[i] = args[i];
  // Takes what is left after the clamp above: with two positional parameters, f(1, 2, 3, 4) stores
  // (3, 4). With no surplus it is an empty tuple.
  if (fc->HasVarargs) locals[nparams] = Tuple::Make(args.subspan(n));
  for (const Kwarg& kw : kwargs) {
    std::string_view k;
    if (!AsString(kw.name, &k)) return base::Error("keywords must be strings, not " + std::string(kw.name.Type()));
    int i = -1;
    // Searches only the named parameters, so a keyword spelled like the *args or **kwargs
    // parameter isn't bound to that slot.
    for (int j = 0; j < nparams; j++) {
      if (fc->Locals[size_t(j)].Name == k) {
        i = j;
        break;
      }
    }
    if (i >= 0) {
      // Already filled by a positional argument or by an earlier keyword of the same name.
      if (locals[i].IsPresent()) {
        return base::Error("function " + name + " got multiple values for parameter " + Quote(k));
      }
      locals[i] = kw.value;
      continue;
    }
    if (!kwdict) return base::Error("function " + name + " got an unexpected keyword argument " + Quote(k));
    uint32_t before = kwdict->table().Len();
    BASE_RETURN_IF_ERROR(kwdict->SetKey(kw.name, kw.value));
    // Setting an existing key doesn't grow the table, so an unchanged length means the keyword was
    // given twice.
    if (kwdict->table().Len() == before) {
      return base::Error("function " + name + " got multiple values for parameter " + Quote(k));
    }
  }
  if (n < size_t(nparams) || fc->NumKwonlyParams > 0) {
    // Defaults belong to the last parameters, so m is the first index that has one: 3 parameters
    // and 2 defaults give 1. Below m an absent slot is an error; from m on it takes defaults[i -
    // m].
    int m = nparams - int(defaults.size());
    std::vector<std::string_view> missing;
    int i = int(n);
    for (; i < m; i++) {
      if (locals[i].IsAbsent()) missing.push_back(fc->Locals[size_t(i)].Name);
    }
    for (i = std::max(int(n), m); i < nparams; i++) {
      if (locals[i].IsPresent()) continue;
      const Value& d = defaults.at(size_t(i - m));
      // A marker among the defaults for a parameter that has none, needed to keep the later
      // entries aligned.
      if (IsMandatory(d)) {
        missing.push_back(fc->Locals[size_t(i)].Name);
      } else {
        locals[i] = d;
      }
    }
    if (!missing.empty()) {
      std::string names;
      for (size_t k = 0; k < missing.size(); k++) {
        if (k > 0) names += ", ";
        names += missing[k];
      }
      return base::Error("function " + name + " missing " + std::to_string(missing.size()) + " argument" +
                         Plural(missing.size() > 1, "s", "") + " (" + names + ")");
    }
  }
  return {};
}

// ---------------------------------------------------------------------------
// Programs

Value MakeToplevelFunction(std::shared_ptr<const compile::Program> prog, const StringDict& predeclared) {
  auto* m = new ModuleRecord(prog, predeclared);
  Value module = Value::Adopt(m);
  m->constants.reserve(prog->Constants.size());
  // Each case appends exactly one value, so a constant keeps the index it has in the program.
  for (const compile::Constant& c : prog->Constants) {
    switch (c.kind) {
      case compile::Constant::Kind::String: m->constants.push_back(MakeString(c.str)); break;
      case compile::Constant::Kind::Int: m->constants.push_back(Int::FromInt64(c.i).value()); break;
      case compile::Constant::Kind::Float: m->constants.push_back(MakeFloat(c.f)); break;
      case compile::Constant::Kind::BigInt: {
        std::string_view digits = c.str;
        bool neg = !digits.empty() && digits[0] == '-';
        // The sign is stripped before parsing and applied afterwards by Neg.
        if (neg) digits.remove_prefix(1);
        std::optional<Int> v = Int::Parse(digits, 10);
        if (!v) v = Int();  // the compiler writes valid decimal digits
        m->constants.push_back(neg ? v->Neg().value() : std::move(*v).value());
        break;
      }
    }
  }
  return Value::Adopt(new Function(prog->Toplevel.get(), std::move(module), Tuple::Empty(), Tuple::Empty()));
}

base::Result<Program> Program::FromFile(syntax::File* file, const std::function<bool(std::string_view)>& isPredeclared) {
  auto prog = compile::FileProgram(file, isPredeclared, [](std::string_view name) { return UniversalNames().Has(name); });
  if (!prog.ok()) return prog.error();
  return Program(std::shared_ptr<const compile::Program>(std::move(*prog)));
}

// Each run gets a new module, so one Program can be run repeatedly. fn is held here to read the
// globals after the call, including those assigned before a failure. With a null err the error is
// dropped.
StringDict Program::Init(Thread& thread, const StringDict& predeclared, base::Error* err) const {
  Value fn = MakeToplevelFunction(prog_, predeclared);
  base::Result<Value> r = Call(thread, fn, {}, {});
  if (err) *err = r.ok() ? base::Error() : r.error();
  return AsFunction(fn)->Globals();
}

}  // namespace starlark
