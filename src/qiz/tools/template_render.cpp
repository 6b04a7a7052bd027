// template-render: renders templates as the template processor does and
// prints the resulting YAML documents, or the engine's error report.
//
//   template-render -f config/ -f extra.yml --data-value-yaml app.replicas=3
#include <malloc.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <iostream>
#include <string>
#include <utility>
#include <vector>

#include "qiz/files/files.h"
#include "qiz/workspace/execution.h"
#include "qiz/workspace/flags.h"
#include "starlark/value.h"

namespace {

int Usage() {
  std::cerr << "usage: template-render [-f PATH]... [--data-value K=V]... [--data-value-yaml K=V]... "
               "[--data-value-file K=PATH]... [--data-values-env PREFIX]... [--data-values-env-yaml PREFIX]... "
               "[--data-values-file FILE]...\n";
  return 1;
}

}  // namespace

int main(int argc, char** argv) {
  // One render allocates and frees in phases (parse, evaluate, overlay,
  // print): memory kept between them is not faulted in again by the next.
  mallopt(M_MMAP_THRESHOLD, 64 << 20);
  mallopt(M_TRIM_THRESHOLD, 256 << 20);
  std::vector<std::string> paths;
  qiz::workspace::DataValuesFlags dv;
  const std::pair<const char*, std::vector<std::string>*> lists[] = {
      {"-f", &paths},
      {"--file", &paths},
      {"--data-value", &dv.KVsFromStrings},
      {"--data-value-yaml", &dv.KVsFromYAML},
      {"--data-value-file", &dv.KVsFromFiles},
      {"--data-values-env", &dv.EnvFromStrings},
      {"--data-values-env-yaml", &dv.EnvFromYAML},
      {"--data-values-file", &dv.FromFiles},
  };
  for (int i = 1; i < argc; i++) {
    std::string a = argv[i];
    std::vector<std::string>* into = nullptr;
    for (const auto& [flag, list] : lists) {
      std::string eq = std::string(flag) + "=";
      if (a == flag && i + 1 < argc) {
        a = argv[++i];
      } else if (a.starts_with(eq)) {
        a = a.substr(eq.size());
      } else {
        continue;
      }
      into = list;
      break;
    }
    if (!into) return Usage();
    into->push_back(a);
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
  auto overlays = dv.AsOverlays(false);
  if (!overlays.ok()) {
    std::cerr << "Error: " << overlays.error().Message() << "\n";
    return 1;
  }
  workspace::LibraryExecution::Envelopes extra = overlays->first;
  extra.insert(extra.end(), overlays->second.begin(), overlays->second.end());
  auto schemas = exec->Schemas({});
  if (!schemas.ok()) {
    std::cerr << "Error: " << schemas.error().Message() << "\n";
    return 1;
  }
  auto values = exec->Values(extra, schemas->first);
  if (!values.ok()) {
    std::cerr << "Error: " << values.error().Message() << "\n";
    return 1;
  }
  auto result = exec->Eval(std::move(values->first), values->second, schemas->second);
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
  if (std::fflush(stdout) != 0 || std::ferror(stdout)) {
    std::cerr << "Error: writing the output: " << std::strerror(errno) << "\n";
    return 1;
  }
#if !defined(__SANITIZE_ADDRESS__)
  // Freeing every document of the result one by one only costs time at exit;
  // sanitizer builds still tear down so leak checks see everything.
  std::_Exit(0);
#else
  return 0;
#endif
}
