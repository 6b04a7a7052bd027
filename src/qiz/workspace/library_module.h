// The "library" module of every evaluated template:
//
//   #@ load("@qiz:library", "library")
//   #@ lib = library.get("helpers", alias="h").with_data_values({"name": "x"})
//   --- #@ template.replace(lib.eval())        # the private library's documents
//   v: #@ lib.export("fn")("y")                # a symbol of one of its files
//
// A library value never changes: with_data_values and with_data_values_schema
// make new ones. Every eval, export and data_values runs a fresh execution of
// the private library (_qiz_lib/<name>) with the data values and schemas
// meant for it.
//
// Thread-safety: single-threaded, on the evaluating thread.
#pragma once

#include <functional>
#include <memory>
#include <vector>

#include "qiz/workspace/execution.h"

namespace qiz::workspace {

// Marks a data-values document for plain merging; the overlay package
// installs it.
using PlainMergeAnnotator = std::function<base::Error(yaml::meta::Document&)>;
void SetPlainMergeAnnotator(PlainMergeAnnotator f);

class LibraryModule {
 public:
  LibraryModule(LibraryExecutionContext ctx, std::shared_ptr<const LibraryExecutionFactory> factory,
                LibraryExecution::Envelopes library_values, LibraryExecution::SchemaEnvelopes library_schemas)
      : ctx_(std::move(ctx)),
        factory_(std::move(factory)),
        library_values_(std::move(library_values)),
        library_schemas_(std::move(library_schemas)) {}
  // {"library": module "library" with "get"}.
  starlark::StringDict AsModule() const;
  base::Result<starlark::Value> Get(starlark::Args args, starlark::Kwargs kwargs) const;

 private:
  LibraryExecutionContext ctx_;
  std::shared_ptr<const LibraryExecutionFactory> factory_;
  LibraryExecution::Envelopes library_values_;
  LibraryExecution::SchemaEnvelopes library_schemas_;
};

}  // namespace qiz::workspace
