/*
 * Exercises name building, scheme registration, path checks and rendering. The fixture gives each
 * of its tests a scratch tree with a base directory and a sibling beside it; Write fills the base,
 * Definition builds the document that lists paths in it, and Processor wires a fresh processor to
 * it. The tests compare whole results on success and look for an expected piece of the message on
 * failure.
 */
#include "zel/yamlprocessor/processor.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdlib>
#include <map>

#include "base/file.h"
#include "zel/yamlprocessor/noop_ui.h"
#include "zel/yamlprocessor/paths.h"

namespace yamlprocessor {
namespace {

// Ends in a newline so that a case can append top-level keys to it directly.
const std::string kHeader = "apiVersion: providers.orrin.halvex.com/v1alpha1\nkind: TemplateDefinition\n";

// "path" or "path:mark" entries as a definition document.
std::string Definition(const std::vector<std::string>& paths) {
  std::string d = kHeader + "metadata:\n  name: t\nspec:\n  paths:\n";
  for (const std::string& p : paths) {
    // The first colon splits path from mark, so an entry's path cannot itself hold a colon.
    // Without one, find gives npos and substr takes the whole entry.
    size_t colon = p.find(':');
    d += "  - path: \"" + p.substr(0, colon) + "\"\n";
    if (colon != std::string::npos) d += "    filemark: " + p.substr(colon + 1) + "\n";
  }
  return d;
}

class ProcessorTest : public ::testing::Test {
 protected:
  void SetUp() override {
    const char* b = std::getenv("QEL_BUILD_DIR");
    root_ = std::string(b ? b : "build") + "/yamlprocessor_test_" + std::to_string(getpid());
    // Clears what an earlier run with the same process id may have left. An error converts to
    // true, so ASSERT_FALSE here asserts success.
    ASSERT_FALSE(base::RemoveAll(root_));
    base_ = root_ + "/base";
    ASSERT_FALSE(base::MkdirAll(base_, 0700));
    // "base2" begins with the text "base", so a check by plain prefix instead of whole segments
    // would let "../base2" through.
    ASSERT_FALSE(base::MkdirAll(root_ + "/base2", 0700));
  }
  void TearDown() override { (void)base::RemoveAll(root_); }

  // Keys are paths relative to the base. A failed assertion in here returns from this helper only,
  // and the calling test goes on.
  void Write(const std::map<std::string, std::string>& files) {
    for (const auto& [rel, data] : files) {
      std::string p = base_ + "/" + rel;
      ASSERT_FALSE(base::MkdirAll(base::Dir(p), 0700));
      ASSERT_FALSE(base::WriteFile(p, data, 0600));
    }
  }
  std::shared_ptr<QIZProcessor> Processor() const {
    return NewQizProcessor({InjectDefinitionParser(NewQizDefinitionParser({InjectZELDir(base_)}))});
  }

