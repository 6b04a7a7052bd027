/*
 * Keeps three ordered maps: kinds to record types, type pairs to conversion functions, and kinds
 * to field-label conversions. Registration fills them and reports incomplete or clashing entries
 * as errors; the lookups then read them without changing anything. Decoding goes through the kind
 * map first, so an object is unmarshalled only into the type registered for its own apiVersion and
 * kind.
 */
#include "kube/scheme.h"

#include "base/format.h"
#include "json/decode.h"

namespace kube {

namespace {
std::string TypeName(const rt::Type* t) { return t && !t->name.empty() ? std::string(t->name) : "unnamed type"; }
std::string KindText(const GroupVersionKind& g) { return g.GroupVersion() + ", Kind=" + g.kind; }
}  // namespace

base::Error Scheme::AddKnownType(const GroupVersionKind& gvk, const rt::Type* type) {
  if (gvk.version.empty() || gvk.kind.empty() || type == nullptr) {
    return base::Error(base::Sprintf("incomplete registration of %s", KindText(gvk)));
  }
  // emplace leaves an existing entry untouched and returns it, so a repeat with the same type
  // passes and a clash keeps the first type while naming both in the error.
  auto [it, inserted] = kinds_.emplace(gvk, type);
  if (!inserted && it->second != type) {
    return base::Error(base::Sprintf("double registration of different types for %s: %s and %s", KindText(gvk),
                                     TypeName(it->second), TypeName(type)));
  }
  return {};
}

base::Error Scheme::AddKnownTypes(std::string_view group, std::string_view version, std::span<const KnownType> kinds) {
  for (const KnownType& k : kinds) {
    // Stops at the first failing entry; the entries before it stay registered.
    BASE_RETURN_IF_ERROR(AddKnownType({std::string(group), std::string(version), std::string(k.kind)}, k.type));
  }
  return {};
}

base::Error Scheme::AddToScheme(std::span<const AddToSchemeFunc> funcs) {
  for (AddToSchemeFunc f : funcs) BASE_RETURN_IF_ERROR(f(*this));
  return {};
}

const rt::Type* Scheme::TypeFor(const GroupVersionKind& gvk) const {
  auto it = kinds_.find(gvk);
  return it == kinds_.end() ? nullptr : it->second;
}

std::vector<GroupVersionKind> Scheme::KindsFor(const rt::Type* type) const {
  std::vector<GroupVersionKind> out;
  // Scans the whole map, since it is keyed by kind and one type may stand under several kinds. Map
  // order gives the result its order.
  for (const auto& [gvk, t] : kinds_) {
    if (t == type) out.push_back(gvk);
  }
  return out;
}

bool Scheme::IsListKind(const GroupVersionKind& gvk) const {
  // The length test keeps a kind named just "List" from counting, as it has no item name before
  // the suffix.
  return gvk.kind.size() > 4 && gvk.kind.ends_with("List") && Recognizes(gvk);
}

std::vector<GroupVersionKind> Scheme::AllKnownTypes() const {
  std::vector<GroupVersionKind> out;
  for (const auto& [gvk, t] : kinds_) out.push_back(gvk);
  return out;
}

std::vector<GroupVersionKind> Scheme::KnownTypes(std::string_view group, std::string_view version) const {
  std::vector<GroupVersionKind> out;
  for (const auto& [gvk, t] : kinds_) {
    if (gvk.group == group && gvk.version == version) out.push_back(gvk);
  }
  return out;
}

base::Error Scheme::AddConversion(const rt::Type* from, const rt::Type* to, ConversionFunc f, bool generated) {
  if (from == nullptr || to == nullptr || !f) return base::Error("incomplete conversion function registration");
  // `f` is copied here, not moved, because the next line may still need it when the pair already
  // has an entry.
  auto [it, inserted] = conversions_.try_emplace({from, to}, Conversion{f, generated});
  // An existing entry is replaced unless the new function is generated and the old one
  // hand-written. In that case the new one is dropped and the call still succeeds, so the order of
  // registration does not matter between the two sorts.
  if (!inserted && (!generated || it->second.generated)) it->second = Conversion{std::move(f), generated};
  return {};
}

base::Error Scheme::AddConversionFunc(const rt::Type* from, const rt::Type* to, ConversionFunc f) {
  return AddConversion(from, to, std::move(f), false);
}

base::Error Scheme::AddGeneratedConversionFunc(const rt::Type* from, const rt::Type* to, ConversionFunc f) {
  return AddConversion(from, to, std::move(f), true);
}

bool Scheme::HasConversion(const rt::Type* from, const rt::Type* to) const {
  return conversions_.contains({from, to});
}

base::Error Scheme::Convert(const rt::Type* from, const void* in, const rt::Type* to, void* out) const {
  // The pair is directional: a function from A to B does not serve B to A.
  auto it = conversions_.find({from, to});
  if (it == conversions_.end()) {
    return base::Error(base::Sprintf("converting %s to %s: no conversion function", TypeName(from), TypeName(to)));
  }
  return it->second.func(in, out);
}

base::Error Scheme::AddFieldLabelConversionFunc(const GroupVersionKind& gvk, FieldLabelConversionFunc f) {
  if (gvk.version.empty() || gvk.kind.empty() || !f) {
    return base::Error(base::Sprintf("incomplete field label conversion registration for %s", KindText(gvk)));
  }
  field_labels_[gvk] = std::move(f);
  return {};
}

base::Result<FieldLabel> Scheme::ConvertFieldLabel(const GroupVersionKind& gvk, std::string_view label,
                                                   std::string_view value) const {
  auto it = field_labels_.find(gvk);
  if (it == field_labels_.end()) {
    return base::Error(base::Sprintf("no field label conversion is registered for %s", KindText(gvk)));
  }
  return it->second(label, value);
}

base::Error Scheme::Decode(const json::Value& obj, const rt::Type* type, void* out) const {
  // A missing kind reads as empty. AddKnownType refuses empty kinds, so such an object ends in the
  // "no kind" error below.
  GroupVersionKind gvk = GroupVersionKind::FromAPIVersion(obj.GetString({"apiVersion"}).value_or(""),
                                                          obj.GetString({"kind"}).value_or(""));
  const rt::Type* registered = TypeFor(gvk);
  if (registered == nullptr) return base::Error(base::Sprintf("no kind %q is registered for version %q", gvk.kind, gvk.GroupVersion()));
  // `out` is untyped, so this check ties the caller's `type` to the object's kind before anything
  // is written through the pointer.
  if (registered != type) {
    return base::Error(base::Sprintf("%s is registered as %s, not %s", KindText(gvk), TypeName(registered), TypeName(type)));
  }
  return json::UnmarshalValue(obj, type, out, {.exact_names = true});
}

}  // namespace kube
