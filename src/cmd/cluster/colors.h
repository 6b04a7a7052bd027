// The process-wide colours of the "get" printer, with their own colour
// decision: plain text when NO_COLOR is not empty, TERM is "dumb" or
// standard output is not a terminal. Decided once, on first use.
#pragma once

#include <string>
#include <string_view>
#include <vector>

namespace cluster {

class Color {
 public:
  explicit Color(std::vector<int> attributes) : attrs_(std::move(attributes)) {}
  // A copy with one more attribute (1: bold).
  Color Add(int attribute) const;
  // ESC "[" codes "m", the text, ESC "[" resets "m"; the text alone with colour off.
  std::string Sprint(std::string_view text) const;

 private:
  std::vector<int> attrs_;
};

inline constexpr int kBold = 1;

const Color& Gray();
const Color& Red();
const Color& Green();
const Color& Yellow();
const Color& White();
const Color& Cyan();

bool ColorEnabled();
void SetColorEnabledForTest(bool on);

}  // namespace cluster
