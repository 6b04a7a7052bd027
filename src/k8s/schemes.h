// Registration of the Kubernetes built-in kinds this program uses (core,
// apps, batch, RBAC, API extensions) in a Kubernetes scheme. Each group
// version's AddToScheme enters its kinds with their list kinds, then the API
// machinery's standard kinds.
//
//   kube::Scheme scheme;
//   base::Error err = k8s::core::v1::AddToScheme(scheme);
#pragma once

#include "base/error.h"
#include "kube/scheme.h"

namespace k8s {
namespace core::v1 {
base::Error AddToScheme(kube::Scheme& scheme);
}
namespace apps::v1 {
base::Error AddToScheme(kube::Scheme& scheme);
}
namespace batch::v1 {
base::Error AddToScheme(kube::Scheme& scheme);
}
namespace apiextensions::v1 {
base::Error AddToScheme(kube::Scheme& scheme);
}
namespace rbac::v1 {
base::Error AddToScheme(kube::Scheme& scheme);
}
}  // namespace k8s
