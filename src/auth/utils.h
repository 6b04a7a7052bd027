// Kubeconfig and cluster helpers of the authentication flows.
//
//   // The published login parameters of the cluster a kubeconfig entry names:
//   const json::Value* entry = cfg.Cluster("wc-1");
//   BASE_ASSIGN_OR_RETURN(std::optional<gravotelinfo::GravotelInfo> info,
//                         auth::GetGravotelInfoFromCluster(*entry));
//   if (!info) ...  // the cluster publishes none (404)
//
//   BASE_ASSIGN_OR_RETURN(std::string name,
//                         auth::GetClusterNameFromKubeconfigAndContext("/home/u/.kube/config", ""));
//   BASE_ASSIGN_OR_RETURN(std::vector<std::string> fqdns, auth::GetFqdnVariableFromClusterObject(cluster));
//
// A kubeconfig cluster entry is the body of a "clusters" item in its file
// form: "server", "certificate-authority-data" (Base64 of PEM) and whatever
// else it carries. A Cluster is the Cluster API object as a document.
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "auth/gravotelinfo.h"
#include "auth/utils_records.h"
#include "base/context.h"
#include "base/result.h"
#include "json/value.h"

namespace auth {

// The largest configmap body read.
inline constexpr size_t kMaxGravotelInfoBytes = size_t{1} << 20;

// GET of "<server>/api/v1/namespaces/kube-public/configmaps/gravotel-info"
// without credentials, trusting only the entry's certificate authorities,
// TLS 1.2 or later, the proxy of the environment, 10 seconds in all. With a
// port, the server's port is replaced by it (and the scheme made https).
// Status 200 gives the record, 404 none; a body over kMaxGravotelInfoBytes
// is a read failure.
base::Result<std::optional<gravotelinfo::GravotelInfo>> GetGravotelInfoFromCluster(
    const json::Value& cluster, std::optional<int> port = std::nullopt,
    const base::Context& ctx = base::Context::Background());

// The cluster named by the context (the file's current context when
// `context` is empty).
base::Result<std::string> GetClusterNameFromKubeconfigAndContext(std::string_view path, std::string_view context);

// The API-server FQDNs among the Cluster's topology variables: the first
// variable named "kubeAPIServerFQDNs" (a list of texts) or "kubernetes" (its
// "endpointFQDNs") decides. Empty when SKIP_FQDN_RESOLUTION is set to a
// non-empty value, when the topology is empty, or when neither is present.
base::Result<std::vector<std::string>> GetFqdnVariableFromClusterObject(const json::Value& cluster);

}  // namespace auth
