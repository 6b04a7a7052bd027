// The per-evaluation "data" and "template" modules.
#include "qiz/modules/modules.h"
#include "starlark/containers.h"
#include "yaml/document.h"

namespace qiz::modules {

// Values are converted once, with maps as structs, so templates can write data.values.name. A map
// key that is not a string throws Panic during construction.
DataModule::DataModule(const yaml::PlainValue& values, std::shared_ptr<DataLoader> loader)
    : values_(FromHost(values, true)), loader_(std::move(loader)) {}

// A null document is accepted and stands for a default PlainValue.
DataModule::DataModule(const yaml::meta::Document* values, std::shared_ptr<DataLoader> loader)
    : DataModule(values ? values->AsInterface() : yaml::PlainValue(), std::move(loader)) {}

// Builds a new table on each call, while the values converted in the constructor are shared by all
// of them.
StringDict DataModule::AsModule() const {
  // The lambdas capture this local copy instead of the module, so the built-ins keep the loader
  // alive and still work after the DataModule is gone.
  std::shared_ptr<DataLoader> loader = loader_;
  auto list = [loader](Thread&, const starlark::Builtin&, Args args, Kwargs) -> base::Result<Value> {
    if (args.size() > 1) return base::Error("expected exactly zero or one argument");
    // Without an argument the path stays empty and is passed to the loader like that.
    std::string_view path;
    if (!args.empty()) {
      base::Result<std::string_view> p = AsText(args[0]);
      if (!p.ok()) return p.error();
      path = *p;
    }
    // A loader failure goes back unchanged; ErrWrapper adds the name of the built-in.
    base::Result<std::vector<std::string>> paths = loader->FilePaths(path);
    if (!paths.ok()) return paths.error();
    std::vector<Value> out;
    out.reserve(paths->size());
    for (const std::string& p : *paths) out.push_back(starlark::MakeString(p));
    return starlark::NewList(std::move(out));
  };
  auto read = [loader](Thread&, const starlark::Builtin&, Args args, Kwargs) -> base::Result<Value> {
    if (base::Error err = WantArgs(args, 1, "expected exactly one argument")) return err;
    base::Result<std::string_view> path = AsText(args[0]);
    if (!path.ok()) return path.error();
    base::Result<std::string> data = loader->FileData(*path);
    if (!data.ok()) return data.error();
    return starlark::MakeString(*data);
  };
  return MakeTable("data", {
                               {"list", NewModuleBuiltin("data.list", list)},
                               {"read", NewModuleBuiltin("data.read", read)},
                               {"values", values_},
                           });
}

// The body of replace is supplied from outside through replace_node_; this only gives it a name
// and the usual error wrapping.
StringDict TemplateModule::AsModule() const {
  return MakeTable("template", {{"replace", NewModuleBuiltin("template.replace", replace_node_)}});
}

}  // namespace qiz::modules
