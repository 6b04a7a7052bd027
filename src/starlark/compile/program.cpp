/*
 * Supplies the opcode tables, source position lookup, instruction listing and byte encoding for
 * compiled programs. Names and stack effects come from tables indexed by opcode number, with
 * effects that depend on the operand computed separately. Position lookup unpacks a function's
 * compact line table on first use and then searches it. Encoding collects integers and string
 * bytes in separate buffers and joins them at the end, so a reader needs a cursor for each.
 */
#include "starlark/compile/program.h"

#include <cstdio>
#include <cstring>

#include <fmt/format.h>

namespace starlark::compile {

namespace {

// Indexed by opcode number, so the order must match the enum. A list that is too short still
// compiles and leaves empty names at the end, so a new opcode has to be added here and in the
// stack effect table together.
constexpr std::string_view kOpNames[kNumOpcodes] = {
    "nop",        "dup",         "dup2",        "pop",      "exch",       "lt",         "gt",
    "ge",         "le",          "eql",         "neq",      "plus",       "minus",      "star",
    "slash",      "slashslash",  "percent",     "amp",      "pipe",       "circumflex", "ltlt",
    "gtgt",       "in",          "uplus",       "uminus",   "tilde",      "none",       "true",
    "false",      "mandatory",   "iterpush",    "iterpop",  "not",        "return",     "setindex",
    "index",      "setdict",     "setdictuniq", "append",   "slice",      "inplace_add", "makedict",
    "setcell",    "cell",        "jmp",         "cjmp",     "iterjmp",    "constant",   "maketuple",
    "makelist",   "makefunc",    "load",        "setlocal", "setglobal",  "local",      "free",
    "global",     "predeclared", "universal",   "attr",     "setfield",   "unpack",     "call",
    "call_var",   "call_kw ",    "call_var_kw",
};

constexpr int8_t V = kVariableEffect;

// Escapes a string the way a quoted string constant is shown in listings.
std::string QuoteString(std::string_view s) {
  std::string out = "\"";
  // Iterating as unsigned char keeps bytes of 0x80 and above out of the control range test, so
  // UTF-8 text passes through unchanged. Byte 1 comes out as \x01.
  for (unsigned char c : s) {
    switch (c) {
      case '"': out += "\\\""; break;
      case '\\': out += "\\\\"; break;
      case '\n': out += "\\n"; break;
      case '\t': out += "\\t"; break;
      case '\r': out += "\\r"; break;
      default:
        if (c < 0x20 || c == 0x7f) {
          out += fmt::format("\\x{:02x}", c);
        } else {
          out += static_cast<char>(c);
        }
    }
  }
  out += '"';
  return out;
}

void AppendZigzag(std::string& out, int64_t v) {
  // Puts the sign in the lowest bit so that small negative numbers stay short: 10 becomes 20, -1
  // becomes 1, -2 becomes 3. Adding 1 before negating avoids overflow for the smallest int64_t,
  // which has no positive counterpart.
  uint64_t u = v >= 0 ? static_cast<uint64_t>(v) << 1 : ((static_cast<uint64_t>(-(v + 1))) << 1) | 1;
  AppendUvarint(out, u);
}

}  // namespace

// Net change in operand stack depth, in enum order. V marks entries that StackEffect works out
// from the operand. The 0 for iterjmp describes the taken jump; falling through pushes one
// element, which a depth calculation must add itself.
const int8_t kStackEffect[kNumOpcodes] = {
    0,  +1, +2, -1, 0,  -1, -1, -1, -1, -1, -1,  // nop..neq
    -1, -1, -1, -1, -1, -1, -1, -1, -1, -1, -1,  // plus..gtgt
    -1, 0,  0,  0,                               // in uplus uminus tilde
    +1, +1, +1, +1,                              // none true false mandatory
    -1, 0,  0,  -1,                              // iterpush iterpop not return
    -3, -1, -3, -3, -2, -3, -1, +1, -2, 0,       // setindex..cell
    0,  -1, 0,  +1, V,  V,  0,  V,               // jmp cjmp iterjmp constant maketuple makelist makefunc load
    -1, -1, +1, +1, +1, +1, +1, 0,  -2, V,       // setlocal..unpack
    V,  V,  V,  V,                               // calls
};

int StackEffect(Opcode op, uint32_t arg) {
  auto i = static_cast<unsigned>(op);
  if (i >= static_cast<unsigned>(kNumOpcodes)) return 0;
  int se = kStackEffect[i];
  if (se != kVariableEffect) return se;
  switch (op) {
    case Opcode::MAKETUPLE:
    case Opcode::MAKELIST:
      // Replaces arg values with one: three elements give -2, and an empty tuple or list gives +1.
      return 1 - static_cast<int>(arg);
    case Opcode::LOAD:
      // Takes the requested names and the module name and leaves one value for each requested
      // name, so the count cancels out and the module name remains.
      return -1;
    case Opcode::UNPACK:
      return static_cast<int>(arg) - 1;
    case Opcode::CALL:
    case Opcode::CALL_VAR:
    case Opcode::CALL_KW:
    case Opcode::CALL_VAR_KW: {
      // The operand packs the positional count above the low byte and the named count in it. 513
      // gives p = 2 and q = 1; a named argument takes two slots, so with both extras the effect is
      // -(2 + 2) - 2 = -6. The callee's slot is reused by the result.
      int p = static_cast<int>(arg >> 8), q = static_cast<int>(arg & 0xff);
      int extra = (op == Opcode::CALL_VAR || op == Opcode::CALL_KW) ? 1 : op == Opcode::CALL_VAR_KW ? 2 : 0;
      return -(p + 2 * q) - extra;
    }
    default:
      return 0;
  }
}

std::string OpcodeString(Opcode op) {
  auto i = static_cast<unsigned>(op);
  if (i < static_cast<unsigned>(kNumOpcodes)) return std::string(kOpNames[i]);
  return fmt::format("illegal op ({})", i);
}

void AppendUvarint(std::string& out, uint64_t v) {
  // Low groups come first: 300 is written as 0xac 0x02. Zero skips the loop and still produces one
  // byte.
  while (v >= 0x80) {
    out += static_cast<char>((v & 0x7f) | 0x80);
    v >>= 7;
  }
  out += static_cast<char>(v);
}

syntax::Position Funcode::Position(uint32_t pc) const {
  // The decoded table is a mutable cache in a const function. call_once makes concurrent first
  // callers wait until it is complete; after that it is only read.
  std::call_once(lntOnce, [this] {
    int32_t line = Pos.Line, col = Pos.Col;
    uint32_t p = 0;
    lnt.reserve(pclinetab.size());
    for (uint16_t e : pclinetab) {
      p += e >> 12;
      // Sign-extends the 5-bit field by moving it to the top of a signed byte and shifting back:
      // 31 becomes 0xF8, which is -8, then -1. The range is -16 to 15; the column below does the
      // same with 6 bits, for -32 to 31.
      line += static_cast<int32_t>(static_cast<int8_t>(static_cast<uint8_t>(((e >> 7) & 0x1f) << 3)) >> 3);
      col += static_cast<int32_t>(static_cast<int8_t>(static_cast<uint8_t>(((e >> 1) & 0x3f) << 2)) >> 2);
      // A set low bit means the step continues in the next entry, so the running totals are kept
      // but no row is added yet.
      if ((e & 1) == 0) lnt.push_back({p, line, col});
    }
  });
  // Starts from the function's own position to keep its file name; line and column are replaced
  // below.
  syntax::Position pos = Pos;
  if (lnt.empty()) {
    pos.Line = 0;
    pos.Col = 0;
    return pos;
  }
  // Last row whose pc is not greater than the given one.
  size_t lo = 0, hi = lnt.size();
  // Ends with lo at the first row beyond pc. With rows at 0 and 20, pc 19 gives lo = 1 and so row
  // 0.
  while (lo < hi) {
    size_t mid = lo + (hi - lo) / 2;
    if (lnt[mid].pc <= pc) {
      lo = mid + 1;
    } else {
      hi = mid;
    }
  }
  // An address before the first row takes the first row.
  const pclinecol& row = lnt[lo == 0 ? 0 : lo - 1];
  pos.Line = row.line;
  pos.Col = row.col;
  return pos;
}

// Operands used as an index are checked against their table first, so a bad index, or a function
// without a program where one is needed, still prints its line and just lacks the trailing
// comment.
void PrintOp(const Funcode& fn, uint32_t pc, Opcode op, uint32_t arg) {
  std::string line;
  if (static_cast<int>(op) < kFirstArgOp) {
    line = fmt::format("\t{}\t{}\n", pc, OpcodeString(op));
  } else {
    line = fmt::format("\t{}\t{:<10}\t{}", pc, OpcodeString(op), arg);
    std::string comment;
    const Program* prog = fn.Prog;
    switch (op) {
      case Opcode::CONSTANT:
        if (prog && arg < prog->Constants.size()) {
          const Constant& c = prog->Constants[arg];
          switch (c.kind) {
            case Constant::Kind::String: comment = QuoteString(c.str); break;
            case Constant::Kind::Int: comment = std::to_string(c.i); break;
            case Constant::Kind::Float: comment = fmt::format("{}", c.f); break;
            case Constant::Kind::BigInt: comment = c.str; break;
          }
        }
        break;
      case Opcode::MAKEFUNC:
        if (prog && arg < prog->Functions.size()) comment = prog->Functions[arg]->Name;
        break;
      case Opcode::SETLOCAL:
      case Opcode::LOCAL:
        if (arg < fn.Locals.size()) comment = fn.Locals[arg].Name;
        break;
      case Opcode::SETGLOBAL:
      case Opcode::GLOBAL:
        if (prog && arg < prog->Globals.size()) comment = prog->Globals[arg].Name;
        break;
      case Opcode::PREDECLARED:
      case Opcode::UNIVERSAL:
      case Opcode::ATTR:
      case Opcode::SETFIELD:
        if (prog && arg < prog->Names.size()) comment = prog->Names[arg];
        break;
      case Opcode::FREE:
        if (arg < fn.Freevars.size()) comment = fn.Freevars[arg].Name;
        break;
      case Opcode::CALL:
      case Opcode::CALL_VAR:
      case Opcode::CALL_KW:
      case Opcode::CALL_VAR_KW:
        comment = fmt::format("{} pos, {} named", arg >> 8, arg & 0xff);
        break;
      default:
        break;
    }
    if (!comment.empty()) {
      line += "\t; ";
      line += comment;
    }
    line += '\n';
  }
  std::fwrite(line.data(), 1, line.size(), stderr);
}

std::string Program::Encode() const {
  // Reserves four bytes for the length, which is known only after the integers are written.
  std::string p = "!sky????";
  std::string s;
  auto integer = [&](int64_t v) { AppendZigzag(p, v); };
  // Splits a string: the byte count goes among the integers and the bytes go to the end of the
  // output.
  auto str = [&](std::string_view v) {
    integer(static_cast<int64_t>(v.size()));
    s.append(v);
  };
  auto binding = [&](const Binding& b) {
    str(b.Name);
    integer(b.Pos.Line);
    integer(b.Pos.Col);
  };
  auto bindings = [&](const std::vector<Binding>& bs) {
    integer(static_cast<int64_t>(bs.size()));
    for (const Binding& b : bs) binding(b);
  };
  // The fields carry no labels, so their order is the format; changing it breaks readers of
  // existing data.
  auto function = [&](const Funcode& fn) {
    binding(Binding{fn.Name, fn.Pos});
    str(fn.Doc);
    str(fn.Code);
    integer(static_cast<int64_t>(fn.pclinetab.size()));
    for (uint16_t e : fn.pclinetab) integer(e);
    bindings(fn.Locals);
    integer(static_cast<int64_t>(fn.Cells.size()));
    for (uint32_t c : fn.Cells) integer(c);
    bindings(fn.Freevars);
    integer(fn.MaxStack);
    integer(fn.NumParams);
    integer(fn.NumKwonlyParams);
    integer(fn.HasVarargs ? 1 : 0);
    integer(fn.HasKwargs ? 1 : 0);
  };

  integer(10);  // version
  str(Toplevel ? Toplevel->Pos.Filename() : std::string_view());
  bindings(Loads);
  integer(static_cast<int64_t>(Names.size()));
  for (const std::string& n : Names) str(n);
  integer(static_cast<int64_t>(Constants.size()));
  for (const Constant& c : Constants) {
    switch (c.kind) {
      case Constant::Kind::String:
        integer(0);
        str(c.str);
        break;
      case Constant::Kind::Int:
        integer(1);
        integer(c.i);
        break;
      case Constant::Kind::Float: {
        integer(2);
        uint64_t bits;
        // Copying the bits preserves the value exactly, including negative zero and NaN. They are
        // written as a plain varint, without the sign step used for integers.
        std::memcpy(&bits, &c.f, sizeof bits);
        AppendUvarint(p, bits);
        break;
      }
      case Constant::Kind::BigInt:
        integer(3);
        str(c.str);
        break;
    }
  }
  bindings(Globals);
  // Written without a count or marker in front of it, and before the nested functions.
  if (Toplevel) function(*Toplevel);
  integer(static_cast<int64_t>(Functions.size()));
  for (const auto& fn : Functions) function(*fn);

  // Taken before the string bytes are appended, so it covers the header and integers and tells a
  // reader where the strings begin. It is stored low byte first.
  uint32_t len = static_cast<uint32_t>(p.size());
  for (int i = 0; i < 4; i++) p[4 + i] = static_cast<char>((len >> (8 * i)) & 0xff);
  p += s;
  return p;
}

}  // namespace starlark::compile
