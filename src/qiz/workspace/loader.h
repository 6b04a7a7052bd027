// The template loader: one input file into evaluated results (a YAML file
// into a document set, a text file into a text tree, a Starlark file into its
// global names), and the load() of every thread it makes:
//
//   load("@qiz:json", "json")          a built-in module
//   load("@helpers:funcs.star", "f")   a file of the private library _qiz_lib/helpers
//   load("/lib/common.star", "c")      a file relative to the root library
//   load("funcs.lib.yml", "g")         a file relative to the current library
//
// The built-in modules come from the module registry: the engine's own
// (NewBuiltinModuleAPI) unless a caller installs another with
// SetModuleAPIFactory.
//
// Thread-safety: a loader and its threads are used on one thread at a time.
#pragma once

#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <ostream>
#include <string>
#include <string_view>
#include <vector>

#include "base/result.h"
#include "qiz/core/core.h"
#include "qiz/template/compiled_template.h"
#include "qiz/texttemplate/texttemplate.h"
#include "qiz/workspace/envelope.h"
#include "qiz/workspace/library.h"
#include "starlark/function.h"
#include "starlark/thread.h"
#include "yaml/document.h"
#include "yaml/document_parser.h"

namespace qiz::workspace {

// The engine's output interface.
class UI {
 public:
  virtual ~UI() = default;
  virtual std::ostream& DebugWriter() = 0;
  virtual void Debugf(const std::string& line) = 0;
  virtual void Printf(const std::string& line) = 0;
  virtual void Warnf(const std::string& line) = 0;
  // False when Debugf discards its lines: the large debug texts (program
  // listings, trees, results) are then not made at all.
  virtual bool DebugEnabled() const { return true; }
};
// Discards everything.
std::shared_ptr<UI> NewNullUI();

struct TemplateLoaderOptsOverrides {
  std::optional<bool> IgnoreUnknownComments;
  std::optional<bool> ImplicitMapKeyOverrides;
  std::optional<bool> StrictYAML;
};

struct TemplateLoaderOpts {
  bool IgnoreUnknownComments = false;
  bool ImplicitMapKeyOverrides = false;
  bool StrictYAML = false;
  bool SchemaEnabled = false;
  TemplateLoaderOpts Merge(const TemplateLoaderOptsOverrides& o) const;
};

struct LibraryExecutionContext {
  Library* Current = nullptr;
  Library* Root = nullptr;
  // Keeps a root made for one step alive (an empty root for data values).
  std::shared_ptr<Library> keep;
};

// The files of an evaluation's libraries, as templates read them.
class DataLoader {
 public:
  explicit DataLoader(LibraryExecutionContext ctx) : ctx_(std::move(ctx)) {}
  base::Result<std::vector<std::string>> FilePaths(std::string_view path) const;
  base::Result<std::string> FileData(std::string_view path) const;

 private:
  LibraryExecutionContext ctx_;
};

// The built-in module registry of one evaluation.
class ModuleAPI {
 public:
  virtual ~ModuleAPI() = default;
  // The module table registered under `name`.
  virtual base::Result<starlark::StringDict> FindModule(std::string_view name) const = 0;
};

// What an evaluation hands the registry.
struct ModuleAPIInputs {
  core::StarlarkFunc replace_node;                // the template's node replacement
  yaml::PlainValue data_values;                   // the data values, plain (ordered maps, lists)
  std::shared_ptr<DataLoader> data_loader;
  starlark::StringDict library_module;            // {"library": module}, empty when absent
};
using ModuleAPIFactory = std::function<std::shared_ptr<ModuleAPI>(ModuleAPIInputs)>;
// Replaces the registry of every later evaluation; nullptr restores the
// engine's own.
void SetModuleAPIFactory(ModuleAPIFactory f);
// The engine's own registry: the built-in modules over these inputs.
std::shared_ptr<ModuleAPI> NewBuiltinModuleAPI(ModuleAPIInputs in);

inline constexpr const char* kCurrLibraryKey = "qiz.curr_library_key";
inline constexpr const char* kRootLibraryKey = "qiz.root_library_key";
inline constexpr const char* kQIZLibraryKey = "qiz.qiz_library_key";

class LibraryExecutionFactory;

// Document sets parsed from files, kept between the steps of one library
// execution: the steps that only look for annotated documents share a set,
// and the step that evaluates the file takes it over as if it had parsed it
// itself. A set serves only the same file, parse options and bytes.
class ParsedYAMLSets {
 public:
  // The kept set; `take` hands it over and forgets it.
  std::shared_ptr<yaml::meta::DocumentSet> Find(const files::File* file, const yaml::meta::DocSetOpts& opts,
                                                std::string_view bytes, bool take);
  void Add(const files::File* file, const yaml::meta::DocSetOpts& opts, std::shared_ptr<yaml::meta::DocumentSet> set);

