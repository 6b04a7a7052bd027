/*
 * Checks rendering end to end, mostly with tables of small folders that are written to disk, run
 * through Values and Eval, and compared as YAML text or as an error. ExecutionTest installs
 * DataOnly, a small module registry, for the whole process; BuiltinModulesTest removes it again to
 * run on the engine's own modules. Other tests cover envelopes and data-values flags directly.
 * Several compare two routes to one result, such as short and long maps, and the last compares
 * render times at two sizes.
 */
#include "qiz/workspace/execution.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <algorithm>
#include <cstdlib>
#include <functional>
#include <iostream>
#include <map>
#include <tuple>

#include "base/file.h"
#include "base/testing/timing.h"
#include "qiz/overlay/overlay.h"
#include "qiz/workspace/flags.h"

namespace qiz::workspace {
namespace {

// A registry with one module, "data", whose "values" is the data values as a
// struct: enough to see data values reach templates.
class DataOnly final : public ModuleAPI {
 public:
  // The library module and the replace function come ready from the engine's inputs; only the data
  // struct is built here, from the values.
  DataOnly(yaml::PlainValue v, starlark::StringDict library, core::StarlarkFunc replace)
      : values_(std::move(v)), library_(std::move(library)), replace_(std::move(replace)) {}
  // Returns the symbols a template may load from the named module. Each module has one symbol of
  // its own name, hence load("@qiz:data", "data").
  base::Result<starlark::StringDict> FindModule(std::string_view name) const override {
    if (name == "library") return library_;
    if (name == "overlay") return overlay::ModuleTable();
    if (name == "template") {
      auto fields = std::make_shared<core::StructData>();
      // The builtin's name matters: cases below expect errors that begin with "template.replace:
      // ".
      fields->emplace_back("replace", starlark::NewBuiltin("template.replace", core::ErrWrapper(replace_)));
      return starlark::StringDict{{"template", core::NewStarlarkStruct(fields)}};
    }
    // The "missing module" case sees this text behind the loader's own "cannot load @qiz:nope: ".
    if (name != "data") return base::Error("no module " + std::string(name));
    // The values are wrapped anew at each call, so no wrapper is shared between two lookups of the
    // module.
    auto s = core::NewHostValueWithOpts(values_, true, nullptr).AsStarlarkValue();
    auto fields = std::make_shared<core::StructData>();
    fields->emplace_back("values", s);
    return starlark::StringDict{{"data", core::NewStarlarkStruct(fields)}};
  }

 private:
  yaml::PlainValue values_;
  starlark::StringDict library_;
  core::StarlarkFunc replace_;
};

// Gives each test a scratch folder and the DataOnly modules, and offers Render, which most of the
// tables are built on.
class ExecutionTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // QEL_BUILD_DIR decides where scratch files go; without it they go under build in the working
    // directory.
    const char* b = std::getenv("QEL_BUILD_DIR");
    char cwd[4096];
    ASSERT_NE(getcwd(cwd, sizeof cwd), nullptr);
    // The process id keeps test processes that run at the same time out of each other's folders.
    root_ = std::string(b ? b : std::string(cwd) + "/build") + "/qiz_exec_test_" + std::to_string(getpid());
    // The folder is removed first, as an earlier process with the same id may have left one
    // behind.
    ASSERT_EQ(system(("rm -rf " + root_ + " && mkdir -p " + root_).c_str()), 0);
    // The factory is process-wide, so TearDown has to undo it or later tests would get these
    // modules too.
    SetModuleAPIFactory([](ModuleAPIInputs in) { return std::make_shared<DataOnly>(in.data_values, in.library_module, in.replace_node); });
  }
  void TearDown() override {
    SetModuleAPIFactory(nullptr);
    (void)system(("rm -rf " + root_).c_str());
  }

  // Writes the files, renders the folder, gives the YAML text or the error.
  std::string Render(const std::map<std::string, std::string>& fs, const DataValuesFlags& flags = {}) {
    // Every render gets a new folder, t0, t1 and so on, so no file of an earlier case can turn up
    // in a later one.
    std::string dir = root_ + "/t" + std::to_string(n_++);
    for (const auto& [rel, data] : fs) {
      std::string p = dir + "/" + rel;
      // Names may hold folders, as "_qiz_lib/lib1/f.star" does, so the parent is made first.
      EXPECT_EQ(system(("mkdir -p $(dirname " + p + ")").c_str()), 0);
      EXPECT_FALSE(base::WriteFile(p, data, 0644));
    }
    auto files = files::NewSortedFilesFromPaths({dir}, {});
    // Failures come back as text starting with "ERR ", which lets one string column of a table
    // hold both results and errors.
    if (!files.ok()) return "ERR " + files.error().Message();
    auto lib = NewRootLibrary(*files);
    // The one library serves as both Current and Root, and the shared pointer keeps it alive for
    // the execution.
    auto exec = NewLibraryExecutionFactory(NewNullUI(), {})->New({lib.get(), lib.get(), lib});
    auto overlays = flags.AsOverlays(false);
    if (!overlays.ok()) return "ERR " + overlays.error().Message();
    LibraryExecution::Envelopes extra = overlays->first;
    // Envelopes for this library and for others go in as one list; Values separates them again and
    // returns the others in values->second.
    extra.insert(extra.end(), overlays->second.begin(), overlays->second.end());
    auto values = exec->Values(extra, datavalues::NewNullSchema());
    if (!values.ok()) return "ERR " + values.error().Message();
    // Handing the envelope over leaves Eval with the last reference this function had.
    auto r = exec->Eval(std::move(values->first), values->second, {});
    if (!r.ok()) return "ERR " + r.error().Message();
    std::string out = *r->DocSet->AsBytes();
    for (const auto& f : r->Files) {
      // YAML files are skipped because DocSet already holds their documents. A text file is added
      // as [path:content], so n.txt holding hi after a: 1 gives "a: 1\n[n.txt:hi]".
      if (f.Type() == files::Type::kText) out += "[" + f.RelativePath() + ":" + f.Bytes() + "]";
    }
    return out;
  }

  std::string root_;
  int n_ = 0;
};

// Binds lib to the library in _qiz_lib/lib1, for the cases about library modules.
const std::string kLib = "#@ load(\"@qiz:library\", \"library\")\n#@ lib = library.get(\"lib1\")\n";

const std::string kOv = "#@ load(\"@qiz:overlay\", \"overlay\")\n";

const std::string kTpl = "#@ load(\"@qiz:template\", \"template\")\n";

// Long enough that its keys are looked up through an index.
const std::string kLongMap = "#@ for i in range(70):\n#@yaml/text-templated-strings\nk(@= str(i) @): #@ i\n#@ end\n";

// What kLongMap renders to once k5 has been taken out: 69 items in order, then tail, which usually
// holds the new k5. An overridden key moves to the end instead of keeping its place.
std::string LongMapWithout5(const std::string& tail) {
  std::string out;
  for (int i = 0; i < 70; i++)
    if (i != 5) out += "k" + std::to_string(i) + ": " + std::to_string(i) + "\n";
  return out + tail;
}

