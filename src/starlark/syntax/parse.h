// Parsing Starlark source into a syntax tree.
//
//   auto file = syntax::Parse("tpl.star", code, syntax::kBlockSyntax);
//   if (!file.ok()) {
//     const syntax::Error* e = file.error().Find<syntax::Error>();  // e->Pos, e->Msg
//   }
//
// Mode bits: kKeepComments (1) collects comments and attaches them to nodes;
// kBlockSyntax (2) reads the end-delimited block syntax, in which a line
// ending with ":" opens a block, `end` closes it, `elif` and `else:` close the
// branch before them, and `pass` is refused. The first error stops the parse.
// Expressions and blocks nest at most kMaxNesting deep.
#pragma once

#include <functional>
#include <memory>
#include <string>
#include <string_view>

#include "base/result.h"
#include "starlark/syntax/ast.h"

namespace starlark::syntax {

inline constexpr int kKeepComments = 1;
inline constexpr int kBlockSyntax = 2;
inline constexpr int kMaxNesting = 400;

// Parses source text (not copied; it need only live during the call).
base::Result<std::unique_ptr<File>> Parse(std::string_view filename, std::string_view src, int mode);
// Reads the named file whole and parses it.
base::Result<std::unique_ptr<File>> ParseFile(std::string_view filename, int mode);
// Interactive input: `readline` gives the next piece of input (empty at the end).
base::Result<std::unique_ptr<File>> ParseInteractive(std::string_view filename,
                                                     std::function<base::Result<std::string>()> readline,
                                                     int mode);

// Decodes a string literal's raw text; sets *triple when it was triple-quoted.
base::Result<std::string> Unquote(std::string_view quoted, bool* triple = nullptr);

}  // namespace starlark::syntax
