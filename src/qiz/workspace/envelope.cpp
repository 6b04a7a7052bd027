/*
 * Wraps data-values and schema documents in envelopes that are addressed to a library by a chain
 * of references. Annotations are parsed when an envelope is created; each UsedInLibrary call then
 * matches the front of the chain, marks the envelope used and returns an independent copy with
 * that reference removed. Schemas are made through a replaceable process-wide builder, which by
 * default infers a type tree from the document and uses it for defaults, typing and checks.
 */
#include "qiz/workspace/envelope.h"

#include "base/format.h"
#include "qiz/core/core.h"
#include "qiz/schema/schema.h"
#include "starlark/containers.h"

namespace qiz::workspace::datavalues {

namespace {

struct DVAnnotations {
  std::vector<ref::LibraryRef> refs;
  bool after_lib_mod = false;
};

// Reads the library references first, because the keyword check below depends on them. Any keyword
// other than after_library_module is an error.
base::Result<DVAnnotations> ParseDVAnnotations(const yaml::meta::Document& doc) {
  auto anns = template_::AnnotationsFromSlot(doc.GetAnnotations());
  auto refs = ref::LibraryRefExtractor().FromAnnotation(*anns);
  if (!refs.ok()) return refs.error();
  DVAnnotations out{*refs, false};
  for (const auto& kw : anns->Kwargs(kAnnotationDataValues)) {
    auto* pair = starlark::AsTuple(kw);
    auto name = core::NewStarlarkValue(pair->at(0)).AsString();
    if (!name.ok()) return name.error();
    if (*name != "after_library_module") {
      return base::Error(base::Sprintf("Unknown kwarg %s for annotation %s", *name, std::string(kAnnotationDataValues)));
    }
    auto b = core::NewStarlarkValue(pair->at(1)).AsBool();
    if (!b.ok()) return b.error();
    out.after_lib_mod = *b;
    // Tested inside the loop, so a document without the keyword needs no reference, while even
    // after_library_module=False is refused without one.
    if (out.refs.empty()) {
      return base::Error(base::Sprintf("Annotation %s: Expected kwarg 'after_library_module' to be used with %s annotation",
                                       std::string(kAnnotationDataValues), std::string(ref::kAnnotationLibraryRef)));
    }
  }
  return out;
}

// Puts "@" only between references, since the Desc methods print the leading one: "a" and "b" give
// "a@b" here and '@a@b' in the message.
std::string RefsDesc(const std::vector<ref::LibraryRef>& refs) {
  std::string s;
  for (size_t i = 0; i < refs.size(); i++) {
    if (i) s += "@";
    s += refs[i].AsString();
  }
  return s;
}

// A null node and a node without a position both give the text of the unknown position.
std::string PosDesc(const yaml::meta::Node* n) {
  const auto& p = n ? n->GetPosition() : nullptr;
  return p ? p->AsString() : yaml::filepos::NewUnknownPosition()->AsString();
}

class NullSchema final : public Schema {
 public:
  // The source is an empty document rather than null, so callers can describe or copy it without a
  // check.
  NullSchema() : source_(std::make_shared<yaml::meta::Document>()) {}
  std::shared_ptr<yaml::meta::Document> Source() const override { return source_; }
  std::shared_ptr<yaml::meta::Document> DefaultDataValues() const override { return nullptr; }
  std::vector<TypeCheckError> AssignType(yaml::meta::Document&) const override { return {}; }
  std::vector<TypeCheckError> CheckNode(yaml::meta::Document&) const override { return {}; }
  std::shared_ptr<Schema> DeepCopy() const override { return std::make_shared<NullSchema>(); }

