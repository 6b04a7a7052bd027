/*
 * Renders small templates end to end (parse, compile, evaluate) and compares the text with a
 * table, then checks the parser's pieces, the edge modifiers and the dialect's answers on their
 * own. Render turns a failure at any stage into a string starting with "ERR", so good and bad
 * templates share one table.
 */
#include "qiz/texttemplate/texttemplate.h"

#include <gtest/gtest.h>

#include "starlark/thread.h"

namespace qiz::texttemplate {
namespace {

// Answers every template lookup with tpl, whatever the name, and makes any load() fail. Render
// sets tpl before evaluating.
class Loader : public template_::CompiledTemplateLoader {
 public:
  std::shared_ptr<template_::CompiledTemplate> tpl;
  base::Result<std::shared_ptr<template_::CompiledTemplate>> FindCompiledTemplate(std::string_view) override {
    return tpl;
  }
  base::Result<starlark::StringDict> Load(starlark::Thread&, std::string_view) override {
    return base::Error("no load");
  }
};

std::string Render(const std::string& src) {
  auto root = Parser().Parse(src, "t.txt");
  if (!root.ok()) return "ERR " + root.error().Message();
  auto tpl = Template("t.txt").Compile(**root);
  if (!tpl.ok()) return "ERR " + tpl.error().Message();
  Loader loader;
  loader.tpl = *tpl;
  starlark::Thread thread;
  auto r = (*tpl)->Eval(thread, &loader);
  // There is no space after "ERR" here because evaluation messages start with a newline, as the
  // "ERR\n- __qiz_tpl" row expects.
  if (!r.ok()) return "ERR" + r.error().Message();
  auto* root_node = dynamic_cast<NodeRoot*>(r->value.AsHost().get());
  if (!root_node) return "ERR no root";
  return root_node->AsString();
}

TEST(TextTemplate, Renders) {
  // In the "axb" row both dashes strip spaces and newlines on their side; with only the left dash,
  // the newline after the code survives and gives "a\nb". Error columns are 1-based and name the
  // second character of a mark: in "x @) y" the ")" is column 4. A missing close is reported one
  // past the end, so the six characters of "x (@ y" give column 7.
  const std::pair<const char*, const char*> cases[] = {
      {"plain text\n", "plain text\n"},
      {"(@= \"x\" @)", "x"},
      {"a (@= str(1 + 2) @) b", "a 3 b"},
      {"(@ for i in range(3): @)[(@= str(i) @)](@ end @)", "[0][1][2]"},
      {"a  \n  (@-= \"x\" -@)  \n  b", "axb"},
      {"a \n(@- x = 1 @)\nb", "a\nb"},
      {"(@ def f(n): @)<(@= n @)>(@ end @)(@= f(\"q\") + f(\"r\") @)", "<q><r>"},
      {"(@= 1 @)",
       "ERR\n- __qiz_tpl"},  // printing a non-string fails, the message names the set-node built-in
      {"x (@ y", "ERR Missing code closing '@)' at line 1 col 7"},
      {"x @) y", "ERR Unexpected code closing '@)' at line 1 col 4"},
      {"(@ a (@ b @)", "ERR Unexpected code opening '(@' at line 1 col 7"},
      {"\xc3\xa9\xc3\xa9 @)", "ERR Unexpected code closing '@)' at line 1 col 5"},  // columns count code points
      {"a\n\n(@ x", "ERR Missing code closing '@)' at line 3 col 5"},
  };
  // Only the first strlen(want) bytes are compared, so an error row may give just the start of a
  // long message.
  for (const auto& [src, want] : cases) {
    std::string got = Render(src);
    EXPECT_EQ(got.substr(0, strlen(want)), want) << src << "\n" << got;
  }
  EXPECT_NE(Render("(@= 1 @)").find("cannot set non-string value (int64), consider using str(...) to convert to string"),
            std::string::npos)
      << Render("(@= 1 @)");
}

TEST(TextTemplate, ParsePiecesAndPositions) {
  auto start = yaml::filepos::NewPosition(10);
  auto root = Parser().ParseWithPosition("x\n(@= y @)z", "f.yml", start);
  ASSERT_TRUE(root.ok());
  ASSERT_EQ((*root)->Items.size(), 3u);
  auto* code = dynamic_cast<NodeCode*>((*root)->Items[1].AsHost().get());
  ASSERT_NE(code, nullptr);
  EXPECT_EQ(code->Content, "= y ");
  EXPECT_EQ(yaml::filepos::LineNum(code->Position), 11);
  EXPECT_EQ(code->Position->GetFile(), "f.yml");
  auto one = Parser().Parse("(@= x @)", "t");
  ASSERT_TRUE(one.ok());
  EXPECT_EQ((*one)->Items.size(), 3u);  // empty text, code, empty text
}

TEST(TextTemplate, CodeMeta) {
  struct Case {
    const char* content;
    bool left, right, print;
    const char* code;
  };
  const Case cases[] = {
      {"-= x -", true, true, true, " x "},
      {"= x", false, false, true, " x"},
      {" x = 1", false, false, false, " x = 1"},
      {"- x", true, false, false, " x"},
  };
  for (const auto& c : cases) {
    // NodeCodeMeta keeps a reference to the node, so n has to outlive m.
    NodeCode n(nullptr, 0);
    n.Content = c.content;
    NodeCodeMeta m(n);
    EXPECT_EQ(m.ShoudTrimSpaceLeft(), c.left) << c.content;
    EXPECT_EQ(m.ShouldTrimSpaceRight(), c.right) << c.content;
    EXPECT_EQ(m.ShouldPrint(), c.print) << c.content;
    EXPECT_EQ(m.Code(), c.code) << c.content;
  }
}

TEST(TextTemplate, DialectRefusesYAMLOperations) {
  EvaluationCtx d;
  EXPECT_EQ(d.Replace({}, yaml::PlainValue()).Message(), "unsupported operation");
  // A lone NodeText is wrapped when it is the root value, while a NodeRoot is used as it is.
  EXPECT_TRUE(d.ShouldWrapRootValue(yaml::PlainValue(std::shared_ptr<yaml::HostValue>(std::make_shared<NodeText>(nullptr, "")))));
  EXPECT_FALSE(d.ShouldWrapRootValue(yaml::PlainValue(std::shared_ptr<yaml::HostValue>(std::make_shared<NodeRoot>()))));
}

}  // namespace
}  // namespace qiz::texttemplate
