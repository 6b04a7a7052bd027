// template-render: renders templates as the template processor does and
// prints the resulting YAML documents, or the engine's error report.
//
//   template-render -f config/ -f extra.yml
#include <cstdio>
#include <iostream>
#include <string>
#include <vector>

#include "qiz/files/files.h"
#include "qiz/workspace/execution.h"
#include "starlark/value.h"

namespace {

int Usage() {
  std::cerr << "usage: template-render [-f PATH]...\n";
  return 1;
}

}  // namespace

int main(int argc, char** argv) {
  std::vector<std::string> paths;
  for (int i = 1; i < argc; i++) {
    std::string a = argv[i];
    if (a == "-f" && i + 1 < argc) {
      paths.push_back(argv[++i]);
    } else if (a.starts_with("--file=")) {
      paths.push_back(a.substr(7));
    } else {
      return Usage();
    }
  }
  if (paths.empty()) return Usage();

  using namespace qiz;
  starlark::Heap heap;
  starlark::HeapScope scope(heap);
  auto fs = files::NewSortedFilesFromPaths(paths, {});
  if (!fs.ok()) {
    std::cerr << "Error: " << fs.error().Message() << "\n";
    return 1;
  }
  auto root = workspace::NewRootLibrary(*fs);
  auto exec = workspace::NewLibraryExecutionFactory(workspace::NewNullUI(), {})->New({root.get(), root.get(), root});
  auto values = exec->Values({}, workspace::datavalues::NewNullSchema());
  if (!values.ok()) {
    std::cerr << "Error: " << values.error().Message() << "\n";
    return 1;
  }
  auto result = exec->Eval(values->first, values->second, {});
  if (!result.ok()) {
    std::cerr << "Error: " << result.error().Message() << "\n";
    return 1;
  }
  // The YAML outputs are the result's documents in file order, each file
  // already printed: joining them gives the document set's text.
  bool first = true;
  for (const auto& f : result->Files) {
    if (f.Type() != files::Type::kYAML) continue;
    if (!first) std::fputs("---\n", stdout);
    first = false;
    std::fwrite(f.Bytes().data(), 1, f.Bytes().size(), stdout);
  }
  return 0;
}