TEST_F(ExecutionTest, Renders) {
  struct Case {
    // Shown when a case fails, and otherwise unused.
    const char* name;
    std::map<std::string, std::string> files;
    // Either the whole output or "ERR " and a part of the error message.
    std::string want;
  };
  // The cases go from plain files and loads to libraries, overlays, template.replace and long
  // maps. The long maps have 70 keys, so a key that is added, removed or overridden must also be
  // right in the index: k5 may return after it is replaced, but a key that is still there may not
  // be given twice.
  const Case cases[] = {
      {"plain yaml keeps the later key", {{"a.yml", "a: 1\na: 2\n"}}, "a: 2\n"},
      {"files in order", {{"b.yml", "b: 1\n"}, {"a.yml", "a: 1\n"}}, "a: 1\n---\nb: 1\n"},
      {"load starlark",
       {{"f.star", "def twice(x):\n  return 2 * x\nend\n"}, {"t.yml", "#@ load(\"f.star\", \"twice\")\nv: #@ twice(21)\n"}},
       "v: 42\n"},
      {"load library yaml fragment",
       {{"h.lib.yml", "#@ def labels():\napp: web\n#@ end\n"},
        {"t.yml", "#@ load(\"h.lib.yml\", \"labels\")\nmeta: #@ labels()\n"}},
       "meta:\n  app: web\n"},
      {"private library by name",
       {{"_qiz_lib/lib1/u.star", "name = \"lib1\"\n"}, {"t.yml", "#@ load(\"@lib1:u.star\", \"name\")\nlib: #@ name\n"}},
       "lib: lib1\n"},
      {"root path", {{"x/l.star", "v = 7\n"}, {"d/t.yml", "#@ load(\"/x/l.star\", \"v\")\nv: #@ v\n"}}, "v: 7\n"},
      {"data values", {{"v.yml", "#@data/values\n---\nname: app\n"}, {"t.yml", "#@ load(\"@qiz:data\", \"data\")\nname: #@ data.values.name\n"}},
       "name: app\n"},
      {"text output", {{"n.txt", "(@= \"hi\" @)"}, {"z.yml", "a: 1\n"}}, "a: 1\n[n.txt:hi]"},
      {"empty documents dropped", {{"a.yml", "---\n---\na: 1\n"}}, "a: 1\n"},
      {"load cycle",
       {{"a.star", "load(\"b.star\", \"b\")\na = 1\n"}, {"b.star", "load(\"a.star\", \"a\")\nb = 1\n"},
        {"t.yml", "#@ load(\"a.star\", \"a\")\nv: #@ a\n"}},
       "ERR Load cycle detected: b.star -> a.star -> b.star"},
      {"not a library", {{"x.yml", "a: 1\n"}, {"t.yml", "#@ load(\"x.yml\", \"a\")\nv: 1\n"}},
       "ERR Expected file 'x.yml' to be a library file, but was not (hint: library filename must end with "
       "'.lib.yml' or '.star'; use data.read(...) for loading non-templated file contents)"},
      {"missing module", {{"t.yml", "#@ load(\"@qiz:nope\", \"x\")\nv: 1\n"}}, "ERR cannot load @qiz:nope: no module nope"},
      {"bad library path", {{"t.yml", "#@ load(\"@lib\", \"x\")\nv: 1\n"}},
       "ERR Expected library path to be in format '@name:path'"},
      {"starlark for output", {{"f.star", "x = 1\n"}}, ""},
      {"misplaced data values", {{"v.yml", "a:\n  #@data/values\n  b: 1\n"}},
       "ERR Found @data/values on map item (v.yml:3); only documents (---) can be annotated with @data/values"},
      {"library eval",
       {{"_qiz_lib/lib1/out.yml", "x: 1\n---\ny: 2\n"}, {"t.yml", kLib + "#@ r = lib.eval()\ncount: #@ len(r)\nx: #@ r[0][\"x\"]\n"}},
       "count: 2\nx: 1\n"},
      {"library export", {{"_qiz_lib/lib1/f.star", "def g():\n  return 5\nend\n"}, {"t.yml", kLib + "v: #@ lib.export(\"g\")()\n"}},
       "v: 5\n"},
      {"library data values",
       {{"_qiz_lib/lib1/o.yml", "#@ load(\"@qiz:data\", \"data\")\nk: #@ data.values.k\n"},
        {"t.yml", kLib + "#@ l2 = lib.with_data_values({\"k\": \"v\"})\nk: #@ l2.data_values().k\nr: #@ l2.eval()[0][\"k\"]\n"}},
       "k: v\nr: v\n"},
      {"library export private", {{"_qiz_lib/lib1/f.star", "_g = 1\n"}, {"t.yml", kLib + "v: #@ lib.export(\"_g\")\n"}},
       "ERR library.export: Exporting from library 'lib1': Symbols starting with '_' are private, and cannot be exported"},
      {"library export missing", {{"_qiz_lib/lib1/f.star", "g = 1\n"}, {"t.yml", kLib + "v: #@ lib.export(\"h\")\n"}},
       "ERR library.export: Exporting from library 'lib1': Expected to find exported symbol 'h', but did not"},
      {"library get with @", {{"_qiz_lib/lib1/f.star", "g = 1\n"}, {"t.yml", "#@ load(\"@qiz:library\", \"library\")\nv: #@ library.get(\"@lib1\")\n"}},
       "ERR library.get: Expected library '@lib1' to be specified without '@'"},
      {"overlay merges into every matched document",
       {{"a.yml", "a: 1\nb: 2\n---\nb: 5\n"}, {"o.yml", "#@overlay/match by=lambda i,l,r: True, expects=2\n---\nb: 3\n"}},
       "a: 1\nb: 3\n---\nb: 3\n"},
      {"overlay remove and append",
       {{"a.yml", "x: 1\nl:\n- 1\n"},
        {"o.yml", "#@overlay/match by=lambda i,l,r: True\n---\n#@overlay/remove\nx: 0\nl:\n#@overlay/append\n- 2\n"}},
       "l:\n- 1\n- 2\n"},
      {"overlay replace via and insert",
       {{"a.yml", "num: 1\nl:\n- a\n- b\n"},
        {"o.yml", "#@overlay/match by=lambda i,l,r: True\n---\n#@overlay/replace via=lambda l,r: l+r\nnum: 10\nl:\n"
                  "#@overlay/match by=lambda i,l,r: l == \"b\"\n#@overlay/insert before=True\n- x\n"}},
       "num: 11\nl:\n- a\n- x\n- b\n"},
      {"overlay array item by map key",
       {{"a.yml", "l:\n- name: a\n  v: 1\n- name: b\n  v: 2\n"},
        {"o.yml", "#@overlay/match by=lambda i,l,r: True\n---\nl:\n#@overlay/match by=\"name\"\n- name: b\n  v: 3\n"}},
       "l:\n- name: a\n  v: 1\n- name: b\n  v: 3\n"},
      {"overlay missing key", {{"a.yml", "a: 1\n"}, {"o.yml", "#@overlay/match by=lambda i,l,r: True\n---\nb: 2\n"}},
       "ERR Overlaying (in following order: o.yml): Document on line o.yml:2: Map item (key 'b') on line o.yml:3: "
       "Expected number of matched nodes to be 1, but was 0"},
      {"overlay when skips", {{"a.yml", "a: 1\n"}, {"o.yml", "#@overlay/match by=lambda i,l,r: True\n---\n#@overlay/match when=1\nb: 2\n"}},
       "a: 1\n"},
      {"overlay assert", {{"a.yml", "a: 1\n"}, {"o.yml", "#@overlay/match by=lambda i,l,r: True\n---\n#@overlay/assert\na: 2\n"}},
       "ERR Expected objects to equal, but did not: Expected leaf values to match integer integer"},
      {"overlay expects lines", {{"a.yml", "a: 1\n"}, {"o.yml", "#@overlay/match by=lambda i,l,r: True, expects=\"2+\"\n---\na: 2\n"}},
       "ERR Expected number of matched nodes to be >= 2, but was 1 (lines: a.yml:1)"},
      {"overlay expects with two signs",
       {{"a.yml", "a: 1\n"}, {"o.yml", "#@overlay/match by=lambda i,l,r: True, expects=\"+-5+\"\n---\na: 2\n"}},
       "ERR Expected '+-5+' to be in format 'i+' where i is an integer"},
      {"two operations", {{"a.yml", "a: 1\n"}, {"o.yml", "#@overlay/match by=lambda i,l,r: True\n---\n#@overlay/remove\n#@overlay/replace\na: 2\n"}},
       "ERR Expected to find only one overlay operation"},
      {"data values merged in file order",
       {{"v1.yml", "#@data/values\n---\na: 1\nb: 2\n"}, {"v2.yml", "#@data/values\n---\nb: 3\n"},
        {"t.yml", "#@ load(\"@qiz:data\", \"data\")\nout: #@ [data.values.a, data.values.b]\n"}},
       "out:\n- 1\n- 3\n"},
      {"overlay module apply",
       {{"t.yml", kOv + "#@ def base():\na: 1\nb: 2\n#@ end\n#@ def ov():\n#@overlay/replace\nb: 3\n#@ end\n"
                  "out: #@ overlay.apply(base(), ov())\n"}},
       "out:\n  a: 1\n  b: 3\n"},
      {"overlay module matchers",
       {{"a.yml", "k: 1\n---\nk: 2\n---\nk: 3\n"},
        {"o.yml", kOv + "#@overlay/match by=overlay.and_op(overlay.all, overlay.not_op(overlay.index(0)), "
                  "overlay.or_op(overlay.subset({\"k\": 2}), overlay.index(2))), expects=2\n---\nk: 9\n"}},
       "k: 1\n---\nk: 9\n---\nk: 9\n"},
      {"overlay map_key on documents", {{"a.yml", "k: 1\n"}, {"o.yml", kOv + "#@overlay/match by=\"k\"\n---\nk: 2\n"}},
       "ERR Expected 'overlay/match' annotation keyword argument 'by' to be function, but was"},
      {"overlay child defaults",
       {{"a.yml", "m:\n  a: 1\n"},
        {"o.yml", "#@overlay/match by=lambda i,l,r: True\n#@overlay/match-child-defaults missing_ok=True\n---\nm:\n  b: 2\n"}},
       "m:\n  a: 1\n  b: 2\n"},
      {"replace map item with dict entries",
       {{"t.yml", kTpl + "a: 1\n_: #@ template.replace({\"b\": 2, \"a\": 3})\nc: 4\n"}}, "b: 2\na: 3\nc: 4\n"},
      {"replace array item with list", {{"t.yml", kTpl + "l:\n- 0\n- #@ template.replace([1, 2])\n- 3\n"}},
       "l:\n- 0\n- 1\n- 2\n- 3\n"},
      {"replace document with list", {{"t.yml", kTpl + "--- #@ template.replace([{\"a\": 1}, {\"b\": 2}])\n"}},
       "a: 1\n---\nb: 2\n"},
      {"replace in a long map: a key it adds is known after",
       {{"t.yml", kTpl + kLongMap + "_: #@ template.replace({\"new\": 1})\nnew: 2\n"}},
       "ERR expected key 'new' to not be specified again"},
      {"replace in a long map: the placeholder's key may come again",
       {{"t.yml", kTpl + kLongMap + "_: #@ template.replace({\"k5\": \"x\"})\n_: #@ template.replace({\"a\": 1})\n"}},
       LongMapWithout5("k5: x\na: 1\n")},
      {"override in a long map: the key moves to the end",
       {{"t.yml", kLongMap + "#@yaml/map-key-override\nk5: x\n---\na: 1\n"}}, LongMapWithout5("k5: x\n---\na: 1\n")},
      {"override in a long map: the key may not come again unannotated",
       {{"t.yml", kLongMap + "#@yaml/map-key-override\nk5: x\nk5: y\n"}},
       "ERR expected key 'k5' to not be specified again"},
      {"replace in a long map overriding a key", {{"t.yml", kTpl + kLongMap + "_: #@ template.replace({\"k5\": \"x\"})\n"}},
       LongMapWithout5("k5: x\n")},
      {"replace in a long map with one fragment twice",
       {{"t.yml", kTpl + "#@ def f():\n#@yaml/map-key-override\nk5: x\n#@ end\n#@ fr = f()\n" + kLongMap +
                      "_: #@ template.replace(fr)\n_: #@ template.replace(fr)\n"}},
       LongMapWithout5("k5: x\n")},
      {"replace in a long map giving the placeholder's own key",
       {{"t.yml", kTpl + kLongMap + "k70: #@ template.replace({\"k70\": 1})\n"}},
       "ERR template.replace: expected to find placeholder map item in map"},
      {"replace map item with list", {{"t.yml", kTpl + "_: #@ template.replace([1])\n"}},
       "ERR template.replace: expected value to be map, but was array"},
      {"replace with fragment map repeating a key",
       {{"t.yml", kTpl + "#@ def m():\na: 2\n#@ end\na: 1\n_: #@ template.replace(m())\n"}},
       "ERR template.replace: expected key 'a' to not be specified again (unless 'yaml/map-key-override' annotation is added)"},
      {"replace refused in text", {{"t.txt", "(@ load(\"@qiz:template\", \"template\") @)(@= template.replace(1) @)"}},
       "ERR template.replace: unsupported operation"},
      {"compile error", {{"t.yml", "#@ x = 1\n# note\na: 1\n"}}, "ERR Compiling YAML template 't.yml': Non-qiz comment"},
  };
  for (const auto& c : cases) {
    std::string got = Render(c.files);
    std::string want = c.want;
    if (want.starts_with("ERR ")) {
      // Only a part of the message has to match, so wrapping text may change. The "ERR " in front
      // is checked separately, so output that merely contains the words does not pass.
      EXPECT_TRUE(got.starts_with("ERR ") && got.find(want.substr(4)) != std::string::npos) << c.name << "\n" << got;
    } else {
      EXPECT_EQ(got, want) << c.name;
    }
  }
}

