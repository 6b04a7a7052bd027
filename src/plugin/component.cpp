/*
 * Turns rows of typed cells, or one whole object, into table, list, JSON or YAML text and sends it
 * to the Stream the caller gave. Rows gather in a TableWriter until Render picks the layout by
 * format, so keys and dynamic keys must be set before that call. The table, list and JSON layouts
 * write through a PieceWriter, which joins small texts into larger writes, while YAML is built
 * whole and sent at once. An ObjectWriter takes no rows and prints what its encoder returns. The
 * text helpers at the end share one colour decision, made on first use and then kept.
 */
#include "plugin/component.h"

#include "base/environment.h"
#include "base/file.h"
#include "base/format.h"
#include "base/strings.h"
#include "base/terminal.h"
#include "base/utf8.h"
#include "json/value.h"
#include "yaml/encode.h"
#include "yaml/json.h"
#include "yaml/value.h"

#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <map>

namespace component {
namespace {

void WriteFd(int fd, std::string_view text) { (void)base::WriteAll(fd, text, "/dev/stdout"); }

// Decodes one UTF-8 code point at s[i]; advances i. Invalid bytes count as one.
char32_t NextCodePoint(std::string_view s, size_t& i) {
  base::DecodedRune d = base::DecodeRuneAt(s, i);
  i += d.size;
  return d.rune;
}

// The bounds are inclusive. U+303F lies inside the second range and is taken out again, so it
// counts one column.
bool IsWide(char32_t c) {
  return (c >= 0x1100 && c <= 0x115F) || (c >= 0x2E80 && c <= 0xA4CF && c != 0x303F) ||
         (c >= 0xAC00 && c <= 0xD7A3) || (c >= 0xF900 && c <= 0xFAFF) ||
         (c >= 0xFE30 && c <= 0xFE4F) || (c >= 0xFF00 && c <= 0xFF60) ||
         (c >= 0xFFE0 && c <= 0xFFE6) || (c >= 0x1F300 && c <= 0x1F64F) ||
         (c >= 0x1F900 && c <= 0x1F9FF) || (c >= 0x20000 && c <= 0x3FFFD);
}

// The views point into `s`, which must outlive them. There is at least one element: an empty text
// gives one empty line, and "a\n" gives "a" and "".
std::vector<std::string_view> SplitLines(std::string_view s) {
  std::vector<std::string_view> out;
  for (;;) {
    size_t nl = s.find('\n');
    out.push_back(s.substr(0, nl));
    if (nl == std::string_view::npos) return out;
    s.remove_prefix(nl + 1);
  }
}

// Wraps a line wider than `limit` at blanks. A line without blanks is kept as
// it is, not copied: it may be the one long name of a list.
std::vector<std::string> WrapLine(std::string line, size_t limit) {
  std::vector<std::string> out;
  if (line.find(' ') == std::string::npos || DisplayWidth(line) <= limit) {
    out.push_back(std::move(line));
    return out;
  }
  std::string cur;
  size_t cur_width = 0;  // escaped text: widths add up
  std::string_view rest(line);
  for (;;) {
    size_t sp = rest.find(' ');
    std::string_view word = rest.substr(0, sp);
    size_t word_width = DisplayWidth(word);
    // An empty `cur` takes the next word without a joining blank, so blanks that lead the line are
    // dropped when it is wrapped. Between words a double blank is kept, as the empty word in
    // between still adds its blank.
    if (cur.empty()) {
      cur = word;
      cur_width = word_width;
    } else if (cur_width + 1 + word_width <= limit) {
      cur += ' ';
      cur += word;
      cur_width += 1 + word_width;
    } else {
      // The word starts a new line. With limit 80 and three words of 30, the first two fit (30 + 1
      // + 30 = 61), but the third would make 61 + 1 + 30 = 92. A single word wider than the limit
      // is not cut.
      out.push_back(std::move(cur));
      cur = word;
      cur_width = word_width;
    }
    if (sp == std::string_view::npos) break;
    rest.remove_prefix(sp + 1);
  }
  out.push_back(std::move(cur));
  return out;
}

// The cell's default text form: a text cell in place, any other made in
// `other`.
std::string_view CellView(const Cell& c, std::string& other) {
  // The result points into `c` or `other`, so both must stay alive and unchanged while it is used.
  if (const std::string* text = std::get_if<std::string>(&c)) return *text;
  other = CellText(c);
  return other;
}

// Tries rising precision until the text parses back to the same value: 0.25 fails as "0.2" with
// one digit and returns "0.25" with two. Seventeen significant digits are enough for every finite
// double.
std::string JSONNumber(double d) {
  char buf[32];
  std::snprintf(buf, sizeof buf, "%.17g", d);
  // Shortest text that reads back the same.
  for (int prec = 1; prec <= 17; ++prec) {
    char b[32];
    std::snprintf(b, sizeof b, "%.*g", prec, d);
    if (std::strtod(b, nullptr) == d) return b;
  }
  return buf;
}

std::string CellJSON(const Cell& c) {
  // The case numbers are the positions of the alternatives in Cell, here as in CellYAML and
  // CellText. A change to the order of the variant must be made in all three.
  switch (c.index()) {
    case 0: return "null";
    case 1: return JSONQuote(std::get<std::string>(c));
    case 2: return std::to_string(std::get<int64_t>(c));
    case 3: return JSONNumber(std::get<double>(c));
    default: return std::get<bool>(c) ? "true" : "false";
  }
}

yaml::PlainValue CellYAML(const Cell& c) {
  switch (c.index()) {
    case 0: return yaml::PlainValue();
    case 1: return yaml::PlainValue(std::get<std::string>(c));
    case 2: return yaml::PlainValue::Int64(std::get<int64_t>(c));
    case 3: return yaml::PlainValue(std::get<double>(c));
    default: return yaml::PlainValue(std::get<bool>(c));
  }
}

// Different keys can meet in one map key: "a b" and "A_B" both become "a_b". ForEachMember settles
// which cell is used.
std::string MapKey(std::string_view key) { return base::ToLowerASCII(base::ReplaceAll(key, " ", "_")); }

class TableWriter final : public OutputWriter {
 public:
  TableWriter(Stream out, OutputType format, bool auto_stringify, std::vector<std::string> keys)
      : out_(std::move(out)), keys_(std::move(keys)), format_(std::move(format)),
        auto_stringify_(auto_stringify) {}

