/*
 * Wraps text in ANSI escape sequences, or hands it back unchanged when colour is off. Sprint asks
 * ColorEnabled on each call, which fills a file-level decision on first use and reads it from then
 * on. The named colours are shared constants, so Add works on a copy and leaves them as they are.
 */
#include "cmd/cluster/colors.h"

#include <cstdlib>

#include "base/terminal.h"

namespace cluster {
namespace {

// Negative means not decided yet; 0 is off and 1 is on.
int decision = -1;

}  // namespace

bool ColorEnabled() {
  if (decision < 0) {
    const char* no = std::getenv("NO_COLOR");
    const char* term = std::getenv("TERM");
    bool off = (no != nullptr && *no != '\0') || (term != nullptr && std::string_view(term) == "dumb") ||
               !base::StdoutIsTerminal();
    decision = off ? 0 : 1;
  }
  return decision == 1;
}

void SetColorEnabledForTest(bool on) { decision = on ? 1 : 0; }

Color Color::Add(int attribute) const {
  Color c = *this;
  c.attrs_.push_back(attribute);
  return c;
}

std::string Color::Sprint(std::string_view text) const {
  if (!ColorEnabled() || attrs_.empty()) return std::string(text);
  std::string on, off;
  for (int a : attrs_) {
    // Codes and resets are joined in parallel: {36, 1} gives "36;1" before the text and "0;22"
    // after it.
    on += (on.empty() ? "" : ";") + std::to_string(a);
    off += (off.empty() ? "" : ";") + std::string(a == kBold ? "22" : "0");
  }
  return "\x1b[" + on + "m" + std::string(text) + "\x1b[" + off + "m";
}

const Color& Gray() { static const Color c({90}); return c; }
const Color& Red() { static const Color c({31}); return c; }
const Color& Green() { static const Color c({32}); return c; }
const Color& Yellow() { static const Color c({33}); return c; }
const Color& White() { static const Color c({37}); return c; }
const Color& Cyan() { static const Color c({36}); return c; }

}  // namespace cluster
