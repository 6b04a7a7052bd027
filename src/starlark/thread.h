// Threads, calls, call stacks and programs.
//
//   auto file = syntax::Parse("a.star", src, syntax::kBlockSyntax);
//   auto prog = Program::FromFile(file->get(), [](std::string_view) { return false; });
//   Thread thread;
//   thread.Name = "main";
//   base::Error err;
//   StringDict globals = prog->Init(thread, {}, &err);
//   if (auto* ee = err.Find<EvalError>()) std::cerr << ee->Backtrace();
//
// Every error that leaves Call carries an EvalError payload with the call
// stack of the innermost failing call; its message is the failure alone.
//
// Thread-safety: a Thread and the values it makes belong to one OS thread at
// a time.
#pragma once

#include <any>
#include <cstdint>
#include <deque>
#include <functional>
#include <map>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "base/error.h"
#include "base/result.h"
#include "starlark/compile/program.h"
#include "starlark/function.h"
#include "starlark/syntax/ast.h"
#include "starlark/value.h"

namespace starlark {

struct CallFrame {
  std::string Name;
  syntax::Position Pos;
};

// Frames outermost first.
class CallStack {
 public:
  std::vector<CallFrame> frames;
  // i-th frame from the innermost (0 is the innermost).
  const CallFrame& At(size_t i) const { return frames[frames.size() - 1 - i]; }
  CallFrame Pop();
  // "Traceback (most recent call last):\n" and one "  pos: in name\n" per frame.
  std::string String() const;
};

// The payload of every error that leaves Call.
struct EvalError : base::ErrorPayload {
  std::string Msg;
  starlark::CallStack CallStack;
  // The call stack text followed by "Error: " and the message.
  std::string Backtrace() const;
};

// One active call.
struct Frame {
  Object* callable = nullptr;  // kept alive by the caller of Call
  uint32_t pc = 0;
  Value* locals = nullptr;
  size_t nlocals = 0;
  syntax::Position Position() const;
  CallFrame AsCallFrame() const;
  // The live view of a debugger: the callable and a local slot (absent when
  // unset, or when i is not a slot of a running Starlark function).
  Object* Callable() const { return callable; }
  Value Local(size_t i) const { return i < nlocals ? locals[i] : Value(); }
};

// Default limit of nested calls on one thread.
inline constexpr int kDefaultMaxCallDepth = 1000;

// The MaxSteps a new Thread starts with (initially 0, no limit); for hosts
// that run code through threads they do not make themselves.
void SetDefaultMaxSteps(uint64_t n);

class Thread {
 public:
  Thread();
  ~Thread();
  Thread(const Thread&) = delete;
  Thread& operator=(const Thread&) = delete;

  std::string Name;
  // print() output; absent: the line and a line feed go to standard error.
  std::function<void(Thread&, std::string_view)> Print;
  // Serves load statements.
  std::function<base::Result<StringDict>(Thread&, std::string_view module)> Load;
  // Calls nested deeper than this fail with "call stack exceeds maximum depth (%d)".
  int MaxCallDepth = kDefaultMaxCallDepth;
  // A run that takes more steps (function calls and loop iterations) than
  // this fails with "too many steps (more than %d)"; 0 means no limit.
  uint64_t MaxSteps = 0;
  // Steps taken so far on this thread.
  uint64_t Steps = 0;

  void SetLocal(const std::string& key, std::any value);
  // The value stored under key, or nullptr.
  const std::any* Local(std::string_view key) const;

  starlark::CallStack CallStack() const;
  int CallStackDepth() const { return int(depth_); }
  // The frame `depth` levels below the innermost (0 is the innermost).
  CallFrame GetCallFrame(int depth) const { return frameAt(depth).AsCallFrame(); }
  const Frame& frameAt(int depth) const { return *frames_[depth_ - 1 - size_t(depth)]; }
  const Frame& DebugFrame(int depth) const { return frameAt(depth); }
  Frame& frameAt(int depth) { return *frames_[depth_ - 1 - size_t(depth)]; }

  // An error carrying an EvalError with err's text and the current call stack.
  base::Error evalError(const base::Error& err) const;

