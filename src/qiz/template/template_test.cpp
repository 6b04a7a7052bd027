/*
 * Checks the template engine in two ways: helpers such as annotation parsing, instruction text and
 * node tags are called directly, while whole programs are built, evaluated and judged by their
 * globals or the exact text of the error report. Program and SourceProgram build the same program
 * from ready lines and from source text, so shared cases can run through both. Eval asks its
 * loader for templates, so a test puts the template into Loader::tpl before evaluating it. The
 * last group covers conversion between Starlark and host values, and the wrappers that turn errors
 * and panics into messages.
 */
#include <gtest/gtest.h>

#include "qiz/core/core.h"
#include "qiz/template/annotations.h"
#include "qiz/template/compiled_template.h"
#include "starlark/containers.h"
#include "starlark/eval.h"
#include "starlark/int.h"
#include "yaml/document.h"
#include "yaml/ordered_map.h"

namespace qiz::template_ {
namespace {

// Plain text becomes a comment as it stands. Other text is sorted by its first character: "!"
// makes a comment, "@" an annotation whose name runs to the first space. That one space is
// dropped, so "@overlay/match  by=1" with two spaces keeps " by=1", and "@ x = 1" has an empty
// name and the content "x = 1".
TEST(Annotations, FromString) {
  struct Case {
    const char* text;
    bool plain;
    const char* name;
    const char* content;
    // Null means that parsing succeeds; otherwise this is the whole expected message.
    const char* err;
  };
  const Case cases[] = {
      {"!", false, "comment", "", nullptr},
      {"! note", false, "comment", " note", nullptr},
      {"@", false, "", "", nullptr},
      {"@ x = 1", false, "", "x = 1", nullptr},
      {"@data/values", false, "data/values", "", nullptr},
      {"@overlay/match  by=1", false, "overlay/match", " by=1", nullptr},
      {"", true, "comment", "", nullptr},
      {" plain", true, "comment", " plain", nullptr},
      {"", false, nullptr, nullptr, "Unrecognized comment type (expected '#@' or '#!')"},
  };
  for (const auto& c : cases) {
    auto a = NewAnnotationFromString(c.text, c.plain);
    if (c.err) {
      ASSERT_FALSE(a.ok()) << c.text;
      EXPECT_EQ(a.error().Message(), c.err);
      continue;
    }
    ASSERT_TRUE(a.ok()) << c.text;
    EXPECT_EQ(a->Name, c.name) << c.text;
    EXPECT_EQ(a->Content, c.content) << c.text;
    // Parsing sets no position, so a caller that needs one has to add it.
    EXPECT_EQ(a->Position, nullptr);
  }
}

TEST(Annotations, MapOperations) {
  NodeAnnotations m;
  for (const char* n : {"overlay/match", "overlay/replace", "overlay", "comment", "overlayx/y"}) m.Set(n, {});
  auto copy = m.DeepCopy();
  // The namespace ends at the slash: "overlay/match" and "overlay/replace" go, while the bare
  // "overlay" and the longer "overlayx/y" stay. The names are expected in alphabetical order, not
  // in the order they were set.
  m.DeleteNs("overlay");
  EXPECT_EQ(m.Names(), (std::vector<std::string>{"comment", "overlay", "overlayx/y"}));
  EXPECT_EQ(copy->size(), 5u);  // the copy is its own map
  // Looking up an absent name does not fail: it gives a tuple and empty keyword arguments.
  EXPECT_EQ(m.Args("absent").kind(), starlark::Kind::kTuple);
  EXPECT_TRUE(m.Kwargs("absent").empty());

  auto node = std::make_shared<yaml::meta::Map>();
  // A node without annotations yields a map that is not attached to it, so the "x" set here is
  // lost to the node until SetAnnotations stores the map. From then on the slot returns that same
  // object.
  auto detached = AnnotationsFromSlot(node->GetAnnotations());
  detached->Set("x", {});
  EXPECT_FALSE(AnnotationsFromSlot(node->GetAnnotations())->Has("x"));
  node->SetAnnotations(yaml::PlainValue(std::shared_ptr<yaml::HostValue>(detached)));
  EXPECT_EQ(AnnotationsFromSlot(node->GetAnnotations()).get(), detached.get());
  // A node's deep copy owns its own map.
  auto nc = node->DeepCopy();
  AnnotationsFromSlot(nc->GetAnnotations())->Set("y", {});
  EXPECT_FALSE(detached->Has("y"));
}

TEST(Instructions, Forms) {
  InstructionSet a, b;
  // The number becomes part of each generated name, which keeps the names of two sets apart. The
  // check needs a and b to be created one right after the other.
  EXPECT_EQ(b.number(), a.number() + 1);
  std::string n = std::to_string(a.number());
  Annotation ann{"overlay/match", "", nullptr};
  // Without a position the third argument is None, and empty content leaves the collect call
  // without arguments. With them, below, the line number 7 is written and the content is pasted
  // unchanged as the arguments of that call.
  EXPECT_EQ(a.NewStartNodeAnnotation(NodeTag{3}, ann).AsString(),
            "__qiz_tpl" + n + "_start_node_annotation(3, \"overlay/match\", None, __qiz_tpl" + n +
                "_collect_node_annotation())");
  ann.Content = "by=\"x\"";
  ann.Position = yaml::filepos::NewPosition(7);
  EXPECT_EQ(a.NewStartNodeAnnotation(NodeTag{3}, ann).AsString(),
            "__qiz_tpl" + n + "_start_node_annotation(3, \"overlay/match\", 7, __qiz_tpl" + n +
                "_collect_node_annotation(by=\"x\"))");
  // The expression gets its own parentheses, so it stays one argument whatever it contains.
  EXPECT_EQ(a.NewSetNodeValue(NodeTag{4}, "x + 1").AsString(), "__qiz_tpl" + n + "_set_node(4, (x + 1))");
  EXPECT_EQ(a.NewEndCtxNone().AsString(), "__qiz_tpl" + n + "_end_ctx(None)");
  EXPECT_EQ(a.NewStartNode(NodeTag{1}).WithDebug("d").AsString(), "__qiz_tpl" + n + "_start_node(1) # d");

  EXPECT_EQ(NewCodeFromBytes("", a).size(), 1u);
  auto lines = NewCodeFromBytes("x = 1\n", a);
  ASSERT_EQ(lines.size(), 2u);
  EXPECT_EQ(lines[1].Instr.AsString(), "");
  EXPECT_EQ(yaml::filepos::LineNum(lines[1].Source->Position), 2);
}

std::shared_ptr<CompiledTemplate> Program(const std::vector<std::string>& code) {
  auto set = std::make_shared<InstructionSet>();
  std::vector<Line> lines;
  for (size_t i = 0; i < code.size(); i++) {
    // Positions count from 1, as the lines in the expected reports do.
    lines.push_back({set->NewCode(code[i]), NewSourceLine(yaml::filepos::NewPosition(int64_t(i + 1)), code[i])});
  }
  return NewCompiledTemplate("p.star", lines, set, std::make_shared<Nodes>(), {});
}

// The same program from its source text, its lines made on demand.
std::shared_ptr<CompiledTemplate> SourceProgram(const std::vector<std::string>& code) {
  // The line break goes between lines and not after the last, so both builders give the same
  // number of lines.
  std::string src;
  for (size_t i = 0; i < code.size(); i++) src += (i ? "\n" : "") + code[i];
  return NewCompiledTemplateFromSource("p.star", src, std::make_shared<InstructionSet>());
}

// Returns the same template whatever name is asked for, and fails on any load, so a program under
// test has to stand alone.
class Loader : public CompiledTemplateLoader {
 public:
  std::shared_ptr<CompiledTemplate> tpl;
  base::Result<std::shared_ptr<CompiledTemplate>> FindCompiledTemplate(std::string_view) override { return tpl; }
  base::Result<starlark::StringDict> Load(starlark::Thread&, std::string_view) override { return base::Error("x"); }
};

TEST(CompiledTemplate, CodeAsStringKeepsContinuations) {
  for (auto make : {Program, SourceProgram}) {
    // Leading blanks are dropped where a statement starts, but the line after a backslash keeps
    // its four. Code() still counts three lines, and CodeAtLine counts from 1.
    auto t = make({"  x = 1 + \\", "    2", "  y = x"});
    EXPECT_EQ(t->CodeAsString(), "x = 1 + \\\n    2\ny = x");
    EXPECT_EQ(t->Code().size(), 3u);
    EXPECT_EQ(t->CodeAtLine(2)->Source->Content(), "    2");
  }
}

TEST(CompiledTemplate, EvalGlobalsAndErrors) {
  Loader loader;
  auto t = Program({"_hidden = 1", "shown = _hidden + 1"});
  loader.tpl = t;
  starlark::Thread thread;
  for (int run = 0; run < 2; run++) {  // a second evaluation starts afresh
    auto r = t->Eval(thread, &loader);
    ASSERT_TRUE(r.ok()) << r.error().Message();
    // A leading underscore keeps a name out of the resulting globals, though the program itself
    // can use it: shown is computed from _hidden.
    EXPECT_FALSE(r->globals.Has("_hidden"));
    EXPECT_TRUE(r->globals.Has("shown"));
    EXPECT_TRUE(r->value.IsNull());  // no context started
  }

  // The field want holds only the beginning of the report, so a case can stop before the parts it
  // does not care about.
  struct Case {
    std::vector<std::string> code;
    const char* want;
  };
  const Case cases[] = {
      {{"x = 1", "y = x +"}, "\n- got end of file, want primary expression\n    2 | y = x +"},
      {{"def f():", "  return 1 // 0", "end", "f()"},
       "\n- floored division by zero\n    in f\n      2 |   return 1 // 0\n    in <toplevel>\n      4 | f()"},
      {{"x = nil"}, "\n- undefined: nil (hint: use 'None' instead of 'nil' to indicate no value)\n    1 | x = nil"},
      {{"x = 1 | \"a\""}, "\n- unknown binary op: int | string (hint: use 'or' instead of '|' for logical-or)"},
      {{"x = 1 & 2 &"}, "\n- got end of file, want primary expression"},
      // A lone carriage return is a line break to the interpreter only: the
      // error still comes back, without a source line past the table.
      {{"x = (\r\r\r"}, "\n- got end of file, want primary expression"},
      {{"fail(\"one\\ntwo\\nthree\")"}, "\n- fail: one\n    in <toplevel>\n      1 | fail(\"one\\ntwo\\nthree\")"
                                         "\n\n    reason:\n     two\n     three"},
  };
  for (const auto& c : cases) {
    // Source lines of a program read from text are made for the report only.
    for (auto make : {Program, SourceProgram}) {
      auto p = make(c.code);
      loader.tpl = p;
      auto r = p->Eval(thread, &loader);
      ASSERT_FALSE(r.ok());
      EXPECT_EQ(r.error().Message().substr(0, strlen(c.want)), c.want) << r.error().Message();
      EXPECT_NE(r.error().Find<CompiledTemplateMultiError>(), nullptr);
    }
  }
  // An error that is not from Starlark gets the list marker and nothing else.
  EXPECT_EQ(NewCompiledTemplateMultiError(base::Error("plain"), &loader).Message(), "\n- plain");
}

TEST(CompiledTemplate, SourceProgramsCompileOnceAndRunAfresh) {
  Loader loader;
  SourcePrograms programs;
  starlark::Thread thread;
  // Each call makes a new template and a new instruction set, so the only thing that can carry a
  // compiled program from one run to the next is the shared programs store.
  auto eval = [&](const std::string& src) {
    auto t = NewCompiledTemplateFromSource("p.star", src, std::make_shared<InstructionSet>());
    t->UsePrograms(&programs);
    loader.tpl = t;
    auto r = t->Eval(thread, &loader);
    EXPECT_TRUE(r.ok()) << r.error().Message();
    return r.ok() ? r->globals : starlark::StringDict();
  };
  const std::string src = "f = lambda: n\nn = 1";
  auto first = eval(src);
  auto second = eval(src);  // reuses the kept program
  ASSERT_TRUE(first.Has("f") && second.Has("f"));
  // Each run makes its own values.
  EXPECT_NE(first.Find("f")->bits(), second.Find("f")->bits());
  EXPECT_FALSE(programs.Take("p.star", src)) << "the reused program is not kept";
  // Another text under the same name is compiled on its own.
  eval(src);
  // The run just before this one leaves a program for src in the store. The result 2 shows that it
  // was not used for the new text, and the Take below shows that it was not pushed out either.
  auto other = eval("f = lambda: n\nn = 2");
  EXPECT_EQ(other.Find("n")->bits(), starlark::Value::SmallInt(2).bits());
  EXPECT_TRUE(programs.Take("p.star", src));
  // Text that names generated functions resolves by instruction set.
  eval("__qiz_tpl_x = 1");
  EXPECT_FALSE(programs.Take("p.star", "__qiz_tpl_x = 1"));
}

// The middle line has no source line, and it is the one that fails. The report marks it "g.yml:?"
// and "(generated)" and sets it between the nearest lines that have a source, here 1 and 5.
TEST(CompiledTemplate, GeneratedLinesShowNeighbours) {
  auto set = std::make_shared<InstructionSet>();
  std::vector<Line> lines = {
      {set->NewCode("a = 1"), NewSourceLine(yaml::filepos::NewPosition(1), "#@ a = 1")},
      {set->NewCode("b = a + c"), nullptr},
      {set->NewCode("d = 2"), NewSourceLine(yaml::filepos::NewPosition(5), "#@ d = 2")},
  };
  auto t = NewCompiledTemplate("g.yml", lines, set, std::make_shared<Nodes>(), {});
  Loader loader;
  loader.tpl = t;
  starlark::Thread thread;
  auto r = t->Eval(thread, &loader);
  ASSERT_FALSE(r.ok());
  EXPECT_EQ(r.error().Message(),
            "\n- undefined: c\n    1 | #@ a = 1\n    g.yml:? | b = a + c (generated)\n    5 | #@ d = 2");
}

TEST(CompiledTemplate, EndCtxArguments) {
  auto set = std::make_shared<InstructionSet>();
  // A context is opened first, so the argument count is the only thing that can fail.
  std::vector<Line> lines = {{set->NewStartCtx("yaml"), nullptr}, {WithArgs(set->EndCtx, {"1", "2"}), nullptr}};
  auto t = NewCompiledTemplate("e.yml", lines, set, std::make_shared<Nodes>(), {});
  Loader loader;
  loader.tpl = t;
  starlark::Thread thread;
  auto r = t->Eval(thread, &loader);
  ASSERT_FALSE(r.ok());
  EXPECT_NE(r.error().Message().find(set->EndCtx.Name + ": expected zero or one argument"), std::string::npos)
      << r.error().Message();

  // A context left open is found at the end of the run. The "(p)" marks it as an internal failure,
  // which Eval hands back as an error instead of letting it escape.
  std::vector<Line> open = {{set->NewStartCtx("yaml"), nullptr}};
  auto t2 = NewCompiledTemplate("e.yml", open, set, std::make_shared<Nodes>(), {});
  loader.tpl = t2;
  auto r2 = t2->Eval(thread, &loader);
  ASSERT_FALSE(r2.ok());
  EXPECT_EQ(r2.error().Message(), "\n- (p) expected all ctxs to end");
}

// CopyWithoutValue is a shortcut, so it is held against the long way, a deep copy followed by a
// reset, for six kinds of node.
TEST(EvaluationNode, CopyWithoutValueIsCopyThenReset) {
  namespace meta = yaml::meta;
  auto comment = std::make_shared<meta::Comment>(meta::Comment{"note", yaml::filepos::NewPosition(1)});
  auto anns = std::make_shared<NodeAnnotations>();
  anns->Set("overlay/match", {});
  // All nodes share one comment and one annotation map. That lets the checks below tell by pointer
  // whether a copy refers to the shared object or owns a new one.
  auto dress = [&](meta::Node& n) {
    n.comments = {comment};
    n.SetPosition(yaml::filepos::NewPosition(3));
    n.SetAnnotations(yaml::PlainValue(std::shared_ptr<yaml::HostValue>(anns)));
  };
  auto inner = std::make_shared<meta::ArrayItem>();
  inner->value = "x";
  auto arr = std::make_shared<meta::Array>();
  arr->items = {inner};
  auto item = std::make_shared<meta::MapItem>();
  item->key = "k";
  item->value = arr;
  auto map = std::make_shared<meta::Map>();
  map->items = {item};
  auto doc = std::make_shared<meta::Document>();
  doc->value = map;
  // The injected flag here, the document set's all_comments and the map item's key belong to one
  // kind each. A copy that handled only the common fields would lose them.
  doc->injected = true;
  auto set = std::make_shared<meta::DocumentSet>();
  set->items = {doc};
  set->all_comments = {comment};
  std::vector<yaml::PlainValue> nodes = {set, doc, map, item, arr, inner};
  for (const auto& v : nodes) dress(*v.AsNode());

  for (const auto& v : nodes) {
    auto from = EvaluationNode::From(v);
    ASSERT_TRUE(from);
    auto want = EvaluationNode::From(from->DeepCopyAsInterface());
    want->ResetValue();
    auto got = EvaluationNode::From(from->CopyWithoutValue());
    ASSERT_TRUE(got);
    const meta::Node& w = *want->value().AsNode();
    const meta::Node& g = *got->value().AsNode();
    std::string kind = meta::TypeName(v);
    EXPECT_EQ(g.type(), w.type()) << kind;
    EXPECT_NE(&g, v.AsNode().get()) << kind;
    EXPECT_EQ(g.GetComments(), w.GetComments()) << kind;
    EXPECT_EQ(g.GetPosition(), w.GetPosition()) << kind;
    // Both counts are taken after the children are gone, so a child left in the shortcut copy
    // shows up here.
    EXPECT_EQ(g.GetValues().size(), w.GetValues().size()) << kind;
    auto ga = AnnotationsFromSlot(g.GetAnnotations());
    EXPECT_EQ(ga->Names(), AnnotationsFromSlot(w.GetAnnotations())->Names()) << kind;
    EXPECT_NE(ga.get(), anns.get()) << kind << ": the copy owns its annotations";
    if (auto m = meta::As<meta::MapItem>(got->value())) {
      EXPECT_EQ(m->key, item->key);
    }
    if (auto d = meta::As<meta::Document>(got->value())) {
      EXPECT_TRUE(d->injected);
    }
    if (auto s2 = meta::As<meta::DocumentSet>(got->value())) {
      EXPECT_EQ(s2->all_comments, set->all_comments);
    }
  }
}

TEST(Nodes, CommonParent) {
  Nodes n;
  auto v = [] { return yaml::PlainValue(std::make_shared<yaml::meta::Map>()); };
  // The tree is a with children b and d, and c below b.
  NodeTag a = n.AddRootNode(v());
  NodeTag b = n.AddNode(v(), a);
  NodeTag c = n.AddNode(v(), b);
  NodeTag d = n.AddNode(v(), a);
  // The result is the node under which the second tag belongs: moving from c to d leads back to a,
  // and from b to its child c it is b itself. Starting a again gives the parent above a, not a.
  EXPECT_EQ(n.FindCommonParentTag(c, d).id, a.id);
  EXPECT_EQ(n.FindCommonParentTag(b, c).id, b.id);
  EXPECT_EQ(n.FindCommonParentTag(a, a).id, RootParentTag.id);
  // An unknown tag is an ordinary answer for FindNode but a broken invariant for FindParentTag,
  // which throws.
  EXPECT_EQ(n.FindNode(NodeTag{99}), nullptr);
  EXPECT_THROW(n.FindParentTag(NodeTag{99}), core::Panic);
  EXPECT_EQ(NodeTag{12}.String(), "node tag 12");
}

}  // namespace
}  // namespace qiz::template_

