// Data-values and schema envelopes: one YAML document, the chain of library
// references that says which private library it is meant for, and whether a
// library has taken it.
//
//   auto env = datavalues::NewEnvelope(doc);                 // reads "library/ref"
//   if (auto copy = env->UsedInLibrary({"lib", ""})) ...     // marks env used
//
// The schema of a library's data values is a Schema; NewNullSchema accepts
// anything and has no defaults. Schema documents become typed schemas (the
// type trees of qiz/schema) unless a caller installs another builder with
// SetSchemaBuilder (nullptr restores the typed one).
//
// Thread-safety: single-threaded.
#pragma once

#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "base/result.h"
#include "qiz/workspace/library.h"
#include "yaml/document.h"

namespace qiz::workspace::datavalues {

inline constexpr std::string_view kAnnotationDataValues = "data/values";
inline constexpr std::string_view kAnnotationDataValuesSchema = "data/values-schema";

class Envelope {
 public:
  std::shared_ptr<yaml::meta::Document> Doc;
  bool AfterLibMod = false;

  bool IsUsed() const { return used_; }
  void markUsed() { used_ = true; }
  std::string Desc() const;
  bool IntendedForAnotherLibrary() const { return !lib_ref_.empty(); }
  // A copy for the library of `ref` (marking this one used), or nullptr.
  std::shared_ptr<Envelope> UsedInLibrary(const ref::LibraryRef& ref);
  std::shared_ptr<Envelope> deepCopyUnused() const;

 private:
  friend base::Result<std::shared_ptr<Envelope>> NewEnvelope(std::shared_ptr<yaml::meta::Document>);
  friend base::Result<std::shared_ptr<Envelope>> NewEnvelopeWithLibRef(std::shared_ptr<yaml::meta::Document>,
                                                                       std::string_view);
  bool used_ = false;
  std::shared_ptr<const std::vector<ref::LibraryRef>> original_lib_ref_;
  std::vector<ref::LibraryRef> lib_ref_;
};

base::Result<std::shared_ptr<Envelope>> NewEnvelope(std::shared_ptr<yaml::meta::Document> doc);
base::Result<std::shared_ptr<Envelope>> NewEnvelopeWithLibRef(std::shared_ptr<yaml::meta::Document> doc,
                                                              std::string_view lib_ref);
std::shared_ptr<Envelope> NewEmptyEnvelope();
std::shared_ptr<yaml::meta::Document> NewEmptyDataValuesDocument();

// A violation found when a data-values document is checked against a schema.
struct TypeCheckError {
  std::string message;
  // The schema's own record of the violation, for its report.
  std::shared_ptr<const void> detail;
};

class Schema {
 public:
  virtual ~Schema() = default;
  virtual std::shared_ptr<yaml::meta::Document> Source() const = 0;
  // A fresh copy of the defaults, or nullptr.
  virtual std::shared_ptr<yaml::meta::Document> DefaultDataValues() const = 0;
  // Assigns types to the document's nodes and reports violations.
  virtual std::vector<TypeCheckError> AssignType(yaml::meta::Document& doc) const = 0;
  // Checks an already typed document.
  virtual std::vector<TypeCheckError> CheckNode(yaml::meta::Document& doc) const = 0;
  virtual std::shared_ptr<Schema> DeepCopy() const = 0;
  // The error reporting violations under a summary.
  virtual base::Error ErrorFor(const std::string& summary, const std::vector<TypeCheckError>& errs) const;
};

std::shared_ptr<Schema> NewNullSchema();
// Builds the schema of a schema document.
using SchemaBuilder = std::function<base::Result<std::shared_ptr<Schema>>(std::shared_ptr<yaml::meta::Document>)>;
void SetSchemaBuilder(SchemaBuilder b);
base::Result<std::shared_ptr<Schema>> NewSchema(std::shared_ptr<yaml::meta::Document> doc);

class SchemaEnvelope {
 public:
  std::shared_ptr<Schema> Doc;
  std::shared_ptr<yaml::meta::Document> Source() const { return Doc->Source(); }
  bool IsUsed() const { return used_; }
  void markUsed() { used_ = true; }
  std::string Desc() const;
  bool IntendedForAnotherLibrary() const { return !lib_ref_.empty(); }
  // The copy (or nullptr) and whether it is for that library itself.
  std::pair<std::shared_ptr<SchemaEnvelope>, bool> UsedInLibrary(const ref::LibraryRef& ref);
  std::shared_ptr<SchemaEnvelope> deepCopyUnused() const;

 private:
  friend base::Result<std::shared_ptr<SchemaEnvelope>> NewSchemaEnvelope(std::shared_ptr<yaml::meta::Document>);
  bool used_ = false;
  std::shared_ptr<const std::vector<ref::LibraryRef>> original_lib_ref_;
  std::vector<ref::LibraryRef> lib_ref_;
};

base::Result<std::shared_ptr<SchemaEnvelope>> NewSchemaEnvelope(std::shared_ptr<yaml::meta::Document> doc);

}  // namespace qiz::workspace::datavalues
