/*
 * Checks the template compiler and the YAML evaluation dialect, mostly by running small templates
 * from source to printed YAML or error text. Render takes a source through parsing, compiling,
 * evaluation and printing, and marks the stage that failed, so that table cases can expect either
 * outcome. Other tests call the dialect's Replace directly on hand-built nodes, or compare the
 * tree built without a program against the one the program builds, using a full textual
 * description of both. Evaluation needs a Starlark heap in scope, which Render opens itself and
 * ByProgram expects from its caller.
 */
#include "qiz/yamltemplate/yamltemplate.h"

#include <gtest/gtest.h>

#include <iostream>

#include "base/testing/timing.h"
#include "qiz/texttemplate/texttemplate.h"
#include "yaml/document_parser.h"

namespace qiz::yamltemplate {
namespace {

// Knows the one template under test, found by its exact name, and refuses each load, so a case
// cannot depend on other modules.
class OneTemplateLoader : public template_::CompiledTemplateLoader {
 public:
  std::shared_ptr<template_::CompiledTemplate> tpl;
  base::Result<std::shared_ptr<template_::CompiledTemplate>> FindCompiledTemplate(std::string_view name) override {
    if (tpl && tpl->Name() == name) return tpl;
    return base::Error("no template " + std::string(name));
  }
  base::Result<starlark::StringDict> Load(starlark::Thread&, std::string_view m) override {
    return base::Error("cannot load " + std::string(m));
  }
};

// Renders a YAML template to YAML text, or gives the error text. Given a
// heap, the evaluation runs under it and the heap collects before printing.
std::string Render(const std::string& src, TemplateOpts opts = {},
                   std::shared_ptr<template_::InstructionSet> instructions = nullptr, starlark::Heap* heap = nullptr) {
  auto docs = yaml::meta::NewDocumentSetFromBytes(src, {.associated_name = "tpl.yml"});
  if (!docs.ok()) return "ERR parse: " + docs.error().Message();
  // A caller that passes an instruction set knows the names of the generated functions before
  // compiling and can write calls to them into the source.
  auto tpl = (instructions ? Template("tpl.yml", opts, instructions) : NewTemplate("tpl.yml", opts)).Compile(*docs);
  if (!tpl.ok()) return "ERR compile: " + tpl.error().Message();
  OneTemplateLoader loader;
  loader.tpl = *tpl;
  starlark::Heap own;
  // The scope is opened before the thread and the result are declared, so both are destroyed while
  // the heap is still in place.
  starlark::HeapScope scope(heap ? *heap : own);
  starlark::Thread thread;
  auto r = (*tpl)->Eval(thread, &loader);
  // No blank after the colon, unlike the other stages: evaluation messages begin with a line
  // break, so the expected texts read "ERR eval:" and then "- " on the next line.
  if (!r.ok()) return "ERR eval:" + r.error().Message();
  if (heap) heap->Collect();
  auto set = yaml::meta::As<yaml::meta::DocumentSet>(r->value);
  if (!set) return "ERR no document set";
  auto out = set->AsBytes();
  if (!out.ok()) return "ERR print: " + out.error().Message();
  return *out;
}

// One source and its expected outcome. Where the expected text is an error, it is compared as a
// prefix, so it can stop before parts that vary, such as generated names.
struct Case {
  const char* name;
  const char* src;
  const char* want;
};

TEST(YAMLTemplate, Renders) {
  // In the override case the first "a" is dropped and the new one stands at its own place, so the
  // result is b, then a. In the early return case f(True) gives 1 from inside an open YAML
  // context, while f(False) reaches the end and gives the fragment. The annotation name case shows
  // that quotes and calls in a name stay plain text in the generated program.
  const Case cases[] = {
      {"plain", "a: 1\nb: [x, z]\n", "a: 1\nb:\n- x\n- z\n"},
      {"value comment", "#@ x = 1\na: #@ x + 1\n", "a: 2\n"},
      {"if/end", "#@ on = False\n#@ if/end on:\nа: 1\nb: 2\n", "b: 2\n"},
      {"for/end over array", "arr:\n#@ for/end i in range(3):\n- #@ i * 10\n", "arr:\n- 0\n- 10\n- 20\n"},
      {"if block with end", "#@ if True:\na: 1\n#@ else:\na: 2\n#@ end\n", "a: 1\n"},
      {"def returns fragment",
       "#@ def labels(n):\napp: #@ n\ntier: web\n#@ end\nmeta:\n  labels: #@ labels(\"x\")\n",
       "meta:\n  labels:\n    app: x\n    tier: web\n"},
      {"fragment access", "#@ def m():\nk: v\n#@ end\n#@ f = m()\nout: #@ f[\"k\"] + str(len(f))\n", "out: v1\n"},
      {"documents in a loop", "#@ for n in [\"a\", \"b\"]:\n---\nname: #@ n\n#@ end\n", "name: a\n---\nname: b\n"},
      {"duplicate key refused", "a: 1\na: 2\n", "ERR eval:\n- __qiz_tpl"},
      {"map key override", "a: 1\nb: 2\n#@yaml/map-key-override\na: 3\n", "b: 2\na: 3\n"},
      {"text templated strings", "#@yaml/text-templated-strings\nk: \"v-(@= str(1+1) @)\"\n", "k: v-2\n"},
      {"computed key", "#@yaml/text-templated-strings\n(@= \"k\" + \"1\" @): x\n", "k1: x\n"},
      {"markers stay literal without annotation", "k: \"(@= 1 @)\"\n", "k: (@= 1 @)\n"},
      {"comment dropped", "#! a note\na: 1\n", "a: 1\n"},
      {"plain comment refused", "#@ x = 1\n# note\na: #@ x\n", "ERR compile: Non-qiz comment at line tpl.yml:2"},
      {"both values", "a: 1 #@ 2\n", "ERR compile: Expected YAML node at line tpl.yml:1 to have either computed"},
      {"code after end keyword", "#@ if/end True:\n#@ x = 1\na: 1\n",
       "ERR compile: Unexpected code at line tpl.yml:2 after use of '*/end', expected YAML node"},
      {"early return closes the context",
       "#@ def f(x):\n#@   if x:\n#@     return 1\n#@   end\nk: v\n#@ end\na: #@ f(True)\nb: #@ f(False)\n",
       "a: 1\nb:\n  k: v\n"},
      {"annotation name cannot inject code", "#@a\"+fail(\"x\")+\"\nk: 1\n", "k: 1\n"},
      {"keys of a long map stay unique",
       "m:\n  #@ for i in range(300):\n  #@yaml/text-templated-strings\n  k(@= str(i % 299) @): #@ i\n  #@ end\n",
       "ERR eval:\n- __qiz_tpl"},
      {"dict value", "a: #@ {\"x\": [1, 2]}\n", "a:\n  x:\n  - 1\n  - 2\n"},
      {"list to docs via loop var", "#@ xs = [1]\nv: #@ xs\n", "v:\n- 1\n"},
  };
  for (const auto& c : cases) {
    std::string got = Render(c.src);
    std::string want = c.want;
    // Successful output has to match in full; an error has to match just as far as the expected
    // text goes.
    if (want.starts_with("ERR")) {
      EXPECT_EQ(got.substr(0, want.size()), want) << c.name << "\n" << got;
    } else {
      EXPECT_EQ(got, want) << c.name;
    }
  }
}

TEST(YAMLTemplate, LongMapsRefuseRepeatedKeys) {
  // The key number is i modulo 299, so passes 0 to 298 make distinct keys and the last one, 299,
  // makes k0 again. The repeat has to be found against the very first item of a long map.
  const char* src = "m:\n  #@ for i in range(300):\n  #@yaml/text-templated-strings\n  k(@= str(i % 299) @): #@ i\n  #@ end\n";
  std::string got = Render(src);
  EXPECT_NE(got.find("expected key 'k0' to not be specified again"), std::string::npos) << got;
  std::string ok = Render("m:\n  #@ for i in range(3):\n  #@yaml/text-templated-strings\n  k(@= str(i) @): #@ i\n  #@ end\n");
  EXPECT_EQ(ok, "m:\n  k0: 0\n  k1: 1\n  k2: 2\n");
  // The passes make k0: 0, k1: 1 and k0: 2. With implicit overrides the third displaces the first,
  // and the survivor keeps its later place after k1.
  EXPECT_EQ(Render("m:\n  #@ for i in range(3):\n  #@yaml/text-templated-strings\n  k(@= str(i % 2) @): #@ i\n  #@ end\n",
                   {.ImplicitMapKeyOverrides = true}),
            "m:\n  k1: 1\n  k0: 2\n");
}

// Each item of a list replaced as it is added, as N template.replace calls
// in one list do: 4N items take about four times as long as N.
TEST(YAMLTemplate, ReplacingListItemsOneByOneGrowsLinearly) {
  // Appends one placeholder item at a time and replaces it at once by two items holding the same
  // number, so the list grows while the item to find is at its end. One context serves the whole
  // run, as it would in one evaluation.
  auto run = [](int n) {
    EvaluationCtx ctx(false);
    auto arr = std::make_shared<yaml::meta::Array>();
    auto parent = *template_::EvaluationNode::From(yaml::PlainValue(arr));
    for (int i = 0; i < n; i++) {
      auto item = std::make_shared<yaml::meta::ArrayItem>();
      item->SetPosition(yaml::filepos::NewUnknownPosition());
      arr->items.push_back(item);
      auto node = *template_::EvaluationNode::From(yaml::PlainValue(item));
      base::Error err = ctx.Replace({parent, node}, yaml::PlainValue::NewList({yaml::PlainValue(i), yaml::PlainValue(i)}));
      ASSERT_FALSE(err) << err.Message();
    }
    // Each round nets two items, since the placeholder itself goes: n rounds leave 2n, and the
    // last one holds n - 1.
    ASSERT_EQ(arr->items.size(), size_t(2 * n));
    EXPECT_EQ(arr->items.back()->value, yaml::PlainValue(n - 1));
  };
  const int n = 20000;
  double t1 = base::testing::BestSeconds(3, [&] { run(n); });
  double t4 = base::testing::BestSeconds(3, [&] { run(4 * n); });
  std::cout << "N=" << n << " " << t1 << " s, 4N " << t4 << " s\n";
  // Linear growth gives a ratio near 4 and quadratic growth one near 16. The bound of 8 lies
  // between them and leaves room for timing noise.
  EXPECT_LT(t4 / t1, 8.0) << "N=" << n << " " << t1 << " s, 4N " << t4 << " s";
}

// What Replace refuses, by the node that stands for the call, its parent
// and the value given.
TEST(EvaluationCtx, ReplaceRefusals) {
  // Gives a node an explicit unknown position, so that none of the hand-built nodes is left with a
  // null one.
  auto positioned = [](auto n) {
    n->SetPosition(yaml::filepos::NewUnknownPosition());
    return n;
  };
  auto map = positioned(std::make_shared<yaml::meta::Map>());
  auto map_item = positioned(std::make_shared<yaml::meta::MapItem>());
  auto arr = positioned(std::make_shared<yaml::meta::Array>());
  auto arr_item = positioned(std::make_shared<yaml::meta::ArrayItem>());
  auto set = positioned(std::make_shared<yaml::meta::DocumentSet>());
  auto doc = positioned(std::make_shared<yaml::meta::Document>());
  auto node = [](const yaml::PlainValue& v) { return *template_::EvaluationNode::From(v); };
  // Plain host values, not YAML nodes: an ordered map without entries and a list of one number.
  // They stand for what a template would pass to the call.
  yaml::PlainValue a_map(yaml::orderedmap::NewMap());
  yaml::PlainValue a_list = yaml::PlainValue::NewList({yaml::PlainValue(1)});
  // The nodes run from the outside in: the last stands for the call and the one before it is its
  // parent. The containers are all empty, so no placeholder is really inside its parent. A case
  // that names a wrong value type therefore also shows that the type is checked before the
  // placeholder is searched for.
  const struct {
    const char* name;
    std::vector<template_::EvaluationNode> nodes;
    yaml::PlainValue v;
    const char* want;
  } cases[] = {
      {"no node", {}, a_map, "expected to replace document value, map item or array item, but found null"},
      {"a map", {node(map)}, a_map, "expected to replace document value, map item or array item, but found map"},
      {"map item without parent", {node(map_item)}, a_map, "expected to find map, but was not enough parents"},
      {"map item in an array", {node(arr), node(map_item)}, a_map,
       "expected parent of map item to be a map, but was a array"},
      {"map item given a list", {node(map), node(map_item)}, a_list, "expected value to be map, but was array"},
      {"map item not in its map", {node(map), node(map_item)}, a_map, "expected to find placeholder map item in map"},
      {"array item without parent", {node(arr_item)}, a_list, "expected to find array, but was not enough parents"},
      {"array item in a map", {node(map), node(arr_item)}, a_list,
       "expected parent of array item to be an array, but was a map"},
      {"array item given a map", {node(arr), node(arr_item)}, a_map, "expected value to be array, but was map"},
      {"array item not in its array", {node(arr), node(arr_item)}, a_list,
       "expected to find placeholder array item in array"},
      {"document without parent", {node(doc)}, a_list, "expected to find document set, but was not enough parents"},
      {"document in a map", {node(map), node(doc)}, a_list, "expected to find document set, but was map"},
      {"document given a map", {node(set), node(doc)}, a_map, "expected value to be document set, but was map"},
      {"document given a number", {node(set), node(doc)}, yaml::PlainValue(1),
       "expected value to be document set, but was integer"},
      {"document not in its set", {node(set), node(doc)}, a_list,
       "expected to find placeholder document in document set"},
  };
  for (const auto& c : cases) {
    // A fresh context for each case, as a context may keep key indexes of maps it has seen.
    EvaluationCtx ctx(false);
    EXPECT_EQ(ctx.Replace(c.nodes, c.v).Message(), c.want) << c.name;
  }
}

// A document gives way to the documents of a document set, or to one new
// document a value of a list.
TEST(EvaluationCtx, ReplaceDocuments) {
  auto docs = [](int n) {
    auto set = std::make_shared<yaml::meta::DocumentSet>();
    for (int i = 0; i < n; i++) {
      auto d = std::make_shared<yaml::meta::Document>();
      d->value = yaml::PlainValue(i);
      d->SetPosition(yaml::filepos::NewPosition(i + 1));
      set->items.push_back(d);
    }
    return set;
  };
  // Writes each value followed by a blank, with a question mark before the blank when the position
  // is unknown: a list of known 0 and unknown 1 reads "0 1? ".
  auto values = [](const yaml::meta::DocumentSet& set) {
    std::string out;
    for (const auto& d : set.items) out += yaml::FormatValue(d->value) + (yaml::filepos::IsKnown(d->GetPosition()) ? " " : "? ");
    return out;
  };
  auto node = [](const yaml::PlainValue& v) { return *template_::EvaluationNode::From(v); };
  // The three replacements are a set of two documents, a list of two values and a set without
  // documents, the last of which just removes the placeholder.
  for (yaml::PlainValue v : {yaml::PlainValue(docs(2)), yaml::PlainValue::NewList({yaml::PlainValue(0), yaml::PlainValue(1)}),
                             yaml::PlainValue(docs(0))}) {
    auto set = docs(3);
    // The middle document is replaced, so a neighbour on either side shows that the new ones land
    // in the right place.
    auto placeholder = set->items[1];
    EvaluationCtx ctx(false);
    ASSERT_FALSE(ctx.Replace({node(yaml::PlainValue(set)), node(yaml::PlainValue(placeholder))}, v));
    if (v.IsList()) {
      // The outer documents keep their values 0 and 2 and their known positions; the two made from
      // the list values 0 and 1 have unknown positions.
      EXPECT_EQ(values(*set), "0 0? 1? 2 ");
    } else {
      auto given = yaml::meta::As<yaml::meta::DocumentSet>(v);
      // Two of the three documents remain, plus those given: 4 for the set of two, 2 for the empty
      // set.
      ASSERT_EQ(set->items.size(), 2 + given->items.size());
      // The documents themselves are moved across, not copies of them, so the pointers are
      // compared.
      for (size_t i = 0; i < given->items.size(); i++) EXPECT_EQ(set->items[1 + i], given->items[i]);
      EXPECT_EQ(set->items.back()->value, yaml::PlainValue(2));
    }
  }
}

TEST(YAMLTemplate, ImplicitMapKeyOverrides) {
  // No annotation is needed on the second "a" under this option; the first one goes and b moves to
  // the front.
  EXPECT_EQ(Render("a: 1\nb: 2\na: 3\n", {.ImplicitMapKeyOverrides = true}), "b: 2\na: 3\n");
  EXPECT_EQ(Render("# plain\na: 1\n", {.IgnoreUnknownComments = true}), "a: 1\n");
}

TEST(YAMLTemplate, ErrorReports) {
  // The wanted texts show the layout of a report: the message with its hint, then the calls from
  // the innermost out, each with its source line. Syntax errors such as a missing colon appear at
  // evaluation, since the YAML compiler passes code on without parsing it.
  const Case cases[] = {
      {"undefined true", "a: #@ true\n",
       "ERR eval:\n- undefined: true (hint: use 'True' instead of 'true' for boolean assignment)\n"
       "    tpl.yml:1 | a: #@ true"},
      {"error in function", "#@ def f():\n#@   return 1 // 0\n#@ end\na: #@ f()\n",
       "ERR eval:\n- floored division by zero\n    in f\n      tpl.yml:2 | #@   return 1 // 0\n"
       "    in <toplevel>\n      tpl.yml:4 | a: #@ f()"},
      {"missing colon", "#@ if True\na: 1\n#@ end\n",
       "ERR eval:\n- got newline, want ':' (hint: missing colon at the end of 'if/for/def' statement?)"},
      {"and operator", "a: #@ 1 && 2\n",
       "ERR eval:\n- got '&', want primary expression (hint: use 'and' instead of '&&' for logical-and)"},
  };
  for (const auto& c : cases) {
    std::string got = Render(c.src);
    EXPECT_EQ(got.substr(0, strlen(c.want)), c.want) << c.name << "\n" << got;
  }
}

// The line argument of a generated annotation call: a line below 1 or no
// integer at all is an internal failure, reported through the built-in's
// wrapper; None and positive lines are taken.
TEST(YAMLTemplate, AnnotationLinesAreOneBased) {
  // Each first text is written into the generated call as its line argument. The twenty nines
  // exceed a 64-bit integer, whose largest value is about 9.2e18, and so fail as out of range; a
  // string fails as bad syntax.
  const std::pair<const char*, const char*> cases[] = {
      {"0", "ERR eval:\n- (p) Lines are 1 based (backtrace: "},
      {"-5", "ERR eval:\n- (p) Lines are 1 based (backtrace: "},
      {"99999999999999999999",
       "ERR eval:\n- (p) expected line num to be int, but found error: strconv.Atoi: parsing "
       "\"99999999999999999999\": value out of range (backtrace: "},
      {"\"x\"",
       "ERR eval:\n- (p) expected line num to be int, but found error: strconv.Atoi: parsing \"\\\"x\\\"\": invalid "
       "syntax (backtrace: "},
      {"None", "a: 1\n"},
      {"3", "a: 1\n"},
  };
  for (const auto& [line, want] : cases) {
    // The same set goes to Render, so the function name written into the source is the one the
    // program defines. The call names node 1, an annotation "x", the line under test and a tuple
    // holding empty arguments.
    auto set = std::make_shared<template_::InstructionSet>();
    std::string src = "#@ " + set->StartNodeAnnotation.Name + "(1, \"x\", " + line + ", ((),))\na: 1\n";
    std::string got = Render(src, {}, set);
    EXPECT_EQ(got.substr(0, strlen(want)), want) << line << "\n" << got;
  }
}

// Everything of a result tree that later steps can read: kinds, positions,
// comments, annotations with their arguments, keys and values.
std::string Describe(const yaml::PlainValue& v, int depth = 0) {
  // Two blanks for each level, so that the nesting of the tree is part of the text and two trees
  // of different shape cannot read alike.
  std::string pad(size_t(depth) * 2, ' ');
  if (!v.IsNode()) return pad + yaml::GoTypeName(v) + " " + yaml::FormatValue(v) + "\n";
  const yaml::meta::Node& n = *v.AsNode();
  std::string out = pad + yaml::meta::NodeGoTypeName(n);
  // A null position is written as nil, which keeps it apart from a position that is present but
  // unknown.
  out += " @" + (n.GetPosition() ? n.GetPosition()->AsCompactString() : std::string("nil"));
  if (n.type() == yaml::meta::NodeType::kMapItem) {
    out += " key=" + yaml::FormatValue(static_cast<const yaml::meta::MapItem&>(n).key);
  }
  if (n.type() == yaml::meta::NodeType::kDocument && static_cast<const yaml::meta::Document&>(n).injected) {
    out += " injected";
  }
  if (n.type() == yaml::meta::NodeType::kDocumentSet) {
    const auto& set = static_cast<const yaml::meta::DocumentSet&>(n);
    out += " all_comments=" + std::to_string(set.all_comments.size()) + (set.AsSourceBytes() ? " source" : "");
  }
  for (const auto& c : n.GetComments()) out += " #" + c->data + "@" + c->position->AsCompactString();
  const auto& a = n.GetAnnotations();
  if (!a.IsNull()) {
    // Annotations are listed by name with their arguments, the number of keyword arguments and the
    // position, so a difference in how either path files them shows in the text.
    auto anns = template_::AnnotationsFromSlot(a);
    for (const auto& name : anns->Names()) {
      const auto* ann = anns->Find(name);
      out += " ann:" + name + ann->Args.String() + "/" + std::to_string(ann->Kwargs.size()) + "@" +
             ann->Position->AsCompactString();
    }
  }
  out += "\n";
  for (const auto& c : n.GetValues()) out += Describe(c, depth + 1);
  return out;
}

// The set the program builds, described, or the error.
std::string ByProgram(const std::string& src, TemplateOpts opts) {
  // Parses the source anew instead of taking a tree, so the run shares no nodes with the tree
  // built without a program. It opens no heap of its own: the caller must have one in scope.
  auto docs = yaml::meta::NewDocumentSetFromBytes(src, {.associated_name = "tpl.yml"});
  if (!docs.ok()) return "ERR " + docs.error().Message();
  auto tpl = NewTemplate("tpl.yml", opts).Compile(*docs);
  if (!tpl.ok()) return "ERR " + tpl.error().Message();
  OneTemplateLoader loader;
  loader.tpl = *tpl;
  starlark::Thread thread;
  auto r = (*tpl)->Eval(thread, &loader);
  if (!r.ok()) return "ERR " + r.error().Message();
  return Describe(r->value);
}

TEST(YAMLTemplate, WithoutCodeBuildsWhatTheProgramBuilds) {
  // One heap for the whole test, since both ways of building make Starlark values for the
  // annotations.
  starlark::Heap heap;
  starlark::HeapScope scope(heap);
  // Cases marked false need their program, either because something has to be evaluated or because
  // building meets an error that the program should report.
  const struct {
    const char* name;
    const char* src;
    bool without_code;  // whether the set is built without its program
  } cases[] = {
      {"data values", "#@data/values\n---\napps:\n- name: a\n  port: 1\n- {name: b, tags: [x, y]}\nempty: {}\n", true},
      {"several annotations and documents",
       "#! note\n#@data/values\n---\na: 1\n---\n#@overlay/replace\nb: ~\n#! trailer\n", true},
      {"argument-less annotations on items",
       "#@overlay/match-child-defaults\n---\nm:\n  #@overlay/replace\n  k: v\n  #@yaml/map-key-override\n  k: w\n"
       "l:\n#@overlay/append\n- 3\n", true},
      {"empty documents and nulls", "#@data/values\n---\n---\na:\nb: null\n", true},
      {"repeated annotation", "#@data/values\n#@data/values\n---\na: 1\n", true},
      {"repeated key refused", "#@data/values\n---\na: 1\na: 2\n", false},
      {"plain comment refused", "#@data/values\n---\n# note\na: 1\n", false},
      {"annotation with arguments", "#@data/values after_library_module=True\n---\na: 1\n", false},
      {"code", "#@data/values\n---\n#@ x = 1\na: 1\n", false},
      {"value", "#@data/values\n---\na: #@ 1\n", false},
      {"text templated strings", "#@yaml/text-templated-strings\n---\na: \"(@= '1' @)\"\n", false},
  };
  for (const auto& c : cases) {
    auto docs = yaml::meta::NewDocumentSetFromBytes(c.src, {.associated_name = "tpl.yml"});
    ASSERT_TRUE(docs.ok()) << c.name;
    auto built = NewTemplate("tpl.yml", {}).EvalWithoutCode(**docs);
    // Checked in both directions: a set that needs its program must give nullptr, and one that
    // does not must really be built without it.
    EXPECT_EQ(built != nullptr, c.without_code) << c.name;
    if (built) {
      EXPECT_EQ(Describe(yaml::PlainValue(built)), ByProgram(c.src, {})) << c.name;
    }
  }
  // Repeated keys under the implicit override, and plain comments when ignored.
  for (const char* src : {"#@data/values\n---\na: 1\nb: 2\na: 3\n", "#@data/values\n---\n# note\na: 1 # more\n"}) {
    // With these options the second "a" displaces the first and the plain comments are dropped, so
    // both sources can be built without a program, which the default options would refuse.
    TemplateOpts opts{.IgnoreUnknownComments = true, .ImplicitMapKeyOverrides = true};
    auto docs = yaml::meta::NewDocumentSetFromBytes(src, {.associated_name = "tpl.yml"});
    ASSERT_TRUE(docs.ok());
    auto built = NewTemplate("tpl.yml", opts).EvalWithoutCode(**docs);
    ASSERT_NE(built, nullptr) << src;
    EXPECT_EQ(Describe(yaml::PlainValue(built)), ByProgram(src, opts)) << src;
  }
  // A long map refuses a repeated key as the program does.
  std::string long_map = "#@data/values\n---\n";
  // The index is taken modulo 99, so the keys k0 to k98 are distinct and the hundredth item
  // repeats k0.
  for (int i = 0; i < 100; i++) long_map += "k" + std::to_string(i % 99) + ": 1\n";
  auto docs = yaml::meta::NewDocumentSetFromBytes(long_map, {.associated_name = "tpl.yml"});
  ASSERT_TRUE(docs.ok());
  EXPECT_EQ(NewTemplate("tpl.yml", {}).EvalWithoutCode(**docs), nullptr);
  EXPECT_NE(ByProgram(long_map, {}).find("expected key 'k0' to not be specified again"), std::string::npos);
  // A long map that overrides a key drops the displaced item, as the
  // program's finished map does; keys that are not text alike.
  for (const char* key : {"x", "69", "69.5"}) {
    std::string overridden = "#@data/values\n---\n";
    for (int i = 0; i < 70; i++) overridden += "k" + std::to_string(i) + ": 1\n";
    // Writes the key twice after the seventy others: 72 items go in, the one with value 1 is
    // displaced, and 71 remain in the finished map.
    overridden += std::string(key) + ": 1\n#@yaml/map-key-override\n" + key + ": 2\n";
    auto set = yaml::meta::NewDocumentSetFromBytes(overridden, {.associated_name = "tpl.yml"});
    ASSERT_TRUE(set.ok());
    auto built = NewTemplate("tpl.yml", {}).EvalWithoutCode(**set);
    ASSERT_NE(built, nullptr) << key;
    EXPECT_EQ(Describe(yaml::PlainValue(built)), ByProgram(overridden, {})) << key;
  }
}

// A block keyword after leading white space of any kind (the White_Space
// property) is rewritten and its block closed after the node; after another
// character the line stays as written.
TEST(YAMLTemplate, BlockKeywordsAfterUnicodeWhiteSpace) {
  // The leads are given as UTF-8 bytes. The last two look blank but do not have the White_Space
  // property, so they count as part of the code and hide the keyword.
  const struct {
    const char* name;
    std::string lead;
    bool space;
  } cases[] = {
      {"blanks", "  ", true},
      {"no-break space", "\xC2\xA0", true},
      {"ogham space mark", "\xE1\x9A\x80", true},
      {"em quad", "\xE2\x80\x81", true},
      {"narrow no-break space", "\xE2\x80\xAF", true},
      {"medium mathematical space", "\xE2\x81\x9F", true},
      {"ideographic space", "\xE3\x80\x80", true},
      {"zero width space", "\xE2\x80\x8B", false},
      {"word joiner", "\xE2\x81\xA0", false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // The loop runs over an empty list, but the program is compiled and not run: the check is on
    // its text.
    auto docs = yaml::meta::NewDocumentSetFromBytes("#@ " + c.lead + "for/end i in []:\na: 1\n",
                                                    {.associated_name = "tpl.yml"});
    ASSERT_TRUE(docs.ok()) << docs.error().Message();
    auto tpl = NewTemplate("tpl.yml", {}).Compile(*docs);
    ASSERT_TRUE(tpl.ok()) << tpl.error().Message();
    // Line breaks on both ends let a search for a whole line, such as the closing "end", match at
    // the first and last line too.
    std::string code = "\n" + (*tpl)->CodeAsString() + "\n";
    // The three searches go together: for a real space the written form is gone, the plain "for"
    // is there and an "end" line closes it. For other characters all three turn out the opposite
    // way.
    EXPECT_EQ(code.find(c.lead + "for/end i in []:") == std::string::npos, c.space) << code;
    EXPECT_EQ(code.find("for i in []:\n") != std::string::npos, c.space) << code;
    EXPECT_EQ(code.find("\nend\n") != std::string::npos, c.space) << code;
  }
}

TEST(YAMLTemplate, HasTemplating) {
  // A note, a dropped comment and its long form "#@comment" do not count. A computed value two
  // levels down does, which shows that the walk reaches nested nodes, and so does an annotation
  // with arguments.
  const std::pair<const char*, bool> cases[] = {
      {"a: 1 # note\n", false},
      {"#! dropped\na: 1\n", false},
      {"#@comment x\na: 1\n", false},
      {"a:\n  b:\n  - #@ 1\n", true},
      {"#@overlay/match by=\"x\"\na: 1\n", true},
  };
  for (const auto& [src, want] : cases) {
    auto docs = yaml::meta::NewDocumentSetFromBytes(src, {});
    ASSERT_TRUE(docs.ok());
    EXPECT_EQ(HasTemplating(yaml::PlainValue(*docs)), want) << src;
  }
}

TEST(Fragment, Operations) {
  // A function with a YAML body returns its map as a fragment, and indexing that with "x" gives
  // the inner array as one. Errors from Get and from comparing are reported as they are. Items and
  // Slice have no error in their return type, and their failures arrive marked with "(p)".
  const Case cases[] = {
      {"empty map is false", "#@ def m():\n#@ end\nv: #@ bool(m())\n", "v: false\n"},
      {"iterate map keys", "#@ def m():\na: 1\nb: 2\n#@ end\nv: #@ [k for k in m()]\n", "v:\n- a\n- b\n"},
      {"array values", "#@ def m():\nx:\n- 1\n- 2\n#@ end\nv: #@ [x for x in m()[\"x\"]]\n", "v:\n- 1\n- 2\n"},
      {"array index by get", "#@ def m():\nx:\n- 5\n#@ end\nv: #@ m()[\"x\"][0]\n", "v: 5\n"},
      {"array string key", "#@ def m():\nx:\n- 5\n#@ end\nv: #@ m()[\"x\"][\"a\"]\n",
       "ERR eval:\n- yamlfragment.Get: Expected array index to be an int64, but was string"},
      {"array out of range", "#@ def m():\nx:\n- 5\n#@ end\nv: #@ m()[\"x\"][3]\n", "ERR eval:\n- key 3 not in yamlfragment"},
      {"compare", "#@ def m():\nx:\n- 5\n#@ end\n#@ f = m()[\"x\"]\nv: #@ f == f\n",
       "ERR eval:\n- yamlfragment.CompareSameType: Not implemented"},
      {"unhashable", "#@ def m():\nx:\n- 5\n#@ end\nv: #@ {m()[\"x\"]: 1}\n", "ERR eval:\n- unhashable type: yamlfragment"},
      {"items of an array", "#@ def m():\nx:\n- [a, 1]\n#@ end\nv: #@ dict(m()[\"x\"])\n",
       "ERR eval:\n- (p) yamlfragment.Items: Expected value to be a map, but was *yamlmeta.Array"},
      {"keywords from an array", "#@ def f(**kw):\n#@   return kw\n#@ end\n#@ def m():\nx:\n- 5\n#@ end\nv: #@ f(**m()[\"x\"])\n",
       "ERR eval:\n- (p) yamlfragment.Items: Expected value to be a map, but was *yamlmeta.Array"},
      {"map items", "#@ def m():\nx: 1\n#@ end\nv: #@ dict(m())\n", "v:\n  x: 1\n"},
      {"slice of an array", "#@ def m():\nx:\n- 5\n#@ end\nv: #@ m()[\"x\"][0:1]\n",
       "ERR eval:\n- (p) yamlfragment.Slice: Not implemented"},
      {"slice of a map", "#@ def m():\nx: 1\n#@ end\nv: #@ m()[::-1]\n", "ERR eval:\n- (p) yamlfragment.Slice: Not implemented"},
      {"printed", "#@ def m():\nx:\n- 5\n#@ end\nv: #@ str(m()[\"x\"])\n", "v: yamlfragment(*yamlmeta.Array)\n"},
  };
  for (const auto& c : cases) {
    std::string got = Render(c.src);
    // Compared as a prefix throughout, so an error case need not spell out the source lines that
    // follow the message.
    EXPECT_EQ(got.substr(0, strlen(c.want)), c.want) << c.name << "\n" << got;
  }
}

// A function kept in a node's annotation whose globals hold the fragment of
// that node is a cycle through the fragment: the heap frees it once the run
// has ended, and not before, while the output still holds the nodes.
TEST(Fragment, CyclesThroughAnnotationsAreFreed) {
  // The lambda in the annotation holds the globals of the program, and those hold x, the fragment
  // whose nodes carry the annotation. The second case adds an annotation deeper in the tree, a
  // lambda inside a list, and a second fragment from another call.
  const Case cases[] = {
      {"a function in an annotation", "#@ def f():\n#@foo v=lambda: 1\na: 1\n#@ end\n#@ x = f()\nr: #@ x\n",
       "r:\n  a: 1\n"},
      {"nested, in a list, and two fragments",
       "#@ def f():\n#@foo v=lambda: x\na:\n  #@bar w=[lambda: x]\n  b: 2\n#@ end\n#@ x = f()\n#@ y = [x, f()]\n"
       "r: #@ y\n",
       "r:\n- a:\n    b: 2\n- a:\n    b: 2\n"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // Lives outside Render so that it can be examined after the thread, the program and the result
    // tree are gone.
    starlark::Heap heap;
    // Render collects while the result is still held and prints afterwards, so the right output
    // shows that nothing in use was freed too early.
    EXPECT_EQ(Render(c.src, {}, nullptr, &heap), c.want);
    // With Render's variables gone, nothing outside the cycle holds it, and this second collection
    // has to bring the count of tracked objects to zero.
    heap.Collect();
    EXPECT_EQ(heap.TrackedCount(), 0u);
  }
}

}  // namespace
}  // namespace qiz::yamltemplate
