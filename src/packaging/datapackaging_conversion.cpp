// Conversions between the served and the internal package records. The two
// versions have the same fields, so one field mapping per record serves both
// directions; lists and optional records are copied, so a conversion never
// changes its source. The type header is not converted.
#include "packaging/datapackaging_conversion.h"

namespace packaging::datapackaging {
namespace {
namespace in = ::packaging::datapackaging::internal;
namespace v1 = ::packaging::datapackaging::v1alpha1;

template <class In, class Out>
base::Error Fields(const In& from, Out& to);

// Absent stays absent; a present list, also an empty one, gets one converted
// element per source element.
template <class In, class Out>
base::Error List(const std::optional<rt::List<In>>& from, std::optional<rt::List<Out>>& to) {
  to.reset();
  if (!from) return {};
  auto& items = to.emplace();
  items.resize(from->size());
  for (size_t i = 0; i < from->size(); ++i) BASE_RETURN_IF_ERROR(Fields(from->data()[i], items[i]));
  return {};
}

template <class In, class Out>
base::Error Box(const rt::Box<In>& from, rt::Box<Out>& to) {
  to.reset();
  return from ? Fields(*from, to.emplace()) : base::Error();
}

template <class In, class Out>
base::Error Add(kube::Scheme& scheme, base::Error (*f)(const In&, Out&)) {
  return scheme.AddGeneratedConversionFunc(rt::TypeOf<In>(), rt::TypeOf<Out>(), [f](const void* a, void* b) {
    return f(*static_cast<const In*>(a), *static_cast<Out*>(b));
  });
}


template <class In, class Out>
base::Error FieldsAppTemplateSpec(const In& from, Out& to) {
  to.Spec = from.Spec;
  return {};
}

template <class In, class Out>
base::Error FieldsIncludedSoftware(const In& from, Out& to) {
  to.DisplayName = from.DisplayName;
  to.Version = from.Version;
  to.Description = from.Description;
  return {};
}

template <class In, class Out>
base::Error FieldsMaintainer(const In& from, Out& to) {
  to.Name = from.Name;
  return {};
}

template <class In, class Out>
base::Error FieldsPackage(const In& from, Out& to) {
  to.ObjectMeta = from.ObjectMeta;
  BASE_RETURN_IF_ERROR(Fields(from.Spec, to.Spec));
  return {};
}

template <class In, class Out>
base::Error FieldsPackageList(const In& from, Out& to) {
  to.ListMeta = from.ListMeta;
  BASE_RETURN_IF_ERROR(List(from.Items, to.Items));
  return {};
}

template <class In, class Out>
base::Error FieldsPackageMetadata(const In& from, Out& to) {
  to.ObjectMeta = from.ObjectMeta;
  BASE_RETURN_IF_ERROR(Fields(from.Spec, to.Spec));
  return {};
}

template <class In, class Out>
base::Error FieldsPackageMetadataList(const In& from, Out& to) {
  to.ListMeta = from.ListMeta;
  BASE_RETURN_IF_ERROR(List(from.Items, to.Items));
  return {};
}

template <class In, class Out>
base::Error FieldsPackageMetadataSpec(const In& from, Out& to) {
  to.DisplayName = from.DisplayName;
  to.LongDescription = from.LongDescription;
  to.ShortDescription = from.ShortDescription;
  to.IconSVGBase64 = from.IconSVGBase64;
  to.ProviderName = from.ProviderName;
  BASE_RETURN_IF_ERROR(List(from.Maintainers, to.Maintainers));
  to.Categories = from.Categories;
  to.SupportDescription = from.SupportDescription;
  return {};
}

template <class In, class Out>
base::Error FieldsPackageSpec(const In& from, Out& to) {
  to.RefName = from.RefName;
  to.Version = from.Version;
  to.Licenses = from.Licenses;
  to.ReleasedAt = from.ReleasedAt;
  to.CapactiyRequirementsDescription = from.CapactiyRequirementsDescription;
  to.ReleaseNotes = from.ReleaseNotes;
  BASE_RETURN_IF_ERROR(Fields(from.Template, to.Template));
  BASE_RETURN_IF_ERROR(Fields(from.ValuesSchema, to.ValuesSchema));
  BASE_RETURN_IF_ERROR(List(from.IncludedSoftware, to.IncludedSoftware));
  BASE_RETURN_IF_ERROR(Box(from.DorvControllerVersionSelection, to.DorvControllerVersionSelection));
  BASE_RETURN_IF_ERROR(Box(from.KubernetesVersionSelection, to.KubernetesVersionSelection));
  return {};
}

template <class In, class Out>
base::Error FieldsValuesSchema(const In& from, Out& to) {
  to.OpenAPIv3 = from.OpenAPIv3;
  return {};
}

template <class In, class Out>
base::Error FieldsVersionSelection(const In& from, Out& to) {
  to.Constraints = from.Constraints;
  return {};
}

#define QEL_PACKAGING_FIELDS(R) \
  template <> base::Error Fields(const v1::R& from, in::R& to) { return Fields##R(from, to); } \
  template <> base::Error Fields(const in::R& from, v1::R& to) { return Fields##R(from, to); }
QEL_PACKAGING_FIELDS(AppTemplateSpec)
QEL_PACKAGING_FIELDS(IncludedSoftware)
QEL_PACKAGING_FIELDS(Maintainer)
QEL_PACKAGING_FIELDS(Package)
QEL_PACKAGING_FIELDS(PackageList)
QEL_PACKAGING_FIELDS(PackageMetadata)
QEL_PACKAGING_FIELDS(PackageMetadataList)
QEL_PACKAGING_FIELDS(PackageMetadataSpec)
QEL_PACKAGING_FIELDS(PackageSpec)
QEL_PACKAGING_FIELDS(ValuesSchema)
QEL_PACKAGING_FIELDS(VersionSelection)
#undef QEL_PACKAGING_FIELDS

}  // namespace

base::Error autoConvert_v1alpha1_AppTemplateSpec_To_datapackaging_AppTemplateSpec(const v1::AppTemplateSpec& from, in::AppTemplateSpec& to) { return Fields(from, to); }
base::Error Convert_v1alpha1_AppTemplateSpec_To_datapackaging_AppTemplateSpec(const v1::AppTemplateSpec& from, in::AppTemplateSpec& to) { return autoConvert_v1alpha1_AppTemplateSpec_To_datapackaging_AppTemplateSpec(from, to); }
base::Error autoConvert_datapackaging_AppTemplateSpec_To_v1alpha1_AppTemplateSpec(const in::AppTemplateSpec& from, v1::AppTemplateSpec& to) { return Fields(from, to); }
base::Error Convert_datapackaging_AppTemplateSpec_To_v1alpha1_AppTemplateSpec(const in::AppTemplateSpec& from, v1::AppTemplateSpec& to) { return autoConvert_datapackaging_AppTemplateSpec_To_v1alpha1_AppTemplateSpec(from, to); }
base::Error autoConvert_v1alpha1_IncludedSoftware_To_datapackaging_IncludedSoftware(const v1::IncludedSoftware& from, in::IncludedSoftware& to) { return Fields(from, to); }
base::Error Convert_v1alpha1_IncludedSoftware_To_datapackaging_IncludedSoftware(const v1::IncludedSoftware& from, in::IncludedSoftware& to) { return autoConvert_v1alpha1_IncludedSoftware_To_datapackaging_IncludedSoftware(from, to); }
base::Error autoConvert_datapackaging_IncludedSoftware_To_v1alpha1_IncludedSoftware(const in::IncludedSoftware& from, v1::IncludedSoftware& to) { return Fields(from, to); }
base::Error Convert_datapackaging_IncludedSoftware_To_v1alpha1_IncludedSoftware(const in::IncludedSoftware& from, v1::IncludedSoftware& to) { return autoConvert_datapackaging_IncludedSoftware_To_v1alpha1_IncludedSoftware(from, to); }
base::Error autoConvert_v1alpha1_Maintainer_To_datapackaging_Maintainer(const v1::Maintainer& from, in::Maintainer& to) { return Fields(from, to); }
base::Error Convert_v1alpha1_Maintainer_To_datapackaging_Maintainer(const v1::Maintainer& from, in::Maintainer& to) { return autoConvert_v1alpha1_Maintainer_To_datapackaging_Maintainer(from, to); }
base::Error autoConvert_datapackaging_Maintainer_To_v1alpha1_Maintainer(const in::Maintainer& from, v1::Maintainer& to) { return Fields(from, to); }
base::Error Convert_datapackaging_Maintainer_To_v1alpha1_Maintainer(const in::Maintainer& from, v1::Maintainer& to) { return autoConvert_datapackaging_Maintainer_To_v1alpha1_Maintainer(from, to); }
base::Error autoConvert_v1alpha1_Package_To_datapackaging_Package(const v1::Package& from, in::Package& to) { return Fields(from, to); }
base::Error Convert_v1alpha1_Package_To_datapackaging_Package(const v1::Package& from, in::Package& to) { return autoConvert_v1alpha1_Package_To_datapackaging_Package(from, to); }
base::Error autoConvert_datapackaging_Package_To_v1alpha1_Package(const in::Package& from, v1::Package& to) { return Fields(from, to); }
base::Error Convert_datapackaging_Package_To_v1alpha1_Package(const in::Package& from, v1::Package& to) { return autoConvert_datapackaging_Package_To_v1alpha1_Package(from, to); }
base::Error autoConvert_v1alpha1_PackageList_To_datapackaging_PackageList(const v1::PackageList& from, in::PackageList& to) { return Fields(from, to); }
base::Error Convert_v1alpha1_PackageList_To_datapackaging_PackageList(const v1::PackageList& from, in::PackageList& to) { return autoConvert_v1alpha1_PackageList_To_datapackaging_PackageList(from, to); }
base::Error autoConvert_datapackaging_PackageList_To_v1alpha1_PackageList(const in::PackageList& from, v1::PackageList& to) { return Fields(from, to); }
base::Error Convert_datapackaging_PackageList_To_v1alpha1_PackageList(const in::PackageList& from, v1::PackageList& to) { return autoConvert_datapackaging_PackageList_To_v1alpha1_PackageList(from, to); }
base::Error autoConvert_v1alpha1_PackageMetadata_To_datapackaging_PackageMetadata(const v1::PackageMetadata& from, in::PackageMetadata& to) { return Fields(from, to); }
base::Error Convert_v1alpha1_PackageMetadata_To_datapackaging_PackageMetadata(const v1::PackageMetadata& from, in::PackageMetadata& to) { return autoConvert_v1alpha1_PackageMetadata_To_datapackaging_PackageMetadata(from, to); }
base::Error autoConvert_datapackaging_PackageMetadata_To_v1alpha1_PackageMetadata(const in::PackageMetadata& from, v1::PackageMetadata& to) { return Fields(from, to); }
base::Error Convert_datapackaging_PackageMetadata_To_v1alpha1_PackageMetadata(const in::PackageMetadata& from, v1::PackageMetadata& to) { return autoConvert_datapackaging_PackageMetadata_To_v1alpha1_PackageMetadata(from, to); }
base::Error autoConvert_v1alpha1_PackageMetadataList_To_datapackaging_PackageMetadataList(const v1::PackageMetadataList& from, in::PackageMetadataList& to) { return Fields(from, to); }
base::Error Convert_v1alpha1_PackageMetadataList_To_datapackaging_PackageMetadataList(const v1::PackageMetadataList& from, in::PackageMetadataList& to) { return autoConvert_v1alpha1_PackageMetadataList_To_datapackaging_PackageMetadataList(from, to); }
base::Error autoConvert_datapackaging_PackageMetadataList_To_v1alpha1_PackageMetadataList(const in::PackageMetadataList& from, v1::PackageMetadataList& to) { return Fields(from, to); }
base::Error Convert_datapackaging_PackageMetadataList_To_v1alpha1_PackageMetadataList(const in::PackageMetadataList& from, v1::PackageMetadataList& to) { return autoConvert_datapackaging_PackageMetadataList_To_v1alpha1_PackageMetadataList(from, to); }
base::Error autoConvert_v1alpha1_PackageMetadataSpec_To_datapackaging_PackageMetadataSpec(const v1::PackageMetadataSpec& from, in::PackageMetadataSpec& to) { return Fields(from, to); }
base::Error Convert_v1alpha1_PackageMetadataSpec_To_datapackaging_PackageMetadataSpec(const v1::PackageMetadataSpec& from, in::PackageMetadataSpec& to) { return autoConvert_v1alpha1_PackageMetadataSpec_To_datapackaging_PackageMetadataSpec(from, to); }
base::Error autoConvert_datapackaging_PackageMetadataSpec_To_v1alpha1_PackageMetadataSpec(const in::PackageMetadataSpec& from, v1::PackageMetadataSpec& to) { return Fields(from, to); }
base::Error Convert_datapackaging_PackageMetadataSpec_To_v1alpha1_PackageMetadataSpec(const in::PackageMetadataSpec& from, v1::PackageMetadataSpec& to) { return autoConvert_datapackaging_PackageMetadataSpec_To_v1alpha1_PackageMetadataSpec(from, to); }
base::Error autoConvert_v1alpha1_PackageSpec_To_datapackaging_PackageSpec(const v1::PackageSpec& from, in::PackageSpec& to) { return Fields(from, to); }
base::Error Convert_v1alpha1_PackageSpec_To_datapackaging_PackageSpec(const v1::PackageSpec& from, in::PackageSpec& to) { return autoConvert_v1alpha1_PackageSpec_To_datapackaging_PackageSpec(from, to); }
base::Error autoConvert_datapackaging_PackageSpec_To_v1alpha1_PackageSpec(const in::PackageSpec& from, v1::PackageSpec& to) { return Fields(from, to); }
base::Error Convert_datapackaging_PackageSpec_To_v1alpha1_PackageSpec(const in::PackageSpec& from, v1::PackageSpec& to) { return autoConvert_datapackaging_PackageSpec_To_v1alpha1_PackageSpec(from, to); }
base::Error autoConvert_v1alpha1_ValuesSchema_To_datapackaging_ValuesSchema(const v1::ValuesSchema& from, in::ValuesSchema& to) { return Fields(from, to); }
base::Error Convert_v1alpha1_ValuesSchema_To_datapackaging_ValuesSchema(const v1::ValuesSchema& from, in::ValuesSchema& to) { return autoConvert_v1alpha1_ValuesSchema_To_datapackaging_ValuesSchema(from, to); }
base::Error autoConvert_datapackaging_ValuesSchema_To_v1alpha1_ValuesSchema(const in::ValuesSchema& from, v1::ValuesSchema& to) { return Fields(from, to); }
base::Error Convert_datapackaging_ValuesSchema_To_v1alpha1_ValuesSchema(const in::ValuesSchema& from, v1::ValuesSchema& to) { return autoConvert_datapackaging_ValuesSchema_To_v1alpha1_ValuesSchema(from, to); }
base::Error autoConvert_v1alpha1_VersionSelection_To_datapackaging_VersionSelection(const v1::VersionSelection& from, in::VersionSelection& to) { return Fields(from, to); }
base::Error Convert_v1alpha1_VersionSelection_To_datapackaging_VersionSelection(const v1::VersionSelection& from, in::VersionSelection& to) { return autoConvert_v1alpha1_VersionSelection_To_datapackaging_VersionSelection(from, to); }
base::Error autoConvert_datapackaging_VersionSelection_To_v1alpha1_VersionSelection(const in::VersionSelection& from, v1::VersionSelection& to) { return Fields(from, to); }
base::Error Convert_datapackaging_VersionSelection_To_v1alpha1_VersionSelection(const in::VersionSelection& from, v1::VersionSelection& to) { return autoConvert_datapackaging_VersionSelection_To_v1alpha1_VersionSelection(from, to); }

base::Error RegisterConversions(kube::Scheme& scheme) {
  BASE_RETURN_IF_ERROR(Add(scheme, Convert_v1alpha1_AppTemplateSpec_To_datapackaging_AppTemplateSpec));
  BASE_RETURN_IF_ERROR(Add(scheme, Convert_datapackaging_AppTemplateSpec_To_v1alpha1_AppTemplateSpec));
  BASE_RETURN_IF_ERROR(Add(scheme, Convert_v1alpha1_IncludedSoftware_To_datapackaging_IncludedSoftware));
  BASE_RETURN_IF_ERROR(Add(scheme, Convert_datapackaging_IncludedSoftware_To_v1alpha1_IncludedSoftware));
  BASE_RETURN_IF_ERROR(Add(scheme, Convert_v1alpha1_Maintainer_To_datapackaging_Maintainer));
  BASE_RETURN_IF_ERROR(Add(scheme, Convert_datapackaging_Maintainer_To_v1alpha1_Maintainer));
  BASE_RETURN_IF_ERROR(Add(scheme, Convert_v1alpha1_Package_To_datapackaging_Package));
  BASE_RETURN_IF_ERROR(Add(scheme, Convert_datapackaging_Package_To_v1alpha1_Package));
  BASE_RETURN_IF_ERROR(Add(scheme, Convert_v1alpha1_PackageList_To_datapackaging_PackageList));
  BASE_RETURN_IF_ERROR(Add(scheme, Convert_datapackaging_PackageList_To_v1alpha1_PackageList));
  BASE_RETURN_IF_ERROR(Add(scheme, Convert_v1alpha1_PackageMetadata_To_datapackaging_PackageMetadata));
  BASE_RETURN_IF_ERROR(Add(scheme, Convert_datapackaging_PackageMetadata_To_v1alpha1_PackageMetadata));
  BASE_RETURN_IF_ERROR(Add(scheme, Convert_v1alpha1_PackageMetadataList_To_datapackaging_PackageMetadataList));
  BASE_RETURN_IF_ERROR(Add(scheme, Convert_datapackaging_PackageMetadataList_To_v1alpha1_PackageMetadataList));
  BASE_RETURN_IF_ERROR(Add(scheme, Convert_v1alpha1_PackageMetadataSpec_To_datapackaging_PackageMetadataSpec));
  BASE_RETURN_IF_ERROR(Add(scheme, Convert_datapackaging_PackageMetadataSpec_To_v1alpha1_PackageMetadataSpec));
  BASE_RETURN_IF_ERROR(Add(scheme, Convert_v1alpha1_PackageSpec_To_datapackaging_PackageSpec));
  BASE_RETURN_IF_ERROR(Add(scheme, Convert_datapackaging_PackageSpec_To_v1alpha1_PackageSpec));
  BASE_RETURN_IF_ERROR(Add(scheme, Convert_v1alpha1_ValuesSchema_To_datapackaging_ValuesSchema));
  BASE_RETURN_IF_ERROR(Add(scheme, Convert_datapackaging_ValuesSchema_To_v1alpha1_ValuesSchema));
  BASE_RETURN_IF_ERROR(Add(scheme, Convert_v1alpha1_VersionSelection_To_datapackaging_VersionSelection));
  BASE_RETURN_IF_ERROR(Add(scheme, Convert_datapackaging_VersionSelection_To_v1alpha1_VersionSelection));
  return {};
}

}  // namespace packaging::datapackaging
