/*
 * Turns a graph of blocks into the byte code and position table of one function. place walks the
 * graph first and gives each block it reaches an index, an address and a starting stack depth;
 * generate then writes the blocks in that order. The order matters because a jump may point
 * forward to an address that is known only after placement. Both passes must count the same sizes.
 * A broken graph stops the work before any code is written, while a stack depth error is reported
 * at the end.
 */
#include "starlark/compile/codegen.h"

#include <cstdio>

#include <fmt/format.h>

namespace starlark::compile {

namespace {

// Seven bits go in each byte, so 127 takes one byte and 128 takes two. The result must match what
// AppendUvarint writes, since the block addresses are built from it.
uint32_t VarintLen(uint32_t v) {
  uint32_t n = 1;
  while (v >= 0x80) {
    v >>= 7;
    n++;
  }
  return n;
}

bool IsCondJump(Opcode op) { return op == Opcode::CJMP || op == Opcode::ITERJMP; }

// Appends v as a varint padded with zero bytes to exactly four bytes.
void AppendJumpArg(std::string& code, uint32_t v) {
  // Four bytes of seven bits hold values below 1 << 28, the limit Run puts on the code size. An
  // address of 300 takes two bytes and gets two of padding.
  size_t start = code.size();
  AppendUvarint(code, v);
  while (code.size() < start + 4) code += '\0';
}

void Stderr(const std::string& s) { std::fwrite(s.data(), 1, s.size(), stderr); }

// Serves one function and one Run, as the counters are not reset. Blocks must come in with a
// negative index (not placed yet) and, apart from the entry, an initialstack of -1 (depth
// unknown).
class Layout {
 public:
  explicit Layout(Funcode* fn) : fn_(fn) {}

  base::Error Run(block* entry, bool listing) {
    entry->initialstack = 0;
    place(entry);
    if (broken_) return base::Error("internal error: " + broken_msg_);
    if (addr_ >= (1u << 28)) return base::Error("internal error: function code too large");
    if (listing) Stderr(fmt::format("Function {}: ({} blocks, {} bytes)\n", fn_->Name, blocks_.size(), addr_));
    base::Error err = generate(listing);
    if (err) return err;
    // Tested after generate, so a listing is still printed for code with bad stack depths.
    if (oops_) return base::Error("internal error");
    fn_->MaxStack = maxstack_;
    return base::Error();
  }

 private:
  // Follows jumps through empty blocks.
  block* thread(block* b) {
    // The step count ends a cycle of empty blocks jumping to one another, which would otherwise
    // loop forever.
    for (int guard = 0; b != nullptr && b->insns.empty(); guard++) {
      if (b->jmp == nullptr || guard > 1000000) {
        broken_ = true;
        broken_msg_ = "empty block without successor";
        return b;
      }
      b = b->jmp;
    }
    return b;
  }

  // Paths that meet at a block must agree on its depth: the first one sets it, later ones are
  // compared with it.
  void setinitialstack(block* b, int depth) {
    if (b->initialstack == -1) {
      b->initialstack = depth;
    } else if (b->initialstack != depth) {
      Stderr(fmt::format("{}: setinitialstack: depth mismatch: {} vs {}\n", b->index, b->initialstack, depth));
      oops_ = true;
    }
  }

  // Depth-first placement with an explicit stack: jmp successor first (so it
  // follows by falling through), then the cjmp successor.
  void place(block* entry) {
    // Phase 0 sizes the block and goes to jmp, phase 1 goes to cjmp, and phase 2 fills in the
    // conditional jump. stack keeps the depth at the block's end for phase 1.
    struct Frame {
      block* b;
      int phase;
      int stack;
    };
    std::vector<Frame> work;
    work.push_back({entry, 0, 0});
    while (!work.empty() && !broken_) {
      // Frames are reached by index, because push_back may move them.
      size_t top = work.size() - 1;
      block* b = work[top].b;
      switch (work[top].phase) {
        case 0: {
          if (b->index >= 0) {
            work.pop_back();
            continue;
          }
          b->index = static_cast<int>(blocks_.size());
          b->addr = addr_;
          blocks_.push_back(b);
          int depth = b->initialstack;
          int iterstack = 0;
          for (const insn& in : b->insns) {
            addr_++;
            if (static_cast<int>(in.op) >= kFirstArgOp) {
              // ITERJMP leaves one more value on the jmp path than on the cjmp path. With depth 2
              // after it, the jmp block starts at 3 and the cjmp block at 2.
              if (in.op == Opcode::ITERJMP) iterstack = 1;
              addr_ += IsCondJump(in.op) ? 4 : VarintLen(in.arg);
            }
            depth += StackEffect(in.op, in.arg);
            if (depth < 0) {
              Stderr(fmt::format("After pc={}: stack underflow\n", addr_));
              oops_ = true;
            }
            if (depth + iterstack > maxstack_) maxstack_ = depth + iterstack;
          }
          work[top].stack = depth;
          work[top].phase = 1;
          if (b->jmp != nullptr) {
            b->jmp = thread(b->jmp);
            setinitialstack(b->jmp, depth + iterstack);
            if (b->jmp->index < 0) {
              work.push_back({b->jmp, 0, 0});
            } else {
              // A successor placed earlier cannot come next, so generate will add a JMP: one
              // opcode byte and four for the address.
              addr_ += 5;
            }
          }
          continue;
        }
        case 1:
          work[top].phase = 2;
          if (b->cjmp != nullptr) {
            b->cjmp = thread(b->cjmp);
            setinitialstack(b->cjmp, work[top].stack);
            if (b->cjmp->index < 0) work.push_back({b->cjmp, 0, 0});
          }
          continue;
        default:
          if (b->cjmp != nullptr) {
            if (b->insns.empty() || !IsCondJump(b->insns.back().op)) {
              broken_ = true;
              broken_msg_ = "conditional successor without conditional jump";
            } else {
              // The target has been placed by now, so its address is final. The fixed width lets
              // it be filled in without moving anything.
              b->insns.back().arg = b->cjmp->addr;
            }
          }
          work.pop_back();
      }
    }
  }

