// Library execution: the spine of a rendering.
//
//   auto files = files::NewSortedFilesFromPaths(paths, {});
//   auto root = NewRootLibrary(*files);
//   auto factory = NewLibraryExecutionFactory(NewNullUI(), {});
//   auto exec = factory->New({root.get(), root.get(), root});
//   auto values = exec->Values(extra, datavalues::NewNullSchema());   // data values settled
//   auto result = exec->Eval(std::move(values->first), values->second, {});  // documents and files
//   std::string text = *result->DocSet->AsBytes();
//
// Data-values documents are merged, and overlay documents applied, by the
// overlay package, which installs itself with SetOverlayApplier.
//
// Thread-safety: everything runs on the caller's thread; one file set serves
// one rendering at a time (files and envelopes are marked in place).
#pragma once

#include <functional>
#include <map>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "base/result.h"
#include "qiz/files/files.h"
#include "qiz/workspace/envelope.h"
#include "qiz/workspace/library.h"
#include "qiz/workspace/loader.h"
#include "starlark/thread.h"
#include "yaml/document.h"

namespace qiz::workspace {

using DocSets = std::vector<std::shared_ptr<yaml::meta::DocumentSet>>;

// One overlay application: Right's overlay documents onto the Left sets.
struct OverlayOp {
  DocSets Left;
  std::shared_ptr<yaml::meta::DocumentSet> Right;
  starlark::Thread* Thread = nullptr;
  bool ExactMatch = false;
};
using OverlayApplier = std::function<base::Result<DocSets>(const OverlayOp&)>;
void SetOverlayApplier(OverlayApplier f);
base::Result<DocSets> ApplyOverlay(const OverlayOp& op);

inline constexpr std::string_view kAnnotationOverlayMatch = "overlay/match";

struct EvalExport {
  std::string Path;
  starlark::StringDict Symbols;
};

struct EvalResult {
  std::vector<files::OutputFile> Files;
  std::shared_ptr<yaml::meta::DocumentSet> DocSet;
  std::vector<EvalExport> Exports;
};

// Finds the documents of a set that carry an annotation.
class DocExtractor {
 public:
  explicit DocExtractor(std::shared_ptr<yaml::meta::DocumentSet> docs) : docs_(std::move(docs)) {}
  using Docs = std::vector<std::shared_ptr<yaml::meta::Document>>;
  base::Result<std::pair<Docs, Docs>> Extract(std::string_view annotation) const;

 private:
  std::shared_ptr<yaml::meta::DocumentSet> docs_;
};

class LibraryExecution;

class LibraryExecutionFactory : public std::enable_shared_from_this<LibraryExecutionFactory> {
 public:
  LibraryExecutionFactory(std::shared_ptr<UI> ui, TemplateLoaderOpts opts) : ui_(std::move(ui)), opts_(opts) {}
  std::shared_ptr<LibraryExecutionFactory> WithTemplateLoaderOptsOverrides(const TemplateLoaderOptsOverrides& o) const;
  std::shared_ptr<LibraryExecution> New(LibraryExecutionContext ctx) const;

 private:
  std::shared_ptr<UI> ui_;
  TemplateLoaderOpts opts_;
};
std::shared_ptr<LibraryExecutionFactory> NewLibraryExecutionFactory(std::shared_ptr<UI> ui, TemplateLoaderOpts opts);

class LibraryExecution {
 public:
  LibraryExecution(LibraryExecutionContext ctx, std::shared_ptr<UI> ui, TemplateLoaderOpts opts,
                   std::shared_ptr<const LibraryExecutionFactory> factory)
      : ctx_(std::move(ctx)), ui_(std::move(ui)), opts_(opts), factory_(std::move(factory)) {}

  using Envelopes = std::vector<std::shared_ptr<datavalues::Envelope>>;
  using SchemaEnvelopes = std::vector<std::shared_ptr<datavalues::SchemaEnvelope>>;

  base::Result<std::pair<std::shared_ptr<datavalues::Schema>, SchemaEnvelopes>> Schemas(const SchemaEnvelopes& extra);
  base::Result<std::pair<std::shared_ptr<datavalues::Envelope>, Envelopes>> Values(
      const Envelopes& extra, const std::shared_ptr<datavalues::Schema>& schema);
  // Library files are evaluated either way; their symbols land in Exports
  // only when asked for, as they may hold much of the evaluation's data.
  // The evaluation drops its reference to `values` once the templates have
  // what they read of it, so a caller that hands its own over frees the
  // data-values document before the output grows.
  base::Result<EvalResult> Eval(std::shared_ptr<datavalues::Envelope> values, const Envelopes& library_values,
                                const SchemaEnvelopes& library_schemas, bool keep_exports = false);

 private:
  std::unique_ptr<TemplateLoader> NewLoader(std::shared_ptr<datavalues::Envelope> values, Envelopes lib_values,
                                            SchemaEnvelopes lib_schemas) const;
  base::Result<std::vector<FileInLibrary>> FilesByAnnotation(std::string_view annotation, TemplateLoader& loader);

  LibraryExecutionContext ctx_;
  std::shared_ptr<UI> ui_;
  TemplateLoaderOpts opts_;
  std::shared_ptr<const LibraryExecutionFactory> factory_;
  // Each YAML file of the library is parsed once for all steps.
  std::shared_ptr<ParsedYAMLSets> parsed_ = std::make_shared<ParsedYAMLSets>();
};

// Data-values pre-processing: defaults, files in order, extra values.
base::Result<std::pair<std::shared_ptr<datavalues::Envelope>, LibraryExecution::Envelopes>> ApplyDataValues(
    std::vector<FileInLibrary> files, const LibraryExecution::Envelopes& overlays,
    const std::shared_ptr<datavalues::Schema>& schema, TemplateLoader& loader);
base::Result<std::pair<std::shared_ptr<datavalues::Schema>, LibraryExecution::SchemaEnvelopes>> ApplySchemas(
    std::vector<FileInLibrary> files, const LibraryExecution::SchemaEnvelopes& overlays, TemplateLoader& loader);

// Overlay post-processing: overlay documents applied to the other documents,
// empty documents dropped. The result keeps only files with output.
using FileDocSets = std::vector<std::pair<FileInLibrary, std::shared_ptr<yaml::meta::DocumentSet>>>;
base::Result<FileDocSets> ApplyOverlayPostProcessing(const FileDocSets& doc_sets);

}  // namespace qiz::workspace
