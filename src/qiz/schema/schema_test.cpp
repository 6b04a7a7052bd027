/*
 * Tests schemas at two levels. The first test sends in-memory schema, data-values and template
 * files through the library's stages and compares the entire rendered YAML or error text. The
 * other two build positions and violations by hand and check the report layout and the wording of
 * single failures without any parsing. The tables compare exact strings, so a change to spacing,
 * blank rows or hints in the reports shows up here.
 */
#include "qiz/schema/schema.h"

#include <gtest/gtest.h>

#include <map>

#include "qiz/files/files.h"
#include "qiz/workspace/execution.h"
#include "qiz/workspace/flags.h"
#include "starlark/value.h"

namespace qiz::schema {
namespace {

// A file that exists only in memory. The path given serves as description, relative path and
// printed form alike, so the names in the expected reports, such as schema.yml, are the keys of
// the map passed to Render.
class MemSource final : public files::Source {
 public:
  MemSource(std::string path, std::string data) : path_(std::move(path)), data_(std::move(data)) {}
  base::Result<std::string> Bytes() override { return data_; }
  std::string Description() const override { return path_; }
  base::Result<std::string> RelativePath() const override { return path_; }
  std::string String() const override { return path_; }

 private:
  std::string path_, data_;
};

// Renders the files as the engine does (schemas, data values, templates):
// the YAML text or "ERR " and the error.
std::string Render(const std::map<std::string, std::string>& fs, const std::vector<std::string>& kv = {}) {
  // The heap and its scope are declared before everything else in the function, so they are
  // destroyed last, after the library, the execution and the results that were made while the
  // scope was active.
  starlark::Heap heap;
  starlark::HeapScope scope(heap);
  std::vector<std::shared_ptr<files::File>> list;
  // std::map iterates in path order, and the order numbers follow it from 1: schema.yml gets 1,
  // tpl.yml 2 and, if present, values.yml 3. The order in which a test inserts its files has no
  // effect.
  for (const auto& [path, data] : fs) {
    auto f = files::File::NewFileFromSource(std::make_shared<MemSource>(path, data));
    if (!f.ok()) return "ERR " + f.error().Message();
    (*f)->set_order(static_cast<int>(list.size()) + 1);
    list.push_back(*f);
  }
  auto root = workspace::NewRootLibrary(list);
  auto exec = workspace::NewLibraryExecutionFactory(workspace::NewNullUI(), {})->New({root.get(), root.get(), root});
  workspace::DataValuesFlags flags;
  // Each entry has the form name=value with the value read as YAML, so "name=null" supplies a real
  // null and not the text "null".
  flags.KVsFromYAML = kv;
  auto overlays = flags.AsOverlays(false);
  if (!overlays.ok()) return "ERR " + overlays.error().Message();
  // AsOverlays gives two lists; they are joined into one, the second after the first, because
  // Values takes a single list of additional data values.
  auto extra = overlays->first;
  extra.insert(extra.end(), overlays->second.begin(), overlays->second.end());
  // The stages must run in this order, as each feeds the next: Values needs the first half of the
  // schemas result, and Eval needs both halves of the values result and the second half of the
  // schemas result. The first stage to fail ends the run with its message, so a broken schema is
  // reported before any data value is looked at.
  auto schemas = exec->Schemas({});
  if (!schemas.ok()) return "ERR " + schemas.error().Message();
  auto values = exec->Values(extra, schemas->first);
  if (!values.ok()) return "ERR " + values.error().Message();
  auto r = exec->Eval(values->first, values->second, schemas->second);
  if (!r.ok()) return "ERR " + r.error().Message();
  auto out = r->DocSet->AsBytes();
  return out.ok() ? *out : "ERR " + out.error().Message();
}

// The head of a report on data values, and on a schema.
std::string Invalid(const std::string& order) {
  // The argument is the list of sources named in the heading: "values.yml" for a file, or
  // "additional data values" when the value came from a flag. The violations themselves follow
  // this head in each case's expected text.
  return "ERR Overlaying data values (in following order: " + order +
         "): \nOne or more data values were invalid\n====================================\n";
}
// The underline has one '=' for each character of the summary, as the report draws it, so it is
// computed here. A case whose error is itself a complete report writes that inner heading out in
// its own expected text.
std::string BadSchema(const std::string& summary) {
  return "ERR Overlaying data values schema (in following order: schema.yml): \n" + summary + "\n" +
         std::string(summary.size(), '=') + "\n";
}

// Dumps all data values under one key, so the rendered output shows directly what the schema and
// the data values merged into, including defaults that no data-values file mentions.
const char* kTpl = "#@ load(\"@qiz:data\", \"data\")\nout: #@ data.values\n";

struct Case {
  const char* name;
  std::string schema;
  std::string values;  // empty: no data-values file
  // The entire result of Render, either YAML or "ERR " and the report. It is matched exactly, not
  // searched for a part.
  std::string want;
  // The default lets rows without flag values leave this member out.
  std::vector<std::string> kv = {};
};

TEST(Schema, RendersDefaultsAndReportsViolations) {
  // In the first row the data values give only bar. Foo then keeps the schema's 1, while list
  // becomes [] although the schema shows an item, because that item only describes the element
  // type. In the default-map row the annotation supplies a as 5, and b is filled in from the
  // schema with 2. In the row with a map in place of a scalar, one violation is expected for x and
  // none for y, since typing stops at the mismatch.
  const std::vector<Case> cases = {
      {"defaults fill missing keys in schema order",
       "#@data/values-schema\n---\nfoo: 1\nbar: \"x\"\nlist:\n- name: \"\"\n",
       "#@data/values\n---\nbar: \"y\"\n",
       "out:\n  foo: 1\n  bar: \"y\"\n  list: []\n"},
      {"integer where a float is declared passes",
       "#@data/values-schema\n---\nf: 1.5\n", "#@data/values\n---\nf: 3\n", "out:\n  f: 3\n"},
      {"nullable defaults to null and accepts a value",
       "#@data/values-schema\n---\n#@schema/nullable\nnum: 1\nm: 2\n", "#@data/values\n---\nm: 3\n", "out:\n  num: null\n  m: 3\n"},
      {"any accepts any value and keeps the schema value",
       "#@data/values-schema\n---\n#@schema/type any=True\na:\n  x: 1\n",
       "#@data/values\n---\na: 5\n", "out:\n  a: 5\n"},
      {"default annotation replaces the default",
       "#@data/values-schema\n---\n#@schema/default [1, 2]\nl:\n- 0\n", "", "out:\n  l:\n  - 1\n  - 2\n"},
      {"default map gains missing keys",
       "#@data/values-schema\n---\n#@schema/default {'a': 5}\nm:\n  a: 1\n  b: 2\n", "",
       "out:\n  m:\n    a: 5\n    b: 2\n"},
      {"float where an integer is declared",
       "#@data/values-schema\n---\nport: 80\n", "#@data/values\n---\nport: 8.5\n",
       Invalid("values.yml") +
       "\n"
       "values.yml:\n"
       "    |\n"
       "  3 | port: 8.5\n"
       "    |\n"
       "\n"
       "    = found: float\n"
       "    = expected: integer (by schema.yml:3)\n"
       "\n"},
      {"undeclared key with a suggestion",
       "#@data/values-schema\n---\nreplicas: 1\nimage: \"\"\n", "#@data/values\n---\n#@overlay/match missing_ok=True\nreplica: 2\n",
       Invalid("values.yml") +
       "\n"
       "Given data value is not declared in schema\n"
       "values.yml:\n"
       "    |\n"
       "  4 | replica: 2\n"
       "    |\n"
       "\n"
       "    = found: replica\n"
       "    = expected: one of { image, replicas } (from schema.yml:2)\n"
       "    = hint: did you mean \"replicas\"?\n"
       "\n"},
      {"null where a string is declared, from a flag",
       "#@data/values-schema\n---\nname: \"a\"\n", "",
       Invalid("additional data values") +
       "\n"
       "(data-value-yaml arg):\n"
       "    |\n"
       "  1 | name=null\n"
       "    |\n"
       "\n"
       "    = found: null\n"
       "    = expected: string (by schema.yml:3)\n"
       "\n",
       {"name=null"}},
      {"array items are typed",
       "#@data/values-schema\n---\nlist:\n- \"\"\n", "#@data/values\n---\nlist:\n- a\n- 2\n",
       Invalid("values.yml") +
       "\n"
       "values.yml:\n"
       "    |\n"
       "  5 | - 2\n"
       "    |\n"
       "\n"
       "    = found: integer\n"
       "    = expected: string (by schema.yml:4)\n"
       "\n"},
      {"a map where a scalar is declared is not descended into",
       "#@data/values-schema\n---\nx: 1\n", "#@data/values\n---\n#@overlay/replace\nx:\n  y: 2\n",
       Invalid("values.yml") +
       "\n"
       "values.yml:\n"
       "    |\n"
       "  4 | x:\n"
       "    |\n"
       "\n"
       "    = found: map\n"
       "    = expected: integer (by schema.yml:3)\n"
       "\n"},
      {"array with two items",
       "#@data/values-schema\n---\nl:\n- 1\n- 2\n", "",
       BadSchema("Invalid schema - wrong number of items in array definition") +
       "\n"
       "schema.yml:\n"
       "    |\n"
       "  3 | l:\n"
       "    |\n"
       "\n"
       "    = found: 2 array items\n"
       "    = expected: exactly 1 array item, of the desired type\n"
       "    = hint: in schema, the one item of the array implies the type of its elements.\n"
       "    = hint: in schema, the default value for an array is always an empty list.\n"
       "    = hint: default values can be overridden via a data values overlay.\n"
       "\n"},
      {"null schema value",
       "#@data/values-schema\n---\nx:\n", "",
       BadSchema("Invalid schema - null value not allowed here") +
       "\n"
       "schema.yml:\n"
       "    |\n"
       "  3 | x:\n"
       "    |\n"
       "\n"
       "    = found: null value\n"
       "    = expected: non-null value\n"
       "    = hint: in YAML, omitting a value implies null.\n"
       "    = hint: to set the default value to null, annotate with @schema/nullable.\n"
       "    = hint: to allow any value, annotate with @schema/type any=True.\n"
       "\n"},
      {"default of the wrong type quotes the annotation",
       "#@data/values-schema\n---\n#@schema/default \"x\"\nn: 1\n", "",
       BadSchema("Invalid schema - @schema/default is wrong type") +
       "\n"
       "schema.yml:\n"
       "    |\n"
       "  3 | #@schema/default \"x\"\n"
       "  4 | n: 1\n"
       "    |\n"
       "\n"
       "    = found: string (at schema.yml:3)\n"
       "    = expected: integer (by schema.yml:4)\n"
       "\n"},
      {"nullable together with any",
       "#@data/values-schema\n---\n#@schema/nullable\n\n#@schema/type any=True\nn: 1\n", "",
       BadSchema("Invalid schema") +
       "\n"
       "@schema/nullable, and @schema/type any=True are mutually exclusive\n"
       "schema.yml:\n"
       "    |\n"
       "  3 | #@schema/nullable\n"
       "    | ...\n"
       "  5 | #@schema/type any=True\n"
       "  6 | n: 1\n"
       "    |\n"
       "\n"
       "    = found: both @schema/nullable, and @schema/type any=True annotations\n"
       "    = expected: one of schema/nullable, or schema/type any=True\n"
       "\n"},
      {"type annotation without keyword",
       "#@data/values-schema\n---\n#@schema/type\nn: 1\n", "",
       BadSchema("Invalid schema") +
       "\n"
       "expected @schema/type annotation to have keyword argument and value\n"
       "schema.yml:\n"
       "    |\n"
       "  3 | #@schema/type\n"
       "  4 | n: 1\n"
       "    |\n"
       "\n"
       "    = found: missing keyword argument and value (by schema.yml:3)\n"
       "\n"
       "    = hint: Supported key-value pairs are 'any=True', 'any=False'\n"
       "\n"},
      {"annotation inside an any fragment",
       "#@data/values-schema\n---\n#@schema/type any=True\na:\n  #@schema/default 3\n  b: 1\n", "",
       BadSchema("Invalid schema") +
       "\n"
       "schema.yml:\n"
       "    |\n"
       "  5 |   #@schema/default 3\n"
       "  6 |   b: 1\n"
       "    |\n"
       "\n"
       "    = found: @schema/default annotation(s)\n"
       "\n"
       "    = hint: an \"any type\" fragment has no constraints; nested schema annotations conflict and are "
       "disallowed\n"
       "\n"},
      {"desc with a non-string",
       "#@data/values-schema\n---\n#@schema/desc 3\nn: 1\n", "",
       BadSchema("Invalid schema") +
       "\n"
       "syntax error in @schema/desc annotation\n"
       "schema.yml:\n"
       "    |\n"
       "  3 | #@schema/desc 3\n"
       "  4 | n: 1\n"
       "    |\n"
       "\n"
       "    = found: Non-string value in @schema/desc (by schema.yml:3)\n"
       "    = expected: string\n"
       "\n"},
      {"example of the wrong type",
       "#@data/values-schema\n---\n#@schema/examples (\"one\", \"x\")\nn: 1\n", "",
       BadSchema("Invalid schema - @schema/examples has wrong type") +
       "\n"
       "schema.yml:\n"
       "    |\n"
       "  3 | #@schema/examples (\"one\", \"x\")\n"
       "  4 | n: 1\n"
       "    |\n"
       "\n"
       "    = found: string (by schema.yml:3)\n"
       "    = expected: integer (by schema.yml:4)\n"
       "\n"},
      {"deprecated on the document",
       "#@data/values-schema\n#@schema/deprecated \"old\"\n---\na: 1\n", "", BadSchema("Invalid schema") +
       "\n"
       "@schema/deprecated not supported on a document\n"
       "schema.yml:\n"
       "    |\n"
       "  2 | #@schema/deprecated \"old\"\n"
       "  3 | ---\n"
       "    |\n"
       "\n"
       "\n"
       "\n"
       "    = hint: do you mean to deprecate the entire schema document?\n"
       "    = hint: use schema/deprecated on individual keys.\n"
       "\n"},
      {"default on an array item",
       "#@data/values-schema\n---\nl:\n#@schema/default 1\n- 1\n", "", BadSchema("Invalid schema") +
       "\n"
       "Invalid schema - @schema/default not supported on array item\n"
       "============================================================\n"
       "\n"
       "schema.yml:\n"
       "    |\n"
       "  4 | #@schema/default 1\n"
       "  5 | - 1\n"
       "    |\n"
       "\n"
       "\n"
       "\n"
       "    = hint: do you mean to set a default value for the array?\n"
       "    = hint: set an array's default by annotating its parent.\n"
       "\n"
       " \n"
       "\n"},
      {"example with three elements",
       "#@data/values-schema\n---\n#@schema/examples (\"a\", 1, 2)\nnum: 1\n", "", BadSchema("Invalid schema") +
       "\n"
       "syntax error in @schema/examples annotation\n"
       "schema.yml:\n"
       "    |\n"
       "  3 | #@schema/examples (\"a\", 1, 2)\n"
       "  4 | num: 1\n"
       "    |\n"
       "\n"
       "    = found: 3-tuple argument in @schema/examples (by schema.yml:3)\n"
       "    = expected: 2-tuple containing description (string) and example value (of expected type)\n"
       "\n"},
      {"a present nullable map is typed as a map",
       "#@data/values-schema\n---\n#@schema/nullable\nm:\n  a: 1\n", "#@data/values\n---\nm:\n  a: 2\n", "out:\n  m:\n    a: 2\n"},
      {"a nullable map given as null passes",
       "#@data/values-schema\n---\n#@schema/nullable\nm:\n  a: 1\n", "#@data/values\n---\nm:\n  a: 2\n",
       "out:\n  m: null\n", {"m=null"}},
      {"integer keys are listed in decimal",
       "#@data/values-schema\n---\n1: a\n2: b\n", "#@data/values\n---\n#@overlay/match missing_ok=True\n3: c\n", Invalid("values.yml") +
       "\n"
       "Given data value is not declared in schema\n"
       "values.yml:\n"
       "    |\n"
       "  4 | 3: c\n"
       "    |\n"
       "\n"
       "    = found: 3\n"
       "    = expected: one of { 1, 2 } (from schema.yml:2)\n"
       "\n"},
      {"documentation and deprecation are accepted",
       "#@data/values-schema\n---\n#@schema/title \"T\"\n#@schema/desc \"D\"\n#@schema/deprecated \"old\"\n"
       "#@schema/examples (\"e\", 2)\nnum: 1\n",
       "", "out:\n  num: 1\n"},
  };
  // Each row gets a fresh set of files, so no state passes between cases. EXPECT_EQ lets the
  // remaining rows run after a failure, and the row's name tells which one it was.
  for (const auto& c : cases) {
    std::map<std::string, std::string> fs{{"schema.yml", c.schema}, {"tpl.yml", kTpl}};
    // Leaving the file out differs from adding an empty one: without it, only the schema's
    // defaults and any flag values take part.
    if (!c.values.empty()) fs["values.yml"] = c.values;
    std::string got = Render(fs, c.kv);
    EXPECT_EQ(got, c.want) << c.name;
  }
}

// A position in v.yml whose source text is set by hand. Reports quote the text stored in the
// position, so no such file has to exist.
yaml::filepos::PositionRef At(int64_t line, const std::string& text) {
  auto p = yaml::filepos::NewPosition(line);
  p->SetFile("v.yml");
  p->SetLine(text);
  return p;
}

// Builds a failure without a description and with "x" as its fixed expected text. An empty found
// is allowed and is how a row checks that the report leaves a blank line in its place.
Violation Failure(PositionRef pos, std::vector<PositionRef> anns, std::string found, std::vector<std::string> hints) {
  auto af = std::make_shared<AssertionFailure>();
  af->position = std::move(pos);
  af->annPositions = std::move(anns);
  af->found = std::move(found);
  af->expected = "x";
  af->hints = std::move(hints);
  return {af, {}};
}

// Checks the layout alone, through NewSchemaError. An empty summary drops the heading and its
// underline, which keeps the other rows short.
TEST(Schema, ReportLayout) {
  struct Row {
    const char* name;
    std::string summary;
    std::vector<Violation> errs;
    std::string want;
  };
  const std::vector<Row> rows = {
      {"summary alone", "Bad", {}, "\nBad\n===\n\n"},
      {"other errors close the report", "S", {Violation{nullptr, base::Error("boom")}}, "\nS\n=\nboom \n\n"},
      {"lines 9 and 10 share one width; far annotation lines are marked",
       "",
       {Failure(At(10, "b: 2"), {At(3, "#@a")}, "f", {"h"}), Failure(At(9, "a: 1"), {}, "", {})},
       "\nv.yml:\n     |\n   3 | #@a\n     | ...\n  10 | b: 2\n     |\n\n     = found: f\n     = expected: x\n"
       "     = hint: h\n"
       "\nv.yml:\n     |\n   9 | a: 1\n     |\n\n\n     = expected: x\n\n"},
      {"next lines are not marked", "", {Failure(At(4, "b: 2"), {At(3, "#@a")}, "f", {})},
       "\nv.yml:\n    |\n  3 | #@a\n  4 | b: 2\n    |\n\n    = found: f\n    = expected: x\n\n"},
  };
  for (const auto& r : rows) EXPECT_EQ(NewSchemaError(r.summary, r.errs).Message(), r.want) << r.name;
}

// Calls the two failure builders directly, which shows the key list, the hints and the type name
// without the report around them.
TEST(Schema, UnexpectedKeyAndMismatchTexts) {
  yaml::meta::MapItem item;
  item.key = PlainValue("bsz");
  item.SetPosition(At(5, "bsz: 1"));
  auto map_pos = At(2, "m:");
  // Twelve keys, key0 to key11, exceed the nine that are listed by name, so the general text is
  // expected. None of them is close enough to "bsz" to be suggested.
  std::vector<std::string> twelve;
  for (int i = 0; i < 12; i++) twelve.push_back("key" + std::to_string(i));
  struct Row {
    std::vector<std::string> keys;
    std::string expected;
    std::vector<std::string> hints;
  };
  // The first row gives its keys unsorted to show that the text sorts them. In the second, "bsy"
  // differs from "bsz" in one letter, which is near enough for a hint.
  const std::vector<Row> rows = {
      {{"b", "a", "c"}, "one of { a, b, c } (from v.yml:2)", {}},
      {{"bsy"}, "a map item with the key named \"bsy\" (from v.yml:2)", {"did you mean \"bsy\"?"}},
      {twelve, "a key declared in map (from v.yml:2)", {}},
  };
  for (const auto& r : rows) {
    auto v = NewUnexpectedKeyAssertionError(item, map_pos, r.keys);
    // Must stop the test on failure, because the lines below dereference af.
    ASSERT_TRUE(v.af);
    EXPECT_EQ(v.af->found, "bsz");
    EXPECT_EQ(v.af->expected, r.expected);
    EXPECT_EQ(v.af->hints, r.hints);
  }
  // A type defined nowhere in a file names no type.
  Type t(Type::Kind::kScalar);
  // The empty string is only a marker of the kind: it makes the type print as "string". The name
  // should still be missing at first, because the position is unknown.
  t.Marker = PlainValue(std::string());
  t.Position = yaml::filepos::NewUnknownPosition();
  auto v = NewMismatchedTypeAssertionError(item, t);
  // A search backwards from index 0 can match only at the start, so this is a prefix test. It
  // leaves open how an unknown position is printed.
  EXPECT_EQ(v.af->expected.rfind(" (by ", 0), 0u) << v.af->expected;
  // The same type with a known position now prints its name, so the position alone decides whether
  // the name appears.
  t.Position = At(7, "s: \"\"");
  EXPECT_EQ(NewMismatchedTypeAssertionError(item, t).af->expected, "string (by v.yml:7)");
}

}  // namespace
}  // namespace qiz::schema
