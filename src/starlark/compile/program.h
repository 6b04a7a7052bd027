// The compiled form of one Starlark file: opcodes, function code, program.
//
// A function's Code is a byte string of instructions: one opcode byte, then,
// for opcodes kFirstArgOp (JMP) and above, an unsigned 32-bit operand written
// as a little-endian base-128 varint (top bit set on every byte but the
// last). Jump operands (JMP, CJMP, ITERJMP) always take exactly four bytes:
// the varint padded with zero bytes, which decode as NOP when execution falls
// through. Jump operands are absolute offsets into the same Code.
//
// A dispatch loop reads an operand like this:
//
//   uint32_t arg = 0;
//   if (op >= compile::kFirstArgOp) {
//     for (int s = 0;; s += 7) { uint8_t b = code[pc++]; arg |= uint32_t(b & 0x7f) << s; if (b < 0x80) break; }
//   }
//
// The locals of a call are Locals followed by MaxStack operand slots; on entry
// the locals listed in Cells are replaced by cells holding their values.
//
// Thread-safety: a Program is immutable once built; Funcode::Position may be
// called from several threads (the line table is decoded once, guarded).
#pragma once

#include <atomic>
#include <cstdint>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>
#include <vector>

#include "starlark/syntax/position.h"

namespace starlark::compile {

enum class Opcode : uint8_t {
  NOP = 0,      // - → -
  DUP,          // x → x x
  DUP2,         // x y → x y x y
  POP,          // x → -
  EXCH,         // x y → y x
  LT,           // x y → x<y
  GT,
  GE,
  LE,
  EQL,
  NEQ,
  PLUS,         // x y → x+y
  MINUS,
  STAR,
  SLASH,
  SLASHSLASH,
  PERCENT,
  AMP,
  PIPE,
  CIRCUMFLEX,
  LTLT,
  GTGT,
  IN,           // x y → x in y
  UPLUS,        // x → +x
  UMINUS,
  TILDE,
  NONE,         // - → None
  TRUE,         // - → True
  FALSE,        // - → False
  MANDATORY,    // - → marker of a required keyword-only parameter
  ITERPUSH,     // x → -   (iterator of x onto the iterator stack)
  ITERPOP,      // - → -   (Done and drop the innermost iterator)
  NOT,          // x → !x
  RETURN,       // x → -
  SETINDEX,     // a i v → -
  INDEX,        // a i → a[i]
  SETDICT,      // d k v → -
  SETDICTUNIQ,  // d k v → -   (fails when k was present)
  APPEND,       // l x → -
  SLICE,        // x lo hi step → x[lo:hi:step]
  INPLACE_ADD,  // x y → x+=y
  MAKEDICT,     // - → {}
  SETCELL,      // v c → -
  CELL,         // c → content of c

