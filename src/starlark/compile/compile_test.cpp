/*
 * Checks Starlark compilation from source text down to bytecode, line table and encoded program
 * bytes. Fixture tests send source through the parser and FileProgram, then compare a disassembly
 * or the resulting tables with literal expectations. Other tests feed hand-built blocks to
 * Generate, or a hand-built Program to Encode, where exact input matters more than realistic
 * source. The encoded form is read back by a small decoder that keeps one cursor for integers and
 * another for string bytes. Compiled results live in the fixture and are replaced by its next
 * compilation, so a reference to one must not be used after that.
 */
#include "starlark/compile/compile.h"

#include <gtest/gtest.h>

#include <cstring>

#include <fmt/format.h>

#include "starlark/compile/codegen.h"
#include "starlark/syntax/parse.h"

namespace starlark::compile {
namespace {

// Disassembles fn as "pc:op[ arg]" items separated by blanks; jump operands
// skip their zero padding.
std::string Disasm(const Funcode& fn) {
  std::string out;
  const std::string& c = fn.Code;
  for (size_t pc = 0; pc < c.size();) {
    auto op = static_cast<Opcode>(static_cast<uint8_t>(c[pc]));
    size_t start = pc++;
    if (!out.empty()) out += ' ';
    out += fmt::format("{}:{}", start, OpcodeString(op));
    if (static_cast<int>(op) >= kFirstArgOp) {
      uint32_t arg = 0;
      size_t from = pc;
      for (int s = 0;; s += 7) {
        // The unsigned type matters: as a signed char, a byte of 0x80 or more would be negative,
        // pass the test below and end the operand too early.
        auto b = static_cast<uint8_t>(c[pc++]);
        arg |= static_cast<uint32_t>(b & 0x7f) << s;
        if (b < 0x80) break;
      }
      // The varint can end before its four reserved bytes do, so the next opcode is found from the
      // operand's start: a cjmp at 2 has its operand in bytes 3 to 6, and the next instruction is
      // at 7.
      if (op == Opcode::JMP || op == Opcode::CJMP || op == Opcode::ITERJMP) pc = from + 4;
      out += fmt::format(" {}", arg);
    }
  }
  return out;
}

bool Universal(std::string_view n) { return n == "len" || n == "print"; }

// Owns the last parsed file and the program compiled from it. The dialect flags live outside the
// fixture, so they are switched on before a test and cleared after it; otherwise they would leak
// into tests that run later in the same process.
class CompileTest : public ::testing::Test {
 protected:
  void SetUp() override { resolve::EnableTemplateDialect(); }
  void TearDown() override {
    resolve::FloatEnabled = resolve::SetEnabled = resolve::LambdaEnabled = resolve::NestedDefEnabled =
        resolve::RecursionEnabled = resolve::GlobalReassignEnabled = false;
  }

  // Parses and compiles src with "pre" as the one predeclared name. The returned reference points
  // into prog_, which the next call replaces, so a test must finish with one program before
  // compiling another.
  const Program& Compile(std::string_view src) {
    auto f = syntax::Parse("c.star", src, 0);
    EXPECT_TRUE(f.ok()) << f.error().Message();
    // FileProgram receives a bare pointer to the tree, so the fixture takes ownership of the file
    // first.
    file_ = std::move(*f);
    auto p = FileProgram(file_.get(), [](std::string_view n) { return n == "pre"; }, Universal);
    EXPECT_TRUE(p.ok()) << p.error().Message();
    prog_ = std::move(*p);
    return *prog_;
  }

  // Falls back to the top-level code when no function has the name. That is how the "<toplevel>"
  // row of the case table finds its code, but a misspelled name ends up there too.
  const Funcode& Fn(std::string_view name) {
    for (auto& f : prog_->Functions) {
      if (f->Name == name) return *f;
    }
    return *prog_->Toplevel;
  }

