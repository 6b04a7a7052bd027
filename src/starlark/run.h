// Running a whole Starlark file: parse, resolve, compile, execute.
//
//   starlark::RunOptions opts;
//   opts.predeclared.Set("greeting", starlark::MakeString("hi"));
//   starlark::RunResult r = starlark::RunFile("t.star", "x = greeting + '!'\n", opts);
//   if (r.err) std::cerr << r.Backtrace() << "\n";
//
// Each run has its own Heap, so reference cycles left by the program are
// freed when the result is destroyed.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <string_view>

#include "base/error.h"
#include "starlark/function.h"
#include "starlark/thread.h"
#include "starlark/value.h"

namespace starlark {

struct RunOptions {
  StringDict predeclared;
  int mode = 0;                 // syntax::Parse mode bits
  bool freeze_globals = false;  // freeze the globals after the run
  int max_call_depth = kDefaultMaxCallDepth;
  uint64_t max_steps = 0;  // Thread::MaxSteps
  std::function<base::Result<StringDict>(Thread&, std::string_view)> load;
};

struct RunResult {
  std::unique_ptr<Heap> heap;  // declared first: destroyed last
  StringDict globals;
  base::Error err;        // scan, parse, resolve or evaluation failure
  std::string output;     // what print() wrote, one line each
  // The error with its call stack for evaluation failures, else its text.
  std::string Backtrace() const;
};

RunResult RunFile(std::string_view filename, std::string_view src, RunOptions opts = {});

}  // namespace starlark
