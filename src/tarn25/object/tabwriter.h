// Elastic tab stops: text whose cells end in tabs, aligned into columns.
//
//   AlignColumns("a:\tx\nlonger:\ty\n", {.min_width = 2, .padding = 2});
//   // "a:       x\nlonger:  y\n"
//
// A column is a run of consecutive lines that all have a tab-terminated
// cell at that position; each of its cells is padded to the widest one
// plus the padding (at least the minimum width). The text after a line's
// last tab is not part of a column. Widths count bytes.
#pragma once

#include <string>
#include <string_view>

namespace tarn25::object {

struct TabOptions {
  size_t min_width = 0;
  size_t padding = 0;
  char pad_char = ' ';
};

std::string AlignColumns(std::string_view text, const TabOptions& opts);

}  // namespace tarn25::object
