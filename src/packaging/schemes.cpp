#include "packaging/schemes.h"

#include <array>

#include "apis/schemes.h"
#include "base/format.h"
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
  if (with_status) {
    const kube::KnownType status[] = {{"Status", rt::TypeOf<meta::Status>()}};
    BASE_RETURN_IF_ERROR(scheme.AddKnownTypes(group, version, status));
  }
  return apis::AddStandardKinds(scheme, group, version);
}

// The package kinds of one version, in registration order.
template <class PackageMetadata, class PackageMetadataList, class Package, class PackageList>
constexpr std::array<kube::KnownType, 4> PackageKinds() {
  return {{{"PackageMetadata", rt::TypeOf<PackageMetadata>()},
           {"PackageMetadataList", rt::TypeOf<PackageMetadataList>()},
           {"Package", rt::TypeOf<Package>()},
           {"PackageList", rt::TypeOf<PackageList>()}}};
}

}  // namespace

namespace dorvctrl::v1alpha1 {
base::Error AddToScheme(kube::Scheme& scheme) {
  const kube::KnownType kinds[] = {{"App", rt::TypeOf<App>()}, {"AppList", rt::TypeOf<AppList>()}};
  return AddGroupVersion(scheme, "dorvctrl.m3lt.io", "v1alpha1", kinds, true);
}
}  // namespace dorvctrl::v1alpha1

namespace install::v1alpha1 {
base::Error AddToScheme(kube::Scheme& scheme) {
  const kube::KnownType kinds[] = {
      {"PackageRepository", rt::TypeOf<PackageRepository>()},
      {"PackageRepositoryList", rt::TypeOf<PackageRepositoryList>()},
      {"PackageInstall", rt::TypeOf<PackageInstall>()},
      {"PackageInstallList", rt::TypeOf<PackageInstallList>()},
  };
  return AddGroupVersion(scheme, "packaging.brisko.dev", "v1alpha1", kinds, true);
}
}  // namespace install::v1alpha1

namespace datapackaging::v1alpha1 {

base::Error AddToScheme(kube::Scheme& scheme) {
  const auto kinds = PackageKinds<PackageMetadata, PackageMetadataList, Package, PackageList>();
  BASE_RETURN_IF_ERROR(AddGroupVersion(scheme, "data.packaging.brisko.dev", "v1alpha1", kinds, false));
  return datapackaging::RegisterConversions(scheme);
}

base::Result<FieldLabel> PackageFieldLabelConversion(std::string_view label, std::string_view value) {
  if (label == "spec.refName" || label == "metadata.name" || label == "metadata.namespace") {
    return FieldLabel{std::string(label), std::string(value)};
  }
  return base::Errorf("field label %q not supported for Package", label);
}

}  // namespace datapackaging::v1alpha1

namespace datapackaging::internal {
base::Error AddToScheme(kube::Scheme& scheme) {
  const auto kinds = PackageKinds<PackageMetadata, PackageMetadataList, Package, PackageList>();
  return scheme.AddKnownTypes("data.packaging.brisko.dev", "__internal", kinds);
}
}  // namespace datapackaging::internal

}  // namespace packaging
