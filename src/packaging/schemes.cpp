/*
 * Fills a Kubernetes scheme with the kinds of each package-management group version. The v1alpha1
 * entry points share one helper for kinds, optional Status and standard kinds; data packaging then
 * adds its field-label check and its conversions, while the internal version registers its bare
 * kinds directly.
 */
#include "packaging/schemes.h"

#include "base/format.h"
#include "kube/meta/register.h"
#include "packaging/datapackaging_conversion.h"
#include "packaging/datapackaging_internal.h"
#include "packaging/datapackaging_v1alpha1.h"
#include "packaging/dorvctrl_v1alpha1.h"
#include "packaging/install_v1alpha1.h"
#include "packaging/meta.h"

namespace packaging {
namespace {

// The kinds in registration order, then Status, then the group version's
// standard kinds.
base::Error AddGroupVersion(kube::Scheme& scheme, std::string_view group, std::string_view version,
                            std::span<const kube::KnownType> kinds, bool with_status) {
  BASE_RETURN_IF_ERROR(scheme.AddKnownTypes(group, version, kinds));
  // Data packaging passes false here, so its group version gets no Status kind.
  if (with_status) {
    const kube::KnownType status[] = {{"Status", rt::TypeOf<meta::Status>()}};
    BASE_RETURN_IF_ERROR(scheme.AddKnownTypes(group, version, status));
  }
  return kube::meta::AddStandardKinds(scheme, group, version);
}

}  // namespace

namespace dorvctrl::v1alpha1 {
base::Error AddToScheme(kube::Scheme& scheme) {
  return AddGroupVersion(scheme, kGroup, kVersion, kDorvctrlV1alpha1SchemeKinds, true);
}
}  // namespace dorvctrl::v1alpha1

namespace install::v1alpha1 {
base::Error AddToScheme(kube::Scheme& scheme) {
  return AddGroupVersion(scheme, kGroup, kVersion, kInstallV1alpha1SchemeKinds, true);
}
}  // namespace install::v1alpha1

namespace datapackaging::v1alpha1 {

base::Error AddToScheme(kube::Scheme& scheme) {
  // Kinds go in first, then the label function for Package, then the conversions. A failure
  // returns at once and leaves the earlier registrations in the scheme, since nothing here rolls
  // them back.
  BASE_RETURN_IF_ERROR(AddGroupVersion(scheme, kGroup, kVersion, kDatapackagingV1alpha1SchemeKinds, false));
  const kube::GroupVersionKind package{std::string(kGroup), std::string(kVersion), std::string(kPackageKind)};
  BASE_RETURN_IF_ERROR(scheme.AddFieldLabelConversionFunc(package, PackageFieldLabelConversion));
  return datapackaging::RegisterConversions(scheme);
}

base::Result<kube::FieldLabel> PackageFieldLabelConversion(std::string_view label, std::string_view value) {
  // The match is exact and case-sensitive, so "Spec.RefName" is refused. The value is passed
  // through unexamined, even when empty.
  if (label == "spec.refName" || label == "metadata.name" || label == "metadata.namespace") {
    return kube::FieldLabel{std::string(label), std::string(value)};
  }
  // %q quotes and escapes the label, so a newline inside it shows as \n and the message stays on
  // one line.
  return base::Errorf("field label %q not supported for Package", label);
}

}  // namespace datapackaging::v1alpha1

namespace datapackaging::internal {
base::Error AddToScheme(kube::Scheme& scheme) {
  return scheme.AddKnownTypes(kGroup, kVersion, kDatapackagingInternalSchemeKinds);
}
}  // namespace datapackaging::internal

}  // namespace packaging
