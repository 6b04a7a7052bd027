// Conversions between the v1alpha1 release spoke and the v1alpha3 hub.
//
//   v1alpha1::OrrinKubernetesRelease spoke = ...;
//   v1alpha3::OrrinKubernetesRelease hub;
//   base::Error err = v1alpha1::ConvertTo(spoke, hub);   // hub keeps spoke's content
//   v1alpha1::OrrinKubernetesRelease back;
//   err = v1alpha1::ConvertFrom(back, hub);             // back == spoke's content
//
// ConvertTo and ConvertFrom consume the conversion-data annotation of their
// source; list conversions neither read nor write it.
#pragma once

#include "apis/run_v1alpha1.h"
#include "apis/run_v1alpha3.h"
#include "base/error.h"

namespace apis::run::v1alpha1 {

namespace hub = ::apis::run::v1alpha3;

std::string String(const ContainerImage& image);

// Hand-written spec conversions.
base::Error Convert_v1alpha1_OrrinKubernetesReleaseSpec_To_v1alpha3_OrrinKubernetesReleaseSpec(
    const OrrinKubernetesReleaseSpec& in, hub::OrrinKubernetesReleaseSpec& out);
base::Error Convert_v1alpha3_OrrinKubernetesReleaseSpec_To_v1alpha1_OrrinKubernetesReleaseSpec(
    const hub::OrrinKubernetesReleaseSpec& in, OrrinKubernetesReleaseSpec& out);
// Copies `version` and nothing else.
base::Error autoConvert_v1alpha3_OrrinKubernetesReleaseSpec_To_v1alpha1_OrrinKubernetesReleaseSpec(
    const hub::OrrinKubernetesReleaseSpec& in, OrrinKubernetesReleaseSpec& out);

base::Error Convert_v1alpha1_OrrinKubernetesReleaseStatus_To_v1alpha3_OrrinKubernetesReleaseStatus(
    const OrrinKubernetesReleaseStatus& in, hub::OrrinKubernetesReleaseStatus& out);
base::Error Convert_v1alpha3_OrrinKubernetesReleaseStatus_To_v1alpha1_OrrinKubernetesReleaseStatus(
    const hub::OrrinKubernetesReleaseStatus& in, OrrinKubernetesReleaseStatus& out);

// Metadata whole, spec and status; the type header is not copied.
base::Error Convert_v1alpha1_OrrinKubernetesRelease_To_v1alpha3_OrrinKubernetesRelease(
    const OrrinKubernetesRelease& in, hub::OrrinKubernetesRelease& out);
base::Error Convert_v1alpha3_OrrinKubernetesRelease_To_v1alpha1_OrrinKubernetesRelease(
    const hub::OrrinKubernetesRelease& in, OrrinKubernetesRelease& out);

base::Error Convert_v1alpha1_OrrinKubernetesReleaseList_To_v1alpha3_OrrinKubernetesReleaseList(
    const OrrinKubernetesReleaseList& in, hub::OrrinKubernetesReleaseList& out);
base::Error Convert_v1alpha3_OrrinKubernetesReleaseList_To_v1alpha1_OrrinKubernetesReleaseList(
    const hub::OrrinKubernetesReleaseList& in, OrrinKubernetesReleaseList& out);

// Into the hub, restoring what an earlier conversion kept in `src`'s annotation.
base::Error ConvertTo(OrrinKubernetesRelease& src, hub::OrrinKubernetesRelease& dst);
// From the hub into `dst`, likewise.
base::Error ConvertFrom(OrrinKubernetesRelease& dst, hub::OrrinKubernetesRelease& src);
base::Error ConvertTo(const OrrinKubernetesReleaseList& src, hub::OrrinKubernetesReleaseList& dst);
base::Error ConvertFrom(OrrinKubernetesReleaseList& dst, const hub::OrrinKubernetesReleaseList& src);

}  // namespace apis::run::v1alpha1