// Whether two keys are one key is the values' equality, whether a map scans
// its items (a short map) or looks keys up (a long one): kinds never match (1,
// 1.0 and "1"; a YAML 1 and a Starlark 1 differ in width), NaN matches
// nothing, 0.0 matches -0.0, and a sequence key holds its items' lines.
TEST_F(ExecutionTest, KeysMatchAlikeInShortAndLongMaps) {
  // Both fillers hold f0 to f69, which no tested key equals. One is written for a map in braces,
  // the other for one key per line, and the printed result has the second form in either case.
  std::string flow_filler, block_filler;
  for (int i = 0; i < 70; i++) {
    // Each piece ends in a comma and a space, so the tested pair can follow directly.
    flow_filler += "f" + std::to_string(i) + ": 0, ";
    block_filler += "  f" + std::to_string(i) + ": 0\n";
  }
  // The long map renders as the short one with the filler first; `same` says
  // whether the first key's item gave way.
  auto check = [&](const std::string& what, const std::string& short_out, const std::string& long_out, bool same) {
    // A repeated key may be refused instead of replaced. That is still an answer about equality,
    // so it is checked separately.
    bool refused = short_out.starts_with("ERR ");
    if (refused) {
      EXPECT_NE(short_out.find("to not be specified again"), std::string::npos) << what << "\n" << short_out;
      // Only the first lines are compared; what follows may differ between the two inputs.
      EXPECT_EQ(long_out.substr(0, long_out.find('\n')), short_out.substr(0, short_out.find('\n'))) << what;
      // A refusal means the keys were found equal, so it is right only where the table says so.
      EXPECT_TRUE(same) << what << "\n" << short_out;
      return;
    }
    // The first key has the value x and the second y. If ": x" is gone, the second item took the
    // first one's place: 7 and 0x7 leave only y, while 1 and 1.0 keep both.
    EXPECT_EQ(short_out.find(": x\n") == std::string::npos, same) << what << "\n" << short_out;
    // The assertion returns from the lambda only, and guards the substr below, which cuts off
    // exactly these three characters.
    ASSERT_TRUE(short_out.starts_with("m:\n")) << what << "\n" << short_out;
    EXPECT_EQ(long_out, "m:\n" + block_filler + short_out.substr(3)) << what;
  };
  // Each pair has two answers because a sequence key includes the lines of its items. [a, 1] twice
  // on one line is the same key; on two lines it is not. Scalars answer alike in both columns.
  const struct {
    const char* a;
    const char* b;
    bool same_on_one_line;
    bool same_apart;
  } yaml_keys[] = {
      {"1", "1.0", false, false},
      {"1", "\"1\"", false, false},
      {"7", "0x7", true, true},
      {"1e3", "1000.0", true, true},
      {"0.0", "-0.0", true, true},
      {".nan", ".nan", false, false},
      {".inf", ".inf", true, true},
      {".inf", "-.inf", false, false},
      {"~", "null", true, true},
      {"true", "\"true\"", false, false},
      {"[a, 1]", "[a, 1]", true, false},
      {"[a, 1]", "[a, 1.0]", false, false},
      {"[a, .nan]", "[a, .nan]", false, false},
  };
  // Without code a file is plain YAML (its last repeated key wins) or built
  // without its program; with code the program builds it.
  for (const std::string head : {"", "#@ v = 1\n"}) {
    for (const auto& k : yaml_keys) {
      std::string what = head + k.a + ", " + k.b;
      // The text closes the brace that each use opens, with or without the filler in between.
      std::string pair = std::string(k.a) + ": x, " + k.b + ": y}\n";
      // Both keys stand on one line here, so the answer is the first column.
      check("one flow map: " + what, Render({{"t.yml", head + "m: {" + pair}}),
            Render({{"t.yml", head + "m: {" + flow_filler + pair}}), k.same_on_one_line);
      // The second key stands two lines below the first, so the answer is the second column. The
      // annotation permits the repeat, so equal keys replace instead of failing.
      std::string over = std::string("  ") + k.a + ": x\n  #@yaml/map-key-override\n  " + k.b + ": y\n";
      check("override: " + what, Render({{"t.yml", head + "m:\n" + over}}),
            Render({{"t.yml", head + "m:\n" + block_filler + over}}), k.same_apart);
    }
  }
  // Here the first key comes from YAML and the second from a Starlark dict handed to
  // template.replace, so equality across the two value systems is tested.
  const struct {
    const char* yaml;
    const char* starlark;
    // True where the dict's item is expected to displace the YAML one. The integer 1 is false even
    // against a Starlark 1, as the two differ in width.
    bool same;
  } replaced[] = {
      {"1.5", "1.5", true},
      {"1", "1", false},
      {"1", "1.0", false},
      {"0.0", "-0.0", true},
      {".nan", "float('nan')", false},
      {"~", "None", true},
      {"true", "True", true},
      {"a", "'a'", true},
      {"[a, 1]", "('a', 1)", false},
  };
  for (const auto& k : replaced) {
    // The placeholder item "_" gives way to the dict's item with value y. If the keys are equal,
    // the x item above it goes too.
    std::string item = std::string("  ") + k.yaml + ": x\n  _: #@ template.replace({" + k.starlark + ": 'y'})\n";
    check(std::string("template.replace: ") + k.yaml + ", " + k.starlark, Render({{"t.yml", kTpl + "m:\n" + item}}),
          Render({{"t.yml", kTpl + "m:\n" + block_filler + item}}), k.same);
  }
}

