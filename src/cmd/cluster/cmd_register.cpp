// cluster register-qela-jwt-authenticator CLUSTER_NAME.
#include "base/base64.h"
#include "base/format.h"
#include "cmd/cluster/commands.h"
#include "cmd/cluster/wbq.h"
#include "config/contexthelpers.h"

namespace cluster {

std::unique_ptr<cli::Command> NewRegisterCmd(Globals g) {
  auto c = NewCommand("register-qela-jwt-authenticator CLUSTER_NAME",
                      "Register a QELA JWTAuthenticator");
  c->args = ClusterNameArg();
  c->run = [g](cli::Command&, const cli::Args& args) -> base::Error {
    const std::string& name = args[0];
    // Only the consumption-interface context is used; no namespace rule.
    BASE_ASSIGN_OR_RETURN(auto contexts, config::GetAllActiveContextsMap());
    if (contexts.empty()) return base::Error("no active contexts");
    auto it = contexts.find("yonderlake");
    if (it == contexts.end()) return base::Error("unable to get wbq context type");
    const config::Context& ctx = it->second;
    BASE_ASSIGN_OR_RETURN(std::unique_ptr<zelctl::ZELClient> zel, CreateZELClient(*g, ctx));
    BASE_ASSIGN_OR_RETURN(std::string fqdn, EndpointToFqdn(ctx.ClusterOpts ? ctx.ClusterOpts->Endpoint : ""));
    BASE_ASSIGN_OR_RETURN(std::string ns, contexthelpers::GetWBQNamespaceFromContext(ctx));
    auto info = zel->GetClusterGravotelInfoWBQ({.ClusterName = name, .Namespace = ns});
    if (!info.ok()) return base::Wrap(info.error(), "Unable to get cluster info");
    std::string audience =
        base::Sprintf("%s-%s", std::string(info->CapiCluster.GetString({"metadata", "name"}).value_or("")),
                      std::string(info->CapiCluster.GetString({"metadata", "uid"}).value_or("")));
    BASE_ASSIGN_OR_RETURN(std::string ca, ContextCertificateAuthority(ctx));
    return zel->RegisterQelaJwtAuthenticator({.ClusterName = name,
                                              .Namespace = ns,
                                              .Audience = audience,
                                              .Issuer = fqdn + "/oidc",
                                              .CertificateAuthorityData = base::StdEncoding.Encode(ca)});
  };
  return c;
}

}  // namespace cluster