  std::unique_ptr<syntax::File> file_;
  std::unique_ptr<Program> prog_;
};

// One row of the table: compile src, pick the function named fn, and compare its Disasm text with
// want and its operand stack limit with maxStack.
struct Case {
  const char* src;
  const char* fn;
  const char* want;
  int maxStack;
};

// Pins exact code layout, so a change in block order, constant numbering or operand width shows up
// here. Addresses can be checked by hand: an opcode takes one byte, a jump operand four, and other
// operands as many as their varint needs. The call operand 513 is 2<<8 | 1, two positional and one
// named argument; it needs two bytes, so call_var_kw at 14 is followed by return at 17.
TEST_F(CompileTest, SmallFunctions) {
  // The stack limits follow from the effects. For a[i] += 1, two locals and dup2 give 4, index
  // drops to 3, the constant returns to 4, inplace_add leaves 3 and setindex 0, so the limit is 4.
  // The starred call peaks at 7: the callee, two positional values, the name k with its value, the
  // sequence and the mapping.
  const Case cases[] = {
      {"def f(): return 1", "f", "0:constant 0 2:return", 1},
      {"def f(x): x", "f", "0:local 0 2:pop 3:none 4:return", 1},
      {"def f(x):\n  'doc'\n  return", "f", "0:none 1:return", 1},
      // An if whose false branch is empty falls through to the block after it.
      {"def f(x):\n  if x: x = 1", "f", "0:local 0 2:cjmp 9 7:none 8:return 9:constant 0 11:setlocal 0 13:jmp 7", 1},
      // for: head, body by fall-through, explicit jump back, tail as iterjmp target.
      {"def f(x):\n  for y in x: pass", "f",
       "0:local 0 2:iterpush 3:iterjmp 15 8:setlocal 1 10:jmp 3 15:iterpop 16:none 17:return", 1},
      // while: the block after the loop follows the head; the body is the cjmp target.
      {"def f(x):\n  while x: x = 0", "f",
       "0:local 0 2:cjmp 9 7:none 8:return 9:constant 0 11:setlocal 0 13:jmp 0", 1},
      {"def f(x, y):\n  if x not in y: return 1", "f",
       "0:local 0 2:local 1 4:in 5:cjmp 13 10:constant 0 12:return 13:none 14:return", 2},
      {"def f(x, y): return x not in y", "f", "0:local 0 2:local 1 4:in 5:not 6:return", 2},
      {"def f(x): return 'a' + 'b' + 'c'", "f", "0:constant 0 2:return", 1},
      {"def f(x): return [1] + [2] + x", "f", "0:constant 0 2:constant 1 4:makelist 2 6:local 0 8:plus 9:return", 2},
      {"def f(): return 1 + 2", "f", "0:constant 0 2:constant 1 4:plus 5:return", 2},
      {"def f(a, b, c, d): return len(a, b, k=c, *c, **d)", "f",
       "0:universal 0 2:local 0 4:local 1 6:constant 0 8:local 2 10:local 2 12:local 3 14:call_var_kw 513 "
       "17:return",
       7},
      // break jumps to the tail, which then follows the body; code after it is unreachable.
      {"def f(x):\n  for y in x:\n    break\n    x = 1\n  return 2", "f",
       "0:local 0 2:iterpush 3:iterjmp 10 8:setlocal 1 10:iterpop 11:constant 1 13:return", 1},
      {"def f(a, i): a[i] += 1", "f",
       "0:local 0 2:local 1 4:dup2 5:index 6:constant 0 8:inplace_add 9:setindex 10:none 11:return", 4},
      {"def f(a): a.b = 1", "f", "0:constant 0 2:local 0 4:exch 5:setfield 0 7:none 8:return", 2},
      {"def f(x): return x and 1 or 2", "f",
       "0:local 0 2:dup 3:cjmp 18 8:dup 9:cjmp 17 14:pop 15:constant 1 17:return 18:pop 19:constant 0 21:jmp 8", 2},
      {"def f(x): return {1: x}", "f",
       "0:makedict 1:dup 2:constant 0 4:local 0 6:setdictuniq 7:return", 4},
      {"def f(x): return [y for y in x if y]", "f",
       "0:makelist 0 2:local 0 4:iterpush 5:iterjmp 33 10:setlocal 1 12:local 1 14:cjmp 24 19:jmp 5 24:dup "
       "25:local 1 27:append 28:jmp 5 33:iterpop 34:return",
       3},
      {"def f(a, *, b): pass", "f", "0:none 1:return", 1},
      {"x = pre.y\nz = len", "<toplevel>", "0:predeclared 0 2:attr 1 4:setglobal 0 6:universal 2 8:setglobal 1 "
                                           "10:none 11:return", 1},
  };
  for (const auto& c : cases) {
    Compile(c.src);
    const Funcode& fn = Fn(c.fn);
    std::string got = Disasm(fn);
    std::string want = c.want;
    if (want.size() > 4 && want.substr(want.size() - 4) == " ...") {
      want.resize(want.size() - 4);
      EXPECT_EQ(got.substr(0, want.size()), want) << c.src << "\n got: " << got;
    } else {
      EXPECT_EQ(got, want) << c.src;
    }
    if (c.maxStack) {
      EXPECT_EQ(fn.MaxStack, c.maxStack) << c.src;
    }
  }
}

// Follows one captured variable through both functions. The outer function lists parameter a as a
// cell, pushes that cell with local 0 and packs it into the tuple for makefunc; the inner one
// pushes the same cell with free 0 and reads its content with cell.
TEST_F(CompileTest, FunctionsAndClosures) {
  const Program& p = Compile(
      "def outer(a, b=2, *args, c, d=4, **kw):\n"
      "  def inner():\n"
      "    return a\n"
      "  return inner\n");
  ASSERT_EQ(p.Functions.size(), 2u);
  EXPECT_EQ(p.Functions[0]->Name, "inner");  // nested before enclosing
  const Funcode& outer = *p.Functions[1];
  // Counts a, b, c and d plus *args and **kw. The local for inner therefore gets index 6, just
  // after the parameters.
  EXPECT_EQ(outer.NumParams, 6);
  // These are c and d, which follow *args.
  EXPECT_EQ(outer.NumKwonlyParams, 2);
  EXPECT_TRUE(outer.HasVarargs);
  EXPECT_TRUE(outer.HasKwargs);
  EXPECT_EQ(outer.Cells, std::vector<uint32_t>{0});
  ASSERT_EQ(p.Functions[0]->Freevars.size(), 1u);
  EXPECT_EQ(p.Functions[0]->Freevars[0].Name, "a");
  EXPECT_EQ(Disasm(*p.Functions[0]), "0:free 0 2:cell 3:return");
  // inner's tuple holds only the captured cell; outer's: b's default, c mandatory, d's default.
  EXPECT_EQ(Disasm(outer), "0:local 0 2:maketuple 1 4:makefunc 0 6:setlocal 6 8:local 6 10:return");
  EXPECT_EQ(Disasm(*p.Toplevel),
            "0:constant 0 2:mandatory 3:constant 1 5:maketuple 3 7:makefunc 1 9:setglobal 0 11:none 12:return");

  // The earlier program is gone from here on. A bare * only separates parameters and is not
  // counted, so a and b make 2.
  const Program& q = Compile("def f(a, *, b): pass");
  EXPECT_EQ(q.Functions[0]->NumParams, 2);
  const Program& l = Compile("g = lambda x: x");
  EXPECT_EQ(l.Functions[0]->Name, "lambda");
  EXPECT_EQ(Disasm(*l.Functions[0]), "0:local 0 2:return");
}

// Equal strings, ints and floats share an entry, while 1 and 1.0 stay apart because their kinds
// differ. The long literal exceeds 64 bits and gets a new entry at each use, so eight list items
// give five constants.
TEST_F(CompileTest, Constants) {
  const Program& p = Compile("x = ['a', 'a', 1, 1, 1.0, 1.0, 99999999999999999999, 99999999999999999999]");
  ASSERT_EQ(p.Constants.size(), 5u);
  EXPECT_EQ(p.Constants[0].kind, Constant::Kind::String);
  EXPECT_EQ(p.Constants[1].kind, Constant::Kind::Int);
  EXPECT_EQ(p.Constants[2].kind, Constant::Kind::Float);
  EXPECT_EQ(p.Constants[3].kind, Constant::Kind::BigInt);
  EXPECT_EQ(p.Constants[3].str, "99999999999999999999");
  EXPECT_EQ(p.Constants[4].kind, Constant::Kind::BigInt);
}

TEST_F(CompileTest, LoadsAndPositions) {
  const Program& p = Compile("load('m', 'a', b='c')\n\nx = a +\\\n   b\n");
  ASSERT_EQ(p.Loads.size(), 1u);
  EXPECT_EQ(p.Loads[0].Name, "m");
  // The position is that of the module string, not of the keyword: "load(" fills columns 1 to 5,
  // so the quote is at 6.
  EXPECT_EQ(p.Loads[0].Pos.String(), "c.star:1:6");
  const Funcode& top = *p.Toplevel;
  // The first 60 characters cover exactly these instructions. The module name is pushed last, on
  // top of the two requested names, and the loaded values are then stored from the top of the
  // stack down, which is why local 1 is set before local 0.
  EXPECT_EQ(Disasm(top).substr(0, 60), "0:constant 0 2:constant 1 4:constant 2 6:load 2 8:setlocal 1");
  // The load instruction is at the load keyword; the plus at its operator.
  EXPECT_EQ(top.Position(6).String(), "c.star:1:1");
  std::string d = Disasm(top);
  size_t plus = d.find(":plus");
  ASSERT_NE(plus, std::string::npos);
  // Finds the address printed before ":plus" by going back to the preceding blank; stoul stops at
  // the colon. Searching the text keeps the test independent of how many instructions come
  // earlier.
  uint32_t pc = static_cast<uint32_t>(std::stoul(d.substr(d.rfind(' ', plus) + 1)));
  EXPECT_EQ(top.Position(pc).String(), "c.star:3:7");
  EXPECT_EQ(top.Position(pc + 1).String(), "c.star:3:7");  // no row of its own: the previous one
  EXPECT_EQ(top.Position(0).String(), "c.star:1:1");
}

// Builds a one-block function whose instructions carry the given lines.
std::unique_ptr<Funcode> Generated(std::vector<insn> insns, syntax::Position start) {
  auto fn = std::make_unique<Funcode>();
  fn->Pos = start;
  block b;
  b.insns = std::move(insns);
  EXPECT_FALSE(Generate(fn.get(), &b, false));
  return fn;
}

// A table entry is 16 bits: the address step in the top four, a signed line step in the next five,
// a signed column step in the next six, and a lowest bit that is set while more entries for the
// same row follow. Larger steps are therefore split over several entries.
TEST(LineTable, Encoding) {
  const std::string* file = syntax::InternFilename("l.star");
  // A line 40 below the start takes three entries (15, 15, 10), two incomplete.
  auto a = Generated({{Opcode::NONE, 0, 41, 1}, {Opcode::RETURN, 0, 0, 0}}, syntax::MakePosition(file, 1, 1));
  ASSERT_EQ(a->pclinetab.size(), 3u);
  EXPECT_EQ(a->pclinetab[0] & 1, 1);
  EXPECT_EQ(a->pclinetab[1] & 1, 1);
  EXPECT_EQ(a->pclinetab[2] & 1, 0);
  EXPECT_EQ((a->pclinetab[2] >> 7) & 0x1f, 10);
  EXPECT_EQ(a->Position(0).String(), "l.star:41:1");

  // An instruction 20 bytes after the previous row: Δpc 15, then 5.
  std::vector<insn> v = {{Opcode::NONE, 0, 1, 1}};
  // These one-byte instructions fill addresses 1 to 19, so the next positioned instruction lands
  // on 20.
  for (int i = 0; i < 19; i++) v.push_back({Opcode::DUP, 0, 0, 0});
  v.push_back({Opcode::NONE, 0, 2, 3});
  v.push_back({Opcode::RETURN, 0, 0, 0});
  auto b = Generated(v, syntax::MakePosition(file, 1, 1));
  ASSERT_EQ(b->pclinetab.size(), 3u);
  EXPECT_EQ(b->pclinetab[1] >> 12, 15);
  EXPECT_EQ(b->pclinetab[1] & 1, 1);
  EXPECT_EQ(b->pclinetab[2] >> 12, 5);
  EXPECT_EQ(b->Position(20).String(), "l.star:2:3");
  // The incomplete entry moves the running address to 15 but yields no row, so address 19 still
  // belongs to the row at 0.
  EXPECT_EQ(b->Position(19).String(), "l.star:1:1");

  // With no positioned instruction the table stays empty. Position then reports line and column 0
  // rather than the start 5:5, and the text shrinks to the file name.
  auto empty = Generated({{Opcode::NONE, 0, 0, 0}, {Opcode::RETURN, 0, 0, 0}}, syntax::MakePosition(file, 5, 5));
  EXPECT_EQ(empty->Position(0).String(), "l.star");
}

// The operand stack must have the same depth on each path into a block, or the code after the
// merge could not know what it finds there. The mismatch is reported as a generic error, with the
// detail written to standard error, hence the capture around Generate.
TEST(Codegen, DepthMismatchIsInternalError) {
  // Two predecessors reach `join` at depths 0 and 1.
  Funcode fn;
  block entry, t, f, join;
  // TRUE pushes one value and CJMP pops it, so both successors start at depth 0. NONE then raises
  // one path to 1, while NOP leaves the other at 0.
  entry.insns = {{Opcode::TRUE, 0, 0, 0}, {Opcode::CJMP, 0, 0, 0}};
  entry.cjmp = &t;
  entry.jmp = &f;
  t.insns = {{Opcode::NONE, 0, 0, 0}};
  t.jmp = &join;
  f.insns = {{Opcode::NOP, 0, 0, 0}};
  f.jmp = &join;
  join.insns = {{Opcode::RETURN, 0, 0, 0}};
  testing::internal::CaptureStderr();
  base::Error err = Generate(&fn, &entry, false);
  std::string log = testing::internal::GetCapturedStderr();
  EXPECT_EQ(err.Message(), "internal error");
  EXPECT_NE(log.find("setinitialstack: depth mismatch: 0 vs 1"), std::string::npos) << log;
}

TEST(Opcodes, NamesAndEffects) {
  EXPECT_EQ(OpcodeString(Opcode::CALL_VAR_KW), "call_var_kw");
  EXPECT_EQ(OpcodeString(Opcode::CALL_KW), "call_kw ");
  // The opcode numbers end at 65, so 66 is the first value outside the name table.
  EXPECT_EQ(OpcodeString(static_cast<uint8_t>(66)), "illegal op (66)");
  EXPECT_EQ(static_cast<int>(Opcode::JMP), 44);
  // Two positional values, one name with its value, the sequence and the mapping leave the stack,
  // six in total. The result takes the callee's slot, so neither counts.
  EXPECT_EQ(StackEffect(Opcode::CALL_VAR_KW, 2 << 8 | 1), -6);
  EXPECT_EQ(StackEffect(Opcode::MAKETUPLE, 3), -2);
  EXPECT_EQ(StackEffect(Opcode::UNPACK, 3), 2);
  EXPECT_EQ(StackEffect(Opcode::SETINDEX, 0), -3);
  EXPECT_EQ(StackEffect(Opcode::CELL, 0), 0);
  EXPECT_EQ(StackEffect(Opcode::SETFIELD, 0), -2);
  EXPECT_EQ(StackEffect(Opcode::UNIVERSAL, 0), 1);
  std::string s;
  AppendUvarint(s, 127);
  // 127 still fits in seven bits and takes one byte. 128 needs a second: its low seven bits are
  // zero, giving 0x80 with the continuation bit, then 0x01.
  AppendUvarint(s, 128);
  EXPECT_EQ(s, std::string("\x7f\x80\x01", 3));
}

// Reads the encoding back, as a consumer of the format would.
class Reader {
 public:
  explicit Reader(const std::string& data) : d_(data) {
    uint32_t len;
    // The length counts the header and the integer section together, so it is both the end of the
    // integers and the offset of the first string byte.
    std::memcpy(&len, d_.data() + 4, 4);
    p_ = 8;
    s_ = len;
    end_ = len;
  }
  uint64_t uvarint() {
    uint64_t v = 0;
    for (int s = 0;; s += 7) {
      auto b = static_cast<uint8_t>(d_.at(p_++));
      v |= static_cast<uint64_t>(b & 0x7f) << s;
      if (b < 0x80) return v;
    }
  }
  int64_t integer() {
    uint64_t u = uvarint();
    // Undoes the zigzag form, where the lowest bit holds the sign: 20 gives 10, 1 gives -1 and 3
    // gives -2.
    return (u & 1) ? -static_cast<int64_t>(u >> 1) - 1 : static_cast<int64_t>(u >> 1);
  }
  std::string str() {
    // The length comes from the integer section and the bytes from the string section, so one
    // string advances both cursors.
    auto n = static_cast<size_t>(integer());
    std::string r = d_.substr(s_, n);
    s_ += n;
    return r;
  }
  Binding binding() {
    Binding b;
    b.Name = str();
    b.Pos.Line = static_cast<int32_t>(integer());
    b.Pos.Col = static_cast<int32_t>(integer());
    return b;
  }
  std::vector<Binding> bindings() {
    std::vector<Binding> v(static_cast<size_t>(integer()));
    for (auto& b : v) b = binding();
    return v;
  }
  // Mirrors the field order of the function writer in Encode; a field added there has to be read
  // here at the same place, or everything after it is misread.
  std::unique_ptr<Funcode> function() {
    auto fn = std::make_unique<Funcode>();
    Binding id = binding();
    fn->Name = id.Name;
    fn->Pos = id.Pos;
    fn->Doc = str();
    fn->Code = str();
    fn->pclinetab.resize(static_cast<size_t>(integer()));
    for (auto& e : fn->pclinetab) e = static_cast<uint16_t>(integer());
    fn->Locals = bindings();
    fn->Cells.resize(static_cast<size_t>(integer()));
    for (auto& c : fn->Cells) c = static_cast<uint32_t>(integer());
    fn->Freevars = bindings();
    fn->MaxStack = static_cast<int>(integer());
    fn->NumParams = static_cast<int>(integer());
    fn->NumKwonlyParams = static_cast<int>(integer());
    fn->HasVarargs = integer() != 0;
    fn->HasKwargs = integer() != 0;
    return fn;
  }
  // Both sections must be used up exactly, which catches a field that is written but not read even
  // when the values before it matched.
  bool atEnd() const { return p_ == end_ && s_ == d_.size(); }