TEST_F(ExecutionTest, StarlarkMarkedForOutputIsUnknown) {
  std::string dir = root_ + "/s";
  ASSERT_EQ(system(("mkdir -p " + dir).c_str()), 0);
  ASSERT_FALSE(base::WriteFile(dir + "/f.star", "x = 1\n", 0644));
  auto files = *files::NewSortedFilesFromPaths({dir}, {});
  // A Starlark file is not for output by default, as the "starlark for output" case shows, so the
  // mark has to be forced to reach this error.
  files[0]->MarkForOutput(true);
  auto lib = NewRootLibrary(files);
  // The null UI also exercises the factory's replacement of it.
  auto exec = NewLibraryExecutionFactory(nullptr, {})->New({lib.get(), lib.get(), lib});
  // Values is not called, as the test needs none; an empty envelope takes its place.
  auto r = exec->Eval(datavalues::NewEmptyEnvelope(), {}, {});
  ASSERT_FALSE(r.ok());
  EXPECT_EQ(r.error().Message(), "Unknown file type");
}

TEST_F(ExecutionTest, LeftOverLibraryInputs) {
  // Without files no template runs, so nothing can ask for the library and the envelope must stay
  // unused.
  auto lib = NewRootLibrary({});
  auto exec = NewLibraryExecutionFactory(nullptr, {})->New({lib.get(), lib.get(), lib});
  auto doc = datavalues::NewEmptyDataValuesDocument();
  // The reference is what makes the envelope belong to a library other than the root.
  auto env = datavalues::NewEnvelopeWithLibRef(doc, "@lib");
  ASSERT_TRUE(env.ok());
  auto r = exec->Eval(datavalues::NewEmptyEnvelope(), {*env}, {});
  ASSERT_FALSE(r.ok());
  // Only "data values" is named as a kind, since no schema was given. The line is "?" because the
  // document was made in code and has no position.
  EXPECT_EQ(r.error().Message(),
            "Expected all provided library data values documents to be used but found unused: Data Value belonging to "
            "library '@lib' on line ?");
}

// Follows an envelope down a path of two libraries. Each matching step gives a copy with one name
// less and marks only the envelope it was called on.
TEST(Envelope, UsedInLibrary) {
  auto doc = datavalues::NewEmptyDataValuesDocument();
  auto env = *datavalues::NewEnvelopeWithLibRef(doc, "@a@b");
  // A name that does not match gives null and must leave the mark alone, or Eval would not report
  // the envelope as unused.
  EXPECT_EQ(env->UsedInLibrary({"c", ""}), nullptr);
  EXPECT_FALSE(env->IsUsed());
  auto copy = env->UsedInLibrary({"a", ""});
  ASSERT_NE(copy, nullptr);
  // The original counts as used as soon as its first library takes it, even though the value still
  // has a library to go.
  EXPECT_TRUE(env->IsUsed());
  // The copy carries a mark of its own, so a value lost at the second level is still reported
  // there.
  EXPECT_FALSE(copy->IsUsed());
  EXPECT_TRUE(copy->IntendedForAnotherLibrary());
  // The document is copied as well, so changes made in one library do not reach the original.
  EXPECT_NE(copy->Doc.get(), env->Doc.get());
  auto last = copy->UsedInLibrary({"b", "x"});
  ASSERT_NE(last, nullptr);
  // With both names used up, the envelope is for the library that holds it, and OwnEnvelopes would
  // merge it there.
  EXPECT_FALSE(last->IntendedForAnotherLibrary());
  // Messages keep the full path the user gave, not the part that was left.
  EXPECT_EQ(last->Desc(), "Data Value belonging to library '@a@b' on line ?");
  auto plain = *datavalues::NewEnvelope(datavalues::NewEmptyDataValuesDocument());
  // An envelope without a reference fits any library.
  EXPECT_NE(plain->UsedInLibrary({"any", ""}), nullptr);
  EXPECT_EQ(plain->Desc(), "Data Value belonging to library '@' on line ?");
}


