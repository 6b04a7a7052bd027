// Kubeconfigs whose user logs in by running the host tool as an exec
// credential plug-in.
//
//   BASE_ASSIGN_OR_RETURN(kube::Kubeconfig cfg,
//       auth::GetQelGravotelKubeconfig(entry, info, "wc-1", "ns-1", "wc-1", fqdn));
//   cfg.CurrentContext();  // "qel-cli-ns-1-wc-1@ns-1-wc-1"
//
// The result holds one cluster (the given entry, unchanged), one user (only
// an exec plug-in of client.authentication.k8s.io/v1beta1), one context
// joining them and that context as the current one. It is a kubeconfig
// document in file form (kube/kubeconfig.h), ready to be merged into a file.
//
// The login arguments read two environment variables:
// QEL_CLI_GRAVOTEL_AUTH_LOGIN_SKIP_BROWSER ("qel" flavour) and
// ORRIN_CLI_GRAVOTEL_AUTH_LOGIN_SKIP_BROWSER ("orrin" flavour); set and not
// empty, they add "--skip-browser".
#pragma once

#include <string>
#include <string_view>

#include "auth/cluster_info.h"
#include "auth/gravotelinfo.h"
#include "base/result.h"
#include "json/value.h"
#include "kube/kubeconfig.h"

namespace auth {

// The consumption-interface data of the active context.
struct WBQInformation {
  std::string QelaTenantName;
  std::string QelaFqdn;  // scheme and host of the context's endpoint
  std::string CertificateAuthorityData;  // bytes; may be empty
  std::string Namespace;
};

// A cluster reached through the supervisor context ("gravotel-auth login").
// `fqdn` (may be empty) replaces the server's host in the concierge endpoint.
// Fails only on an unparsable server address when `fqdn` is given.
base::Result<kube::Kubeconfig> GetQelGravotelKubeconfig(const json::Value& cluster,
                                                         const gravotelinfo::GravotelInfo& info,
                                                         std::string_view cluster_name,
                                                         std::string_view cluster_namespace,
                                                         std::string_view audience, std::string_view fqdn);

// The same for a flavour: "qel", or the family flavour "orrin" (its own
// command, user prefix and skip-browser variable).
base::Result<kube::Kubeconfig> gravotelKubeconfigByCLIType(const json::Value& cluster,
                                                            const gravotelinfo::GravotelInfo& info,
                                                            std::string_view cluster_name,
                                                            std::string_view cluster_namespace,
                                                            std::string_view audience, std::string_view fqdn,
                                                            std::string_view cli_type);

// A cluster reached through a consumption-interface context ("qela-auth login").
base::Result<kube::Kubeconfig> GetQelGravotelKubeconfigForWBQ(const ClusterGravotelInfoForWBQ& cluster,
                                                               const WBQInformation& info, std::string_view fqdn);

}  // namespace auth