  void SetKeys(std::vector<std::string> keys) override { keys_ = std::move(keys); }
  void MarkDynamicKeys(std::vector<std::string> keys) override { dynamic_ = std::move(keys); }
  void AddRow(std::vector<Cell> cells) override {
    // The change is made as the row comes in, so the JSON and YAML layouts see only texts too: the
    // integer 7 is written as "7" in quotes and an absent value as the text "<nil>".
    if (auto_stringify_)
      for (Cell& c : cells)
        if (!std::holds_alternative<std::string>(c)) c = CellText(c);  // a text is its own form
    rows_.push_back(std::move(cells));
  }
  void Render() override {
    if (format_ == kJSONOutputType) return RenderJSON();
    if (format_ == kYAMLOutputType) return RenderYAML();
    if (format_ == kListTableOutputType) return RenderListTable();
    RenderTable();
  }

 private:
  // Drops each dynamic column that has no value in any row. Only RenderTable calls this, so the
  // other formats still show such columns. The rows are cut to the kept columns as well, which
  // also removes cells beyond the last key.
  void FilterDynamicColumns() {
    std::vector<size_t> kept;
    for (size_t k = 0; k < keys_.size(); ++k) {
      bool dynamic = std::find(dynamic_.begin(), dynamic_.end(), keys_[k]) != dynamic_.end();
      if (!dynamic) {
        kept.push_back(k);
        continue;
      }
      bool any = false;
      for (const auto& row : rows_) {
        if (k >= row.size()) continue;
        const Cell& c = row[k];
        // Only an empty text counts as no value. An absent cell, a zero or a false keeps the
        // column, and so does the "<nil>" text made by auto-stringify.
        if (c.index() != 1 || !std::get<std::string>(c).empty()) any = true;
      }
      if (any) kept.push_back(k);
    }
    std::vector<std::string> keys;
    for (size_t k : kept) keys.push_back(keys_[k]);
    for (auto& row : rows_) {
      std::vector<Cell> r;
      // `kept` is in rising order, so the cells a short row lacks all fall at its end and the
      // others stay under their own header.
      for (size_t k : kept)
        if (k < row.size()) r.push_back(std::move(row[k]));
      row = std::move(r);
    }
    keys_ = std::move(keys);
  }

