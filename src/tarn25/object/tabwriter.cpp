#include "tarn25/object/tabwriter.h"

#include <vector>

namespace tarn25::object {

namespace {

struct Line {
  std::vector<std::string_view> cells;  // the last one is the text after the last tab
  bool newline = false;
};

class Aligner {
 public:
  Aligner(const std::vector<Line>& lines, const TabOptions& opts) : lines_(lines), opts_(opts) {}

  std::string Run() {
    Format(0, lines_.size());
    return std::move(out_);
  }

 private:
  // Lines [begin, end) at the current column depth: each block of lines
  // that has a cell in the next column gets its own width.
  void Format(size_t begin, size_t end) {
    size_t column = widths_.size();
    for (size_t i = begin; i < end; ++i) {
      if (column + 1 >= lines_[i].cells.size()) continue;
      Write(begin, i);
      size_t width = opts_.min_width;
      size_t j = i;
      for (; j < end && column + 1 < lines_[j].cells.size(); ++j) {
        width = std::max(width, lines_[j].cells[column].size() + opts_.padding);
      }
      widths_.push_back(width);
      Format(i, j);
      widths_.pop_back();
      begin = i = j;
      if (i >= end) return;
      --i;
    }
    Write(begin, end);
  }

  void Write(size_t begin, size_t end) {
    for (size_t i = begin; i < end; ++i) {
      const Line& l = lines_[i];
      for (size_t c = 0; c < l.cells.size(); ++c) {
        out_ += l.cells[c];
        if (c < widths_.size() && c + 1 < l.cells.size()) {
          out_.append(widths_[c] > l.cells[c].size() ? widths_[c] - l.cells[c].size() : 0, opts_.pad_char);
        }
      }
      if (l.newline) out_ += '\n';
    }
  }

  const std::vector<Line>& lines_;
  const TabOptions& opts_;
  std::vector<size_t> widths_;
  std::string out_;
};

}  // namespace

std::string AlignColumns(std::string_view text, const TabOptions& opts) {
  std::vector<Line> lines;
  while (!text.empty()) {
    size_t nl = text.find('\n');
    std::string_view row = text.substr(0, nl);
    Line l;
    l.newline = nl != std::string_view::npos;
    size_t start = 0;
    for (size_t tab; (tab = row.find('\t', start)) != std::string_view::npos; start = tab + 1) {
      l.cells.push_back(row.substr(start, tab - start));
    }
    l.cells.push_back(row.substr(start));
    text = l.newline ? text.substr(nl + 1) : std::string_view();
    lines.push_back(std::move(l));
  }
  return Aligner(lines, opts).Run();
}

}  // namespace tarn25::object
