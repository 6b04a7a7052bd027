/*
 * Checks the module registry from the outside: which names can be found, which members each module
 * has, how failures read, and which modules two evaluations share. Lookups go straight to the API
 * object of an evaluation, while load statements and calls run as Starlark source. An evaluation
 * builds its own API, so comparing two of them tells shared modules from separate ones.
 */
#include <gtest/gtest.h>

#include "qiz/modules/modules.h"
#include "qiz/modules/modules_test_util.h"
#include "starlark/module.h"
#include "starlark/thread.h"

namespace qiz::modules {
namespace {

using testing::Evaluation;

TEST(RegistryTest, FindModule) {
  Evaluation ev;
  for (const char* name : {"assert", "regexp", "md5", "sha256", "base64", "json", "toml", "yaml", "url", "ip", "template",
                           "data", "struct", "module", "overlay", "version", "library"}) {
    base::Result<StringDict> t = ev.api.FindModule(name);
    ASSERT_TRUE(t.ok()) << name;
    // A table holds just its module, under the name that was asked for. The ASSERTs protect the
    // dereferences below them.
    ASSERT_EQ(t->size(), 1u) << name;
    const Value* m = t->Find(name);
    ASSERT_NE(m, nullptr) << name;
    ASSERT_NE(starlark::starlarkstruct::AsModule(*m), nullptr) << name;
    EXPECT_EQ(starlark::starlarkstruct::AsModule(*m)->name(), name);
  }
  // Wrong case, an empty name, and names that only begin with a known one must all fail, so
  // neither prefixes nor paths are accepted.
  for (const char* bad : {"JSON", "", "json/x", "jsonx"}) {
    EXPECT_EQ(ev.api.FindModule(bad).error().Message(),
              "builtin qiz library does not have module '" + std::string(bad) +
                  "' (hint: is it available in newer version of qiz?)");
  }
}

TEST(RegistryTest, MemberNames) {
  // Members are listed in sorted order, since AttrNames is compared as a whole vector; a new
  // member must be added at its sorted place. The overlay and library modules have no row.
  const std::map<std::string, std::vector<std::string>> want = {
      {"assert", {"equals", "fail", "try_to"}},
      {"regexp", {"match", "replace"}},
      {"md5", {"sum"}},
      {"sha256", {"sum"}},
      {"base64", {"decode", "encode"}},
      {"json", {"decode", "encode"}},
      {"toml", {"decode", "encode"}},
      {"yaml", {"decode", "encode"}},
      {"url", {"parse", "path_segment_decode", "path_segment_encode", "query_param_value_decode",
               "query_param_value_encode", "query_params_decode", "query_params_encode"}},
      {"ip", {"parse_addr", "parse_cidr"}},
      {"template", {"replace"}},
      {"data", {"list", "read", "values"}},
      {"struct", {"bind", "decode", "encode", "make", "make_and_bind"}},
      {"module", {"make"}},
      {"version", {"require_at_least"}},
  };
  Evaluation ev;
  for (const auto& [name, members] : want) {
    Value m = *ev.api.FindModule(name)->Find(name);
    EXPECT_EQ(m.object()->AttrNames(), members) << name;
    for (const std::string& member : members) {
      Value fn = *m.object()->Attr(member);
      // A built-in must carry its full name, such as "json.encode", because that name is the
      // prefix of its error messages. Members of another kind are skipped.
      if (auto* b = starlark::AsBuiltin(fn)) {
        EXPECT_EQ(b->Name(), name + "." + member);
      }
    }
  }
}

TEST(RegistryTest, LoadsAndErrors) {
  Evaluation ev;
  // Loading goes by the module's name, not by its members: the table of @qiz:json has the one key
  // "json", so "encode" is not found.
  EXPECT_EQ(ev.Exec("load('@qiz:json', 'encode')\n"), "error: load: name encode not found in module @qiz:json");
  EXPECT_EQ(ev.Exec("load('@qiz:nope', 'x')\n"),
            "error: cannot load @qiz:nope: builtin qiz library does not have module 'nope' (hint: is it available in "
            "newer version of qiz?)");
  // The function itself only says "expected exactly one argument"; the wrapper puts "md5.sum: " in
  // front.
  EXPECT_EQ(ev.Eval("md5.sum('a', 'b')"), "error: md5.sum: expected exactly one argument");
  EXPECT_EQ(ev.Eval("[module.make('m', a=1).a, type(json), str(json)]"), R"([1, "module", "<module \"json\">"])");
  // The module maker names itself and the wrapper names it again.
  EXPECT_EQ(ev.Eval("module.make()"), "error: module.make: module.make: got 0 arguments, want 1");
  EXPECT_EQ(ev.Eval("module.make(1)"), "error: module.make: module.make: for parameter 1: got int, want string");
}

TEST(RegistryTest, SharedAndPerEvaluationModules) {
  Evaluation a, b;
  // Equal bits mean that both evaluations hold the same module object, not just modules with equal
  // contents.
  auto module = [](const Evaluation& ev, const char* name) { return ev.api.FindModule(name)->Find(name)->bits(); };
  EXPECT_EQ(module(a, "json"), module(b, "json"));
  EXPECT_EQ(module(a, "assert"), module(b, "assert"));
  // These three depend on what each evaluation supplies, so sharing them would let one evaluation
  // see the data, library or template function of another.
  EXPECT_NE(module(a, "data"), module(b, "data"));
  EXPECT_NE(module(a, "template"), module(b, "template"));
  EXPECT_NE(module(a, "library"), module(b, "library"));
}

}  // namespace
}  // namespace qiz::modules
