/*
 * Runs Starlark snippets against a complete module registry and turns what they print, or the
 * error they end in, into one string for tests to compare. CheckCases passes its rows to Eval,
 * which wraps the expression in a print and hands the program to Exec. Exec puts the load lines in
 * front and resolves them through the evaluation's registry. Recorded paths and replaced nodes
 * pile up over the runs of one Evaluation.
 */
#include "qiz/modules/modules_test_util.h"

#include <gtest/gtest.h>

#include "base/format.h"

#include "starlark/resolve/resolve.h"
#include "starlark/run.h"
#include "starlark/syntax/parse.h"

namespace qiz::modules::testing {

base::Result<std::string> FakeLoader::FileData(std::string_view path) {
  auto it = files_.find(std::string(path));
  if (it == files_.end()) return base::Errorf("Expected to find file '%s'", path);
  return it->second;
}

base::Result<std::vector<std::string>> FakeLoader::FilePaths(std::string_view path) {
  // Recorded before the search, so lookups that fail are listed too.
  asked.emplace_back(path);
  std::vector<std::string> out;
  for (const auto& [name, _] : files_) {
    // A plain character prefix: "lib" also matches "library/x", and an empty path matches each
    // file.
    if (name.starts_with(path)) out.push_back(name);
  }
  if (out.empty()) return base::Errorf("Did not find '%s'", path);
  return out;
}

namespace {
constexpr const char* kModules[] = {"assert", "regexp", "md5",  "sha256", "base64", "json",   "toml",   "yaml",   "url",
                                    "ip",     "struct", "module", "version", "data", "template", "library", "overlay"};
}

// The loader member is declared before api, so it is ready when DataModule receives it here. The
// callback captures this, so a copied or moved Evaluation would still record into the first one.
Evaluation::Evaluation(yaml::PlainValue values, std::map<std::string, std::string> files)
    : loader(std::make_shared<FakeLoader>(std::move(files))),
      api(NewAPI(
          [this](Thread&, const starlark::Builtin&, Args args, Kwargs) -> base::Result<Value> {
            if (args.size() != 1) return base::Error("expected exactly one argument");
            base::Result<yaml::PlainValue> v = ToHost(args[0]);
            if (!v.ok()) return v.error();
            replaced.push_back(*v);
            return NoopValue();
          },
          DataModule(values, loader), MakeTable("library", {}))) {}

std::string Evaluation::Exec(std::string_view src) {
  std::string program;
  for (const char* m : kModules) program += "load(\"@qiz:" + std::string(m) + "\", \"" + m + "\")\n";
  program += src;
  starlark::resolve::EnableTemplateDialect();
  starlark::RunOptions opts;
  opts.mode = starlark::syntax::kBlockSyntax;
  opts.predeclared = predeclared;
  opts.load = [this](Thread&, std::string_view module) -> base::Result<StringDict> {
    if (!module.starts_with("@qiz:")) return base::Errorf("cannot load %s", module);
    return api.FindModule(module.substr(5));
  };
  starlark::RunResult r = starlark::RunFile("t.star", program, std::move(opts));
  std::string out = r.output;
  // Text printed before the failure stays in front of the error.
  if (r.err) out += "error: " + r.err.Message();
  return out;
}

std::string Evaluation::Eval(std::string_view expr, std::string_view prelude) {
  std::string src(prelude);
  if (!src.empty() && src.back() != '\n') src += '\n';
  src += "print(repr(" + std::string(expr) + "))\n";
  std::string out = Exec(src);
  // Drops the newline that print adds; text starting with "error: " is left as it is.
  if (!out.starts_with("error: ") && !out.empty() && out.back() == '\n') out.pop_back();
  return out;
}

void CheckCases(std::span<const Case> cases, std::string_view prelude) {
  Evaluation ev;
  for (const Case& c : cases) EXPECT_EQ(ev.Eval(c.expr, prelude), c.want) << c.expr;
}

}  // namespace qiz::modules::testing
