// Registration of the package-management API groups in a Kubernetes scheme.
// Each group version's AddToScheme adds its kinds with their list kinds, the
// Status kind and the standard kinds of the group version, and stops at the
// first failure.
//
//   kube::Scheme scheme;
//   base::Error err = packaging::install::v1alpha1::AddToScheme(scheme);
//   err = packaging::datapackaging::v1alpha1::AddToScheme(scheme);
//   err = packaging::dorvctrl::v1alpha1::AddToScheme(scheme);
//
// Thread-safety: call at start-up on one thread, like any scheme registration.
#pragma once

#include <string_view>

#include "base/error.h"
#include "base/result.h"
#include "kube/scheme.h"

namespace packaging {

namespace dorvctrl::v1alpha1 {
// App, AppList and Status of dorvctrl.m3lt.io/v1alpha1.
base::Error AddToScheme(kube::Scheme& scheme);
}  // namespace dorvctrl::v1alpha1

namespace install::v1alpha1 {
// PackageRepository, PackageRepositoryList, PackageInstall, PackageInstallList
// and Status of packaging.brisko.dev/v1alpha1.
base::Error AddToScheme(kube::Scheme& scheme);
}  // namespace install::v1alpha1

namespace datapackaging::v1alpha1 {
// PackageMetadata, PackageMetadataList, Package and PackageList of
// data.packaging.brisko.dev/v1alpha1, then the field-label conversion of
// Package, then the conversions to and from the internal version.
base::Error AddToScheme(kube::Scheme& scheme);

// Field selectors accepted for Package: "spec.refName", "metadata.name" and
// "metadata.namespace" come back unchanged; any other label is an error.
base::Result<kube::FieldLabel> PackageFieldLabelConversion(std::string_view label, std::string_view value);
}  // namespace datapackaging::v1alpha1

namespace datapackaging::internal {
// The same four kinds under version "__internal"; no scheme of the system
// calls it.
base::Error AddToScheme(kube::Scheme& scheme);
}  // namespace datapackaging::internal

}  // namespace packaging