  // Opcodes from here on take an operand.
  JMP,          // - → -             pc = arg
  CJMP,         // x → -             if x: pc = arg
  ITERJMP,      // - → x, or - → -   next of the innermost iterator, else pc = arg
  CONSTANT,     // - → Constants[arg]
  MAKETUPLE,    // x1..xn → (x1..xn)
  MAKELIST,     // x1..xn → [x1..xn]
  MAKEFUNC,     // t → f            Functions[arg]; t = defaults + free-variable cells
  LOAD,         // a1..an m → x1..xn
  SETLOCAL,     // v → -
  SETGLOBAL,    // v → -
  LOCAL,        // - → locals[arg]
  FREE,         // - → cell of free variable arg
  GLOBAL,       // - → globals[arg]
  PREDECLARED,  // - → predeclared value named Names[arg]
  UNIVERSAL,    // - → universal value named Names[arg]
  ATTR,         // x → x.Names[arg]
  SETFIELD,     // x y → -          x.Names[arg] = y
  UNPACK,       // x → en..e1       (the first element on top)
  CALL,         // f a1..ap k1 w1..kq wq → r;  arg = p<<8 | q
  CALL_VAR,     // ... s → r
  CALL_KW,      // ... m → r
  CALL_VAR_KW,  // ... s m → r
};

inline constexpr int kFirstArgOp = static_cast<int>(Opcode::JMP);  // 44
inline constexpr int kNumOpcodes = static_cast<int>(Opcode::CALL_VAR_KW) + 1;  // 66

// Stack effect of the operand-less and fixed-effect opcodes; kVariableEffect
// for MAKETUPLE, MAKELIST, LOAD, UNPACK and the calls (see StackEffect).
inline constexpr int kVariableEffect = 0x7f;
extern const int8_t kStackEffect[kNumOpcodes];

// The stack effect of one instruction (ITERJMP counts 0).
int StackEffect(Opcode op, uint32_t arg);

// "nop", ..., "call_kw " (with a trailing blank), "call_var_kw"; for other
// values "illegal op (%d)".
std::string OpcodeString(Opcode op);
inline std::string OpcodeString(uint8_t op) { return OpcodeString(static_cast<Opcode>(op)); }

// A variable of the compiled form: its name and the position that first bound it.
struct Binding {
  std::string Name;
  syntax::Position Pos;
};

// A constant of the program.
struct Constant {
  enum class Kind : uint8_t { String, Int, Float, BigInt };
  Kind kind = Kind::Int;
  std::string str;    // String: the bytes; BigInt: decimal digits, with a leading '-' if negative
  int64_t i = 0;      // Int
  double f = 0;       // Float
};

struct Program;

// One instruction of a function's code decoded to a fixed-width form (the
// interpreter's cache): jump operands are instruction indices, pc is the
// address of the opcode byte in Code; aux is free for the interpreter's own
// forms of an instruction.
struct DecodedInsn {
  uint32_t arg;
  uint32_t pc;
  uint8_t op;
  uint8_t aux = 0;
};

// One row of the decoded line table.
struct pclinecol {
  uint32_t pc;
  int32_t line;
  int32_t col;
};

struct Funcode {
  Program* Prog = nullptr;
  syntax::Position Pos;  // of the def or lambda keyword
  std::string Name;      // the def's name, "lambda", or "<toplevel>"
  std::string Doc;
  std::string Code;      // the instructions
  std::vector<uint16_t> pclinetab;
  std::vector<Binding> Locals;    // parameters first
  std::vector<uint32_t> Cells;    // indices into Locals of cell locals, ascending
  std::vector<Binding> Freevars;
  int MaxStack = 0;
  int NumParams = 0;  // counting *args and **kwargs, not a bare *
  int NumKwonlyParams = 0;
  bool HasVarargs = false;
  bool HasKwargs = false;

  // The source position of the instruction at code address pc (line 0 and
  // column 0 when the table is empty).
  syntax::Position Position(uint32_t pc) const;

  // The decoded instructions, built by `decode` on first use (thread-safe).
  template <class F>
  const DecodedInsn* Decoded(F&& decode) const {
    if (const DecodedInsn* p = decodedPtr.load(std::memory_order_acquire)) return p;
    std::call_once(decodedOnce, [&] {
      decode(*this, decoded);
      decodedPtr.store(decoded.data(), std::memory_order_release);
    });
    return decoded.data();
  }

 private:
  mutable std::once_flag lntOnce;
  mutable std::vector<pclinecol> lnt;
  mutable std::once_flag decodedOnce;
  mutable std::vector<DecodedInsn> decoded;
  mutable std::atomic<const DecodedInsn*> decodedPtr{nullptr};
};

struct Program {
  std::vector<Binding> Loads;       // module string and position of each load, in order
  std::vector<std::string> Names;   // names of attr, setfield, predeclared, universal
  std::vector<Constant> Constants;
  std::vector<std::unique_ptr<Funcode>> Functions;  // nested before enclosing
  std::vector<Binding> Globals;
  std::unique_ptr<Funcode> Toplevel;

  // The program as one self-contained byte string beginning "!sky".
  std::string Encode() const;
};

// Writes one line describing the instruction at pc to standard error.
void PrintOp(const Funcode& fn, uint32_t pc, Opcode op, uint32_t arg);

// Appends v as a base-128 varint.
void AppendUvarint(std::string& out, uint64_t v);

}  // namespace starlark::compile
