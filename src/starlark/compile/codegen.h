// Basic blocks and code generation (internal to compile/).
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "base/error.h"
#include "starlark/compile/program.h"

namespace starlark::compile {

// Thrown inside the compiler for a broken invariant; caught by File.
struct CompileAbort {
  std::string msg;
  base::Error cause;  // the error the message came from, if any
};

struct insn {
  Opcode op;
  uint32_t arg;  // 0 in a conditional jump until patched
  int32_t line, col;  // line 0: no position
};

struct block {
  std::vector<insn> insns;
  block* jmp = nullptr;   // successor when control leaves the end
  block* cjmp = nullptr;  // successor when the final conditional jump is taken
  int initialstack = -1;
  int index = -1;
  uint32_t addr = 0;
};

// Lays out the blocks reachable from entry, computes MaxStack and fills
// fn->Code and fn->pclinetab. Lists the function on stderr when listing.
base::Error Generate(Funcode* fn, block* entry, bool listing);

}  // namespace starlark::compile
