// Conversions between the release spokes (v1alpha1 and v1alpha2) and the
// v1alpha3 hub: the same declarations in each spoke's namespace.
//
//   v1alpha1::OrrinKubernetesRelease spoke = ...;
//   v1alpha3::OrrinKubernetesRelease hub;
//   base::Error err = v1alpha1::ConvertTo(spoke, hub);   // hub keeps spoke's content
//   v1alpha1::OrrinKubernetesRelease back;
//   err = v1alpha1::ConvertFrom(back, hub);             // back == spoke's content
//
// ConvertTo and ConvertFrom consume the conversion-data annotation of their
// source; list conversions neither read nor write it.
//
// For a spoke V:
// - Convert_V_OrrinKubernetesReleaseSpec_To_v1alpha3_OrrinKubernetesReleaseSpec
//   and its way back are written by hand; autoConvert_v1alpha3_..._To_V_...Spec
//   copies `version` and nothing else.
// - The release conversions copy the metadata whole, the spec and the status;
//   the type header is not copied.
// - ConvertTo goes into the hub, restoring what an earlier conversion kept in
//   `src`'s annotation; ConvertFrom comes from the hub into `dst`, likewise.
#pragma once

#include <string>

#include "apis/run_v1alpha1.h"
#include "apis/run_v1alpha2.h"
#include "apis/run_v1alpha3.h"
#include "base/error.h"

// Both ways between the spoke's record R and the hub's.
#define APIS_RELEASE_CONVERSION_PAIR_(V, R)                                 \
  base::Error Convert_##V##_##R##_To_v1alpha3_##R(const R& in, hub::R& out); \
  base::Error Convert_v1alpha3_##R##_To_##V##_##R(const hub::R& in, R& out);

// Expanded in namespace apis::run::V.
#define APIS_RELEASE_SPOKE_DECLARATIONS(V)                                                                   \
  namespace hub = ::apis::run::v1alpha3;                                                                     \
                                                                                                             \
  std::string String(const ContainerImage& image);                                                           \
                                                                                                             \
  APIS_RELEASE_CONVERSION_PAIR_(V, OrrinKubernetesReleaseSpec)                                               \
  base::Error autoConvert_v1alpha3_OrrinKubernetesReleaseSpec_To_##V##_OrrinKubernetesReleaseSpec(           \
      const hub::OrrinKubernetesReleaseSpec& in, OrrinKubernetesReleaseSpec& out);                           \
  APIS_RELEASE_CONVERSION_PAIR_(V, OrrinKubernetesReleaseStatus)                                             \
  APIS_RELEASE_CONVERSION_PAIR_(V, OrrinKubernetesRelease)                                                   \
  APIS_RELEASE_CONVERSION_PAIR_(V, OrrinKubernetesReleaseList)                                               \
                                                                                                             \
  base::Error ConvertTo(OrrinKubernetesRelease& src, hub::OrrinKubernetesRelease& dst);                      \
  base::Error ConvertFrom(OrrinKubernetesRelease& dst, hub::OrrinKubernetesRelease& src);                    \
  base::Error ConvertTo(const OrrinKubernetesReleaseList& src, hub::OrrinKubernetesReleaseList& dst);        \
  base::Error ConvertFrom(OrrinKubernetesReleaseList& dst, const hub::OrrinKubernetesReleaseList& src);

// M(V) expanded in namespace apis::run::V, for each release spoke V.
#define APIS_IN_EACH_RELEASE_SPOKE(M)   \
  namespace apis::run::v1alpha1 {       \
  M(v1alpha1)                           \
  }                                     \
  namespace apis::run::v1alpha2 {       \
  M(v1alpha2)                           \
  }

APIS_IN_EACH_RELEASE_SPOKE(APIS_RELEASE_SPOKE_DECLARATIONS)
