#include "apis/schemes.h"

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

namespace apis {
namespace {

constinit const rt::SchemeTable* const kAll[] = {
    &run::v1alpha1::kRunV1alpha1Scheme,       &run::v1alpha2::kRunV1alpha2Scheme,
    &run::v1alpha3::kRunV1alpha3Scheme,       &kubernetes::v1alpha1::kKubernetesV1alpha1Scheme,
    &addons::v1alpha1::kAddonsV1alpha1Scheme, &cni::v1alpha1::kCNIV1alpha1Scheme,
    &cpi::v1alpha1::kCPIV1alpha1Scheme,       &csi::v1alpha1::kCSIV1alpha1Scheme,
    &cli::v1alpha1::kCLIV1alpha1Scheme,       &config::v1alpha1::kConfigV1alpha1Scheme,
    &rdx::v1alpha1::kRdxV1alpha1Scheme,       &providers::v1alpha1::kProvidersV1alpha1Scheme,
};

}  // namespace

std::span<const rt::SchemeTable* const> Schemes() { return kAll; }

}  // namespace apis
