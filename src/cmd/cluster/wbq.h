// What the kubeconfig and registration commands read of a context of the
// cloud consumption service ("yonderlake") and of its kubeconfig file.
#pragma once

#include <string>
#include <string_view>

#include "auth/auth.h"
#include "base/result.h"
#include "config/types.h"

namespace cluster {

// The endpoint's scheme, "://" and host (with its port); the path is dropped.
base::Result<std::string> EndpointToFqdn(std::string_view endpoint);

// The certificate-authority data (bytes) of the cluster entry that the
// context's kube context names, in the context's kubeconfig file.
base::Result<std::string> ContextCertificateAuthority(const config::Context& ctx);

// The consumption-interface data of a yonderlake context: tenant (from the
// parent context when it names one), FQDN of its own endpoint, the
// supervisor's CA data and its namespace.
base::Result<auth::WBQInformation> getWBQInforamtion(const config::Context& ctx);

}  // namespace cluster
