/*
 * Gathers the built-in modules into one API object and looks them up by name. Tables that
 * evaluations share are built once, frozen and kept for the life of the process, while the
 * template, data and library modules are made from what the caller hands to NewAPI. The overlay
 * table and the engine version live in process-wide slots that take no lock, so set them before
 * other threads use them.
 */
#include <any>

#include "base/format.h"
#include "qiz/modules/modules.h"
#include "qiz/overlay/overlay.h"
#include "starlark/module.h"
#include "starlark/thread.h"

#ifndef QIZ_ENGINE_VERSION
#define QIZ_ENGINE_VERSION "develop"
#endif

namespace qiz::modules {

// The table has one entry, and its key equals the module's own name.
StringDict MakeTable(const std::string& name, StringDict members) {
  Value module = starlark::starlarkstruct::MakeModuleValue(name, std::move(members));
  StringDict table;
  table.Set(name, std::move(module));
  return table;
}

namespace {

// Fixed tables are shared by every thread's runs: never freed, never changed.
void KeepForever(const StringDict& table) {
  // The module is frozen first, then it and its direct members are made immortal; values nested
  // deeper are not visited here.
  table.ForEach([](const std::string&, const Value& v) {
    v.Freeze();
    starlark::Immortalize(v);
    if (auto* m = starlark::starlarkstruct::AsModule(v)) {
      m->members().ForEach([](const std::string&, const Value& member) { starlark::Immortalize(member); });
    }
  });
}

}  // namespace

// The table is left on the heap on purpose, so the reference stays valid to the end of the
// process. Each call keeps another table, which is why callers hold the result in a static.
const StringDict& Fixed(StringDict table) {
  auto* kept = new StringDict(std::move(table));
  KeepForever(*kept);
  return *kept;
}

const StringDict& CodecTable(const std::string& name, StarlarkFunc encode, StarlarkFunc decode) {
  return Fixed(MakeTable(name, {
                                   {"encode", NewModuleBuiltin(name + ".encode", std::move(encode))},
                                   {"decode", NewModuleBuiltin(name + ".decode", std::move(decode))},
                               }));
}

namespace {

// The slot holds a pointer, so a new table can take its place while references to the old one stay
// valid.
const StringDict*& OverlaySlot() {
  static const StringDict* table = &Fixed(overlay::ModuleTable());
  return table;
}

std::string& VersionSlot() {
  static std::string version = QIZ_ENGINE_VERSION;
  return version;
}

}  // namespace

// NewAPI reads the slot when it builds its map, so this has to come first.
void SetOverlayModule(StringDict table) { OverlaySlot() = &Fixed(std::move(table)); }

const StringDict& ModuleTable() {
  static const StringDict& t = Fixed(
      MakeTable("module", {{"make", NewModuleBuiltin("module.make", starlark::starlarkstruct::MakeModule)}}));
  return t;
}

const std::string& EngineVersion() { return VersionSlot(); }
void SetEngineVersion(std::string version) { VersionSlot() = std::move(version); }

API NewAPI(StarlarkFunc replace_node, const DataModule& data, StringDict library) {
  API api;
  auto& m = api.modules_;
  m.emplace("assert", AssertTable());
  m.emplace("regexp", RegexpTable());
  m.emplace("md5", MD5Table());
  m.emplace("sha256", SHA256Table());
  m.emplace("base64", Base64Table());
  m.emplace("json", JSONTable());
  m.emplace("toml", TOMLTable());
  m.emplace("yaml", YAMLTable());
  m.emplace("url", URLTable());
  m.emplace("ip", IPTable());
  m.emplace("template", TemplateModule(std::move(replace_node)).AsModule());
  m.emplace("data", data.AsModule());
  m.emplace("struct", StructTable());
  m.emplace("module", ModuleTable());
  m.emplace("overlay", *OverlaySlot());
  m.emplace("version", VersionTable());
  m.emplace("library", std::move(library));
  return api;
}

base::Result<StringDict> API::FindModule(std::string_view name) const {
  // The name must match exactly, including case, and an empty name is an error like any unknown
  // one.
  auto it = modules_.find(name);
  if (it == modules_.end()) {
    return base::Errorf("builtin qiz library does not have module '%s' (hint: is it available in newer version of qiz?)",
                        name);
  }
  return it->second;
}

}  // namespace qiz::modules