 private:
  const std::string& d_;
  size_t p_, s_, end_;
};

// Positions are compared by line and column because the encoding stores the file name once for the
// program, not with each binding.
void ExpectSameFunction(const Funcode& a, const Funcode& b) {
  EXPECT_EQ(a.Name, b.Name);
  EXPECT_EQ(a.Pos.Line, b.Pos.Line);
  EXPECT_EQ(a.Pos.Col, b.Pos.Col);
  EXPECT_EQ(a.Doc, b.Doc);
  EXPECT_EQ(a.Code, b.Code);
  EXPECT_EQ(a.pclinetab, b.pclinetab);
  // Stops this function on unequal sizes, since the loop below indexes both vectors with one
  // counter.
  ASSERT_EQ(a.Locals.size(), b.Locals.size());
  for (size_t i = 0; i < a.Locals.size(); i++) EXPECT_EQ(a.Locals[i].Name, b.Locals[i].Name);
  EXPECT_EQ(a.Cells, b.Cells);
  EXPECT_EQ(a.Freevars.size(), b.Freevars.size());
  EXPECT_EQ(a.MaxStack, b.MaxStack);
  EXPECT_EQ(a.NumParams, b.NumParams);
  EXPECT_EQ(a.NumKwonlyParams, b.NumKwonlyParams);
  EXPECT_EQ(a.HasVarargs, b.HasVarargs);
  EXPECT_EQ(a.HasKwargs, b.HasKwargs);
}

// Decodes a whole program field by field against the original. The source is chosen to fill the
// sections: a load, attribute names, several constant kinds, globals, and a nested function with a
// doc string and a captured parameter.
TEST_F(CompileTest, EncodingRoundTrip) {
  const Program& p = Compile(
      "load('mod', 'a')\n"
      "x = [-1, 1.0, 'é', 123456789012345678901234567890, a.b]\n"
      "def f(q, *r, **s):\n"
      "  'the doc'\n"
      "  def g(): return q\n"
      "  return g\n");
  std::string enc = p.Encode();
  ASSERT_EQ(enc.substr(0, 4), "!sky");
  // The question marks are put down first and overwritten with the length once it is known.
  EXPECT_NE(enc.substr(4, 4), "????");
  // Signed integers are zigzag coded, so 10 is stored as 20, which is 0x14.
  EXPECT_EQ(enc[8], '\x14');  // version 10

  Reader r(enc);
  EXPECT_EQ(r.integer(), 10);
  EXPECT_EQ(r.str(), "c.star");
  auto loads = r.bindings();
  ASSERT_EQ(loads.size(), 1u);
  EXPECT_EQ(loads[0].Name, "mod");
  std::vector<std::string> names(static_cast<size_t>(r.integer()));
  for (auto& n : names) n = r.str();
  EXPECT_EQ(names, p.Names);
  auto nconst = static_cast<size_t>(r.integer());
  ASSERT_EQ(nconst, p.Constants.size());
  for (size_t i = 0; i < nconst; i++) {
    int64_t tag = r.integer();
    const Constant& c = p.Constants[i];
    // Encode writes its tags as literal numbers, so this also fails if the enumerators of Kind are
    // reordered.
    EXPECT_EQ(tag, static_cast<int64_t>(c.kind));
    switch (c.kind) {
      case Constant::Kind::String: EXPECT_EQ(r.str(), c.str); break;
      case Constant::Kind::Int: EXPECT_EQ(r.integer(), c.i); break;
      case Constant::Kind::Float: {
        // A float is stored as its raw bits in a plain varint. Reading it with integer() would
        // undo a zigzag step that was not applied.
        uint64_t bits = r.uvarint();
        double f;
        std::memcpy(&f, &bits, 8);
        EXPECT_EQ(f, c.f);
        break;
      }
      case Constant::Kind::BigInt: EXPECT_EQ(r.str(), c.str); break;
    }
  }
  auto globals = r.bindings();
  ASSERT_EQ(globals.size(), p.Globals.size());
  // The top-level function comes before the function count and has no count of its own.
  ExpectSameFunction(*r.function(), *p.Toplevel);
  ASSERT_EQ(static_cast<size_t>(r.integer()), p.Functions.size());
  for (auto& fn : p.Functions) ExpectSameFunction(*r.function(), *fn);
  EXPECT_TRUE(r.atEnd());
  // Index 1 is f, because the nested g is compiled first.
  EXPECT_EQ(p.Functions[1]->Doc, "the doc");
}

// Checks the bytes themselves, which the round trip cannot do, as a matching mistake in writer and
// reader would cancel out. With no Toplevel the file name is empty and no top-level function is
// written, so offsets stay easy to count.
TEST(Encoding, ConstantBytes) {
  Program p;
  Constant m1;
  m1.kind = Constant::Kind::Int;
  m1.i = -1;
  Constant one;
  one.kind = Constant::Kind::Float;
  one.f = 1.0;
  Constant big;
  big.kind = Constant::Kind::BigInt;
  big.str = "123";
  p.Constants = {m1, one, big};
  std::string e = p.Encode();
  // magic, length, version, file name "", loads 0, names 0, constants 3.
  std::string prefix = e.substr(8, 5);
  // The explicit length is needed because the expected bytes contain zeros, which would end a C
  // string.
  EXPECT_EQ(prefix, std::string("\x14\x00\x00\x00\x06", 5));
  // Tag 1 becomes 2 and the value -1 becomes 1 in zigzag form.
  EXPECT_EQ(e.substr(13, 2), std::string("\x02\x01", 2));
  // After the tag comes 1.0, whose bits are 0x3FF0000000000000. The lowest 49 bits are zero,
  // giving seven 0x80 bytes; the next seven bits are 0x78, stored as 0xf8, and the rest is 0x3f.
  EXPECT_EQ(e.substr(15, 10), std::string("\x04\x80\x80\x80\x80\x80\x80\x80\xf8\x3f", 10));
  EXPECT_EQ(e.substr(25, 2), std::string("\x06\x06", 2));
  // The digits are in the string section, after the counts for globals and functions, so they
  // close the output.
  EXPECT_EQ(e.substr(e.size() - 3), "123");
}

}  // namespace
}  // namespace starlark::compile