  // A cell's lines as shown: cells hold names from outside, so each line is
  // escaped before it is measured, and the columns stay aligned on what is
  // shown. An absent cell is one empty line.
  struct Line {
    std::string text;
    size_t width;
  };
  static std::vector<Line> CellLines(const std::vector<Cell>& row, size_t k) {
    std::vector<Line> lines;
    if (k >= row.size()) {
      lines.push_back({"", 0});
      return lines;
    }
    std::string other;
    for (std::string_view l : SplitLines(CellView(row[k], other)))
      for (auto& w : WrapLine(base::EscapeTerminal(l), 80)) {
        // Measured before the move below, which takes the text out of `w`.
        size_t n = DisplayWidth(w);
        lines.push_back({std::move(w), n});
      }
    return lines;
  }

  // The widths come from every cell first; then the rows are laid out again
  // and written one by one, each released once written, so that neither the
  // output nor a second copy of the cells is ever held whole: with one wide
  // cell the output is the rows times that width.
  void RenderTable() {
    // Must come first: the headers, widths and rows below all use the column numbers that are left
    // after the filter.
    FilterDynamicColumns();
    const size_t ncols = keys_.size();
    std::vector<size_t> width(ncols, 0);
    std::vector<std::string> headers;
    for (size_t k = 0; k < ncols; ++k) {
      headers.push_back(FormatTableHeader(keys_[k]));
      // The header sets the least width of its column; the cells can only widen it.
      width[k] = DisplayWidth(headers.back());
    }
    for (const auto& row : rows_) {
      for (size_t k = 0; k < std::max(ncols, row.size()); ++k) {
        if (k >= width.size()) width.push_back(0);
        for (const auto& l : CellLines(row, k)) width[k] = std::max(width[k], l.width);
      }
    }
    PieceWriter out(out_);
    auto cell = [&](std::string_view text, size_t text_width, size_t column_width) {
      out.Text("  ");
      out.Text(text);
      // This unsigned difference cannot wrap, because `width` holds the maximum over the header
      // and every line of the column.
      out.Blanks(column_width - text_width);
    };
    if (ncols > 0) {
      for (size_t k = 0; k < ncols; ++k) cell(headers[k], DisplayWidth(headers[k]), width[k]);
      out.Text("  \n");
    }
    for (auto& row : rows_) {
      std::vector<std::vector<Line>> r;
      for (size_t k = 0; k < std::max(ncols, row.size()); ++k) r.push_back(CellLines(row, k));
      // The lines in `r` own their text, so the row's cells can go before anything is written.
      row = {};
      // The tallest cell sets how many lines the row takes; shorter cells are filled up with
      // blanks below. CellLines gives at least one line, so a row without cells still prints a
      // blank line when there are columns.
      size_t height = 0;
      for (const auto& c : r) height = std::max(height, c.size());
      for (size_t line = 0; line < height; ++line) {
        for (size_t k = 0; k < r.size(); ++k) {
          if (line < r[k].size()) {
            cell(r[k][line].text, r[k][line].width, width[k]);
          } else {
            cell("", 0, width[k]);
          }
        }
        out.Text("  \n");
      }
    }
    rows_ = {};
  }

