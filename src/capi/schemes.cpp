/*
 * Gives each API group version its own AddToScheme, which hands that group's scheme constant to
 * the shared kube::meta::AddKinds and returns its error unchanged. No AddToScheme here calls
 * another, so a program that works with several groups calls each one's function and checks each
 * error. The functions keep no state of their own; what they register goes into the scheme passed
 * in.
 */
#include "capi/schemes.h"

#include "capi/addons_v1beta2_fwd.h"
#include "capi/bootstrap_v1beta2_fwd.h"
#include "capi/clusterctl_v1alpha3_fwd.h"
#include "capi/controlplane_v1beta2_fwd.h"
#include "capi/core_v1beta2_fwd.h"
#include "capi/infra_v1beta1_fwd.h"
#include "kube/meta/register.h"

namespace capi {
namespace core::v1beta2 {
base::Error AddToScheme(kube::Scheme& scheme) { return kube::meta::AddKinds(scheme, kCoreV1beta2Scheme); }
}  // namespace core::v1beta2
namespace controlplane::v1beta2 {
base::Error AddToScheme(kube::Scheme& scheme) { return kube::meta::AddKinds(scheme, kControlPlaneV1beta2Scheme); }
}  // namespace controlplane::v1beta2
namespace bootstrap::v1beta2 {
base::Error AddToScheme(kube::Scheme& scheme) { return kube::meta::AddKinds(scheme, kBootstrapV1beta2Scheme); }
}  // namespace bootstrap::v1beta2
namespace addons::v1beta2 {
base::Error AddToScheme(kube::Scheme& scheme) { return kube::meta::AddKinds(scheme, kAddonsV1beta2Scheme); }
}  // namespace addons::v1beta2
namespace clusterctl::v1alpha3 {
base::Error AddToScheme(kube::Scheme& scheme) { return kube::meta::AddKinds(scheme, kClusterctlV1alpha3Scheme); }
}  // namespace clusterctl::v1alpha3
namespace infra::v1beta1 {
base::Error AddToScheme(kube::Scheme& scheme) { return kube::meta::AddKinds(scheme, kInfraV1beta1Scheme); }
}  // namespace infra::v1beta1
}  // namespace capi
