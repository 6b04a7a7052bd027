// Test helpers: Starlark programs run with the built-in modules loadable.
#pragma once

#include <map>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "qiz/modules/modules.h"

namespace qiz::modules::testing {

// A DataLoader over an in-memory file list.
class FakeLoader : public DataLoader {
 public:
  explicit FakeLoader(std::map<std::string, std::string> files) : files_(std::move(files)) {}
  base::Result<std::string> FileData(std::string_view path) override;
  base::Result<std::vector<std::string>> FilePaths(std::string_view path) override;
  std::vector<std::string> asked;  // every path FilePaths was asked for

 private:
  std::map<std::string, std::string> files_;
};

// One evaluation: its registry, data values and the nodes template.replace got.
struct Evaluation {
  Evaluation(yaml::PlainValue values = {}, std::map<std::string, std::string> files = {});
  // Runs the program (every module is loaded under its own name first):
  // what it printed, then "error: <message>" when it failed.
  std::string Exec(std::string_view src);
  // The printed form of one expression, or "error: <message>".
  std::string Eval(std::string_view expr, std::string_view prelude = "");

  std::shared_ptr<FakeLoader> loader;
  API api;
  StringDict predeclared;  // extra names for the programs
  std::vector<yaml::PlainValue> replaced;
};

struct Case {
  const char* expr;
  const char* want;
};

// Expects every row's expression to evaluate to its want.
void CheckCases(std::span<const Case> cases, std::string_view prelude = "");

}  // namespace qiz::modules::testing
