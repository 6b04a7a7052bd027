/*
 * Takes one source text through parsing, compilation and execution on a heap of its own, returning
 * early if parsing or compilation fails. The failing stage leaves its error in the result, and
 * Backtrace later turns that into text, with the call stack when it was an evaluation error.
 */
#include "starlark/run.h"

#include "starlark/syntax/parse.h"

namespace starlark {

std::string RunResult::Backtrace() const {
  if (!err) return "";
  if (const auto* ee = dynamic_cast<const EvalError*>(err.Payload())) return ee->Backtrace();
  return err.Message();
}

RunResult RunFile(std::string_view filename, std::string_view src, RunOptions opts) {
  RunResult r;
  r.heap = std::make_unique<Heap>();
  HeapScope scope(*r.heap);
  auto file = syntax::Parse(filename, src, opts.mode);
  if (!file.ok()) {
    r.err = file.error();
    return r;
  }
  const StringDict& pre = opts.predeclared;
  auto prog = Program::FromFile(file->get(), [&pre](std::string_view name) { return pre.Has(name); });
  if (!prog.ok()) {
    r.err = prog.error();
    return r;
  }
  Thread thread;
  thread.Name = std::string(filename);
  thread.MaxCallDepth = opts.max_call_depth;
  thread.MaxSteps = opts.max_steps;
  thread.Print = [&r](Thread&, std::string_view line) {
    r.output.append(line);
    r.output += '\n';
  };
  thread.Load = opts.load;
  // Init reports failure through r.err, so the globals it returns are kept, and frozen on request,
  // even then.
  r.globals = prog->Init(thread, pre, &r.err);
  if (opts.freeze_globals) r.globals.Freeze();
  return r;
}

}  // namespace starlark
