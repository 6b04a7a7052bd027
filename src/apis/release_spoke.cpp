// The conversions of both release spokes to the v1alpha3 hub. The spec is
// written by hand both ways (its members differ); status, release and list
// are the field-wise conversion, which meets the spec through the spoke's table.
#include "apis/release_spoke.h"

#include "apis/run_spoke_conversion.h"
#include "apis/schemes.h"
#include "kube/meta/convert.h"

namespace apis::run {
namespace engine = ::kube::meta::conversion;
}  // namespace apis::run

// Expanded in namespace apis::run::V. Registration order: release, list and
// status (up, then down), then the hand-written spec pair.
#define APIS_RELEASE_PAIR_(V, R, GEN)                                                                        \
  engine::PairOf<&Convert_##V##_##R##_To_v1alpha3_##R>("Convert_" #V "_" #R "_To_v1alpha3_" #R, GEN),       \
      engine::PairOf<&Convert_v1alpha3_##R##_To_##V##_##R>("Convert_v1alpha3_" #R "_To_" #V "_" #R, GEN)
#define APIS_RELEASE_AUTO_(V, R)                                                                             \
  base::Error Convert_##V##_##R##_To_v1alpha3_##R(const R& in, hub::R& out) { return engine::Auto(kTable, in, out); } \
  base::Error Convert_v1alpha3_##R##_To_##V##_##R(const hub::R& in, R& out) { return engine::Auto(kTable, in, out); }
#define APIS_RELEASE_SPOKE_CONVERSIONS(V)                                                                    \
  namespace {                                                                                                \
  constinit const engine::Pair kPairs[] = {                                                                  \
      APIS_RELEASE_PAIR_(V, OrrinKubernetesRelease, true),                                                   \
      APIS_RELEASE_PAIR_(V, OrrinKubernetesReleaseList, true),                                               \
      APIS_RELEASE_PAIR_(V, OrrinKubernetesReleaseStatus, true),                                             \
      APIS_RELEASE_PAIR_(V, OrrinKubernetesReleaseSpec, false),                                              \
  };                                                                                                         \
  constinit const engine::Table kTable{kPairs};                                                              \
  }                                                                                                          \
                                                                                                             \
  std::string String(const ContainerImage& image) { return spoke::String(image); }                           \
                                                                                                             \
  base::Error Convert_##V##_OrrinKubernetesReleaseSpec_To_v1alpha3_OrrinKubernetesReleaseSpec(               \
      const OrrinKubernetesReleaseSpec& in, hub::OrrinKubernetesReleaseSpec& out) {                          \
    spoke::SpecUp(in, out);                                                                                  \
    return {};                                                                                               \
  }                                                                                                          \
  base::Error autoConvert_v1alpha3_OrrinKubernetesReleaseSpec_To_##V##_OrrinKubernetesReleaseSpec(           \
      const hub::OrrinKubernetesReleaseSpec& in, OrrinKubernetesReleaseSpec& out) {                          \
    return engine::Auto(kTable, in, out);                                                                    \
  }                                                                                                          \
  base::Error Convert_v1alpha3_OrrinKubernetesReleaseSpec_To_##V##_OrrinKubernetesReleaseSpec(               \
      const hub::OrrinKubernetesReleaseSpec& in, OrrinKubernetesReleaseSpec& out) {                          \
    spoke::SpecDownWithoutVersion(in, out);                                                                  \
    return autoConvert_v1alpha3_OrrinKubernetesReleaseSpec_To_##V##_OrrinKubernetesReleaseSpec(in, out);     \
  }                                                                                                          \
  APIS_RELEASE_AUTO_(V, OrrinKubernetesReleaseStatus)                                                        \
  APIS_RELEASE_AUTO_(V, OrrinKubernetesRelease)                                                              \
  APIS_RELEASE_AUTO_(V, OrrinKubernetesReleaseList)                                                          \
                                                                                                             \
  base::Error ConvertTo(OrrinKubernetesRelease& src, hub::OrrinKubernetesRelease& dst) {                     \
    return spoke::ConvertTo(src, dst, Convert_##V##_OrrinKubernetesRelease_To_v1alpha3_OrrinKubernetesRelease); \
  }                                                                                                          \
  base::Error ConvertFrom(OrrinKubernetesRelease& dst, hub::OrrinKubernetesRelease& src) {                   \
    return spoke::ConvertFrom(dst, src, Convert_v1alpha3_OrrinKubernetesRelease_To_##V##_OrrinKubernetesRelease); \
  }                                                                                                          \
  base::Error ConvertTo(const OrrinKubernetesReleaseList& src, hub::OrrinKubernetesReleaseList& dst) {       \
    return Convert_##V##_OrrinKubernetesReleaseList_To_v1alpha3_OrrinKubernetesReleaseList(src, dst);        \
  }                                                                                                          \
  base::Error ConvertFrom(OrrinKubernetesReleaseList& dst, const hub::OrrinKubernetesReleaseList& src) {     \
    return Convert_v1alpha3_OrrinKubernetesReleaseList_To_##V##_OrrinKubernetesReleaseList(src, dst);        \
  }                                                                                                          \
                                                                                                             \
  base::Error RegisterConversions(kube::Scheme& scheme) { return engine::Register(scheme, kPairs); }

APIS_IN_EACH_RELEASE_SPOKE(APIS_RELEASE_SPOKE_CONVERSIONS)
