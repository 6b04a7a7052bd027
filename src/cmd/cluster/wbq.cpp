/*
 * Gathers four texts from a client context: a tenant name, the endpoint cut down to scheme and
 * host, the decoded certificate-authority data and a namespace. getWBQInforamtion runs the steps
 * one after another and returns the first failure, so their order decides which error is reported
 * for a context with several faults. The kubeconfig file is read first, then the parent context,
 * if one is named, is looked up in the client configuration.
 */
#include "cmd/cluster/wbq.h"

#include "base/base64.h"
#include "base/format.h"
#include "base/url.h"
#include "config/config.h"
#include "config/contexthelpers.h"
#include "kube/kubeconfig.h"

namespace cluster {

base::Result<std::string> EndpointToFqdn(std::string_view endpoint) {
  auto u = base::URL::Parse(endpoint);
  if (!u.ok()) {
    return base::Wrap(u.error(), "Unable parse the qel context cluster endpoint: " + std::string(endpoint));
  }
  return u->scheme + "://" + u->host;
}

base::Result<std::string> ContextCertificateAuthority(const config::Context& ctx) {
  // A context without ClusterOpts is not refused here; it goes on with an empty path and an empty
  // context name, and the steps below decide the outcome.
  const std::string path = ctx.ClusterOpts ? ctx.ClusterOpts->Path : "";
  const std::string kube_context = ctx.ClusterOpts ? ctx.ClusterOpts->Context : "";
  BASE_ASSIGN_OR_RETURN(kube::Kubeconfig cfg, kube::LoadFile(path));
  if (cfg.ClusterNames().empty()) return base::Error("failed to get cluster information");
  const json::Value* c = cfg.Context(kube_context);
  if (c == nullptr) {
    return base::Error(base::Sprintf("the kubeconfig %q has no context %q", path, kube_context));
  }
  std::string cluster_name(c->GetString({"cluster"}).value_or(""));
  const json::Value* entry = cfg.Cluster(cluster_name);
  if (entry == nullptr) {
    return base::Error(base::Sprintf("the kubeconfig %q has no cluster %q of the context %q", path,
                                     cluster_name, kube_context));
  }
  // An entry without the data is decoded as the empty text, so its absence is not reported as an
  // error of its own.
  return base::StdEncoding.Decode(entry->GetString({"certificate-authority-data"}).value_or(""));
}

base::Result<auth::WBQInformation> getWBQInforamtion(const config::Context& ctx) {
  BASE_ASSIGN_OR_RETURN(std::string ca, ContextCertificateAuthority(ctx));
  config::Context tenant = ctx;
  // The parent replaces the whole copy, but only its tenantName is used below. With a parent
  // holding acme and a child holding own, the result is acme. A parent that cannot be found ends
  // the call; there is no falling back to the child's name.
  if (const json::Value* parent = ctx.AdditionalMetadata.Find("parentContextName")) {
    BASE_ASSIGN_OR_RETURN(tenant, config::GetContext(config::ValueText(*parent)));
  }
  BASE_ASSIGN_OR_RETURN(std::string fqdn, EndpointToFqdn(ctx.ClusterOpts ? ctx.ClusterOpts->Endpoint : ""));
  BASE_ASSIGN_OR_RETURN(std::string ns, contexthelpers::GetWBQNamespaceFromContext(ctx));
  // A tenant context without a tenant name gives an empty one.
  const json::Value* name = tenant.AdditionalMetadata.Find("tenantName");
  return auth::WBQInformation{.QelaTenantName = name ? config::ValueText(*name) : "",
                              .QelaFqdn = fqdn,
                              .CertificateAuthorityData = ca,
                              .Namespace = ns};
}

}  // namespace cluster
