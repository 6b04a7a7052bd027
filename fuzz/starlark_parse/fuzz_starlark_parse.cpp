// Scans, parses, resolves and compiles arbitrary Starlark source.
// The first input byte picks the parse mode and the dialect switches.
#include <cstddef>
#include <cstdint>
#include <string_view>

#include "starlark/compile/compile.h"
#include "starlark/syntax/parse.h"

using namespace starlark;

// Each stage runs only if the one before it succeeded, and a rejected source simply ends the run.
// The resolver switches are globals that outlive a call, so they are set from the flags before
// parsing.
extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size == 0) return 0;
  uint8_t flags = data[0];
  std::string_view src(reinterpret_cast<const char*>(data + 1), size - 1);

  // A first byte of 13 (binary 1101) gives mode 1 with both switch groups on; the upper four bits
  // are ignored.
  int mode = flags & 3;
  bool dialect = (flags & 4) != 0;
  resolve::FloatEnabled = dialect;
  resolve::SetEnabled = dialect;
  resolve::LambdaEnabled = dialect;
  resolve::NestedDefEnabled = dialect;
  resolve::RecursionEnabled = dialect;
  resolve::GlobalReassignEnabled = dialect;
  resolve::GlobalLoadsEnabled = (flags & 8) != 0;

  auto file = syntax::Parse("fuzz.star", src, mode);
  if (!file.ok()) return 0;
  (void)syntax::Walk(file->get(), [](syntax::Node* n) {
    if (n != nullptr) (void)n->Span();
    return true;
  });
  auto prog = compile::FileProgram(
      file->get(), [](std::string_view n) { return n == "pre"; },
      [](std::string_view n) { return n == "len" || n == "float" || n == "set" || n == "True"; });
  if (!prog.ok()) return 0;
  std::string enc = (*prog)->Encode();
  const compile::Funcode& top = *(*prog)->Toplevel;
  // Samples offsets 0, 7, 14 and so on below the code size, without regard to where instructions
  // start.
  for (uint32_t pc = 0; pc < top.Code.size(); pc += 7) (void)top.Position(pc);
  (void)enc;
  return 0;
}