  base::Error generate(bool listing) {
    std::string code;
    code.reserve(addr_);
    std::vector<uint16_t> tab;
    uint32_t prevpc = 0;
    int64_t prevline = fn_->Pos.Line, prevcol = fn_->Pos.Col;
    std::string_view file = fn_->Pos.Filename();
    if (auto slash = file.rfind('/'); slash != std::string_view::npos) file.remove_prefix(slash + 1);

    for (block* b : blocks_) {
      if (listing) Stderr(fmt::format("{}:\n", b->index));
      for (const insn& in : b->insns) {
        auto pc = static_cast<uint32_t>(code.size());
        // An instruction without a line adds no entry; its bytes count toward the pc step of the
        // next one that has a line.
        if (in.line != 0) {
          if (listing) Stderr(fmt::format("\t\t\t\t\t; {}:{}:{}\n", file, in.line, in.col));
          // An entry holds 4 bits of pc step, 5 of line, 6 of column and a flag that more follows.
          // A pc step of 20 with one line down takes two: 15 and 1 with the flag set (0xF081),
          // then 5 and 0 (0x5000).
          for (;;) {
            uint16_t incomplete = 0;
            uint32_t dpc = pc - prevpc;
            if (dpc > 0x0f) {
              dpc = 0x0f;
              incomplete = 1;
            }
            prevpc += dpc;
            int64_t dline = in.line - prevline;
            if (dline < -0x10 || dline > 0x0f) {
              dline = dline < 0 ? -0x10 : 0x0f;
              incomplete = 1;
            }
            prevline += dline;
            int64_t dcol = in.col - prevcol;
            if (dcol < -0x20 || dcol > 0x1f) {
              dcol = dcol < 0 ? -0x20 : 0x1f;
              incomplete = 1;
            }
            prevcol += dcol;
            tab.push_back(static_cast<uint16_t>(dpc << 12 | (static_cast<uint32_t>(dline) & 0x1f) << 7 |
                                                (static_cast<uint32_t>(dcol) & 0x3f) << 1 | incomplete));
            if (!incomplete) break;
          }
        }
        code += static_cast<char>(in.op);
        if (static_cast<int>(in.op) >= kFirstArgOp) {
          if (IsCondJump(in.op)) {
            AppendJumpArg(code, in.arg);
          } else {
            AppendUvarint(code, in.arg);
          }
        }
        if (listing) PrintOp(*fn_, pc, in.op, in.arg);
      }
      // The next block in order is reached by falling through, so it needs no jump.
      if (b->jmp != nullptr && b->jmp->index != b->index + 1) {
        if (listing) {
          Stderr(fmt::format("\t{}\tjmp\t\t{}\t; block {}\n", code.size(), b->jmp->addr, b->jmp->index));
        }
        code += static_cast<char>(Opcode::JMP);
        AppendJumpArg(code, b->jmp->addr);
      }
    }
    // Jump targets came from the sizes counted in place, so a different length would mean they
    // point to wrong bytes.
    if (code.size() != addr_) return base::Error("internal error: wrong code length");
    fn_->Code = std::move(code);
    fn_->pclinetab = std::move(tab);
    return base::Error();
  }

  Funcode* fn_;
  std::vector<block*> blocks_;
  // Offset of the next byte during placement, and the total code size after it.
  uint32_t addr_ = 0;
  int maxstack_ = 0;
  bool oops_ = false;
  bool broken_ = false;
  std::string broken_msg_;
};

}  // namespace

base::Error Generate(Funcode* fn, block* entry, bool listing) { return Layout(fn).Run(entry, listing); }

}  // namespace starlark::compile