  // One line per key, each value written as it is escaped.
  void RenderListTable() {
    size_t width = 10;
    for (const auto& k : keys_) width = std::max(width, k.size() + 2);
    PieceWriter out(out_);
    for (size_t k = 0; k < keys_.size(); ++k) {
      out.Text("  ");
      out.Text(keys_[k]);
      out.Text(":");
      // Pads key and colon to `width`, with three more blanks after that. For "a" the width is 10,
      // giving 8 + 3 = 11 blanks; for an 18-byte key it is 20, giving 1 + 3 = 4.
      out.Blanks(width - std::min(width, keys_[k].size() + 1));
      out.Text("   ");
      bool first = true;
      for (const auto& row : rows_) {
        // A row without this cell is passed over with no separator, so the values in a line need
        // not match the row numbers.
        if (k >= row.size()) continue;
        if (!first) out.Text(", ");
        std::string other;
        out.Text(base::EscapeTerminalLine(CellView(row[k], other)));  // one line per key
        first = false;
      }
      out.Text("\n");
    }
  }

  // Each map key with the indexes of its columns.
  using Members = std::map<std::string, std::vector<size_t>>;
  Members MemberColumns() const {
    Members members;
    // Indexes are added in rising order, which the binary search in ForEachMember depends on.
    for (size_t k = 0; k < keys_.size(); ++k) members[MapKey(keys_[k])].push_back(k);
    return members;
  }

  // Calls f(key, cell) for a row's members in the byte order of their map
  // keys: of two columns with one map key the later cell the row has wins.
  template <class F>
  static void ForEachMember(const Members& members, const std::vector<Cell>& row, F f) {
    for (const auto& [key, at] : members) {
      // The smallest index decides whether the row has this member at all. The check also skips
      // every member of an empty row, for which `row.size() - 1` below would wrap.
      if (at.front() >= row.size()) continue;
      // Picks the largest index the row reaches. With keys "a b", "z", "A_B" the columns of "a_b"
      // are 0 and 2: a row of three cells gives cell 2, a row of two gives cell 0.
      f(key, row[*std::prev(std::upper_bound(at.begin(), at.end(), row.size() - 1))]);
    }
  }

  // Row by row.
  void RenderJSON() {
    if (rows_.empty()) return out_("[]");
    const Members members = MemberColumns();
    PieceWriter out(out_);
    out.Text("[\n");
    for (size_t i = 0; i < rows_.size(); ++i) {
      size_t n = 0;
      ForEachMember(members, rows_[i], [&](const std::string& key, const Cell& cell) {
        // The first member also opens the object, so a row without members leaves `n` at 0 and
        // prints as "{}" below.
        out.Text(n++ == 0 ? "  {\n    " : ",\n    ");
        out.Text(JSONQuote(key));
        out.Text(": ");
        out.Text(CellJSON(cell));
      });
      out.Text(n == 0 ? "  {}" : "\n  }");
      out.Text(i + 1 < rows_.size() ? ",\n" : "\n");
    }
    out.Text("]");
  }

  void RenderYAML() {
    if (rows_.empty()) return out_("[]\n");
    const Members members = MemberColumns();
    auto list = std::make_shared<yaml::List>();
    for (const auto& row : rows_) {
      auto m = std::make_shared<yaml::StringMap>();
      ForEachMember(members, row, [&](const std::string& key, const Cell& cell) { (*m)[key] = CellYAML(cell); });
      list->emplace_back(m);
    }
    auto text = yaml::Marshal(yaml::PlainValue(list), {.indent = 4, .compact_sequence_items = true});
    // An encoding error has no other way out of Render, so its message is printed in place of the
    // list.
    out_(text.ok() ? *text : text.error().Message());
  }

  Stream out_;
  std::vector<std::string> keys_;
  std::vector<std::string> dynamic_;
  std::vector<std::vector<Cell>> rows_;
  OutputType format_;
  bool auto_stringify_;
};

// Calls meant for tables print a message to the same stream instead of failing, and Render still
// works after them. Unlike TableWriter, an unknown format gives an error text and no table.
class ObjectWriter final : public OutputWriter {
 public:
  ObjectWriter(Stream out, OutputType format, ObjectEncoder encode)
      : out_(std::move(out)), format_(std::move(format)), encode_(std::move(encode)) {}
  void SetKeys(std::vector<std::string>) override {
    out_("Programming error, attempt to add headers to object output\n");
  }
  void MarkDynamicKeys(std::vector<std::string>) override {
    out_("Programming error, attempt to mark dynamic headers to object output\n");
  }
  void AddRow(std::vector<Cell>) override {
    out_("Programming error, attempt to add rows to object output\n");
  }
  void Render() override {
    if (format_ == kJSONOutputType || format_ == kYAMLOutputType) {
      bool ok = true;
      // An encoder that fails returns its error text, which is printed just like the object.
      out_(encode_(format_, &ok));
      return;
    }
    out_("Invalid output format: " + format_ + "\n");
  }

