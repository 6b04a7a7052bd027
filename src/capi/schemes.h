// Registration of the cluster-lifecycle kinds (its groups and their
// infrastructure provider) in a Kubernetes scheme. Each group version's
// AddToScheme enters its kinds with their list kinds, then the API
// machinery's standard kinds.
//
//   kube::Scheme scheme;
//   base::Error err = capi::core::v1beta2::AddToScheme(scheme);
#pragma once

#include "base/error.h"
#include "kube/scheme.h"

namespace capi {
namespace core::v1beta2 {
base::Error AddToScheme(kube::Scheme& scheme);
}
namespace controlplane::v1beta2 {
base::Error AddToScheme(kube::Scheme& scheme);
}
namespace bootstrap::v1beta2 {
base::Error AddToScheme(kube::Scheme& scheme);
}
namespace addons::v1beta2 {
base::Error AddToScheme(kube::Scheme& scheme);
}
namespace clusterctl::v1alpha3 {
base::Error AddToScheme(kube::Scheme& scheme);
}
namespace infra::v1beta1 {
base::Error AddToScheme(kube::Scheme& scheme);
}

// The cluster-name label every object of a cluster carries.
inline constexpr const char kClusterNameLabel[] = "cluster.x-k8s.io/cluster-name";
// Present (any value) on the control-plane machines.
inline constexpr const char kControlPlaneLabel[] = "cluster.x-k8s.io/control-plane";

}  // namespace capi