  std::string root_, base_;
};

TEST(Names, Templates) {
  // This processor has no parser, which is enough because neither name method uses it.
  QIZProcessor p;
  const std::tuple<std::string_view, std::string_view> templates[] = {
      {"", "cluster-template-definition.yaml"},
      {"prod", "cluster-template-definition-prod.yaml"},
  };
  for (const auto& [flavor, want] : templates) EXPECT_EQ(p.GetTemplateName("v1.2.3", flavor), want);
  // Only the first two names match the versioned pattern in full and lose their version. Each
  // later name breaks it in one place, such as a two-part version, a suffix, a capital or an inner
  // hyphen, and is kept whole.
  const std::tuple<std::string_view, std::string_view> classes[] = {
      {"zel-pellora-default-v1.2.3", "clusterclass-zel-pellora-default.yaml"},
      {"zel-pellora-default-v10.20.30", "clusterclass-zel-pellora-default.yaml"},
      {"zel-pellora-default", "clusterclass-zel-pellora-default.yaml"},
      {"zel-pellora-default-v1.2", "clusterclass-zel-pellora-default-v1.2.yaml"},
      {"zel-pellora-default-v1.2.3-rc", "clusterclass-zel-pellora-default-v1.2.3-rc.yaml"},
      {"zel-Pellora-default-v1.2.3", "clusterclass-zel-Pellora-default-v1.2.3.yaml"},
      {"zel-a-b-default-v1.2.3", "clusterclass-zel-a-b-default-v1.2.3.yaml"},
      {"zel--default-v1.2.3", "clusterclass-zel--default-v1.2.3.yaml"},
      {"custom", "clusterclass-custom.yaml"},
  };
  // The version argument differs from the one in the names, so using it by mistake would show in
  // the result.
  for (const auto& [name, want] : classes) EXPECT_EQ(p.GetClusterClassTemplateName("v9.9.9", name), want) << name;
}

TEST(Scheme, Registration) {
  const kube::GroupVersionKind gvk{"providers.orrin.halvex.com", "v1alpha1", "TemplateDefinition"};
  kube::Scheme fresh;
  ASSERT_FALSE(AddToScheme(fresh));
  EXPECT_EQ(fresh.TypeFor(gvk), rt::TypeOf<apis::providers::v1alpha1::TemplateDefinition>());
  EXPECT_FALSE(AddToScheme(fresh));  // the same type again is fine

  // A scheme that holds the kind under another type refuses it with its own error.
  kube::Scheme taken;
  ASSERT_FALSE(taken.AddKnownType(gvk, rt::TypeOf<PathInfo>()));
  base::Error err = AddToScheme(taken);
  ASSERT_TRUE(err);
  // The expected text comes from the scheme itself, so this pins that AddToScheme passes the error
  // on unchanged, without fixing its wording here.
  base::Error direct = taken.AddKnownType(gvk, rt::TypeOf<apis::providers::v1alpha1::TemplateDefinition>());
  EXPECT_EQ(err.Message(), direct.Message());
  EXPECT_TRUE(DefinitionScheme().Recognizes(gvk));
}

TEST(NoopUITest, DiscardsEverything) {
  yamlprocessor::NoopUI ui;
  ui.Debugf("a");
  ui.Printf("b");
  ui.Warnf("c");
  // 65536 characters go in at once. A writer that reported fewer bytes taken would make the stream
  // set a failure bit, which good() below would show.
  ui.DebugWriter() << std::string(1 << 16, 'x') << 42;
  ui.DebugWriter().flush();
  EXPECT_TRUE(ui.DebugWriter().good());
  EXPECT_FALSE(ui.DebugEnabled()) << "the engine would build debug texts only to discard them";
}

TEST_F(ProcessorTest, ParsePath) {
  // Both spellings of the blank folder exist for the table; the escaped one is removed further
  // down to show which of them the check looks up.
  Write({{"t/a.yaml", "a: 1\n"}, {"f.yaml", "b: 1\n"}, {"a b/c.yaml", "c: 1\n"}, {"a%20b/c.yaml", "c: 1\n"}});
  // Lies outside what Write can fill, and exists, so the case that names it cannot fail for a
  // missing file.
  ASSERT_FALSE(base::WriteFile(root_ + "/base2/x.yaml", "x: 1\n", 0600));
  struct Case {
    // An empty err means the parse must succeed and give want; otherwise err must occur somewhere
    // in the message and want is not looked at.
    std::string name, definition;
    std::vector<std::string> want;  // joined paths, ":mark" appended
    std::string err;
  };
  // Joining also cleans the path, so "./t/../f.yaml" comes back as f.yaml directly below the base.
  // In "../x#/../base/f.yaml" the segment "x#" and the ".." after it cancel out before
  // validatePath could cut at the '#'. In the "missing" case the first path is good, yet the whole
  // list is refused.
  const Case cases[] = {
      {"paths in order", Definition({"t:yaml-template", "f.yaml", "./t/../f.yaml:data"}),
       {base_ + "/t:yaml-template", base_ + "/f.yaml", base_ + "/f.yaml:data"}, ""},
      {"base itself", Definition({"."}), {base_}, ""},
      {"no paths", kHeader + "spec: {}\n", {}, ""},
      {"empty documents skipped", "---\n---\n" + Definition({"f.yaml"}), {base_ + "/f.yaml"}, ""},
      {"query cut before the check", Definition({"f.yaml?x=1"}), {base_ + "/f.yaml?x=1"}, ""},
      {"fragment cut before the check", Definition({"f.yaml#frag"}), {base_ + "/f.yaml#frag"}, ""},
      {"blank checked escaped", Definition({"a b/c.yaml"}), {base_ + "/a b/c.yaml"}, ""},
      {"out of base", Definition({"../base2/x.yaml"}), {},
       "invalid path: path \"" + root_ + "/base2/x.yaml\" must be within basepath \"" + base_ + "\""},
      {"far out of base", Definition({"../../.."}), {}, "must be within basepath"},
      // The cut form names the base itself, the whole path a folder beside it.
      {"fragment beside base", Definition({"../base#x"}), {},
       "invalid path: path \"" + root_ + "/base#x\" must be within basepath \"" + base_ + "\""},
      {"query beside base", Definition({"../base?x"}), {},
       "invalid path: path \"" + root_ + "/base?x\" must be within basepath \"" + base_ + "\""},
      {"fragment cleaned away", Definition({"../x#/../base/f.yaml"}), {base_ + "/f.yaml"}, ""},
      {"missing", Definition({"f.yaml", "nope.yaml"}), {}, "no such file or directory"},
      {"bad escape", Definition({"100%.yaml"}), {}, "invalid URL escape \"%.y\""},
      {"control character", Definition({"f\\u0001.yaml"}), {}, "invalid control character in URL"},
      {"empty", "", {}, "unable to parse template definition"},
      {"only separators", "---\n---\n", {}, "unable to parse template definition"},
      {"invalid yaml", "a: [\n", {}, "yaml"},
      {"other kind", "apiVersion: providers.orrin.halvex.com/v1alpha1\nkind: Other\n", {}, "no kind \"Other\""},
      {"other version", "apiVersion: providers.orrin.halvex.com/v1\nkind: TemplateDefinition\n", {}, "no kind"},
  };
  auto parser = NewQizDefinitionParser({InjectZELDir(base_)});
  for (const Case& c : cases) {
    auto got = parser->ParsePath(c.definition);
    if (!c.err.empty()) {
      ASSERT_FALSE(got.ok()) << c.name;
      EXPECT_NE(got.error().Message().find(c.err), std::string::npos) << c.name << ": " << got.error().Message();
      continue;
    }
    ASSERT_TRUE(got.ok()) << c.name << ": " << got.error().Message();
    std::vector<std::string> paths;
    for (const PathInfo& p : *got) paths.push_back(p.Path + (p.FileMark.empty() ? "" : ":" + p.FileMark));
    EXPECT_EQ(paths, c.want) << c.name;
  }

  // A blank is tested in its escaped form: only "a%20b" on disk satisfies it.
  ASSERT_FALSE(base::RemoveAll(base_ + "/a%20b"));
  auto got = parser->ParsePath(Definition({"a b/c.yaml"}));
  ASSERT_FALSE(got.ok());
  EXPECT_NE(got.error().Message().find("a%20b/c.yaml"), std::string::npos) << got.error().Message();

  // Without an option the base directory is the home directory.
  const char* home = std::getenv("HOME");
  // Copied now because setenv may invalidate the pointer that getenv returned; afterwards that
  // pointer is only tested for null.
  std::string saved = home ? home : "";
  setenv("HOME", base_.c_str(), 1);
  auto from_home = NewQizDefinitionParser()->ParsePath(Definition({"f.yaml"}));
  // Restored before the assertions, since a failing ASSERT returns at once and would leave the
  // changed HOME to later tests.
  if (home) setenv("HOME", saved.c_str(), 1); else unsetenv("HOME");
  ASSERT_TRUE(from_home.ok()) << from_home.error().Message();
  ASSERT_EQ(from_home->size(), 1u);
  EXPECT_EQ((*from_home)[0].Path, base_ + "/f.yaml");

  // The test for an absolute path looks at the joined path, so a relative base makes its entries
  // fail even before they are compared with it.
  auto relative = NewQizDefinitionParser({InjectZELDir("relative/base")})->ParsePath(Definition({"f.yaml"}));
  ASSERT_FALSE(relative.ok());
  EXPECT_EQ(relative.error().Message(), "invalid path: path \"relative/base/f.yaml\" must be an absolute path");
}

// One key for each kind of default: text, number, map and empty text. Only the first gives a
// non-empty string in the variable map.
const std::string kValues = "#@data/values\n---\nname: web\nreplicas: 1\nnested:\n  a: 1\nempty: \"\"\n";
// Reads two of the four values, so "nested" and "empty" are offered as variables without affecting
// the output.
const std::string kTemplate =
    "#@ load(\"@qiz:data\", \"data\")\n"
    "name: #@ data.values.name\n"
    "replicas: #@ data.values.replicas\n";

TEST_F(ProcessorTest, Variables) {
  // "novalues" has no data values document at all, while "bad" has one that fails when the engine
  // evaluates it.
  Write({{"v/values.yaml", kValues}, {"t/cluster.yaml", kTemplate}, {"novalues/t.yaml", "a: 1\n"},
         {"bad/values.yaml", "#@data/values\n---\na: #@ undefined_name\n"}});
  auto p = Processor();
  auto vars = p->GetVariableMap(Definition({"v", "t"}));
  ASSERT_TRUE(vars.ok()) << vars.error().Message();
  const std::map<std::string, std::string> want = {{"name", "web"}, {"replicas", ""}, {"nested", ""}, {"empty", ""}};
  EXPECT_EQ(*vars, want);
  // The processor keeps the parsed paths in the order of the definition.
  ASSERT_EQ(p->srcPaths.size(), 2u);
  EXPECT_EQ(p->srcPaths[0].Path, base_ + "/v");

  // The paths are swapped against the call above, and the names still come back in byte order.
  auto names = p->GetVariables(Definition({"t", "v"}));
  ASSERT_TRUE(names.ok()) << names.error().Message();
  EXPECT_EQ(*names, (std::vector<std::string>{"empty", "name", "nested", "replicas"}));

  auto none = p->GetVariables(Definition({"novalues"}));
  ASSERT_TRUE(none.ok()) << none.error().Message();
  EXPECT_TRUE(none->empty());

  // Each entry fails at another stage: parsing the document, applying a mark, evaluating the
  // values and checking a path.
  const std::tuple<std::string, std::string> errors[] = {
      {"", "unable to parse raw artifact bytes: unable to parse template definition"},
      {Definition({"v:bogus"}), "unable to update file mark: unknown filemark type: 'bogus'"},
      {Definition({"bad"}), "unable to load yaml document: "},
      {Definition({"../base2"}), "unable to parse raw artifact bytes: invalid path: path "},
  };
  for (const auto& [def, want] : errors) {
    auto got = p->GetVariables(def);
    ASSERT_FALSE(got.ok()) << want;
    // rfind from position 0 matches at the start only, so the outermost wrapping text must come
    // first in the message.
    EXPECT_EQ(got.error().Message().rfind(want, 0), 0u) << got.error().Message();
  }
}

TEST_F(ProcessorTest, Process) {
  Write({{"v/values.yaml", kValues}, {"t/cluster.yaml", kTemplate}});
  struct Case {
    std::string name_value;
    std::string want;
  };
  // The given text is read as YAML and printed again. "null" and "true" become a null and a
  // boolean, "0x1F" becomes 16 + 15 = 31, and "[x, w]" a list. "Null", the empty text and "a: b:
  // c" stay text and are quoted, so that they read back as text.
  const Case cases[] = {
      {"api", "name: api\nreplicas: 3\n"},
      {"Null", "name: \"Null\"\nreplicas: 3\n"},
      {"", "name: \"\"\nreplicas: 3\n"},
      {"null", "name: null\nreplicas: 3\n"},
      {"true", "name: true\nreplicas: 3\n"},
      {"0x1F", "name: 31\nreplicas: 3\n"},
      {"a: b: c", "name: 'a: b: c'\nreplicas: 3\n"},
      {"[x, w]", "name:\n- x\n- w\nreplicas: 3\n"},
  };
  // Held through the interface, the way a caller that knows only TemplateProcessor would use it.
  std::shared_ptr<TemplateProcessor> p = Processor();
  for (const Case& c : cases) {
    std::vector<std::string> asked;
    auto out = p->Process(Definition({"v", "t"}), [&](const std::string& n) -> base::Result<std::string> {
      asked.push_back(n);
      if (n == "name") return c.name_value;
      if (n == "replicas") return std::string("3");
      // "empty" and "nested" get an error, which must leave their defaults in place and not fail
      // the call.
      return base::Error("no value");
    });
    ASSERT_TRUE(out.ok()) << c.name_value << ": " << out.error().Message();
    EXPECT_EQ(*out, c.want) << c.name_value;
    // The callback must be asked once for each name, in byte order, including names the template
    // never reads.
    EXPECT_EQ(asked, (std::vector<std::string>{"empty", "name", "nested", "replicas"}));
  }

  // Without values the defaults render.
  auto defaults = p->Process(Definition({"v", "t"}), [](const std::string&) -> base::Result<std::string> {
    return base::Error("none");
  });
  ASSERT_TRUE(defaults.ok()) << defaults.error().Message();
  // The values file adds no document of its own to the output.
  EXPECT_EQ(*defaults, "name: web\nreplicas: 1\n");
}

// A cluster manifest from data values, a Starlark helper and an overlay.
TEST_F(ProcessorTest, ClusterManifest) {
  // The helper returns a dictionary that becomes one item of nodePools. The overlay picks its
  // target by kind, and missing_ok lets it add labels, which the template does not have; without
  // it the match would fail.
  Write({{"cluster/values.yaml", "#@data/values\n---\nCLUSTER_NAME: demo\nWORKER_COUNT: 1\nNAMESPACE: default\n"},
         {"cluster/helpers.lib.star", "def node_pool(n):\n  return {\"name\": \"np-1\", \"replicas\": n}\nend\n"},
         {"cluster/cluster.yaml",
          "#@ load(\"@qiz:data\", \"data\")\n#@ load(\"helpers.lib.star\", \"node_pool\")\n"
          "apiVersion: run.orrin.halvex.com/v1alpha2\nkind: OrrinKubernetesCluster\nmetadata:\n"
          "  name: #@ data.values.CLUSTER_NAME\n  namespace: #@ data.values.NAMESPACE\n"
          "spec:\n  topology:\n    nodePools:\n    - #@ node_pool(data.values.WORKER_COUNT)\n"},
         {"overlays/labels.yaml",
          "#@ load(\"@qiz:overlay\", \"overlay\")\n"
          "#@overlay/match by=overlay.subset({\"kind\": \"OrrinKubernetesCluster\"})\n"
          "---\nmetadata:\n  #@overlay/match missing_ok=True\n  labels:\n    team: infra\n"}});
  auto p = Processor();
  const std::string def = Definition({"cluster", "overlays:yaml-template"});
  auto names = p->GetVariables(def);
  ASSERT_TRUE(names.ok()) << names.error().Message();
  EXPECT_EQ(*names, (std::vector<std::string>{"CLUSTER_NAME", "NAMESPACE", "WORKER_COUNT"}));
  // NAMESPACE is left out on purpose, so the output must mix two given values with one default.
  const std::map<std::string, std::string> given = {{"CLUSTER_NAME", "prod-1"}, {"WORKER_COUNT", "3"}};
  auto out = p->Process(def, [&](const std::string& n) -> base::Result<std::string> {
    auto it = given.find(n);
    if (it == given.end()) return base::Error("unset");
    return it->second;
  });
  ASSERT_TRUE(out.ok()) << out.error().Message();
  // The worker count passes through the helper as the number 3, and the labels land at the end of
  // metadata, after the keys the template wrote.
  EXPECT_EQ(*out,
            "apiVersion: run.orrin.halvex.com/v1alpha2\nkind: OrrinKubernetesCluster\nmetadata:\n"
            "  name: prod-1\n  namespace: default\n  labels:\n    team: infra\n"
            "spec:\n  topology:\n    nodePools:\n    - name: np-1\n      replicas: 3\n");
}

TEST_F(ProcessorTest, ProcessMarksAndErrors) {
  // Each expression has its own result, 2, 4, 6 or 7, so the output shows which files were
  // evaluated. Where a file is treated as plain, the expression is just a comment and the value is
  // null.
  Write({{"plain/t.yaml", "x: #@ 1 + 1\n"},
         {"tpl/t.yaml", "w: #@ 2 + 2\n"},
         {"tpl/u.yaml", "z: #@ 3 + 3\n"},
         {"starlark/f.star", "def f():\n  return 7\nend\n"},
         {"starlark/use.yaml", "#@ load(\"f.star\", \"f\")\nv: #@ f()\n"},
         {"broken/t.yaml", "a: #@ nope\n"},
         {"novalues/t.yaml", "a: 1\n"}});
  ASSERT_FALSE(base::MkdirAll(base_ + "/links", 0700));
  // The target is relative to the link's folder and exists, so the listing does not fail because
  // of a dangling link.
  ASSERT_EQ(symlink("../tpl/t.yaml", (base_ + "/links/l.yaml").c_str()), 0);
  auto none = [](const std::string&) -> base::Result<std::string> { return base::Error("none"); };
  struct Case {
    std::string name, definition, want, err;
  };
  // Output follows the order of the paths, and within a directory the sorted file names, t.yaml
  // before u.yaml. The "data" case lists u.yaml first and still gets only "w: 4". "text" is
  // refused because marks match whole names such as "text-plain".
  const Case cases[] = {
      {"template by extension", Definition({"tpl"}), "w: 4\n---\nz: 6\n", ""},
      {"plain mark", Definition({"plain:yaml-plain"}), "x: null\n", ""},
      {"template mark", Definition({"tpl:yaml-template"}), "w: 4\n---\nz: 6\n", ""},
      // The mark of "plain" reaches tpl/t.yaml too, which shares its relative path.
      {"mark shared by relative path", Definition({"plain:yaml-plain", "tpl"}),
       "x: null\n---\nw: null\n---\nz: 6\n", ""},
      {"starlark by extension", Definition({"starlark"}), "v: 7\n", ""},
      {"data mark drops a file from output", Definition({"tpl/u.yaml:data", "tpl/t.yaml"}), "w: 4\n", ""},
      {"no values", Definition({"novalues"}), "a: 1\n", ""},
      {"engine error", Definition({"broken"}), "", "undefined: nope"},
      {"unknown mark", Definition({"tpl:text"}), "", "unable to update file mark: unknown filemark type: 'text'"},
      {"marked path unreadable", Definition({"links:yaml-plain"}), "",
       "unable to get all relative path of files for path: " + base_ + "/links: Listing files"},
      {"unmarked path unreadable", Definition({"links"}), "", "Listing files"},
  };
  // One processor serves all cases, so a failed call must not disturb the ones after it.
  auto p = Processor();
  for (const Case& c : cases) {
    auto out = p->Process(c.definition, none);
    if (!c.err.empty()) {
      ASSERT_FALSE(out.ok()) << c.name;
      EXPECT_NE(out.error().Message().find(c.err), std::string::npos) << c.name << ": " << out.error().Message();
      continue;
    }
    ASSERT_TRUE(out.ok()) << c.name << ": " << out.error().Message();
    EXPECT_EQ(*out, c.want) << c.name;
  }
}

}  // namespace
}  // namespace yamlprocessor