 private:
  Stream out_;
  OutputType format_;
  ObjectEncoder encode_;
};

// -1 means not decided yet, 0 off and 1 on.
int tty_decision = -1;

}  // namespace

std::string CellText(const Cell& c) {
  switch (c.index()) {
    case 0: return "<nil>";
    case 1: return std::get<std::string>(c);
    case 2: return std::to_string(std::get<int64_t>(c));
    case 3: {
      std::string s = JSONNumber(std::get<double>(c));
      return s;
    }
    default: return std::get<bool>(c) ? "true" : "false";
  }
}

void PieceWriter::Text(std::string_view s) {
  // What is gathered goes out first, so the order of the output holds. A text of a full piece or
  // more is then sent directly and not copied: after "x", a text of 65537 bytes makes writes of 1
  // and 65537.
  if (buf_.size() + s.size() > kPiece) {
    Flush();
    if (s.size() >= kPiece) return out_(s);
  }
  // Memory is taken only when there is something to gather, so a writer that gets nothing or only
  // long texts reserves none.
  if (buf_.capacity() < kPiece) buf_.reserve(kPiece);
  buf_.append(s);
}

void PieceWriter::Blanks(size_t n) {
  while (n > 0) {
    if (buf_.size() >= kPiece) Flush();
    if (buf_.capacity() < kPiece) buf_.reserve(kPiece);
    // The buffer is below a full piece here, so `k` is at least 1 and the loop ends. Two pieces
    // and 5 blanks go out as 65536, 65536 and, on the last flush, 5.
    size_t k = std::min(n, kPiece - buf_.size());
    buf_.append(k, ' ');
    n -= k;
  }
}

void PieceWriter::Flush() {
  // Keeps the stream from getting empty writes, for instance when the destructor follows an
  // explicit Flush.
  if (buf_.empty()) return;
  out_(buf_);
  buf_.clear();
}

Stream StdoutStream() {
  return [](std::string_view s) { WriteFd(1, s); };
}

OutputWriterOption WithAutoStringify() {
  return [](OutputWriterOptions& o) { o.auto_stringify = true; };
}

std::unique_ptr<OutputWriter> NewOutputWriterWithOptions(Stream out, OutputType format,
                                                         std::vector<OutputWriterOption> options,
                                                         std::vector<std::string> keys) {
  OutputWriterOptions o;
  // Options run in the order given on top of the defaults, so a later one can override an earlier
  // one.
  for (const auto& opt : options) opt(o);
  return std::make_unique<TableWriter>(std::move(out), std::move(format), o.auto_stringify,
                                       std::move(keys));
}

std::unique_ptr<OutputWriter> NewObjectWriter(Stream out, OutputType format, ObjectEncoder encode) {
  return std::make_unique<ObjectWriter>(std::move(out), std::move(format), std::move(encode));
}

std::unique_ptr<OutputWriter> NewObjectWriter(Stream out, OutputType format, json::Value data) {
  // Shared, not copied: an encoder is copied with the function that holds it.
  auto doc = std::make_shared<const json::Value>(std::move(data));
  return NewObjectWriter(std::move(out), std::move(format),
                         [doc](std::string_view f, bool* ok) -> std::string {
                           const json::Value& data = *doc;
                           // ObjectWriter calls the encoder only for JSON and YAML, so whatever is
                           // not JSON here is YAML.
                           if (f == kJSONOutputType) return data.ToString({.indent = "  "});
                           auto text = yaml::EncodeJSONValue(data, {.indent = 4, .compact_sequence_items = true});
                           *ok = text.ok();
                           return text.ok() ? *text : text.error().Message();
                         });
}

std::string FormatTableHeader(std::string_view key) {
  std::string s(key);
  for (size_t i = 0; i < s.size(); ++i) {
    if (s[i] == '_') {
      s[i] = ' ';
    } else if (s[i] == '.') {
      auto ok = [&](size_t j) {
        // Looks at `key` and not at `s`, where an earlier "_" has already become a blank. In "_.5"
        // the dot therefore has "_" as its neighbour and is replaced.
        char c = key[j];
        return c == ' ' || (c >= '0' && c <= '9');
      };
      // A dot stays only between digits or blanks, with the ends of the key counting as such:
      // "1.2" is kept, while "v.1" becomes "V 1".
      bool keep = (i == 0 || ok(i - 1)) && (i + 1 >= s.size() || ok(i + 1));
      if (!keep) s[i] = ' ';
    }
  }
  std::string_view trimmed = base::Trim(s, " ");
  // A key with nothing to show still gives a header one column wide.
  if (trimmed.empty()) return " ";
  return base::ToUpperASCII(trimmed);
}

size_t DisplayWidth(std::string_view text) {
  size_t w = 0;
  size_t i = 0;
  while (i < text.size()) {
    // Skips a sequence from ESC and "[" up to its final byte in 0x40 to 0x7E, so bold "ab"
    // measures 2. A sequence without a final byte swallows the rest of the text, and an ESC
    // without "[" counts as a character.
    if (text[i] == '\x1b' && i + 1 < text.size() && text[i + 1] == '[') {
      i += 2;
      while (i < text.size() && !(text[i] >= 0x40 && text[i] <= 0x7E)) ++i;
      if (i < text.size()) ++i;
      continue;
    }
    char32_t cp = NextCodePoint(text, i);
    w += IsWide(cp) ? 2 : 1;
  }
  return w;
}

std::string JSONQuote(std::string_view s) {
  std::string out;
  json::AppendQuoted(out, s, true);
  return out;
}

bool IsTTYEnabled() {
  // Later changes to the environment have no effect until the decision is reset. Each check can
  // only turn colour off, so their order does not matter.
  if (tty_decision < 0) {
    bool on = true;
    if (base::EnvSet("QEL_CLI_NO_COLOR") || base::EnvSet("NO_COLOR")) on = false;
    if (const char* term = std::getenv("TERM"); term != nullptr && base::EqualFoldASCII(term, "dumb")) on = false;
    if (!base::StdoutIsTerminal()) on = false;
    tty_decision = on ? 1 : 0;
  }
  return tty_decision == 1;
}

void ResetTTYDecisionForTest() { tty_decision = -1; }
void SetTTYDecisionForTest(bool on) { tty_decision = on ? 1 : 0; }

std::string Bold(std::string_view s) {
  if (!IsTTYEnabled()) return std::string(s);
  // The closing sequence resets all attributes, not just bold, so a styled text placed inside
  // another ends the outer style too.
  return "\x1b[1m" + std::string(s) + "\x1b[0m";
}

std::string Underline(std::string_view s) {
  if (!IsTTYEnabled()) return std::string(s);
  return "\x1b[4m" + std::string(s) + "\x1b[0m";
}

// Counts code points, not bytes or columns: a two-byte "é" padded to 2 gets one blank, and a wide
// character counts one here but two in DisplayWidth. A longer text is returned uncut.
std::string Rpad(std::string_view s, size_t width) {
  size_t n = 0;
  for (size_t i = 0; i < s.size();) {
    NextCodePoint(s, i);
    ++n;
  }
  std::string out(s);
  if (n < width) out.append(width - n, ' ');
  return out;
}

std::string TrimRightSpace(std::string_view s) { return std::string(base::TrimRightUnicodeSpace(s)); }

bool BeginsWith(std::string_view s, std::string_view prefix) { return base::HasPrefix(s, prefix); }

}  // namespace component
