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
    if (out.refs.empty()) {
      return base::Error(base::Sprintf("Annotation %s: Expected kwarg 'after_library_module' to be used with %s annotation",
                                       std::string(kAnnotationDataValues), std::string(ref::kAnnotationLibraryRef)));
    }
  }
  return out;
}

std::string RefsDesc(const std::vector<ref::LibraryRef>& refs) {
  std::string s;
  for (size_t i = 0; i < refs.size(); i++) {
    if (i) s += "@";
    s += refs[i].AsString();
  }
  return s;
}

std::string PosDesc(const yaml::meta::Node* n) {
  const auto& p = n ? n->GetPosition() : nullptr;
  return p ? p->AsString() : yaml::filepos::NewUnknownPosition()->AsString();
}

class NullSchema final : public Schema {
 public:
  NullSchema() : source_(std::make_shared<yaml::meta::Document>()) {}
  std::shared_ptr<yaml::meta::Document> Source() const override { return source_; }
  std::shared_ptr<yaml::meta::Document> DefaultDataValues() const override { return nullptr; }
  std::vector<TypeCheckError> AssignType(yaml::meta::Document&) const override { return {}; }
  std::vector<TypeCheckError> CheckNode(yaml::meta::Document&) const override { return {}; }
  std::shared_ptr<Schema> DeepCopy() const override { return std::make_shared<NullSchema>(); }

 private:
  std::shared_ptr<yaml::meta::Document> source_;
};

SchemaBuilder& Builder() {
  static SchemaBuilder b = schema::NewDataValuesSchema;
  return b;
}

}  // namespace

base::Result<std::shared_ptr<Envelope>> NewEnvelope(std::shared_ptr<yaml::meta::Document> doc) {
  auto a = ParseDVAnnotations(*doc);
  if (!a.ok()) return a.error();
  auto e = std::make_shared<Envelope>();
  e->Doc = std::move(doc);
  e->AfterLibMod = a->after_lib_mod;
  e->original_lib_ref_ = std::make_shared<const std::vector<ref::LibraryRef>>(a->refs);
  e->lib_ref_ = a->refs;
  return e;
}

base::Result<std::shared_ptr<Envelope>> NewEnvelopeWithLibRef(std::shared_ptr<yaml::meta::Document> doc,
                                                              std::string_view lib_ref) {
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
  auto e = std::make_shared<Envelope>(*this);
  e->Doc = Doc->DeepCopy();
  e->used_ = false;
  return e;
}

std::shared_ptr<Envelope> Envelope::UsedInLibrary(const ref::LibraryRef& r) {
  if (lib_ref_.empty()) {
    markUsed();
    return deepCopyUnused();
  }
  if (!lib_ref_.front().Matches(r)) return nullptr;
  markUsed();
  auto copy = deepCopyUnused();
  copy->lib_ref_.erase(copy->lib_ref_.begin());
  return copy;
}

std::shared_ptr<Schema> NewNullSchema() { return std::make_shared<NullSchema>(); }

void SetSchemaBuilder(SchemaBuilder b) { Builder() = b ? std::move(b) : SchemaBuilder(schema::NewDataValuesSchema); }

base::Error Schema::ErrorFor(const std::string& summary, const std::vector<TypeCheckError>& errs) const {
  std::string out = summary;
  for (const auto& e : errs) out += "\n" + e.message;
  return base::Error(out);
}

base::Result<std::shared_ptr<Schema>> NewSchema(std::shared_ptr<yaml::meta::Document> doc) {
  return Builder()(std::move(doc));
}

base::Result<std::shared_ptr<SchemaEnvelope>> NewSchemaEnvelope(std::shared_ptr<yaml::meta::Document> doc) {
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