namespace starlark::compile {
namespace {

// Sources nested just below the parser's limit go through every stage.
TEST_F(CompileTest, DeepNestingWithinLimits) {
  // The limit comes from the parser's own constant, so the depth follows it when it changes.
  const int n = syntax::kMaxNesting - 20;
  std::vector<std::string> sources;
  sources.push_back("x = " + std::string(n, '(') + "1" + std::string(n, ')'));
  sources.push_back("x = " + std::string(n, '[') + std::string(n, ']'));
  std::string lambdas = "x = ";
  for (int i = 0; i < n; i++) lambdas += "lambda: ";
  sources.push_back(lambdas + "1");
  std::string defs;
  // Each def is indented one blank more than the one around it, so the return, at n / 2 blanks,
  // belongs to the innermost.
  for (int i = 0; i < n / 2; i++) defs += std::string(i, ' ') + "def f" + std::to_string(i) + "():\n";
  defs += std::string(n / 2, ' ') + "return 1\n";
  sources.push_back(defs);
  std::string chain = "x = 1";
  // A chain without brackets still nests: each operator takes the expression before it as its left
  // operand, so the tree gets deeper with its length.
  for (int i = 0; i < n - 5; i++) chain += " - 1";
  sources.push_back(chain);
  std::string calls = "x = len";
  for (int i = 0; i < n - 5; i++) calls += "()";
  sources.push_back(calls);
  std::string ands = "x = 1";
  for (int i = 0; i < n - 5; i++) ands += " and 1";
  sources.push_back(ands);
  for (const auto& src : sources) {
    auto f = syntax::Parse("d.star", src, 0);
    ASSERT_TRUE(f.ok()) << f.error().Message() << "\n" << src.substr(0, 40);
    auto p = FileProgram(f->get(), nullptr, Universal);
    EXPECT_TRUE(p.ok()) << p.error().Message() << "\n" << src.substr(0, 40);
  }
}

}  // namespace
}  // namespace starlark::compile