 private:
  struct Entry {
    const files::File* file;
    yaml::meta::DocSetOpts opts;
    std::shared_ptr<yaml::meta::DocumentSet> set;
  };
  std::vector<Entry> entries_;
};

class TemplateLoader : public template_::CompiledTemplateLoader {
 public:
  TemplateLoader(std::shared_ptr<datavalues::Envelope> values,
                 std::vector<std::shared_ptr<datavalues::Envelope>> library_values,
                 std::vector<std::shared_ptr<datavalues::SchemaEnvelope>> library_schemas, TemplateLoaderOpts opts,
                 std::shared_ptr<const LibraryExecutionFactory> factory, std::shared_ptr<UI> ui);

  base::Result<std::shared_ptr<template_::CompiledTemplate>> FindCompiledTemplate(std::string_view path) override;
  base::Result<starlark::StringDict> Load(starlark::Thread& thread, std::string_view module) override;

  // With `keep`, the caller only reads the set, which then stays for a later step.
  base::Result<std::shared_ptr<yaml::meta::DocumentSet>> EvalPlainYAML(const files::File& file, bool keep = false);
  // Where parsed sets are kept between the steps of an execution; none by default.
  void UseParsedSets(std::shared_ptr<ParsedYAMLSets> sets) { parsed_ = std::move(sets); }
  struct YAMLResult {
    std::optional<starlark::StringDict> globals;
    std::shared_ptr<yaml::meta::DocumentSet> docs;
  };
  base::Result<YAMLResult> EvalYAML(const LibraryExecutionContext& ctx, const files::File& file);
  struct TextResult {
    std::optional<starlark::StringDict> globals;
    std::shared_ptr<texttemplate::NodeRoot> root;
  };
  base::Result<TextResult> EvalText(const LibraryExecutionContext& ctx, const files::File& file);
  base::Result<starlark::StringDict> EvalStarlark(const LibraryExecutionContext& ctx, const files::File& file);
  // Frees the programs kept for Starlark files; later evaluations compile again.
  void ForgetPrograms() { programs_.Clear(); }

 private:
  base::Result<template_::EvalResult> Evaluate(const LibraryExecutionContext& ctx, const files::File& file,
                                               const std::shared_ptr<template_::CompiledTemplate>& tpl);
  void AddCompiledTemplate(const std::string& path, std::shared_ptr<template_::CompiledTemplate> tpl);
  // The module table of one evaluation of `tpl`.
  base::Result<std::shared_ptr<ModuleAPI>> NewAPI(const LibraryExecutionContext& ctx,
                                                  const std::shared_ptr<template_::CompiledTemplate>& tpl);
  yaml::meta::DocSetOpts ParseOpts(const files::File& file) const;

  std::shared_ptr<datavalues::Envelope> values_;  // until the first template takes its plain form
  yaml::PlainValue data_values_;
  std::vector<std::shared_ptr<datavalues::Envelope>> library_values_;
  std::vector<std::shared_ptr<datavalues::SchemaEnvelope>> library_schemas_;
  TemplateLoaderOpts opts_;
  std::map<std::string, std::shared_ptr<template_::CompiledTemplate>, std::less<>> compiled_;
  template_::SourcePrograms programs_;
  std::shared_ptr<ParsedYAMLSets> parsed_;
  std::shared_ptr<const LibraryExecutionFactory> factory_;
  std::shared_ptr<UI> ui_;
  // Deep load chains are bounded; a cycle of loads is reported by name.
  std::vector<std::string> loading_;
};

}  // namespace qiz::workspace
