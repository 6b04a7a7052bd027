/*
 * Gathers the twelve API group versions into two parallel constant tables, one of kind tables and
 * one of registration functions, and hands both out as spans. A caller passes the functions to a
 * scheme, and each one feeds its own kind table to kube::meta::AddKinds and returns that call's
 * error unchanged. The two tables are matched by index, so they must be edited together. Nothing
 * here changes after start-up; what registration changes is the caller's scheme.
 */
#include "apis/schemes.h"

#include <string>

#include "apis/addons_v1alpha1_fwd.h"
#include "apis/cli_v1alpha1_fwd.h"
#include "apis/cni_v1alpha1_fwd.h"
#include "apis/config_v1alpha1_fwd.h"
#include "apis/cpi_v1alpha1_fwd.h"
#include "apis/csi_v1alpha1_fwd.h"
#include "apis/kubernetes_v1alpha1_fwd.h"
#include "apis/providers_v1alpha1_fwd.h"
#include "apis/rdx_v1alpha1_fwd.h"
#include "apis/run_v1alpha1_fwd.h"
#include "apis/run_v1alpha2_fwd.h"
#include "apis/run_v1alpha3_fwd.h"
#include "kube/meta/register.h"

namespace apis {
namespace {

// constinit makes the build fail unless these addresses are constants, so the array is filled
// before dynamic initialization of statics in other files. That covers the pointers, not the
// contents of the tables they point to.
constinit const rt::SchemeTable* const kAll[] = {
    &run::v1alpha1::kRunV1alpha1Scheme,       &run::v1alpha2::kRunV1alpha2Scheme,
    &run::v1alpha3::kRunV1alpha3Scheme,       &kubernetes::v1alpha1::kKubernetesV1alpha1Scheme,
    &addons::v1alpha1::kAddonsV1alpha1Scheme, &cni::v1alpha1::kCNIV1alpha1Scheme,
    &cpi::v1alpha1::kCPIV1alpha1Scheme,       &csi::v1alpha1::kCSIV1alpha1Scheme,
    &cli::v1alpha1::kCLIV1alpha1Scheme,       &config::v1alpha1::kConfigV1alpha1Scheme,
    &rdx::v1alpha1::kRdxV1alpha1Scheme,       &providers::v1alpha1::kProvidersV1alpha1Scheme,
};

// Entry i must belong to the same group version as entry i of kAll; index 3, for example, is
// kubernetes v1alpha1 in both.
constexpr kube::AddToSchemeFunc kFuncs[] = {
    run::v1alpha1::AddToScheme,    run::v1alpha2::AddToScheme,   run::v1alpha3::AddToScheme,
    kubernetes::v1alpha1::AddToScheme, addons::v1alpha1::AddToScheme, cni::v1alpha1::AddToScheme,
    cpi::v1alpha1::AddToScheme,    csi::v1alpha1::AddToScheme,   cli::v1alpha1::AddToScheme,
    config::v1alpha1::AddToScheme, rdx::v1alpha1::AddToScheme,   providers::v1alpha1::AddToScheme,
};
// Compares lengths alone: a group version added to one table but not the other stops the build,
// while two swapped entries would still compile.
static_assert(std::size(kFuncs) == std::size(kAll));

}  // namespace

// The span views a static array, so it stays valid for the whole run and the caller frees nothing.
std::span<const rt::SchemeTable* const> Schemes() { return kAll; }

std::span<const kube::AddToSchemeFunc> AddToSchemeFuncs() { return kFuncs; }

namespace run::v1alpha1 {
// Running this twice on one scheme succeeds, as the test checks, so callers need not track whether
// a group version is already in.
base::Error AddToScheme(kube::Scheme& scheme) { return kube::meta::AddKinds(scheme, kRunV1alpha1Scheme); }
}  // namespace run::v1alpha1

namespace run::v1alpha2 {
base::Error AddToScheme(kube::Scheme& scheme) { return kube::meta::AddKinds(scheme, kRunV1alpha2Scheme); }
}  // namespace run::v1alpha2

namespace run::v1alpha3 {
base::Error AddToScheme(kube::Scheme& scheme) { return kube::meta::AddKinds(scheme, kRunV1alpha3Scheme); }
}  // namespace run::v1alpha3
namespace kubernetes::v1alpha1 {
base::Error AddToScheme(kube::Scheme& scheme) { return kube::meta::AddKinds(scheme, kKubernetesV1alpha1Scheme); }
}  // namespace kubernetes::v1alpha1
namespace addons::v1alpha1 {
base::Error AddToScheme(kube::Scheme& scheme) { return kube::meta::AddKinds(scheme, kAddonsV1alpha1Scheme); }
}  // namespace addons::v1alpha1
namespace cni::v1alpha1 {
base::Error AddToScheme(kube::Scheme& scheme) { return kube::meta::AddKinds(scheme, kCNIV1alpha1Scheme); }
}  // namespace cni::v1alpha1
namespace cpi::v1alpha1 {
base::Error AddToScheme(kube::Scheme& scheme) { return kube::meta::AddKinds(scheme, kCPIV1alpha1Scheme); }
}  // namespace cpi::v1alpha1
namespace csi::v1alpha1 {
base::Error AddToScheme(kube::Scheme& scheme) { return kube::meta::AddKinds(scheme, kCSIV1alpha1Scheme); }
}  // namespace csi::v1alpha1
namespace cli::v1alpha1 {
base::Error AddToScheme(kube::Scheme& scheme) { return kube::meta::AddKinds(scheme, kCLIV1alpha1Scheme); }
}  // namespace cli::v1alpha1
namespace config::v1alpha1 {
base::Error AddToScheme(kube::Scheme& scheme) { return kube::meta::AddKinds(scheme, kConfigV1alpha1Scheme); }
}  // namespace config::v1alpha1
namespace rdx::v1alpha1 {
base::Error AddToScheme(kube::Scheme& scheme) { return kube::meta::AddKinds(scheme, kRdxV1alpha1Scheme); }
}  // namespace rdx::v1alpha1
namespace providers::v1alpha1 {
// A further group version needs a definition like this one, its declaration in the header, and an
// entry at the same index in both kAll and kFuncs.
base::Error AddToScheme(kube::Scheme& scheme) { return kube::meta::AddKinds(scheme, kProvidersV1alpha1Scheme); }
}  // namespace providers::v1alpha1

}  // namespace apis
