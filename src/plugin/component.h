// Rendering of command results and the terminal text helpers.
//
//   auto w = component::NewOutputWriterWithOptions(out, format, {component::WithAutoStringify()},
//                                                  {"NAME", "STATUS"});
//   w->AddRow({"wc-1", "running"});
//   w->Render();
//
// Formats: "table" (also any unknown word), "listtable", "json", "yaml".
// The colour decision is taken once per process; Bold and Underline follow it.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "json/value.h"

namespace component {

using OutputType = std::string;
inline constexpr std::string_view kTableOutputType = "table";
inline constexpr std::string_view kListTableOutputType = "listtable";
inline constexpr std::string_view kJSONOutputType = "json";
inline constexpr std::string_view kYAMLOutputType = "yaml";

// A cell: absent, text, integer, number or switch.
using Cell = std::variant<std::monostate, std::string, int64_t, double, bool>;
// The cell's "%v" form ("<nil>" for an absent value).
std::string CellText(const Cell& c);

// Where rendered text goes.
using Stream = std::function<void(std::string_view)>;
Stream StdoutStream();

// Writes to a stream in pieces of about kPiece bytes, so that a table goes out
// row by row and the blanks that pad a wide column never stand in memory whole:
// what it holds is one piece, whatever the output's size. A text longer than a
// piece passes through as it is. The rest is written on Flush or destruction.
class PieceWriter {
 public:
  static constexpr size_t kPiece = size_t{64} << 10;
  explicit PieceWriter(const Stream& out) : out_(out) {}
  PieceWriter(const PieceWriter&) = delete;
  PieceWriter& operator=(const PieceWriter&) = delete;
  ~PieceWriter() { Flush(); }

  void Text(std::string_view s);
  void Blanks(size_t n);
  void Flush();

 private:
  const Stream& out_;
  std::string buf_;
};

class OutputWriter {
 public:
  virtual ~OutputWriter() = default;
  virtual void AddRow(std::vector<Cell> cells) = 0;
  virtual void MarkDynamicKeys(std::vector<std::string> keys) = 0;
  // Writes the rows, once: a table lets go of each row as it is written.
  virtual void Render() = 0;
  virtual void SetKeys(std::vector<std::string> keys) = 0;
};

struct OutputWriterOptions {
  bool auto_stringify = false;
};
using OutputWriterOption = std::function<void(OutputWriterOptions&)>;
OutputWriterOption WithAutoStringify();

std::unique_ptr<OutputWriter> NewOutputWriterWithOptions(Stream out, OutputType format,
                                                         std::vector<OutputWriterOption> options,
                                                         std::vector<std::string> keys);

// Writes one whole object. `encode` gives the object's text for "json" or
// "yaml" (or an error text to print in its place).
using ObjectEncoder = std::function<std::string(std::string_view format, bool* ok)>;
std::unique_ptr<OutputWriter> NewObjectWriter(Stream out, OutputType format, ObjectEncoder encode);
// The object writer of a document value: JSON indented by two blanks (no
// final line break), YAML indented by four. The writer keeps the value itself
// (move a large one in).
std::unique_ptr<OutputWriter> NewObjectWriter(Stream out, OutputType format, json::Value data);

// Header formatting of the table: "_" and most "." become blanks, upper case.
std::string FormatTableHeader(std::string_view key);
// Display width of a text: wide characters count two, escape sequences none.
size_t DisplayWidth(std::string_view text);

// JSON text of a string, with <, > and & escaped.
std::string JSONQuote(std::string_view s);

// The colour decision: off for QEL_CLI_NO_COLOR or NO_COLOR set and not
// empty, TERM "dumb" in any case, or standard output not a terminal.
bool IsTTYEnabled();
// Recomputes the decision on the next use, or fixes it (tests).
void ResetTTYDecisionForTest();
void SetTTYDecisionForTest(bool on);

std::string Bold(std::string_view s);
std::string Underline(std::string_view s);
std::string Rpad(std::string_view s, size_t width);
std::string TrimRightSpace(std::string_view s);
bool BeginsWith(std::string_view s, std::string_view prefix);

}  // namespace component
