// Registration of the product's API groups in a Kubernetes scheme: each
// group version's AddToScheme enters its kinds with their list kinds (from
// the generated kind table), then the API machinery's standard kinds for that
// group version. The release spokes' conversions are registered apart, by
// their RegisterConversions, which AddToScheme does not call.
//
//   kube::Scheme scheme;
//   base::Error err = scheme.AddToScheme(apis::AddToSchemeFuncs());
//   err = apis::run::v1alpha2::RegisterConversions(scheme);
#pragma once

#include <span>
#include <string_view>

#include "base/error.h"
#include "kube/scheme.h"
#include "rt/scheme.h"

namespace apis {

// Every product API group's kind table: one group-version each.
std::span<const rt::SchemeTable* const> Schemes();

// Every group version's AddToScheme, in the order of Schemes().
std::span<const kube::AddToSchemeFunc> AddToSchemeFuncs();

namespace run::v1alpha1 {
base::Error AddToScheme(kube::Scheme& scheme);
// The eight release conversions to and from the v1alpha3 hub.
base::Error RegisterConversions(kube::Scheme& scheme);
}  // namespace run::v1alpha1
namespace run::v1alpha2 {
base::Error AddToScheme(kube::Scheme& scheme);
base::Error RegisterConversions(kube::Scheme& scheme);
}  // namespace run::v1alpha2
namespace run::v1alpha3 {
base::Error AddToScheme(kube::Scheme& scheme);
}
namespace kubernetes::v1alpha1 {
base::Error AddToScheme(kube::Scheme& scheme);
}
namespace addons::v1alpha1 {
base::Error AddToScheme(kube::Scheme& scheme);
}
namespace cni::v1alpha1 {
base::Error AddToScheme(kube::Scheme& scheme);
}
namespace cpi::v1alpha1 {
base::Error AddToScheme(kube::Scheme& scheme);
}
namespace csi::v1alpha1 {
base::Error AddToScheme(kube::Scheme& scheme);
}
namespace cli::v1alpha1 {
base::Error AddToScheme(kube::Scheme& scheme);
}
namespace config::v1alpha1 {
base::Error AddToScheme(kube::Scheme& scheme);
}
namespace rdx::v1alpha1 {
base::Error AddToScheme(kube::Scheme& scheme);
}
namespace providers::v1alpha1 {
base::Error AddToScheme(kube::Scheme& scheme);
}

}  // namespace apis