namespace qiz::core {
namespace {

TEST(Core, HostToStarlark) {
  auto m = yaml::orderedmap::NewMap();
  m->Set(yaml::PlainValue("b"), yaml::PlainValue::Int64(1));
  m->Set(yaml::PlainValue("a"), yaml::PlainValue::NewList({yaml::PlainValue(true), yaml::PlainValue()}));
  Value d = NewHostValue(yaml::PlainValue(m)).AsStarlarkValue();
  // Setting "b" before "a" shows that conversion keeps insertion order and does not sort.
  EXPECT_EQ(d.String(), "{\"b\": 1, \"a\": [True, None]}");
  // The second argument, true, turns the map into a struct. Its printed form hides the contents,
  // and it is false only when it has no fields.
  Value s = NewHostValueWithOpts(yaml::PlainValue(m), true, nullptr).AsStarlarkValue();
  EXPECT_EQ(s.String(), "struct(...)");
  EXPECT_EQ(s.Type(), "struct");
  EXPECT_TRUE(s.Truth());
  EXPECT_FALSE(NewHostValueWithOpts(yaml::PlainValue(yaml::orderedmap::NewMap()), true, nullptr)
                   .AsStarlarkValue()
                   .Truth());
  EXPECT_EQ(s.Hash().error().Message(), "unhashable type: struct");
  EXPECT_EQ(AsStruct(s)->Get(Value::SmallInt(1)).error().Message(), "expected a string, but was int");
  // A missing attribute is no error here but an absent value, which the caller has to test for. A
  // key that is not a string is an error.
  EXPECT_TRUE(AsStruct(s)->Attr("missing")->IsAbsent());
  EXPECT_EQ(AsStruct(s)->AttrNames(), (std::vector<std::string>{"b", "a"}));
  // Round trip keeps the order.
  auto back = NewStarlarkValue(d).AsHostValue();
  ASSERT_TRUE(back.ok());
  EXPECT_EQ(*back, yaml::PlainValue(m));
  // A map type outside the supported kinds is a programming mistake, so it panics instead of
  // returning an error.
  EXPECT_THROW(NewHostValue(yaml::PlainValue(std::make_shared<yaml::StringMap>())).AsStarlarkValue(), Panic);
}

TEST(Core, StarlarkToHost) {
  struct Case {
    Value v;
    yaml::PlainValue want;
  };
  // 2^63 is one more than the largest int64, so it has to come back as an unsigned value. AsInt64
  // refuses the same number further down.
  starlark::Value big = starlark::Int::FromUint64(uint64_t(1) << 63).value();
  // Inserted as 2 and then 1, so the expected list shows that a set keeps its insertion order.
  Value set = starlark::NewSet();
  ASSERT_FALSE(starlark::AsSet(set)->Insert(Value::SmallInt(2)));
  ASSERT_FALSE(starlark::AsSet(set)->Insert(Value::SmallInt(1)));
  const Case cases[] = {
      {Value::None(), yaml::PlainValue()},
      {big, yaml::PlainValue::Uint64(uint64_t(1) << 63)},
      {Value::SmallInt(-3), yaml::PlainValue::Int64(-3)},
      {starlark::Tuple::Make(std::vector<Value>{Value::True()}), yaml::PlainValue::NewList({yaml::PlainValue(true)})},
      {set, yaml::PlainValue::NewList({yaml::PlainValue::Int64(2), yaml::PlainValue::Int64(1)})},
  };
  for (const auto& c : cases) {
    auto r = NewStarlarkValue(c.v).AsHostValue();
    ASSERT_TRUE(r.ok());
    EXPECT_EQ(*r, c.want) << c.v.String();
  }
  Value huge = starlark::Int::FromUint64(~uint64_t(0)).value();
  // The sum is 2^64, which fits neither int64 nor uint64. Conversion panics, while asking for the
  // wrong type, as below, returns an error.
  huge = *starlark::Binary(starlark::Token::PLUS, huge, Value::SmallInt(1));
  EXPECT_THROW((void)NewStarlarkValue(huge).AsHostValue(), Panic);
  EXPECT_EQ(NewStarlarkValue(Value::SmallInt(1)).AsBool().error().Message(),
            "expected starlark.Bool, but was starlark.Int");
  EXPECT_EQ(NewStarlarkValue(big).AsInt64().error().Message(), "expected int64 value");
  EXPECT_EQ(NewStarlarkValue(Value::None()).AsInt64().error().Message(), "expected starlark.Int");
}

TEST(Core, KeywordHelpersAndWrappers) {
  std::vector<starlark::Kwarg> kw = {{starlark::MakeString("on"), Value::True()},
                                     {starlark::MakeString("n"), Value::SmallInt(4)}};
  EXPECT_TRUE(*BoolArg(kw, "on"));
  // An absent keyword gives false or 0 without an error, so callers cannot tell it from one passed
  // with that value.
  EXPECT_FALSE(*BoolArg(kw, "absent"));
  EXPECT_EQ(*Int64Arg(kw, "n"), 4);
  EXPECT_EQ(*Int64Arg(kw, "absent"), 0);
  EXPECT_EQ(CheckArgNames(kw, {"on"}).Message(), "invalid argument name: n");
  EXPECT_FALSE(CheckArgNames(kw, {"on", "n"}));

  starlark::Thread thread;
  auto call = [&](StarlarkFunc f) {
    Value b = starlark::NewBuiltin("mod.fn", ErrWrapper(std::move(f)));
    return starlark::Call(thread, b, {}, {});
  };
  auto failed = call([](Thread&, const starlark::Builtin&, Args, Kwargs) -> base::Result<Value> {
    return base::Error("bad input");
  });
  // An ordinary error gets the name of the built-in in front.
  EXPECT_EQ(failed.error().Message(), "mod.fn: bad input");
  auto panicked = call([](Thread&, const starlark::Builtin&, Args, Kwargs) -> base::Result<Value> {
    Raise("broken invariant");
  });
  // Raise throws; the wrapper catches it and returns an error that starts with "(p)" instead of
  // the function's name. Only the start is compared because the backtrace varies.
  EXPECT_TRUE(panicked.error().Message().starts_with("(p) broken invariant (backtrace: ")) << panicked.error().Message();
  auto described = ErrDescWrapper("loading", [](Thread&, const starlark::Builtin&, Args, Kwargs) -> base::Result<Value> {
    return base::Error("nope");
  });
  // The description is added inside and the name outside, which gives "lib.x: loading: nope".
  Value b = starlark::NewBuiltin("lib.x", ErrWrapper(described));
  EXPECT_EQ(starlark::Call(thread, b, {}, {}).error().Message(), "lib.x: loading: nope");

  EXPECT_EQ(NoopValue().String(), "noop");
  EXPECT_FALSE(NoopValue().Truth());
  EXPECT_EQ(NoopValue().Hash().error().Message(), "unhashable type: noop");
}

}  // namespace
}  // namespace qiz::core
