// Authentication information of a workload cluster, and the JWT
// authenticator that lets the cluster accept the automation product's tokens.
#include "auth/cluster_info.h"
#include "auth/utils.h"
#include "base/format.h"
#include "capi/core_v1beta2_fwd.h"
#include "kube/kubeconfig.h"
#include "kube/status.h"
#include "zel/client/client.h"
#include "zel/client/console.h"

namespace client {
namespace {

constexpr const char kAuthenticatorName[] = "wq-jov-jwt-authenticator";

json::Value Doc(std::string_view apiVersion, std::string_view kind) {
  json::Value d = json::Value::Object();
  d.Set("apiVersion", json::Value(apiVersion));
  d.Set("kind", json::Value(kind));
  return d;
}

json::Value DesiredAuthenticator(const RegisterAuthenticatorOptions& o) {
  json::Value obj = Doc(apiVersionFromGVR("authentication.concierge.gravotel.dev", "v1alpha1", "jwtauthenticators"),
                        "JWTAuthenticator");
  json::Value meta = json::Value::Object();
  meta.Set("name", json::Value(kAuthenticatorName));
  obj.Set("metadata", std::move(meta));
  json::Value spec = json::Value::Object();
  spec.Set("audience", json::Value(o.Audience));
  spec.Set("issuer", json::Value(o.Issuer));
  json::Value claims = json::Value::Object();
  claims.Set("username", json::Value("preferred_username"));
  spec.Set("claims", std::move(claims));
  json::Value tls = json::Value::Object();
  tls.Set("certificateAuthorityData", json::Value(o.CertificateAuthorityData));
  spec.Set("tls", std::move(tls));
  obj.Set("spec", std::move(spec));
  return obj;
}

}  // namespace

base::Result<json::Value> ZelClient::getClusterInfo(clusterclient::Client& cc, const std::string& clusterName,
                                                    const std::string& ns) {
  // One read: without options the secret read retries for the whole operation timeout, so a
  // cluster that does not exist would keep the command waiting silently.
  auto admin = cc.GetKubeConfigForCluster(clusterName, ns, clusterclient::PollOptions{base::Second, {}});
  if (!admin.ok()) return base::Wrapf(admin.error(), "failed to get kubeconfig for cluster %s/%s", ns, clusterName);
  auto cfg = kube::Kubeconfig::Parse(*admin);
  if (!cfg.ok()) return base::Wrap(cfg.error(), "failed to load the kubeconfig");
  std::vector<std::string> names = cfg->ClusterNames();
  if (names.empty()) return base::Error("failed to get cluster information");
  return *cfg->Cluster(names.front());
}

base::Result<std::shared_ptr<clusterclient::Client>> ZelClient::authInfoSupervisorClient() {
  auto rc = GetCurrentRegionContext();
  if (!rc.ok()) return base::Wrap(rc.error(), "unable to get current management cluster configuration");
  auto cc = newSupervisorClient(*rc);
  if (!cc.ok()) {
    return base::Wrap(cc.error(), "unable to get cluster client while getting cluster gravotel info of zel clusters");
  }
  return cc;
}

base::Result<ClusterGravotelInfo> ZelClient::GetClusterGravotelInfo(const std::string& clusterName,
                                                                    const std::string& ns) {
  BASE_ASSIGN_OR_RETURN(auto cc, authInfoSupervisorClient());
  return GetWCClusterGravotelInfo(*cc, clusterName, ns);
}

base::Result<ClusterGravotelInfoForWBQ> ZelClient::GetClusterGravotelInfoForWBQ(const std::string& clusterName,
                                                                                const std::string& ns) {
  BASE_ASSIGN_OR_RETURN(auto cc, authInfoSupervisorClient());
  return GetWCClusterGravotelInfoForWBQ(*cc, clusterName, ns);
}

base::Result<ClusterGravotelInfo> ZelClient::GetWCClusterGravotelInfo(clusterclient::Client& cc,
                                                                      const std::string& clusterName,
                                                                      const std::string& ns) {
  auto entry = getClusterInfo(cc, clusterName, ns);
  if (!entry.ok()) return base::Wrap(entry.error(), "failed to get workload cluster information");
  json::Value cm = Doc("v1", "ConfigMap");
  if (base::Error err = cc.GetResource(cm, "gravotel-info", "kube-public", nullptr, std::nullopt)) {
    // The message names the step alone; the cause stays attached.
    return base::Error("failed to get gravotel-info from management cluster", err);
  }
  json::Value body = json::Value::Object();
  if (const json::Value* data = cm.Find("data")) body.Set("data", *data);
  auto info = gravotelinfo::ByteArrayToGravotelInfo(body.ToString());
  if (!info.ok()) return base::Error("failed to unmarshal gravotel-info from management cluster", info.error());
  json::Value cluster = Doc(capi::core::v1beta2::kGroupVersion, "Cluster");
  if (base::Error err = cc.GetResource(cluster, clusterName, ns, nullptr, std::nullopt)) {
    return base::Wrap(err, "get cluster");
  }
  ClusterGravotelInfo out;
  out.ClusterName = clusterName;
  out.ClusterNamespace = ns;
  out.ClusterInfo = std::move(*entry);
  out.GravotelInfo = std::move(*info);
  if (!cluster.GetString({"metadata", "labels", "orrinKubernetesRelease"})) {
    out.ClusterAudience = base::Sprintf("%s-%s", cluster.GetString({"metadata", "name"}).value_or(""),
                                        cluster.GetString({"metadata", "uid"}).value_or(""));
  }
  auto fqdns = auth::GetFqdnVariableFromClusterObject(cluster);
  if (!fqdns.ok()) return base::Wrap(fqdns.error(), "Failed to get fqdn variable from cluster Object");
  out.FqdnList = std::move(*fqdns);
  return out;
}

base::Result<ClusterGravotelInfoForWBQ> ZelClient::GetWCClusterGravotelInfoForWBQ(clusterclient::Client& cc,
                                                                                  const std::string& clusterName,
                                                                                  const std::string& ns) {
  auto entry = getClusterInfo(cc, clusterName, ns);
  if (!entry.ok()) return base::Wrap(entry.error(), "failed to get workload cluster information");
  json::Value cluster = Doc(capi::core::v1beta2::kGroupVersion, "Cluster");
  if (base::Error err = cc.GetResource(cluster, clusterName, ns, nullptr, std::nullopt)) {
    return base::Wrap(err, "get cluster");
  }
  auto fqdns = auth::GetFqdnVariableFromClusterObject(cluster);
  if (!fqdns.ok()) return base::Wrap(fqdns.error(), "Failed to get fqdn variable from cluster Object");
  ClusterGravotelInfoForWBQ out;
  out.ClusterInfo = std::move(*entry);
  out.CapiCluster = std::move(cluster);
  out.FqdnList = std::move(*fqdns);
  return out;
}

base::Result<ClusterGravotelInfo> ZelClient::GetMCClusterGravotelInfo(clusterclient::Client& cc,
                                                                      const std::string& clusterName,
                                                                      const std::string& ns) {
  auto entry = getClusterInfo(cc, clusterName, ns);
  if (!entry.ok()) return base::Wrap(entry.error(), "failed to get cluster information");
  auto info = auth::GetGravotelInfoFromCluster(*entry);
  if (!info.ok()) return base::Wrap(info.error(), "failed to get gravotel-info from cluster");
  if (!*info) return base::Error("failed to get gravotel-info from cluster");
  ClusterGravotelInfo out;
  out.ClusterName = clusterName;
  out.ClusterInfo = std::move(*entry);
  out.GravotelInfo = std::move(**info);
  return out;
}

base::Error ZelClient::RegisterQelaJwtAuthenticator(const RegisterAuthenticatorOptions* options) {
  if (options == nullptr) return base::Error("invalid register QELA JWT Authenticator options nil");
  auto wc = getWorkloadClusterClient(options->ClusterName, options->Namespace);
  if (!wc.ok()) return base::Wrap(wc.error(), "unable to get workload cluster client");
  clusterclient::Client& cc = *wc->client;
  json::Value desired = DesiredAuthenticator(*options);
  json::Value existing = Doc(std::string(desired.GetString({"apiVersion"}).value_or("")), "JWTAuthenticator");
  base::Error err = cc.GetResource(existing, kAuthenticatorName, "", nullptr, std::nullopt);
  if (err && !kube::IsNotFound(err)) return base::Wrapf(err, "unable to get %s JWTAuthenticator", kAuthenticatorName);
  if (err) {
    ConsoleInfo(base::Sprintf("creating %s JWTAuthenticator in %s JOV", kAuthenticatorName, options->ClusterName));
    return cc.CreateResource(desired, kAuthenticatorName, "");
  }
  const json::Value* have = existing.Find("spec");
  if (have != nullptr && *have == *desired.Find("spec")) {
    ConsoleInfo(base::Sprintf("noops since the existing %s JWTAuthenticator's spec is aleady in desired state",
                              kAuthenticatorName));
    return {};
  }
  ConsoleInfo(base::Sprintf("updating the existing %s JWTAuthenticator's spec in cluster %s", kAuthenticatorName,
                            options->ClusterName));
  desired["metadata"].Set("resourceVersion",
                          json::Value(existing.GetString({"metadata", "resourceVersion"}).value_or("")));
  return cc.UpdateResource(desired, kAuthenticatorName, "");
}

}  // namespace client