 private:
  std::shared_ptr<yaml::meta::Document> source_;
};

// The typed schema: the type tree inferred from the schema document gives the defaults and
// types and checks the data values.
std::vector<TypeCheckError> ToErrors(const schema::TypeCheck& chk) {
  std::vector<TypeCheckError> out;
  // Each violation is copied to the heap behind an untyped pointer, which lets
  // TypedSchema::ErrorFor recover the full record later.
  for (const auto& v : chk.Violations) out.push_back({v.Message(), std::make_shared<schema::Violation>(v)});
  return out;
}

class TypedSchema final : public Schema {
 public:
  using Document = yaml::meta::Document;
  TypedSchema(std::shared_ptr<Document> src, std::shared_ptr<Document> defaults, schema::TypeRef t)
      : source_(std::move(src)), defaults_(std::move(defaults)), type_(std::move(t)) {}
  std::shared_ptr<Document> Source() const override { return source_; }
  // Hands out a copy so that a caller changing its values cannot alter the schema's own defaults.
  std::shared_ptr<Document> DefaultDataValues() const override { return defaults_ ? defaults_->DeepCopy() : nullptr; }
  std::vector<TypeCheckError> AssignType(Document& doc) const override { return ToErrors(type_->AssignTypeTo(doc)); }
  std::vector<TypeCheckError> CheckNode(Document& doc) const override { return ToErrors(schema::CheckNode(doc)); }
  std::shared_ptr<Schema> DeepCopy() const override {
    // The documents are copied but the type tree is shared between the copies.
    return std::make_shared<TypedSchema>(source_->DeepCopy(), defaults_ ? defaults_->DeepCopy() : nullptr, type_);
  }
  base::Error ErrorFor(const std::string& summary, const std::vector<TypeCheckError>& errs) const override {
    std::vector<schema::Violation> vs;
    for (const auto& e : errs) {
      // The cast is unchecked: detail must be null or point to a schema::Violation, as ToErrors
      // makes it. With null, a violation is built from the message alone.
      auto v = std::static_pointer_cast<const schema::Violation>(e.detail);
      vs.push_back(v ? *v : schema::Violation{nullptr, base::Error(e.message)});
    }
    return schema::NewSchemaError(summary, vs);
  }