TEST_F(ExecutionTest, DataValueFlags) {
  // Prints all data values, so a case shows what a flag changed and also what it left alone.
  const std::string tpl = "#@ load(\"@qiz:data\", \"data\")\n---\nv: #@ data.values\n";
  // a.b is the value most cases override; a.k must survive, which shows that a flag merges into
  // the map instead of replacing it.
  const std::string defaults = "#@data/values\n---\na:\n  b: 0\n  k: keep\n";
  // Makes a function that returns a fixed list, so these cases do not depend on the real
  // environment.
  auto env = [](std::vector<std::string> vars) { return [vars] { return vars; }; };
  struct Case {
    const char* name;
    DataValuesFlags flags;
    std::string want;
  };
  // Plain flags give strings and YAML flags typed values: a.b=1 becomes "1" or 1. In environment
  // names two underscores separate keys, so APP_a__b sets a.b, while the dot in APP_c.d stays part
  // of one key. APPX is ignored because the prefix must be followed by an underscore. The last
  // case sets a.b from three sources, and the value read from f.txt wins.
  const Case cases[] = {
      {"plain string", {.KVsFromStrings = {"a.b=1"}}, "v:\n  a:\n    b: \"1\"\n    k: keep\n"},
      {"yaml integer", {.KVsFromYAML = {"a.b=1"}}, "v:\n  a:\n    b: 1\n    k: keep\n"},
      {"yaml list and new key", {.KVsFromYAML = {"x=[1,2]"}}, "v:\n  a:\n    b: 0\n    k: keep\n  x:\n  - 1\n  - 2\n"},
      {"empty yaml is null, empty string stays", {.KVsFromStrings = {"s="}, .KVsFromYAML = {"a="}},
       "v:\n  a: null\n  s: \"\"\n"},
      {"later overrides earlier", {.KVsFromStrings = {"a.b=one", "a.b=two"}}, "v:\n  a:\n    b: two\n    k: keep\n"},
      {"yaml after plain", {.KVsFromStrings = {"a.b=s"}, .KVsFromYAML = {"a.b=2"}}, "v:\n  a:\n    b: 2\n    k: keep\n"},
      {"env prefix", {.EnvFromStrings = {"APP"}, .EnvironFunc = env({"APP_a__b=1", "APPX=2", "APP_c.d=3"})},
       "v:\n  a:\n    b: \"1\"\n    k: keep\n  c.d: \"3\"\n"},
      {"env yaml", {.EnvFromYAML = {"APP"}, .EnvironFunc = env({"APP_a__b=true"})}, "v:\n  a:\n    b: true\n    k: keep\n"},
      {"file before kv before kv file",
       {.KVsFromStrings = {"a.b=kv"}, .KVsFromFiles = {"a.b=f.txt"}, .FromFiles = {"dv.yml"},
        .ReadFileFunc = [](const std::string& p) -> base::Result<std::string> {
          if (p == "f.txt") return std::string("from file");
          // The document opens with an empty one, which must not disturb the values that follow.
          // Only z is left of its own values, as b is overridden twice.
          if (p == "dv.yml") return std::string("---\n---\na:\n  b: dv\n  z: 9\n");
          return base::Error("no");
        }},
       "v:\n  a:\n    b: from file\n    k: keep\n    z: 9\n"},
  };
  for (const Case& c : cases) {
    // The defaults come from a file in the folder, so the flags are merged over them as extra
    // values.
    EXPECT_EQ(Render({{"t.yml", tpl}, {"d.yml", defaults}}, c.flags), c.want)
        << c.name;
  }
}

TEST(DataValuesFlags, Failures) {
  // Fails for every path, which stands for a file that cannot be read.
  auto no_files = [](const std::string&) -> base::Result<std::string> { return base::Error("gone"); };
  // Returns the same text whatever path is asked for. The text is captured by value because the
  // returned function outlives this call.
  auto one_file = [](std::string text) {
    return [text](const std::string&) -> base::Result<std::string> { return text; };
  };
  struct Case {
    DataValuesFlags flags;
    std::string want;
  };
  // Each text names the kind of flag first and then the step that failed. Some end in ": " because
  // the YAML parser's own words follow.
  const Case cases[] = {
      {{.KVsFromStrings = {"novalue"}}, "Extracting data value from KV: Expected format key=value"},
      {{.KVsFromStrings = {":a.b=1"}}, "Extracting data value from KV: Expected library ref to not be empty"},
      {{.KVsFromStrings = {"a:b:c=1"}},
       "Extracting data value from KV: Expected at most one library-key separator ':' in 'a:b:c'"},
      {{.KVsFromYAML = {"@l:k=[1"}}, "Extracting data value from KV: Deserializing value for key '@l:k': Deserializing YAML value: "},
      {{.KVsFromFiles = {"k=missing.txt"}, .ReadFileFunc = no_files},
       "Extracting data value from file: Reading file 'missing.txt'"},
      {{.KVsFromFiles = {"k"}}, "Extracting data value from file: Expected format key=/file/path"},
      {{.FromFiles = {"dv.yml"}, .ReadFileFunc = one_file("#@ x = 1\na: 1\n")},
       "Extracting data value from file: Checking data values file 'dv.yml': "},
      {{.FromFiles = {"dv.yml"}, .ReadFileFunc = one_file("a: [\n")},
       "Extracting data value from file: Unmarshaling YAML data values file 'dv.yml': "},
      {{.EnvFromStrings = {"@l:APP"}, .EnvironFunc = [] { return std::vector<std::string>{"BROKEN"}; }},
       "Extracting data values from env under prefix '@l:APP': Expected env variable to be key-value pair (format: key=value)"},
      {{.EnvFromYAML = {"APP"}, .EnvironFunc = [] { return std::vector<std::string>{"APP_x=[1"}; }},
       "Extracting data values from env under prefix 'APP': Extracting data value from env variable 'APP_x': "
       "Deserializing YAML value: "},
  };
  for (const Case& c : cases) {
    auto r = c.flags.AsOverlays(false);
    ASSERT_FALSE(r.ok()) << c.want;
    // Only the start is compared, over the length of the expected text, so that the parser's
    // details stay out of the test.
    EXPECT_EQ(r.error().Message().substr(0, c.want.size()), c.want);
  }
}

TEST(DataValuesFlags, LibraryEnvelopesAndPositions) {
  // Three values in one flag set: one for a library, one plain, and one read from a file.
  DataValuesFlags f{.KVsFromStrings = {"@lib:a.b=1", "c=2"}, .KVsFromFiles = {"k=p.txt"},
                    .ReadFileFunc = [](const std::string&) -> base::Result<std::string> { return std::string("body"); }};
  auto r = f.AsOverlays(false);
  ASSERT_TRUE(r.ok()) << r.error().Message();
  // The first list is for the root library, c and then k; the second has the value addressed to
  // @lib.
  ASSERT_EQ(r->first.size(), 2u);
  ASSERT_EQ(r->second.size(), 1u);
  EXPECT_TRUE(r->second[0]->IntendedForAnotherLibrary());
  // Values from the command line have no file, so their position describes the argument instead.
  const auto& pos = r->first[0]->Doc->GetPosition();
  EXPECT_EQ(pos->GetFile(), "(data-value arg)");
  // For a plain argument the line is the whole argument; for a file argument, checked below, it is
  // the file's content, and the argument moves into the file name.
  EXPECT_EQ(pos->GetLine(), "c=2");
  const auto& fpos = r->first[1]->Doc->GetPosition();
  EXPECT_EQ(fpos->GetFile(), "(data-value-file arg) k=p.txt");
  EXPECT_EQ(fpos->GetLine(), "body");
}

// The engine's own registry, as a user of the engine gets it.
class BuiltinModulesTest : public ExecutionTest {
 protected:
  void SetUp() override {
    // The base has to run first: it makes the folder but also installs DataOnly, which the next
    // line removes. The other way round, the tests would run on DataOnly.
    ExecutionTest::SetUp();
    SetModuleAPIFactory(nullptr);
  }
};

std::string Loading(const std::string& module, const std::string& body) {
  // Loading("json", body) puts #@ load("@qiz:json", "json") on the line above body; module and
  // symbol have the same name.
  return "#@ load(\"@qiz:" + module + "\", \"" + module + "\")\n" + body;
}