namespace yamlprocessor {
namespace {

TEST(Paths, EscapedURLPath) {
  // "/a%41" is valid and stays as it is, and the two bytes of the UTF-8 letter are escaped one by
  // one. "mailto:x" and "a:b/c" have a scheme but no slash after it, so they succeed with an empty
  // path.
  const std::pair<std::string_view, std::string_view> cases[] = {
      {"/a b/c", "/a%20b/c"}, {"/a%41", "/a%41"},       {"/a?b=1", "/a"},     {"/a#b?c", "/a"},
      {"/a\"b", "/a%22b"},    {"/\xc3\xbc", "/%C3%BC"}, {"/a(b)!*", "/a(b)!*"}, {"rel/x", "rel/x"},
      {"file:/x y", "/x%20y"}, {"mailto:x", ""}, {"a:b/c", ""},
  };
  for (const auto& [in, want] : cases) {
    auto got = EscapedURLPath(in);
    ASSERT_TRUE(got.ok()) << in << ": " << got.error().Message();
    EXPECT_EQ(*got, want) << in;
  }
  // In turn: no hex digits, an escape cut short, a colon with no scheme name, a scheme that starts
  // with a digit, and a newline, which is below 0x20.
  for (std::string_view bad : {"/a%zz", "/a%4", ":x", "1a:b/c", "/a\nb"}) EXPECT_FALSE(EscapedURLPath(bad).ok()) << bad;
}

}  // namespace
}  // namespace yamlprocessor
