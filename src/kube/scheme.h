// The scheme: which record type each group-version-kind decodes into, which
// kinds are lists, and the conversion functions between record types.
//
//   kube::Scheme scheme;
//   static constexpr kube::KnownType kKinds[] = {
//       {"Widget", &rt::TypeOf<Widget>()}, {"WidgetList", &rt::TypeOf<WidgetList>()}};
//   BASE_RETURN_IF_ERROR(scheme.AddKnownTypes("example.test", "v1", kKinds));
//   const rt::Type* t = scheme.TypeFor({"example.test", "v1", "Widget"});
//
// Groups hand their tables over through an AddToScheme function (a plain
// function taking the scheme), so generated registration tables and
// hand-written ones look the same to the scheme.
//
// A kind whose objects can be selected by fields registers a field-label
// conversion: it maps a selector's label and value to the internal ones, or
// refuses a label the kind does not support.
//
// Thread-safety: registration happens at start-up on one thread; afterwards
// any number of threads may read.
#pragma once

#include <functional>
#include <map>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "base/error.h"
#include "base/result.h"
#include "json/value.h"
#include "kube/client.h"
#include "rt/scheme.h"
#include "rt/type.h"

namespace kube {

using KnownType = rt::KnownType;

class Scheme;
using AddToSchemeFunc = base::Error (*)(Scheme&);

// One term of a field selector: "metadata.name" and its value.
struct FieldLabel {
  std::string label;
  std::string value;
  friend bool operator==(const FieldLabel&, const FieldLabel&) = default;
};

class Scheme {
 public:
  // Registers the kinds of one group version. A kind registered again with
  // the same type is fine; with another type it is an error.
  base::Error AddKnownTypes(std::string_view group, std::string_view version, std::span<const KnownType> kinds);
  base::Error AddKnownType(const GroupVersionKind& gvk, const rt::Type* type);
  // Runs each function in order; the first failure stops.
  base::Error AddToScheme(std::span<const AddToSchemeFunc> funcs);

  // The type of a kind, or nullptr.
  const rt::Type* TypeFor(const GroupVersionKind& gvk) const;
  // Every kind the type is registered under, in order.
  std::vector<GroupVersionKind> KindsFor(const rt::Type* type) const;
  bool Recognizes(const GroupVersionKind& gvk) const { return TypeFor(gvk) != nullptr; }
  // A registered kind whose name ends in "List".
  bool IsListKind(const GroupVersionKind& gvk) const;
  // Every registered kind, ordered by group, version and kind.
  std::vector<GroupVersionKind> AllKnownTypes() const;
  // The kinds of one group version, ordered by kind.
  std::vector<GroupVersionKind> KnownTypes(std::string_view group, std::string_view version) const;

  // Conversion functions between two record types; `in` and `out` point to
  // values of those types.
  // A hand-written function replaces any function of the pair; a generated
  // one never replaces a hand-written one.
  using ConversionFunc = std::function<base::Error(const void* in, void* out)>;
  base::Error AddConversionFunc(const rt::Type* from, const rt::Type* to, ConversionFunc f);
  base::Error AddGeneratedConversionFunc(const rt::Type* from, const rt::Type* to, ConversionFunc f);
  bool HasConversion(const rt::Type* from, const rt::Type* to) const;
  size_t ConversionCount() const { return conversions_.size(); }
  // Fails with "converting A to B: no conversion function" when none is registered.
  base::Error Convert(const rt::Type* from, const void* in, const rt::Type* to, void* out) const;

  // The field-label conversion of one kind; registering again replaces it.
  using FieldLabelConversionFunc = std::function<base::Result<FieldLabel>(std::string_view label, std::string_view value)>;
  base::Error AddFieldLabelConversionFunc(const GroupVersionKind& gvk, FieldLabelConversionFunc f);
  bool HasFieldLabelConversion(const GroupVersionKind& gvk) const { return field_labels_.contains(gvk); }
  // The kind's conversion of a label and value; an error when the kind has
  // none or refuses the label.
  base::Result<FieldLabel> ConvertFieldLabel(const GroupVersionKind& gvk, std::string_view label,
                                             std::string_view value) const;

  // Decodes an untyped object into `out`, a value of the type its apiVersion
  // and kind are registered with (`type`); a mismatch is an error.
  base::Error Decode(const json::Value& obj, const rt::Type* type, void* out) const;

 private:
  std::map<GroupVersionKind, const rt::Type*> kinds_;
  struct Conversion {
    ConversionFunc func;
    bool generated;
  };
  base::Error AddConversion(const rt::Type* from, const rt::Type* to, ConversionFunc f, bool generated);

  std::map<std::pair<const rt::Type*, const rt::Type*>, Conversion> conversions_;
  std::map<GroupVersionKind, FieldLabelConversionFunc> field_labels_;
};

}  // namespace kube
