/*
 * Enters the kinds of five API groups in a scheme, with one function per group version in that
 * version's own namespace. Each passes the caller's scheme and its version's constant to
 * kube::meta::AddKinds and returns that call's error unchanged. The functions share no state, so a
 * caller combines versions by calling several on one scheme.
 */
#include "k8s/schemes.h"

#include "k8s/apiextensions_v1_fwd.h"
#include "k8s/apps_v1_fwd.h"
#include "k8s/batch_v1_fwd.h"
#include "k8s/core_v1_fwd.h"
#include "k8s/rbac_v1_fwd.h"
#include "kube/meta/register.h"

namespace k8s {
namespace core::v1 {
base::Error AddToScheme(kube::Scheme& scheme) { return kube::meta::AddKinds(scheme, kCoreV1Scheme); }
}  // namespace core::v1
namespace apps::v1 {
base::Error AddToScheme(kube::Scheme& scheme) { return kube::meta::AddKinds(scheme, kAppsV1Scheme); }
}  // namespace apps::v1
namespace batch::v1 {
base::Error AddToScheme(kube::Scheme& scheme) { return kube::meta::AddKinds(scheme, kBatchV1Scheme); }
}  // namespace batch::v1
namespace apiextensions::v1 {
base::Error AddToScheme(kube::Scheme& scheme) { return kube::meta::AddKinds(scheme, kAPIExtensionsV1Scheme); }
}  // namespace apiextensions::v1
namespace rbac::v1 {
base::Error AddToScheme(kube::Scheme& scheme) { return kube::meta::AddKinds(scheme, kRBACV1Scheme); }
}  // namespace rbac::v1
}  // namespace k8s