TEST_F(BuiltinModulesTest, TemplatesLoadEveryModule) {
  struct Case {
    const char* module;
    std::string body;
    std::map<std::string, std::string> more;  // other files of the folder
    // Here "ERR" stands alone and accepts any failure; the messages are checked in
    // FailuresNameTheModule.
    std::string want;
  };
  // At least one small call per module, with the module "nope" as the counterexample. Text files
  // given as extra input are output too, hence the [notes.txt:hello] at the end of such results.
  const Case cases[] = {
      {"json", "v: #@ json.encode({\"a\": [1, True]})\n", {}, "v: '{\"a\":[1,true]}'\n"},
      {"json", "v: #@ json.decode('{\"b\": null}')\n", {}, "v:\n  b: null\n"},
      {"yaml", "v: #@ yaml.decode(\"a: [1, 2]\")\n", {}, "v:\n  a:\n  - 1\n  - 2\n"},
      {"toml", "v: #@ toml.encode({\"a\": 1})\n", {}, "v: |\n  a = 1\n"},
      {"base64", "v: #@ base64.encode(\"hi\")\n", {}, "v: aGk=\n"},
      {"md5", "v: #@ md5.sum(\"\")\n", {}, "v: d41d8cd98f00b204e9800998ecf8427e\n"},
      {"sha256", "v: #@ sha256.sum(\"\")\n", {}, "v: e3b0c44298fc1c149afbf4c8996fb92427ae41e4649b934ca495991b7852b855\n"},
      {"struct", "#@ s = struct.make(a=1, b=\"x\")\nv: #@ struct.decode(s)\n", {}, "v:\n  a: 1\n  b: x\n"},
      {"module", "#@ m = module.make(\"m\", x=3)\nv: #@ m.x\n", {}, "v: 3\n"},
      {"regexp", "v: #@ regexp.replace(\"[0-9]+\", \"a12b3\", \"#\")\n", {}, "v: a#b#\n"},
      {"url", "v: #@ url.query_param_value_encode(\"a b&c\")\n", {}, "v: a+b%26c\n"},
      {"ip", "v: #@ ip.parse_addr(\"10.0.0.1\").is_ipv4()\n", {}, "v: true\n"},
      {"assert", "v: #@ assert.equals(1, 1)\n", {}, "v: null\n"},
      {"assert", "v: #@ assert.fail(\"boom\")\n", {}, "ERR"},
      {"data", "v: #@ data.read(\"notes.txt\")\nnum: #@ data.values.num\n",
       {{"notes.txt", "hello"}, {"v.yml", "#@data/values\n---\nnum: 4\n"}}, "v: hello\nnum: 4\n[notes.txt:hello]"},
      {"data", "v: #@ data.list()\n", {{"z.txt", "z"}}, "v:\n- t.yml\n- z.txt\n[z.txt:z]"},
      // Each template gets data values of its own: a change stays in it.
      {"data", "#@ n = data.values.names\n#@ n.append(\"c\")\nfirst: #@ n\n",
       {{"u.yml", Loading("data", "second: #@ data.values.names\n")}, {"v.yml", "#@data/values\n---\nnames: [a, b]\n"}},
       "first:\n- a\n- b\n- c\n---\nsecond:\n- a\n- b\n"},
      {"template", "#@ def two():\na: 1\nb: 2\n#@ end\nm:\n  _: #@ template.replace(two())\n", {}, "m:\n  a: 1\n  b: 2\n"},
      {"overlay",
       "#@ def base():\na: 1\n#@ end\n#@ def more():\n#@overlay/match missing_ok=True\nb: 2\n#@ end\n"
       "v: #@ overlay.apply(base(), more())\n",
       {}, "v:\n  a: 1\n  b: 2\n"},
      {"nope", "v: 1\n", {}, "ERR"},
  };
  for (const Case& c : cases) {
    // Copied because the cases are const and the template has to be added.
    std::map<std::string, std::string> fs = c.more;
    fs["t.yml"] = Loading(c.module, c.body);
    std::string got = Render(fs);
    if (c.want == "ERR") {
      // Searching backwards from position 0 can match only at the start, so this tests for the
      // prefix.
      EXPECT_EQ(got.rfind("ERR ", 0), 0u) << c.module << ": " << got;
    } else {
      EXPECT_EQ(got, c.want) << c.module;
    }
  }
}

TEST_F(BuiltinModulesTest, FailuresNameTheModule) {
  // "n" reads as false: a data-values key with no struct form.
  const std::string bad_values = "#@data/values\n---\nn: 1\n";
  // Template, data-values file and the expected part of the message; an empty second string means
  // that no data-values file is written.
  const std::tuple<std::string, std::string, std::string> cases[] = {
      {Loading("assert", "v: #@ assert.fail(\"boom\")\n"), "", "boom"},
      {Loading("json", "v: #@ json.decode(\"{\")\n"), "", "json.decode: "},
      {Loading("nope", "v: 1\n"), "", "builtin qiz library does not have module 'nope'"},
      {Loading("data", "v: #@ data.values\n"), bad_values, "expected struct key false to be string"},
  };
  for (const auto& [tpl, values, want] : cases) {
    std::map<std::string, std::string> fs{{"t.yml", tpl}};
    // Skipped when empty, so that the other cases run without a data-values file at all.
    if (!values.empty()) fs["v.yml"] = values;
    std::string got = Render(fs);
    EXPECT_NE(got.find(want), std::string::npos) << got;
  }
}

// The text with every `from` replaced by `to`.
std::string Replaced(std::string text, const std::string& from, const std::string& to) {
  // The search goes on behind the inserted text, so a replacement that contains the searched text
  // is not replaced again. The searched text must not be empty, as it would be found at every
  // position.
  for (size_t at = 0; (at = text.find(from, at)) != std::string::npos; at += to.size()) text.replace(at, from.size(), to);
  return text;
}