namespace starlark::compile {
namespace {

// A caller rewrites the tree between parsing and resolution with nodes of its
// own, which carry no positions.
TEST_F(CompileTest, RewrittenTree) {
  auto f = syntax::Parse("w.star", "def f(x):\nreturn x\nend\n", syntax::kBlockSyntax);
  ASSERT_TRUE(f.ok());
  syntax::File* file = f->get();
  auto* def = syntax::As<syntax::DefStmt>(file->Stmts[0]);
  // New nodes come from the file's arena and therefore live as long as the tree that points to
  // them.
  auto* callee = file->arena.New<syntax::Ident>();
  callee->Name = "print";
  auto* call = file->arena.New<syntax::CallExpr>();
  call->Fn = callee;
  auto* st = file->arena.New<syntax::ExprStmt>();
  st->X = call;
  def->Body.insert(def->Body.begin(), st);
  // The inserted statement moved the original return from index 0 to 1.
  auto* ret = syntax::As<syntax::ReturnStmt>(def->Body[1]);
  auto* wrap = file->arena.New<syntax::CallExpr>();
  auto* len = file->arena.New<syntax::Ident>();
  len->Name = "len";
  wrap->Fn = len;
  wrap->Args.push_back(ret->Result);
  // The tree now reads as print() followed by return len(x). The operand 256 expected below is
  // 1<<8, one positional argument and no named ones.
  ret->Result = wrap;
  auto p = FileProgram(file, nullptr, Universal);
  ASSERT_TRUE(p.ok()) << p.error().Message();
  EXPECT_EQ(Disasm(*(*p)->Functions[0]),
            "0:universal 0 2:call 0 4:pop 5:universal 1 7:local 0 9:call 256 12:return");
}

TEST_F(CompileTest, Listing) {
  // The listing goes to standard error during compilation, so the switch and the capture have to
  // surround the Compile call.
  ListingEnabled = true;
  testing::internal::CaptureStderr();
  Compile("def f(x): return x.y");
  std::string out = testing::internal::GetCapturedStderr();
  ListingEnabled = false;
  // The five bytes are two each for local and attr with their operands, and one for return.
  EXPECT_NE(out.find("Function f: (1 blocks, 5 bytes)\n0:\n"), std::string::npos) << out;
  EXPECT_NE(out.find("\t0\tlocal     \t0\t; x\n"), std::string::npos) << out;
  EXPECT_NE(out.find("\t2\tattr      \t0\t; y\n"), std::string::npos) << out;
  EXPECT_NE(out.find("\t4\treturn\n"), std::string::npos) << out;
}

}  // namespace
}  // namespace starlark::compile
