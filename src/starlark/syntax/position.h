// Source positions and syntax errors of the Starlark interpreter.
//
// A Position names a place in a source file: the file name (shared by every
// position of the file), a line from 1 and a column from 1 counted in code
// points. Positions are small trivially copyable values: the file name is an
// interned string that lives for the rest of the process.
//
//   syntax::Position p = syntax::MakePosition(syntax::InternFilename("a.star"), 3, 7);
//   p.String();  // "a.star:3:7"
//
// A scan or parse failure is a base::Error whose text is "<pos>: <msg>" and
// whose payload is a syntax::Error (find it with err.Find<syntax::Error>()).
//
// Thread-safety: positions are plain values; InternFilename may be called from
// any thread.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

#include "base/error.h"

namespace starlark::syntax {

// Returns a pointer to a process-lifetime copy of `name`; equal names give the
// same pointer.
const std::string* InternFilename(std::string_view name);

struct Position {
  const std::string* file = nullptr;  // absent: the position is invalid
  int32_t Line = 0;
  int32_t Col = 0;

  bool IsValid() const { return file != nullptr; }
  // The file name, or "<invalid>".
  std::string_view Filename() const { return file ? std::string_view(*file) : std::string_view("<invalid>"); }
  // "file", "file:line" or "file:line:col".
  std::string String() const;
  // The position just after `text` when the text starts here.
  Position add(std::string_view text) const;
  // Compares line, then column; the file is ignored.
  bool isBefore(Position other) const { return Line < other.Line || (Line == other.Line && Col < other.Col); }

  friend bool operator==(const Position& a, const Position& b) {
    return a.file == b.file && a.Line == b.Line && a.Col == b.Col;
  }
};

inline Position MakePosition(const std::string* file, int32_t line, int32_t col) { return Position{file, line, col}; }

// A scan, block-scan or parse error.
struct Error : base::ErrorPayload {
  Position Pos;
  std::string Msg;

  Error() = default;
  Error(Position pos, std::string msg) : Pos(pos), Msg(std::move(msg)) {}
  // "<pos>: <msg>".
  std::string Text() const { return Pos.String() + ": " + Msg; }
  // A base::Error with that text, carrying a copy of this record.
  base::Error AsError() const;
};

}  // namespace starlark::syntax
