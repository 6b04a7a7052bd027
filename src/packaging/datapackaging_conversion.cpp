// Conversions between the served and the internal package records. The two
// versions have the same fields, so every conversion is the field-wise one,
// in both directions; the type header is not converted.
#include "packaging/datapackaging_conversion.h"

#include "kube/meta/convert.h"

namespace packaging::datapackaging {
namespace {
namespace in = ::packaging::datapackaging::internal;
namespace v1 = ::packaging::datapackaging::v1alpha1;
namespace engine = ::kube::meta::conversion;

#define QEL_PACKAGING_RECORDS(X) \
  X(AppTemplateSpec)             \
  X(IncludedSoftware)            \
  X(Maintainer)                  \
  X(Package)                     \
  X(PackageList)                 \
  X(PackageMetadata)             \
  X(PackageMetadataList)         \
  X(PackageMetadataSpec)         \
  X(PackageSpec)                 \
  X(ValuesSchema)                \
  X(VersionSelection)

// Registration order: record by record, served to internal then back.
#define QEL_PACKAGING_PAIRS_(R)                                                                                 \
  engine::PairOf<&Convert_v1alpha1_##R##_To_datapackaging_##R>("Convert_v1alpha1_" #R "_To_datapackaging_" #R, true), \
  engine::PairOf<&Convert_datapackaging_##R##_To_v1alpha1_##R>("Convert_datapackaging_" #R "_To_v1alpha1_" #R, true),
constinit const engine::Pair kPairs[] = {QEL_PACKAGING_RECORDS(QEL_PACKAGING_PAIRS_)};
#undef QEL_PACKAGING_PAIRS_
constinit const engine::Table kTable{kPairs};

}  // namespace

#define QEL_PACKAGING_CONVERSIONS_(R)                                                                            \
  base::Error autoConvert_v1alpha1_##R##_To_datapackaging_##R(const v1::R& from, in::R& to) {                   \
    return engine::Auto(kTable, from, to);                                                                      \
  }                                                                                                             \
  base::Error Convert_v1alpha1_##R##_To_datapackaging_##R(const v1::R& from, in::R& to) {                       \
    return autoConvert_v1alpha1_##R##_To_datapackaging_##R(from, to);                                           \
  }                                                                                                             \
  base::Error autoConvert_datapackaging_##R##_To_v1alpha1_##R(const in::R& from, v1::R& to) {                   \
    return engine::Auto(kTable, from, to);                                                                      \
  }                                                                                                             \
  base::Error Convert_datapackaging_##R##_To_v1alpha1_##R(const in::R& from, v1::R& to) {                       \
    return autoConvert_datapackaging_##R##_To_v1alpha1_##R(from, to);                                           \
  }
QEL_PACKAGING_RECORDS(QEL_PACKAGING_CONVERSIONS_)
#undef QEL_PACKAGING_CONVERSIONS_
#undef QEL_PACKAGING_RECORDS

base::Error RegisterConversions(kube::Scheme& scheme) { return engine::Register(scheme, kPairs); }

}  // namespace packaging::datapackaging
