// The engine's own built-in modules behind the loader's registry seam.
#include "qiz/modules/modules.h"
#include "qiz/workspace/loader.h"
#include "yaml/document.h"

namespace qiz::workspace {
namespace {

// The files of the evaluation's libraries, as the data module reads them.
class LibraryFiles final : public modules::DataLoader {
 public:
  // Adapts the workspace loader to the interface the data module expects, sharing its ownership so
  // that it lives as long as the module needs it.
  explicit LibraryFiles(std::shared_ptr<workspace::DataLoader> loader) : loader_(std::move(loader)) {}
  base::Result<std::string> FileData(std::string_view path) override { return loader_->FileData(path); }
  base::Result<std::vector<std::string>> FilePaths(std::string_view path) override {
    return loader_->FilePaths(path);
  }

 private:
  std::shared_ptr<workspace::DataLoader> loader_;
};

class BuiltinModules final : public ModuleAPI {
 public:
  explicit BuiltinModules(modules::API api) : api_(std::move(api)) {}
  base::Result<starlark::StringDict> FindModule(std::string_view name) const override {
    return api_.FindModule(name);
  }

 private:
  modules::API api_;
};

}  // namespace

std::shared_ptr<ModuleAPI> NewBuiltinModuleAPI(ModuleAPIInputs in) {
  std::shared_ptr<modules::DataLoader> files;
  // With no loader in the inputs, files stays null and the data module is given that null; an
  // adapter around a null loader would instead crash on its first read.
  if (in.data_loader) files = std::make_shared<LibraryFiles>(std::move(in.data_loader));
  modules::DataModule data(in.data_values, std::move(files));
  // The remaining inputs are moved out of the by-value argument, so nothing may read them after
  // this.
  return std::make_shared<BuiltinModules>(modules::NewAPI(std::move(in.replace_node), data, std::move(in.library_module)));
}

}  // namespace qiz::workspace
