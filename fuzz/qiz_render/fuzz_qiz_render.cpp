// Renders arbitrary template text through the engine, the way the template
// processor does, with a step budget on every Starlark thread.
//
// The input holds up to three files separated by a line "=====": a YAML
// template (tpl.yml), a text template (tpl.txt) and a Starlark file that the
// others may load (lib.star). Errors are expected; crashes, sanitizer
// reports and hangs are not.
#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "base/strings.h"
#include "qiz/files/files.h"
#include "qiz/workspace/execution.h"
#include "starlark/thread.h"
#include "starlark/value.h"

namespace {

constexpr uint64_t kMaxSteps = 20000;

class BytesSource final : public qiz::files::Source {
 public:
  BytesSource(std::string path, std::string bytes) : path_(std::move(path)), bytes_(std::move(bytes)) {}
  base::Result<std::string> Bytes() override { return bytes_; }
  std::string Description() const override { return "file " + path_; }
  base::Result<std::string> RelativePath() const override { return path_; }
  std::string String() const override { return path_; }

 private:
  std::string path_;
  std::string bytes_;
};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size > 4096) return 0;
  static const bool budget = [] {
    starlark::SetDefaultMaxSteps(kMaxSteps);
    return true;
  }();
  (void)budget;
  using namespace qiz;
  static const char* const kNames[] = {"tpl.yml", "tpl.txt", "lib.star"};
  std::vector<std::string_view> parts =
      base::SplitN(std::string_view(reinterpret_cast<const char*>(data), size), "\n=====\n", 3);
  std::vector<std::shared_ptr<files::File>> fs;
  for (size_t i = 0; i < parts.size(); i++) {
    auto f = files::File::NewFileFromSource(std::make_shared<BytesSource>(kNames[i], std::string(parts[i])));
    if (!f.ok()) return 0;
    (*f)->set_order(int(i + 1));
    fs.push_back(*f);
  }

  starlark::Heap heap;
  starlark::HeapScope scope(heap);
  auto root = workspace::NewRootLibrary(fs);
  auto exec = workspace::NewLibraryExecutionFactory(workspace::NewNullUI(), {})->New({root.get(), root.get(), root});
  auto values = exec->Values({}, workspace::datavalues::NewNullSchema());
  if (!values.ok()) return 0;
  auto result = exec->Eval(values->first, values->second, {});
  if (result.ok()) {
    for (const auto& f : result->Files) (void)f.Bytes().size();
  }
  return 0;
}
