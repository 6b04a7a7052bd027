// Field-wise conversions between data.packaging.brisko.dev v1alpha1 and the
// internal version, and their registration.
#pragma once

#include "base/error.h"
#include "kube/scheme.h"
#include "packaging/datapackaging_internal.h"
#include "packaging/datapackaging_v1alpha1.h"

namespace packaging::datapackaging {

base::Error Convert_v1alpha1_AppTemplateSpec_To_datapackaging_AppTemplateSpec(const v1alpha1::AppTemplateSpec& in, internal::AppTemplateSpec& out);
base::Error autoConvert_v1alpha1_AppTemplateSpec_To_datapackaging_AppTemplateSpec(const v1alpha1::AppTemplateSpec& in, internal::AppTemplateSpec& out);
base::Error Convert_datapackaging_AppTemplateSpec_To_v1alpha1_AppTemplateSpec(const internal::AppTemplateSpec& in, v1alpha1::AppTemplateSpec& out);
base::Error autoConvert_datapackaging_AppTemplateSpec_To_v1alpha1_AppTemplateSpec(const internal::AppTemplateSpec& in, v1alpha1::AppTemplateSpec& out);
base::Error Convert_v1alpha1_IncludedSoftware_To_datapackaging_IncludedSoftware(const v1alpha1::IncludedSoftware& in, internal::IncludedSoftware& out);
base::Error autoConvert_v1alpha1_IncludedSoftware_To_datapackaging_IncludedSoftware(const v1alpha1::IncludedSoftware& in, internal::IncludedSoftware& out);
base::Error Convert_datapackaging_IncludedSoftware_To_v1alpha1_IncludedSoftware(const internal::IncludedSoftware& in, v1alpha1::IncludedSoftware& out);
base::Error autoConvert_datapackaging_IncludedSoftware_To_v1alpha1_IncludedSoftware(const internal::IncludedSoftware& in, v1alpha1::IncludedSoftware& out);
base::Error Convert_v1alpha1_Maintainer_To_datapackaging_Maintainer(const v1alpha1::Maintainer& in, internal::Maintainer& out);
base::Error autoConvert_v1alpha1_Maintainer_To_datapackaging_Maintainer(const v1alpha1::Maintainer& in, internal::Maintainer& out);
base::Error Convert_datapackaging_Maintainer_To_v1alpha1_Maintainer(const internal::Maintainer& in, v1alpha1::Maintainer& out);
base::Error autoConvert_datapackaging_Maintainer_To_v1alpha1_Maintainer(const internal::Maintainer& in, v1alpha1::Maintainer& out);
base::Error Convert_v1alpha1_Package_To_datapackaging_Package(const v1alpha1::Package& in, internal::Package& out);
base::Error autoConvert_v1alpha1_Package_To_datapackaging_Package(const v1alpha1::Package& in, internal::Package& out);
base::Error Convert_datapackaging_Package_To_v1alpha1_Package(const internal::Package& in, v1alpha1::Package& out);
base::Error autoConvert_datapackaging_Package_To_v1alpha1_Package(const internal::Package& in, v1alpha1::Package& out);
base::Error Convert_v1alpha1_PackageList_To_datapackaging_PackageList(const v1alpha1::PackageList& in, internal::PackageList& out);
base::Error autoConvert_v1alpha1_PackageList_To_datapackaging_PackageList(const v1alpha1::PackageList& in, internal::PackageList& out);
base::Error Convert_datapackaging_PackageList_To_v1alpha1_PackageList(const internal::PackageList& in, v1alpha1::PackageList& out);
base::Error autoConvert_datapackaging_PackageList_To_v1alpha1_PackageList(const internal::PackageList& in, v1alpha1::PackageList& out);
base::Error Convert_v1alpha1_PackageMetadata_To_datapackaging_PackageMetadata(const v1alpha1::PackageMetadata& in, internal::PackageMetadata& out);
base::Error autoConvert_v1alpha1_PackageMetadata_To_datapackaging_PackageMetadata(const v1alpha1::PackageMetadata& in, internal::PackageMetadata& out);
base::Error Convert_datapackaging_PackageMetadata_To_v1alpha1_PackageMetadata(const internal::PackageMetadata& in, v1alpha1::PackageMetadata& out);
base::Error autoConvert_datapackaging_PackageMetadata_To_v1alpha1_PackageMetadata(const internal::PackageMetadata& in, v1alpha1::PackageMetadata& out);
base::Error Convert_v1alpha1_PackageMetadataList_To_datapackaging_PackageMetadataList(const v1alpha1::PackageMetadataList& in, internal::PackageMetadataList& out);
base::Error autoConvert_v1alpha1_PackageMetadataList_To_datapackaging_PackageMetadataList(const v1alpha1::PackageMetadataList& in, internal::PackageMetadataList& out);
base::Error Convert_datapackaging_PackageMetadataList_To_v1alpha1_PackageMetadataList(const internal::PackageMetadataList& in, v1alpha1::PackageMetadataList& out);
base::Error autoConvert_datapackaging_PackageMetadataList_To_v1alpha1_PackageMetadataList(const internal::PackageMetadataList& in, v1alpha1::PackageMetadataList& out);
base::Error Convert_v1alpha1_PackageMetadataSpec_To_datapackaging_PackageMetadataSpec(const v1alpha1::PackageMetadataSpec& in, internal::PackageMetadataSpec& out);
base::Error autoConvert_v1alpha1_PackageMetadataSpec_To_datapackaging_PackageMetadataSpec(const v1alpha1::PackageMetadataSpec& in, internal::PackageMetadataSpec& out);
base::Error Convert_datapackaging_PackageMetadataSpec_To_v1alpha1_PackageMetadataSpec(const internal::PackageMetadataSpec& in, v1alpha1::PackageMetadataSpec& out);
base::Error autoConvert_datapackaging_PackageMetadataSpec_To_v1alpha1_PackageMetadataSpec(const internal::PackageMetadataSpec& in, v1alpha1::PackageMetadataSpec& out);
base::Error Convert_v1alpha1_PackageSpec_To_datapackaging_PackageSpec(const v1alpha1::PackageSpec& in, internal::PackageSpec& out);
base::Error autoConvert_v1alpha1_PackageSpec_To_datapackaging_PackageSpec(const v1alpha1::PackageSpec& in, internal::PackageSpec& out);
base::Error Convert_datapackaging_PackageSpec_To_v1alpha1_PackageSpec(const internal::PackageSpec& in, v1alpha1::PackageSpec& out);
base::Error autoConvert_datapackaging_PackageSpec_To_v1alpha1_PackageSpec(const internal::PackageSpec& in, v1alpha1::PackageSpec& out);
base::Error Convert_v1alpha1_ValuesSchema_To_datapackaging_ValuesSchema(const v1alpha1::ValuesSchema& in, internal::ValuesSchema& out);
base::Error autoConvert_v1alpha1_ValuesSchema_To_datapackaging_ValuesSchema(const v1alpha1::ValuesSchema& in, internal::ValuesSchema& out);
base::Error Convert_datapackaging_ValuesSchema_To_v1alpha1_ValuesSchema(const internal::ValuesSchema& in, v1alpha1::ValuesSchema& out);
base::Error autoConvert_datapackaging_ValuesSchema_To_v1alpha1_ValuesSchema(const internal::ValuesSchema& in, v1alpha1::ValuesSchema& out);
base::Error Convert_v1alpha1_VersionSelection_To_datapackaging_VersionSelection(const v1alpha1::VersionSelection& in, internal::VersionSelection& out);
base::Error autoConvert_v1alpha1_VersionSelection_To_datapackaging_VersionSelection(const v1alpha1::VersionSelection& in, internal::VersionSelection& out);
base::Error Convert_datapackaging_VersionSelection_To_v1alpha1_VersionSelection(const internal::VersionSelection& in, v1alpha1::VersionSelection& out);
base::Error autoConvert_datapackaging_VersionSelection_To_v1alpha1_VersionSelection(const internal::VersionSelection& in, v1alpha1::VersionSelection& out);

// The 22 conversions, served to internal then back, record by record.
base::Error RegisterConversions(kube::Scheme& scheme);

}  // namespace packaging::datapackaging