// Matching by overlay.map_key reads the left items through an index; the
// same matcher called from a function of the user's is called for every
// left item. Both give one result, whatever the items hold and whatever the
// earlier overlay items changed.
TEST_F(BuiltinModulesTest, OverlayMapKeyMatchesAsItsCalls) {
  struct Case {
    const char* name;
    std::string left;     // a.yml
    std::string overlay;  // the items of the overlay's list, BY standing for the matcher
    std::string want;     // the result, or "ERR <part of the error>"
  };
  // The usual left side: two items told apart by name, so a match on the wrong one shows in v.
  const std::string two = "l:\n- name: a\n  v: 1\n- name: b\n  v: 2\n";
  // The later cases change the list between two matches, by removal, append, insert or renaming.
  // An index built for the first match would then point at wrong positions or old names, so each
  // has a second match that depends on the change.
  const Case cases[] = {
      {"merge each", two, "#@overlay/match by=BY\n- name: b\n  v: 3\n#@overlay/match by=BY\n- name: a\n  v: 4\n",
       "l:\n- name: a\n  v: 4\n- name: b\n  v: 3\n"},
      {"integers of other kinds are equal", "l:\n- name: 1\n  v: 1\n",
       "#@overlay/match by=BY\n- name: #@ 1\n  v: 2\n", "l:\n- name: 1\n  v: 2\n"},
      {"a text is no integer", "l:\n- name: 1\n  v: 1\n", "#@overlay/match by=BY\n- name: \"1\"\n  v: 2\n",
       "ERR Expected number of matched nodes to be 1, but was 0"},
      {"floats", "l:\n- name: 1.5\n  v: 1\n", "#@overlay/match by=BY\n- name: 1.5\n  v: 2\n",
       "l:\n- name: 1.5\n  v: 2\n"},
      {"two matches", "l:\n- name: a\n  v: 1\n- name: a\n  v: 2\n",
       "#@overlay/match by=BY, expects=2\n- name: a\n  v: 3\n", "l:\n- name: a\n  v: 3\n- name: a\n  v: 3\n"},
      {"a left item without the key", "l:\n- name: a\n- other: b\n", "#@overlay/match by=BY\n- name: a\n",
       "ERR Expected to find map item with key 'name', but did not"},
      {"a left item that is no map", "l:\n- name: a\n- 5\n", "#@overlay/match by=BY\n- name: a\n",
       "ERR Expected value to be map, but was integer"},
      {"an overlay item without the key", two, "#@overlay/match by=BY\n- other: a\n",
       "ERR Expected to find map item with key 'name', but did not"},
      {"after a removal", "l:\n- name: a\n- name: b\n- name: c\n",
       "#@overlay/match by=BY\n#@overlay/remove\n- name: a\n#@overlay/match by=BY\n- name: c\n"
       "  #@overlay/match missing_ok=True\n  v: 1\n",
       "l:\n- name: b\n- name: c\n  v: 1\n"},
      {"after an append", two,
       "#@overlay/append\n- name: c\n#@overlay/match by=BY\n- name: c\n  #@overlay/match missing_ok=True\n  v: 9\n",
       "l:\n- name: a\n  v: 1\n- name: b\n  v: 2\n- name: c\n  v: 9\n"},
      {"after an insert", two,
       "#@overlay/match by=lambda i, l, r: l[\"name\"] == \"b\"\n#@overlay/insert before=True\n- name: c\n"
       "#@overlay/match by=BY\n- name: b\n  v: 7\n"
       "#@overlay/match by=BY\n- name: c\n  #@overlay/match missing_ok=True\n  v: 8\n",
       "l:\n- name: a\n  v: 1\n- name: c\n  v: 8\n- name: b\n  v: 7\n"},
      {"a merge that renames", two,
       "#@overlay/match by=BY\n-\n  #@overlay/replace via=lambda l, r: \"renamed\"\n  name: a\n"
       "#@overlay/match by=BY\n- name: renamed\n  v: 5\n",
       "l:\n- name: renamed\n  v: 5\n- name: b\n  v: 2\n"},
      {"a replace that renames", two,
       "#@overlay/match by=BY\n#@overlay/replace via=lambda l, r: {\"name\": \"renamed\"}\n- name: a\n"
       "#@overlay/match by=BY\n- name: renamed\n  #@overlay/match missing_ok=True\n  v: 6\n",
       "l:\n- name: renamed\n  v: 6\n- name: b\n  v: 2\n"},
      // The second item is a node that the first one holds as well: renaming
      // it through the first renames the second.
      {"items that share a node",
       "#@ def m():\nname: c\n#@ end\n#@ c = m()\nl:\n- name: a\n  child: #@ c\n- #@ c\n",
       "#@overlay/match by=BY\n- name: a\n  child:\n    #@overlay/replace\n    name: renamed\n"
       "#@overlay/match by=BY\n- name: renamed\n  #@overlay/match missing_ok=True\n  v: 1\n",
       "l:\n- name: a\n  child:\n    name: renamed\n    v: 1\n- name: renamed\n  v: 1\n"},
  };
  for (const Case& c : cases) {
    std::string got[2];
    // The second matcher makes the same call inside a lambda, which hides map_key from the overlay
    // code and forces one call for each left item.
    const std::string matchers[2] = {"overlay.map_key(\"name\")", "lambda i, l, r: overlay.map_key(\"name\")(i, l, r)"};
    for (int k = 0; k < 2; k++) {
      // The outer annotation matches any document, so the list items alone decide the result.
      got[k] = Render({{"a.yml", c.left},
                       {"o.yml", kOv + "#@overlay/match by=lambda i,l,r: True\n---\nl:\n" + Replaced(c.overlay, "BY", matchers[k])}});
    }
    // Compared first and in full, errors included, so a difference between the two routes shows
    // even where the expected text is only a part.
    EXPECT_EQ(got[0], got[1]) << c.name;
    if (c.want.starts_with("ERR ")) {
      // Testing got[0] is enough, since got[1] has just been compared with it.
      EXPECT_NE(got[0].find(c.want.substr(4)), std::string::npos) << c.name << "\n" << got[0];
    } else {
      EXPECT_EQ(got[0], c.want) << c.name;
    }
  }
}

// Map items are matched by key through an index: keys are equal when they
// are of one kind and value.
TEST_F(BuiltinModulesTest, OverlayMapItemsMatchByKey) {
  // Name, left document, overlay items and result. In the last case a function matches key a and
  // the replacement brings its own key z; b must still be found by key after that change.
  const std::tuple<const char*, std::string, std::string, std::string> cases[] = {
      {"an integer key is no text key", "1: a\n\"1\": b\n", "1: c\n", "1: c\n\"1\": b\n"},
      {"null and boolean keys", "~: a\ntrue: b\n", "~: c\ntrue: d\n", "null: c\ntrue: d\n"},
      {"float keys", "1.5: a\n", "1.5: b\n", "1.5: b\n"},
      {"after a removal", "a: 1\nb: 2\nc: 3\n", "#@overlay/remove\na: 0\nc: 4\n", "b: 2\nc: 4\n"},
      {"a key matched by a function, then by key", "a: 1\nb: 2\n",
       "#@overlay/match by=lambda k, l, r: k == \"a\"\n#@overlay/replace\nz: 3\nb: 5\n", "z: 3\nb: 5\n"},
  };
  for (const auto& [name, left, overlay, want] : cases) {
    std::string got =
        Render({{"a.yml", left}, {"o.yml", "#@overlay/match by=lambda i,l,r: True\n---\n" + overlay}});
    EXPECT_EQ(got, want) << name;
  }
}

// A map of keys k0..kN-1 whose every key was given again, last key first:
// an overridden key moves to the end, with its new value.
std::string OverriddenInReverse(int n) {
  std::string out = "m:\n";
  // For n = 3 the items are k2: 0, k1: 1 and k0: 2, matching the order in which OverridesInReverse
  // gives the keys again.
  for (int i = 0; i < n; i++) out += "  k" + std::to_string(n - 1 - i) + ": " + std::to_string(i) + "\n";
  return out;
}

// The items "  k0: 0" .. "  kN-1: N-1" of a map.
std::string TextKeys(int n) {
  std::string out;
  // For n = 2 this gives "  k0: 0" and "  k1: 1", indented to stand below "m:".
  for (int i = 0; i < n; i++) out += "  k" + std::to_string(i) + ": " + std::to_string(i) + "\n";
  return out;
}

// The items of a map template: the keys k0..kN-1, then each again under the
// override annotation, last key first.
std::string OverridesInReverse(int n) {
  // For n = 3 the first loop writes k0, k1 and k2, all 0, and the second overrides k2 with 0, k1
  // with 1 and k0 with 2. Going from the last key down, a search from the front would pass about n
  // * n / 2 items in all, which the time limit would show.
  return "  #@ for i in range(" + std::to_string(n) + "):\n  #@yaml/text-templated-strings\n"
         "  k(@= str(i) @): 0\n  #@ end\n  #@ for i in range(" + std::to_string(n) + "):\n"
         "  #@yaml/map-key-override\n  #@yaml/text-templated-strings\n"
         "  k(@= str(" + std::to_string(n - 1) + " - i) @): #@ i\n  #@ end\n";
}

// A map of the float keys 0.5 .. n-0.5, valued 0 .. n-1, each line indented.
std::string FloatKeys(int n, const std::string& indent) {
  std::string out;
  // For n = 2 this gives 0.5: 0 and 1.5: 1. An empty indent makes them keys of the document
  // itself.
  for (int i = 0; i < n; i++) out += indent + std::to_string(i) + ".5: " + std::to_string(i) + "\n";
  return out;
}

