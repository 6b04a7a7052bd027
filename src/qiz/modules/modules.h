// The templating engine's built-in library: the modules that templates load
// with load("@qiz:<module>", ...).
//
//   qiz::modules::API api = qiz::modules::NewAPI(replace_node, data_module, library_table);
//   base::Result<starlark::StringDict> json = api.FindModule("json");   // {"json": <module>}
//
// Seventeen modules. Fourteen are fixed tables built once per process and
// shared by every evaluation: assert, regexp, md5, sha256, base64, json, toml,
// yaml, url, ip, struct, module, overlay, version. Three are bound to one
// evaluation and handed in by the engine: template (the compiled template's
// replace-node function), data (its data values and a DataLoader) and
// library (the library module's table).
//
// Every module function is a built-in named "<module>.<function>" whose
// errors read "<module>.<function>: <message>".
//
// Seams the engine implements: DataLoader (the files of the evaluation's
// libraries) and the replace-node function (a StarlarkFunc).
//
// Thread-safety: the fixed tables are immutable after their first use and
// may be shared by any thread; an API and its per-evaluation modules belong
// to the evaluation's thread.
#pragma once

#include <map>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "base/error.h"
#include "base/result.h"
#include "qiz/modules/args.h"
#include "starlark/function.h"
#include "yaml/value.h"

namespace yaml::meta {
class Document;
}

namespace qiz::modules {

using starlark::StringDict;

// The files of the evaluation's libraries, as data.list and data.read see them.
class DataLoader {
 public:
  virtual ~DataLoader() = default;
  virtual base::Result<std::string> FileData(std::string_view path) = 0;
  virtual base::Result<std::vector<std::string>> FilePaths(std::string_view path) = 0;
};

// The "data" module of one evaluation: its data values and its loader.
class DataModule {
 public:
  // `values` is the data-values document's value (maps become structs at
  // every depth); null gives None.
  DataModule(const yaml::PlainValue& values, std::shared_ptr<DataLoader> loader);
  // The same from the data-values document (nullptr or an empty one: None).
  DataModule(const yaml::meta::Document* values, std::shared_ptr<DataLoader> loader);
  // {"data": module "data" with list, read and values}.
  StringDict AsModule() const;
  const Value& values() const { return values_; }

 private:
  Value values_;
  std::shared_ptr<DataLoader> loader_;
};

// The "template" module of one evaluation.
class TemplateModule {
 public:
  explicit TemplateModule(StarlarkFunc replace_node) : replace_node_(std::move(replace_node)) {}
  // {"template": module "template" with replace}.
  StringDict AsModule() const;

 private:
  StarlarkFunc replace_node_;
};

// The registry of one evaluation.
class API {
 public:
  // The module table registered under `name` (exact match), or
  // "builtin qiz library does not have module '%s' (hint: is it available
  // in newer version of qiz?)".
  base::Result<StringDict> FindModule(std::string_view name) const;

 private:
  friend API NewAPI(StarlarkFunc, const DataModule&, StringDict);
  std::map<std::string, StringDict, std::less<>> modules_;
};

API NewAPI(StarlarkFunc replace_node, const DataModule& data, StringDict library);


// Replaces the overlay table ({"overlay": module}); the overlay package's
// own is the default.
void SetOverlayModule(StringDict table);

// The fixed tables, one-entry StringDicts ({"json": <module json>}).
const StringDict& AssertTable();
const StringDict& RegexpTable();
const StringDict& MD5Table();
const StringDict& SHA256Table();
const StringDict& Base64Table();
const StringDict& JSONTable();
const StringDict& TOMLTable();
const StringDict& YAMLTable();
const StringDict& URLTable();
const StringDict& IPTable();
const StringDict& StructTable();
const StringDict& ModuleTable();
const StringDict& VersionTable();

// The YAML text of a host value, as yaml.encode and assert.equals write it:
// a document set whole, anything else as one document.
base::Result<std::string> EncodeYAML(const yaml::PlainValue& v);

// The engine's version, "develop" unless the build or a caller sets one.
const std::string& EngineVersion();
void SetEngineVersion(std::string version);

// A table: {name: module name with the members}.
StringDict MakeTable(const std::string& name, StringDict members);
// A fixed table of a module with encode and decode members.
const StringDict& CodecTable(const std::string& name, StarlarkFunc encode, StarlarkFunc decode);
// Keeps a table for the life of the process, frozen and shared by all threads.
const StringDict& Fixed(StringDict table);

}  // namespace qiz::modules
