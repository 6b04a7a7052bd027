#include "apis/run_v1alpha1_conversion.h"

#include "apis/release_spoke.h"

namespace apis::run::v1alpha1 {

std::string String(const ContainerImage& image) { return spoke::String(image); }

base::Error Convert_v1alpha1_OrrinKubernetesReleaseSpec_To_v1alpha3_OrrinKubernetesReleaseSpec(
    const OrrinKubernetesReleaseSpec& in, hub::OrrinKubernetesReleaseSpec& out) {
  spoke::SpecUp(in, out);
  return {};
}

base::Error autoConvert_v1alpha3_OrrinKubernetesReleaseSpec_To_v1alpha1_OrrinKubernetesReleaseSpec(
    const hub::OrrinKubernetesReleaseSpec& in, OrrinKubernetesReleaseSpec& out) {
  out.Version = in.Version;
  return {};
}

base::Error Convert_v1alpha3_OrrinKubernetesReleaseSpec_To_v1alpha1_OrrinKubernetesReleaseSpec(
    const hub::OrrinKubernetesReleaseSpec& in, OrrinKubernetesReleaseSpec& out) {
  spoke::SpecDownWithoutVersion(in, out);
  return autoConvert_v1alpha3_OrrinKubernetesReleaseSpec_To_v1alpha1_OrrinKubernetesReleaseSpec(in, out);
}

base::Error Convert_v1alpha1_OrrinKubernetesReleaseStatus_To_v1alpha3_OrrinKubernetesReleaseStatus(
    const OrrinKubernetesReleaseStatus& in, hub::OrrinKubernetesReleaseStatus& out) {
  out.Conditions = in.Conditions;
  return {};
}

base::Error Convert_v1alpha3_OrrinKubernetesReleaseStatus_To_v1alpha1_OrrinKubernetesReleaseStatus(
    const hub::OrrinKubernetesReleaseStatus& in, OrrinKubernetesReleaseStatus& out) {
  out.Conditions = in.Conditions;
  return {};
}

base::Error Convert_v1alpha1_OrrinKubernetesRelease_To_v1alpha3_OrrinKubernetesRelease(
    const OrrinKubernetesRelease& in, hub::OrrinKubernetesRelease& out) {
  return spoke::Release(in, out, Convert_v1alpha1_OrrinKubernetesReleaseSpec_To_v1alpha3_OrrinKubernetesReleaseSpec,
                        Convert_v1alpha1_OrrinKubernetesReleaseStatus_To_v1alpha3_OrrinKubernetesReleaseStatus);
}

base::Error Convert_v1alpha3_OrrinKubernetesRelease_To_v1alpha1_OrrinKubernetesRelease(
    const hub::OrrinKubernetesRelease& in, OrrinKubernetesRelease& out) {
  return spoke::Release(in, out, Convert_v1alpha3_OrrinKubernetesReleaseSpec_To_v1alpha1_OrrinKubernetesReleaseSpec,
                        Convert_v1alpha3_OrrinKubernetesReleaseStatus_To_v1alpha1_OrrinKubernetesReleaseStatus);
}

base::Error Convert_v1alpha1_OrrinKubernetesReleaseList_To_v1alpha3_OrrinKubernetesReleaseList(
    const OrrinKubernetesReleaseList& in, hub::OrrinKubernetesReleaseList& out) {
  return spoke::Items(in, out, Convert_v1alpha1_OrrinKubernetesRelease_To_v1alpha3_OrrinKubernetesRelease);
}

base::Error Convert_v1alpha3_OrrinKubernetesReleaseList_To_v1alpha1_OrrinKubernetesReleaseList(
    const hub::OrrinKubernetesReleaseList& in, OrrinKubernetesReleaseList& out) {
  return spoke::Items(in, out, Convert_v1alpha3_OrrinKubernetesRelease_To_v1alpha1_OrrinKubernetesRelease);
}

base::Error ConvertTo(OrrinKubernetesRelease& src, hub::OrrinKubernetesRelease& dst) {
  return spoke::ConvertTo(src, dst, Convert_v1alpha1_OrrinKubernetesRelease_To_v1alpha3_OrrinKubernetesRelease);
}

base::Error ConvertFrom(OrrinKubernetesRelease& dst, hub::OrrinKubernetesRelease& src) {
  return spoke::ConvertFrom(dst, src, Convert_v1alpha3_OrrinKubernetesRelease_To_v1alpha1_OrrinKubernetesRelease);
}

base::Error ConvertTo(const OrrinKubernetesReleaseList& src, hub::OrrinKubernetesReleaseList& dst) {
  return Convert_v1alpha1_OrrinKubernetesReleaseList_To_v1alpha3_OrrinKubernetesReleaseList(src, dst);
}

base::Error ConvertFrom(OrrinKubernetesReleaseList& dst, const hub::OrrinKubernetesReleaseList& src) {
  return Convert_v1alpha3_OrrinKubernetesReleaseList_To_v1alpha1_OrrinKubernetesReleaseList(src, dst);
}

}  // namespace apis::run::v1alpha1