  // The interpreter's frame stack (Call and CallInto do the checks first).
  [[gnu::always_inline]] Frame& PushFrame(Object* callable) {
    if (depth_ == frames_.size()) frames_.push_back(std::make_unique<Frame>());
    Frame& fr = *frames_[depth_++];
    fr.callable = callable;
    return fr;
  }
  void PopFrame(Frame& fr) {
    fr = Frame();
    depth_--;
  }
  // Pops the frame it was given on every way out of its scope, a host
  // exception passing through the call included.
  class FrameScope {
   public:
    FrameScope(Thread& t, Frame& fr) : t_(t), fr_(fr) {}
    FrameScope(const FrameScope&) = delete;
    FrameScope& operator=(const FrameScope&) = delete;
    ~FrameScope() { t_.PopFrame(fr_); }
    Frame& frame() const { return fr_; }

   private:
    Thread& t_;
    Frame& fr_;
  };

  // The bound method the interpreter reuses for calls of a built-in value's
  // method while nothing else holds it (absent until the first such call).
  Value& MethodScratch() { return method_scratch_; }

  // Operand and local slots of calls: a LIFO of value slots that never moves.
  Value* PushSlots(size_t n) {
    if (cur_ && n > 0 && cur_->cap - cur_->top >= n) {
      Value* p = &cur_->slots[cur_->top];
      cur_->top += n;
      return p;
    }
    return PushSlotsSlow(n);
  }
  void PopSlots(Value* slots, size_t n) { PopSlots(slots, n, n); }
  // Pops n slots of which only the first `used` may hold values.
  void PopSlots(Value* slots, size_t n, size_t used) {
    for (size_t i = 0; i < used; i++) slots[i] = Value();
    if (n == 0) return;
    cur_->top -= n;
    if (cur_->top == 0 && seg_ > 0) cur_ = &segments_[--seg_];
  }

 private:
  friend base::Error CallInto(Thread& thread, const Value& fn, Args args, Kwargs kwargs, Value* out);
  // [0, depth_) live, the rest spare; each Frame stays where it is.
  std::vector<std::unique_ptr<Frame>> frames_;

  size_t depth_ = 0;
  std::map<std::string, std::any, std::less<>> locals_;
  struct Segment {
    std::unique_ptr<Value[]> slots;
    size_t cap = 0;
    size_t top = 0;
  };
  Value* PushSlotsSlow(size_t n);
  std::vector<Segment> segments_;
  size_t seg_ = 0;
  Segment* cur_ = nullptr;  // &segments_[seg_]
  Value method_scratch_;
};

// Calls fn. Every error it returns carries an EvalError.
base::Result<Value> Call(Thread& thread, const Value& fn, Args args, Kwargs kwargs);
// Call with the result stored in *out (only on success); the interpreter's form.
base::Error CallInto(Thread& thread, const Value& fn, Args args, Kwargs kwargs, Value* out);

namespace internal {
// The lowest stack address a call may start at on this thread (0 until known).
extern constinit thread_local uintptr_t tls_stack_limit;
uintptr_t ComputeStackLimit();
inline uintptr_t HostStackLimit() {
  uintptr_t l = tls_stack_limit;
  return l ? l : ComputeStackLimit();
}
// The error for a callee that returned no value.
base::Error NilResult(const Thread& thread, const Value& fn);
}  // namespace internal

// Binds a call's arguments to the parameters of fn, into locals (sized to
// the function's Locals, all absent).
base::Error SetArgs(Value* locals, const Function& fn, Args args, Kwargs kwargs);

// The universal names (None, True, False and the built-in functions).
const StringDict& UniversalNames();

// A compiled file, ready to run.
class Program {
 public:
  // Resolves and compiles a parsed file against the predeclared names and the universe.
  static base::Result<Program> FromFile(syntax::File* file, const std::function<bool(std::string_view)>& isPredeclared);
  explicit Program(std::shared_ptr<const compile::Program> prog) : prog_(std::move(prog)) {}

  // Runs the top-level code; returns the assigned globals, also on failure
  // (then *err holds the EvalError).
  StringDict Init(Thread& thread, const StringDict& predeclared, base::Error* err) const;
  const compile::Program& compiled() const { return *prog_; }

 private:
  std::shared_ptr<const compile::Program> prog_;
};

// The top-level function of a program run with the given predeclared names.
Value MakeToplevelFunction(std::shared_ptr<const compile::Program> prog, const StringDict& predeclared);

}  // namespace starlark
