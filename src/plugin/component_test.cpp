#include "plugin/component.h"

#include <gtest/gtest.h>

#include <unistd.h>

#include <algorithm>
#include <cstdlib>
#include <functional>

namespace component {
namespace {

std::string Render(OutputType format, std::vector<std::string> keys,
                   std::vector<std::vector<Cell>> rows, std::vector<std::string> dynamic = {},
                   bool stringify = true) {
  std::string out;
  std::vector<OutputWriterOption> opts;
  if (stringify) opts.push_back(WithAutoStringify());
  auto w = NewOutputWriterWithOptions([&](std::string_view s) { out += s; }, format, opts, keys);
  w->MarkDynamicKeys(dynamic);
  for (auto& r : rows) w->AddRow(r);
  w->Render();
  return out;
}

TEST(OutputWriterTest, Table) {
  EXPECT_EQ(Render("table", {"NAME", "STATUS"}, {{"a", "running"}}),
            "  NAME  STATUS   \n"
            "  a     running  \n");
  // Unknown formats render as a table; headers are formatted.
  EXPECT_EQ(Render("JSON", {"kubernetes_release", "v.1", "1.2"}, {{"x", int64_t{3}, true}}),
            "  KUBERNETES RELEASE  V 1  1.2   \n"
            "  x                   3    true  \n");
  // A dynamic column with only empty texts is left out; one value keeps it.
  EXPECT_EQ(Render("table", {"A", "B"}, {{"1", ""}, {"2", ""}}, {"B"}), "  A  \n  1  \n  2  \n");
  EXPECT_EQ(Render("table", {"A", "B"}, {{"1", ""}, {"2", "x"}}, {"B"}),
            "  A  B  \n  1     \n  2  x  \n");
  // Wide characters count two columns; cells keep their own lines.
  EXPECT_EQ(Render("table", {"K", "V"}, {{"\xE6\x97\xA5\xE6\x9C\xAC", "l1\nl2"}}),
            "  K     V   \n  \xE6\x97\xA5\xE6\x9C\xAC  l1  \n        l2  \n");
  // A cell wider than 80 columns is wrapped at blanks.
  std::string word(30, 'w');
  std::string cell = word + " " + word + " " + word;
  EXPECT_EQ(Render("table", {"C"}, {{cell}}),
            "  C" + std::string(60, ' ') + "  \n  " + word + " " + word + "  \n  " + word +
                std::string(31, ' ') + "  \n");
  EXPECT_EQ(Render("table", {}, {}), "");
  // Cells beyond the last key are not shown.
  EXPECT_EQ(Render("table", {"A"}, {{"1", "extra"}}), "  A  \n  1  \n");
}

// Names from a server with terminal controls, a direction mark, a line
// break, a tab and East Asian text: every format shows them escaped, and the
// text formats measure the escaped text, so the columns stay aligned.
TEST(OutputWriterTest, HostileNamesAreShownEscaped) {
  const std::vector<std::string> keys = {"NAME", "STATUS"};
  const std::vector<std::vector<Cell>> rows = {
      {"prod-1\x1b[31mRED\u202e", "東京\tready"},
      {"wc-2\n  forged  running", "ok\u009b2J\xff"},
  };
  struct Case {
    OutputType format;
    std::string want;
  } cases[] = {
      {"table",
       "  NAME                     STATUS          \n"
       "  prod-1\\x1b[31mRED\\u202e  東京\\tready     \n"
       "  wc-2                     ok\\u009b2J\\xff  \n"
       "    forged  running                        \n"},
      {"listtable",
       "  NAME:        prod-1\\x1b[31mRED\\u202e, wc-2\\n  forged  running\n"
       "  STATUS:      東京\\tready, ok\\u009b2J\\xff\n"},
      {"json",
       "[\n"
       "  {\n"
       "    \"name\": \"prod-1\\u001b[31mRED\\u202e\",\n"
       "    \"status\": \"東京\\tready\"\n"
       "  },\n"
       "  {\n"
       "    \"name\": \"wc-2\\n  forged  running\",\n"
       "    \"status\": \"ok\\u009b2J\\ufffd\"\n"
       "  }\n"
       "]"},
      {"yaml",
       "- name: \"prod-1\\e[31mRED\\u202E\"\n"
       "  status: \"東京\\tready\"\n"
       "- name: |-\n"
       "      wc-2\n"
       "        forged  running\n"
       "  status: !!binary b2vCmzJK/w==\n"},
  };
  for (const Case& c : cases) {
    std::string out = Render(c.format, keys, rows);
    EXPECT_EQ(out, c.want) << c.format;
    EXPECT_EQ(out.find('\x1b'), std::string::npos) << c.format;
    EXPECT_EQ(out.find("\u202e"), std::string::npos) << c.format;
    EXPECT_EQ(out.find("\u009b"), std::string::npos) << c.format;
  }
}

// What a writer sent: its largest single write, and the widths of the lines.
struct Sent {
  size_t largest = 0, line = 0;
  std::vector<size_t> widths;
  Stream Into() {
    return [this](std::string_view s) {
      largest = std::max(largest, s.size());
      for (char c : s) {
        if (c != '\n') {
          ++line;
          continue;
        }
        widths.push_back(line);
        line = 0;
      }
    };
  }
};

// One wide cell pads every row of its column: the rows go out as they are
// laid out, so no more than a row's cell is ever held, whatever the table's
// size (here 65 rows of a quarter MiB).
TEST(OutputWriterTest, WideCellIsWrittenRowByRow) {
  const std::string wide(256 << 10, 'w');
  const size_t rows = 64;
  struct Case {
    OutputType format;
    size_t column;
    size_t lines;  // 0: not a line per row
  } cases[] = {{"table", 0, rows + 1}, {"table", 1, rows + 1}, {"json", 0, 0}, {"listtable", 0, 2}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.format + " " + std::to_string(c.column));
    Sent sent;
    auto w = NewOutputWriterWithOptions(sent.Into(), c.format, {WithAutoStringify()}, {"NAME", "STATUS"});
    for (size_t i = 0; i < rows; ++i) {
      std::vector<Cell> r = {"wc-" + std::to_string(i), "running"};
      if (i == rows / 2) r[c.column] = wide;
      w->AddRow(std::move(r));
    }
    w->Render();
    // The wide cell passes whole (with its quotes in JSON); the rest in pieces.
    EXPECT_LE(sent.largest, std::max(wide.size() + 2, PieceWriter::kPiece));
    if (c.format == "table") {
      ASSERT_EQ(sent.widths.size(), c.lines);
      EXPECT_GT(sent.widths[0], wide.size());
      EXPECT_EQ(std::count(sent.widths.begin(), sent.widths.end(), sent.widths[0]), c.lines);
    } else if (c.format == "listtable") {
      ASSERT_EQ(sent.widths.size(), c.lines);
      EXPECT_GT(sent.widths[0], wide.size());
    }
  }
}

TEST(OutputWriterTest, PieceWriter) {
  struct Case {
    std::string name;
    std::function<void(PieceWriter&)> write;
    std::vector<size_t> writes;  // the sizes the stream got, in order
  } cases[] = {
      {"nothing", [](PieceWriter&) {}, {}},
      {"short texts gather", [](PieceWriter& w) { w.Text("ab"); w.Text("c"); }, {3}},
      {"blanks fill pieces", [](PieceWriter& w) { w.Blanks(PieceWriter::kPiece * 2 + 5); },
       {PieceWriter::kPiece, PieceWriter::kPiece, 5}},
      {"a long text passes whole",
       [](PieceWriter& w) {
         w.Text("x");
         w.Text(std::string(PieceWriter::kPiece + 1, 'y'));
         w.Text("z");
       },
       {1, PieceWriter::kPiece + 1, 1}},
      {"flush ends a piece", [](PieceWriter& w) { w.Text("a"); w.Flush(); w.Flush(); w.Blanks(2); }, {1, 2}},
  };
  for (const Case& c : cases) {
    std::vector<size_t> writes;
    std::string text;
    Stream out = [&](std::string_view s) {
      writes.push_back(s.size());
      text += s;
    };
    {
      PieceWriter w(out);
      c.write(w);
    }
    EXPECT_EQ(writes, c.writes) << c.name;
    size_t total = 0;
    for (size_t n : c.writes) total += n;
    EXPECT_EQ(text.size(), total) << c.name;
  }
}

TEST(OutputWriterTest, ListTable) {
  EXPECT_EQ(Render("listtable", {"a", "b"}, {{"x", "1"}, {"y"}}),
            "  a:           x, y\n"
            "  b:           1\n");
  EXPECT_EQ(Render("listtable", {"kubernetes_release"}, {{"v1"}}),
            "  kubernetes_release:    v1\n");
}

TEST(OutputWriterTest, JSON) {
  EXPECT_EQ(Render("json", {"NAME"}, {}), "[]");
  EXPECT_EQ(Render("json", {"NAME", "CONTROL PLANE", "kubernetes_release"},
                   {{"a<b", int64_t{1}, "v1"}, {"c"}}, {}, false),
            "[\n"
            "  {\n"
            "    \"control_plane\": 1,\n"
            "    \"kubernetes_release\": \"v1\",\n"
            "    \"name\": \"a\\u003cb\"\n"
            "  },\n"
            "  {\n"
            "    \"name\": \"c\"\n"
            "  }\n"
            "]");
  // Of two keys with one map key the later cell wins, where the row has it.
  EXPECT_EQ(Render("json", {"a b", "z", "A_B"}, {{"1", "2", "3"}, {"4", "5"}, {}}),
            "[\n"
            "  {\n    \"a_b\": \"3\",\n    \"z\": \"2\"\n  },\n"
            "  {\n    \"a_b\": \"4\",\n    \"z\": \"5\"\n  },\n"
            "  {}\n"
            "]");
  // Auto-stringify turns numbers into texts; an absent value is "<nil>".
  EXPECT_EQ(Render("json", {"n", "z"}, {{int64_t{7}, std::monostate{}}}),
            "[\n  {\n    \"n\": \"7\",\n    \"z\": \"\\u003cnil\\u003e\"\n  }\n]");
}

TEST(OutputWriterTest, YAML) {
  EXPECT_EQ(Render("yaml", {"NAME"}, {}), "[]\n");
  EXPECT_EQ(Render("yaml", {"NAME", "CONTROL PLANE", "item10", "item9", "labels"},
                   {{"wc-1", int64_t{3}, "yes", "", true}, {"a: b"}}, {}, false),
            "- control_plane: 3\n"
            "  item9: \"\"\n"
            "  item10: \"yes\"\n"
            "  labels: true\n"
            "  name: wc-1\n"
            "- name: 'a: b'\n");
}

TEST(OutputWriterTest, ObjectWriter) {
  std::string out;
  auto w = NewObjectWriter([&](std::string_view s) { out += s; }, "table",
                           [](std::string_view, bool*) { return std::string("{}"); });
  w->SetKeys({"a"});
  w->MarkDynamicKeys({"a"});
  w->AddRow({"x"});
  w->Render();
  EXPECT_EQ(out,
            "Programming error, attempt to add headers to object output\n"
            "Programming error, attempt to mark dynamic headers to object output\n"
            "Programming error, attempt to add rows to object output\n"
            "Invalid output format: table\n");
  out.clear();
  auto j = NewObjectWriter([&](std::string_view s) { out += s; }, "json",
                           [](std::string_view f, bool*) { return "<" + std::string(f) + ">"; });
  j->Render();
  EXPECT_EQ(out, "<json>");
  auto doc = json::Parse(R"([{"name":"wc-1","labels":{"b":"x","a":"<y>"}}])");
  ASSERT_TRUE(doc.ok());
  out.clear();
  NewObjectWriter([&](std::string_view s) { out += s; }, "json", *doc)->Render();
  EXPECT_EQ(out, "[\n  {\n    \"name\": \"wc-1\",\n    \"labels\": {\n      \"b\": \"x\",\n      \"a\": \"\\u003cy\\u003e\"\n    }\n  }\n]");
  out.clear();
  NewObjectWriter([&](std::string_view s) { out += s; }, "yaml", *doc)->Render();
  EXPECT_EQ(out, "- name: wc-1\n  labels:\n      b: x\n      a: <y>\n");
  out.clear();
  NewObjectWriter([&](std::string_view s) { out += s; }, "yaml", json::Value::Array())->Render();
  EXPECT_EQ(out, "[]\n");
}

TEST(TerminalTest, TextHelpers) {
  EXPECT_EQ(Rpad("ab", 4), "ab  ");
  EXPECT_EQ(Rpad("\xC3\xA9", 2), "\xC3\xA9 ");
  EXPECT_EQ(Rpad("abcdef", 3), "abcdef");
  EXPECT_EQ(TrimRightSpace("a b \t\n\xE2\x80\x83"), "a b");
  EXPECT_TRUE(BeginsWith("get CLUSTER", "get"));
  EXPECT_FALSE(BeginsWith("ge", "get"));
  EXPECT_EQ(FormatTableHeader(" _ "), " ");
  EXPECT_EQ(FormatTableHeader("a.b"), "A B");
}

TEST(TerminalTest, ColourDecision) {
  SetTTYDecisionForTest(true);
  EXPECT_EQ(Bold("Usage:"), "\x1b[1mUsage:\x1b[0m");
  EXPECT_EQ(Underline("x"), "\x1b[4mx\x1b[0m");
  SetTTYDecisionForTest(false);
  EXPECT_EQ(Bold("Usage:"), "Usage:");
  // Standard output of a test is not a terminal.
  ResetTTYDecisionForTest();
  if (!::isatty(1)) {
    EXPECT_FALSE(IsTTYEnabled());
  }
  ResetTTYDecisionForTest();
  setenv("NO_COLOR", "1", 1);
  EXPECT_FALSE(IsTTYEnabled());
  unsetenv("NO_COLOR");
  ResetTTYDecisionForTest();
}

}  // namespace
}  // namespace component