 private:
  std::shared_ptr<Document> source_;
  std::shared_ptr<Document> defaults_;
  schema::TypeRef type_;
};

base::Result<std::shared_ptr<Schema>> NewTypedSchema(std::shared_ptr<yaml::meta::Document> doc) {
  auto t = schema::InferTypeFromValue(yaml::PlainValue(doc), doc->GetPosition());
  if (!t.ok()) return t.error();
  auto defaults = yaml::meta::As<yaml::meta::Document>((*t)->GetDefaultValue());
  return std::shared_ptr<Schema>(std::make_shared<TypedSchema>(doc, defaults, *t));
}

SchemaBuilder& Builder() {
  // Created on first use, so a builder can be installed even during static initialization.
  // Replacing it affects later NewSchema calls only.
  static SchemaBuilder b = NewTypedSchema;
  return b;
}

}  // namespace

base::Result<std::shared_ptr<Envelope>> NewEnvelope(std::shared_ptr<yaml::meta::Document> doc) {
  auto a = ParseDVAnnotations(*doc);
  if (!a.ok()) return a.error();
  auto e = std::make_shared<Envelope>();
  e->Doc = std::move(doc);
  e->AfterLibMod = a->after_lib_mod;
  // The full chain is kept apart from lib_ref_, which shrinks as libraries take the envelope, so
  // that Desc can still name the whole path. Copies share this constant vector.
  e->original_lib_ref_ = std::make_shared<const std::vector<ref::LibraryRef>>(a->refs);
  e->lib_ref_ = a->refs;
  return e;
}

base::Result<std::shared_ptr<Envelope>> NewEnvelopeWithLibRef(std::shared_ptr<yaml::meta::Document> doc,
                                                              std::string_view lib_ref) {
  // An empty argument leaves the choice to the document's annotation. Otherwise the argument
  // supplies the chain, and a document that also has its own is refused.
  if (lib_ref.empty()) return NewEnvelope(std::move(doc));
  auto refs = ref::LibraryRefExtractor().FromStr(lib_ref);
  if (!refs.ok()) return refs.error();
  auto a = ParseDVAnnotations(*doc);
  if (!a.ok()) return a.error();
  if (!a->refs.empty()) {
    return base::Error(base::Sprintf("Library was provided as arg as well as with %s annotation",
                                     std::string(ref::kAnnotationLibraryRef)));
  }
  auto e = std::make_shared<Envelope>();
  e->Doc = std::move(doc);
  e->AfterLibMod = a->after_lib_mod;
  e->original_lib_ref_ = std::make_shared<const std::vector<ref::LibraryRef>>(*refs);
  e->lib_ref_ = *refs;
  return e;
}

std::shared_ptr<yaml::meta::Document> NewEmptyDataValuesDocument() {
  auto d = std::make_shared<yaml::meta::Document>();
  // The value is an empty map rather than null, so the document reads as a set of no data values.
  d->value = yaml::PlainValue(std::make_shared<yaml::meta::Map>());
  d->SetPosition(yaml::filepos::NewUnknownPosition());
  return d;
}

std::shared_ptr<Envelope> NewEmptyEnvelope() { return *NewEnvelope(NewEmptyDataValuesDocument()); }

std::string Envelope::Desc() const {
  return base::Sprintf("Data Value belonging to library '%s%s' on %s", "@", RefsDesc(*original_lib_ref_),
                       PosDesc(Doc.get()));
}

std::shared_ptr<Envelope> Envelope::deepCopyUnused() const {
  // The member-wise copy still shares the document and carries the used mark, so both are replaced
  // next.
  auto e = std::make_shared<Envelope>(*this);
  e->Doc = Doc->DeepCopy();
  e->used_ = false;
  return e;
}

// With the chain [a, b], library a gets a copy holding [b], which is still intended for another
// library; passing that copy to b gives one with an empty chain. An envelope with an empty chain
// is taken by whichever library asks.
std::shared_ptr<Envelope> Envelope::UsedInLibrary(const ref::LibraryRef& r) {
  if (lib_ref_.empty()) {
    markUsed();
    return deepCopyUnused();
  }
  // A mismatch returns before marking, so an envelope that no library takes stays unused.
  if (!lib_ref_.front().Matches(r)) return nullptr;
  markUsed();
  auto copy = deepCopyUnused();
  copy->lib_ref_.erase(copy->lib_ref_.begin());
  return copy;
}

std::shared_ptr<Schema> NewNullSchema() { return std::make_shared<NullSchema>(); }

void SetSchemaBuilder(SchemaBuilder b) { Builder() = b ? std::move(b) : SchemaBuilder(NewTypedSchema); }

// Plain fallback for schemas without their own report: "Bad" with messages "x" and "y" gives
// "Bad\nx\ny".
base::Error Schema::ErrorFor(const std::string& summary, const std::vector<TypeCheckError>& errs) const {
  std::string out = summary;
  for (const auto& e : errs) out += "\n" + e.message;
  return base::Error(out);
}

base::Result<std::shared_ptr<Schema>> NewSchema(std::shared_ptr<yaml::meta::Document> doc) {
  return Builder()(std::move(doc));
}

base::Result<std::shared_ptr<SchemaEnvelope>> NewSchemaEnvelope(std::shared_ptr<yaml::meta::Document> doc) {
  // The annotations are read before the document is moved into the schema builder.
  auto anns = template_::AnnotationsFromSlot(doc->GetAnnotations());
  auto refs = ref::LibraryRefExtractor().FromAnnotation(*anns);
  if (!refs.ok()) return refs.error();
  auto schema = NewSchema(std::move(doc));
  if (!schema.ok()) return schema.error();
  auto e = std::make_shared<SchemaEnvelope>();
  e->Doc = *schema;
  e->original_lib_ref_ = std::make_shared<const std::vector<ref::LibraryRef>>(*refs);
  e->lib_ref_ = *refs;
  return e;
}

std::string SchemaEnvelope::Desc() const {
  return base::Sprintf("Schema belonging to library '%s%s' on %s", "@", RefsDesc(*original_lib_ref_),
                       PosDesc(Source().get()));
}

std::shared_ptr<SchemaEnvelope> SchemaEnvelope::deepCopyUnused() const {
  auto e = std::make_shared<SchemaEnvelope>(*this);
  e->Doc = Doc->DeepCopy();
  e->used_ = false;
  return e;
}

// With [a, b], library a gets a copy and false, as the schema is for b further down; with [a] it
// gets true. A mismatch also gives false, so the pointer must be checked to tell the two apart.
std::pair<std::shared_ptr<SchemaEnvelope>, bool> SchemaEnvelope::UsedInLibrary(const ref::LibraryRef& r) {
  if (lib_ref_.empty()) {
    markUsed();
    return {deepCopyUnused(), true};
  }
  if (!lib_ref_.front().Matches(r)) return {nullptr, false};
  markUsed();
  auto copy = deepCopyUnused();
  copy->lib_ref_.erase(copy->lib_ref_.begin());
  return {copy, copy->lib_ref_.empty()};
}

}  // namespace qiz::workspace::datavalues
