// Compiling a resolved Starlark file into a Program.
//
//   BASE_RETURN_IF_ERROR(resolve::File(file.get(), isPredeclared, isUniversal));
//   auto prog = compile::File(file->Stmts, pos, "<toplevel>", *file->Module);
//
// Only files that resolved without error may be compiled. The compiler has no
// user-facing errors; a broken internal invariant comes back as an error.
#pragma once

#include <atomic>
#include <memory>
#include <string_view>
#include <vector>

#include "base/result.h"
#include "starlark/compile/program.h"
#include "starlark/resolve/resolve.h"

namespace starlark::compile {

// While on, every compiled function is also listed on standard error.
extern std::atomic<bool> ListingEnabled;

base::Result<std::unique_ptr<Program>> File(const std::vector<syntax::Stmt*>& stmts, syntax::Position pos,
                                            std::string_view name, const resolve::Module& module);

// Parses nothing: resolves and compiles `file` with the given name tests;
// the top-level code is named "<toplevel>" and placed at the first statement
// (or line 1, column 1 of the file for an empty file).
base::Result<std::unique_ptr<Program>> FileProgram(syntax::File* file, const resolve::NameTest& isPredeclared,
                                                   const resolve::NameTest& isUniversal);

}  // namespace starlark::compile