// Inputs whose work grows with a count N: rendering 4N takes about four
// times as long as N, where quadratic work would take sixteen. Each case
// checks its result too, so both sizes did the whole work. (Overlays have
// theirs beside the overlay code.)
TEST_F(BuiltinModulesTest, RenderTimeGrowsLinearly) {
  struct Case {
    const char* name;
    // The smaller size; the test also runs four times this number.
    int n;
    // Input and result are functions of the size, so both sizes are built by the same rule and
    // checked in full.
    std::function<std::map<std::string, std::string>(int)> files;
    std::function<std::string(int)> want;
  };
  // Sizes differ from case to case. The groups are string building, encoders, additions to one
  // map, overrides in one map, and maps whose keys are floats, integers or sequences.
  const Case cases[] = {
      {"one text-templated string of N pieces", 1000,
       [](int n) {
         std::string pieces;
         // Each piece is a template expression that gives one x, so the result is N times x.
         for (int i = 0; i < n; i++) pieces += "(@= 'x' @)";
         return std::map<std::string, std::string>{{"t.yml", "#@yaml/text-templated-strings\nk: \"" + pieces + "\"\n"}};
       },
       [](int n) { return "k: " + std::string(size_t(n), 'x') + "\n"; }},
      {"json.encode of a dict of N keys", 5000,
       [](int n) {
         // The template builds the expected JSON itself from the sorted keys and prints only the
         // comparison, so the output stays "v: true" at any size and printing adds little to the
         // time.
         return std::map<std::string, std::string>{
             {"t.yml", Loading("json", "#@ d = {\"k\" + str(i): i for i in range(" + std::to_string(n) + ")}\n"
                                       "#@ want = \"{\" + \",\".join(['\"%s\":%d' % (k, d[k]) for k in sorted(d)]) + \"}\"\n"
                                       "v: #@ json.encode(d) == want\n")}};
       },
       [](int) { return std::string("v: true\n"); }},
      {"toml.encode of a dict of N keys", 5000,
       [](int n) {
         // Compared inside the template as in the JSON case. The doubled backslash leaves \n for
         // Starlark to read as a line end.
         return std::map<std::string, std::string>{
             {"t.yml", Loading("toml", "#@ d = {\"k\" + str(i): i for i in range(" + std::to_string(n) + ")}\n"
                                       "#@ want = \"\".join(['%s = %d\\n' % (k, d[k]) for k in sorted(d)])\n"
                                       "v: #@ toml.encode(d) == want\n")}};
       },
       [](int) { return std::string("v: true\n"); }},
      {"N template.replace calls in one map", 2000,
       [](int n) {
         // Each round replaces its placeholder with one new key, so the map grows by one item per
         // call.
         return std::map<std::string, std::string>{
             {"t.yml", kTpl + "m:\n  #@ for i in range(" + std::to_string(n) +
                           "):\n  _: #@ template.replace({\"k\" + str(i): i})\n  #@ end\n"}};
       },
       [](int n) { return "m:\n" + TextKeys(n); }},
      {"N map-key overrides in one map, last key first", 1000,
       [](int n) { return std::map<std::string, std::string>{{"t.yml", "m:\n" + OverridesInReverse(n)}}; },
       [](int n) { return OverriddenInReverse(n); }},
      {"N template.replace calls overriding keys of one map", 1000,
       [](int n) {
         // The second loop gives every key again through replace, last key first, so each call
         // removes an item and adds one at the end.
         return std::map<std::string, std::string>{
             {"t.yml", kTpl + "m:\n  #@ for i in range(" + std::to_string(n) + "):\n  #@yaml/text-templated-strings\n"
                           "  k(@= str(i) @): 0\n  #@ end\n  #@ for i in range(" + std::to_string(n) + "):\n"
                           "  _: #@ template.replace({\"k\" + str(" + std::to_string(n - 1) + " - i): i})\n  #@ end\n"}};
       },
       [](int n) { return OverriddenInReverse(n); }},
      // A key that is not text once made every later key of its map search
      // the map.
      {"a float key, then N text keys", 1000,
       [](int n) {
         // The float key comes first so that all the text keys are added to a map that already has
         // a key of another kind.
         return std::map<std::string, std::string>{
             {"t.yml", "m:\n  1.5: x\n  #@ for i in range(" + std::to_string(n) +
                           "):\n  #@yaml/text-templated-strings\n  k(@= str(i) @): #@ i\n  #@ end\n"}};
       },
       [](int n) { return "m:\n  1.5: x\n" + TextKeys(n); }},
      {"a float key, then N map-key overrides, last key first", 1000,
       [](int n) { return std::map<std::string, std::string>{{"t.yml", "m:\n  1.5: x\n" + OverridesInReverse(n)}}; },
       [](int n) { return "m:\n  1.5: x\n" + OverriddenInReverse(n).substr(3); }},
      {"N template.replace calls with float keys in one map", 1000,
       [](int n) {
         // Adding 0.5 to i makes the Starlark keys floats, and they print as FloatKeys writes
         // them.
         return std::map<std::string, std::string>{
             {"t.yml", kTpl + "m:\n  #@ for i in range(" + std::to_string(n) +
                           "):\n  _: #@ template.replace({i + 0.5: i})\n  #@ end\n"}};
       },
       [](int n) { return "m:\n" + FloatKeys(n, "  "); }},
      {"N integer keys, no templating", 2000,
       [](int n) {
         std::string in;
         // Input and expected output are the same text, since plain integer keys print as they
         // were written.
         for (int i = 0; i < n; i++) in += std::to_string(i) + ": " + std::to_string(i) + "\n";
         return std::map<std::string, std::string>{{"t.yml", in}};
       },
       [](int n) {
         std::string out;
         for (int i = 0; i < n; i++) out += std::to_string(i) + ": " + std::to_string(i) + "\n";
         return out;
       }},
      {"N float keys, no templating", 2000,
       [](int n) { return std::map<std::string, std::string>{{"t.yml", FloatKeys(n, "")}}; },
       [](int n) { return FloatKeys(n, ""); }},
      {"N float keys, annotations only", 2000,
       [](int n) { return std::map<std::string, std::string>{{"t.yml", "#@yaml/map-key-override\n" + FloatKeys(n, "")}}; },
       [](int n) { return FloatKeys(n, ""); }},
      {"N sequence keys, no templating", 1000,
       [](int n) {
         std::string in;
         // The question mark starts an explicit key, which allows a sequence in that place. Only
         // the second item differs, so keys cannot be told apart by the first.
         for (int i = 0; i < n; i++) in += "? [a, " + std::to_string(i) + "]\n: " + std::to_string(i) + "\n";
         return std::map<std::string, std::string>{{"t.yml", in}};
       },
       [](int n) {
         std::string out;
         // The same keys as printed: the sequence is written in block form, one item per line, so
         // the text differs from the input.
         for (int i = 0; i < n; i++) out += "? - a\n  - " + std::to_string(i) + "\n: " + std::to_string(i) + "\n";
         return out;
       }},
  };
  for (const Case& c : cases) {
    auto best = [&](int n) {
      // Input and expected text are made before the timed call, so building them does not count.
      // Writing the files is part of Render and does.
      auto fs = c.files(n);
      std::string want = c.want(n);
      return base::testing::BestSeconds(3, [&] { EXPECT_EQ(Render(fs), want) << c.name << " at " << n; });
    };
    // Both sizes are measured one after the other in the same process, so their ratio depends
    // little on the speed of the machine.
    double t1 = best(c.n), t4 = best(4 * c.n);
    // Printed for passing cases as well, so a slow drift towards the limit can be seen.
    std::cout << c.name << ": N=" << c.n << " " << t1 << " s, 4N " << t4 << " s\n";
    // Linear work gives a ratio near 4 and quadratic work near 16. The limit of 8 is a factor of
    // two from each, which leaves room for noise in the timing.
    EXPECT_LT(t4 / t1, 8.0) << c.name << ": N=" << c.n << " " << t1 << " s, 4N " << t4 << " s";
  }
}

}  // namespace
}  // namespace qiz::workspace
