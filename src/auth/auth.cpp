#include "auth/auth.h"

#include <vector>

#include "base/base64.h"
#include "base/environment.h"
#include "base/format.h"
#include "base/host_port.h"
#include "base/url.h"

namespace auth {

namespace {

// The server address with its host replaced by the FQDN (when one is given).
base::Result<std::string> ConciergeEndpoint(std::string_view server, std::string_view fqdn) {
  if (fqdn.empty()) return std::string(server);
  base::Result<base::URL> u = base::URL::Parse(server);
  if (!u.ok()) return base::Wrapf(u.error(), "unable parse the conciergeEndpoint %+v", server);
  // The port is there even when empty ("wc.example:").
  u->host = base::JoinHostPort(fqdn, u->Port());
  return u->String();
}

// The entry's certificate-authority data (Base64 in file form) in standard
// Base64; the text is written again from its bytes when it decodes.
std::string CABundleData(const json::Value& cluster) {
  std::string_view text = cluster.GetString({"certificate-authority-data"}).value_or("");
  base::Result<std::string> bytes = base::StdEncoding.Decode(text);
  return bytes.ok() ? base::StdEncoding.Encode(*bytes) : std::string(text);
}

kube::Kubeconfig ExecKubeconfig(const json::Value& cluster, const std::string& cluster_entry,
                                const std::string& user, std::string_view command,
                                std::vector<std::string> args) {
  json::Value exec = json::Value::Object();
  exec.Set("apiVersion", "client.authentication.k8s.io/v1beta1");
  exec.Set("command", command);
  json::Value list = json::Value::Array();
  for (const std::string& a : args) list.push_back(a);
  exec.Set("args", std::move(list));
  exec.Set("env", json::Value::Array());
  exec.Set("provideClusterInfo", false);

  kube::Kubeconfig cfg;
  cfg.MutableCluster(cluster_entry) = cluster;
  cfg.MutableUser(user).Set("exec", std::move(exec));
  std::string context = base::Sprintf("%s@%s", user, cluster_entry);
  json::Value& ctx = cfg.MutableContext(context);
  ctx.Set("cluster", cluster_entry);
  ctx.Set("user", user);
  cfg.SetCurrentContext(context);
  return cfg;
}

}  // namespace

base::Result<kube::Kubeconfig> GetQelGravotelKubeconfig(const json::Value& cluster,
                                                         const gravotelinfo::GravotelInfo& info,
                                                         std::string_view cluster_name,
                                                         std::string_view cluster_namespace,
                                                         std::string_view audience, std::string_view fqdn) {
  return gravotelKubeconfigByCLIType(cluster, info, cluster_name, cluster_namespace, audience, fqdn, "qel");
}

base::Result<kube::Kubeconfig> gravotelKubeconfigByCLIType(const json::Value& cluster,
                                                            const gravotelinfo::GravotelInfo& info,
                                                            std::string_view cluster_name,
                                                            std::string_view cluster_namespace,
                                                            std::string_view audience, std::string_view fqdn,
                                                            std::string_view cli_type) {
  bool orrin = cli_type == "orrin";
  BASE_ASSIGN_OR_RETURN(std::string endpoint,
                        ConciergeEndpoint(cluster.GetString({"server"}).value_or(""), fqdn));
  std::vector<std::string> args = {
      "gravotel-auth",
      "login",
      "--enable-concierge",
      "--concierge-authenticator-name=zel-jwt-authenticator",
      "--concierge-authenticator-type=jwt",
      "--concierge-is-cluster-scoped=true",
      "--concierge-endpoint=" + endpoint,
      "--concierge-ca-bundle-data=" + CABundleData(cluster),
      "--issuer=" + info.Issuer,
      "--scopes=offline_access,openid,gravotel:request-audience,username,groups",
      "--ca-bundle-data=" + info.IssuerCABundleData,
      "--request-audience=" + std::string(audience),
  };
  if (base::EnvSet(orrin ? "ORRIN_CLI_GRAVOTEL_AUTH_LOGIN_SKIP_BROWSER" : "QEL_CLI_GRAVOTEL_AUTH_LOGIN_SKIP_BROWSER")) {
    args.push_back("--skip-browser");
  }
  std::string cluster_entry = base::Sprintf("%s-%s", cluster_namespace, cluster_name);
  std::string user = (orrin ? "orrin-cli-" : "qel-cli-") + cluster_entry;
  return ExecKubeconfig(cluster, cluster_entry, user, orrin ? "orrin" : "qel", std::move(args));
}

base::Result<kube::Kubeconfig> GetQelGravotelKubeconfigForWBQ(const ClusterGravotelInfoForWBQ& cluster,
                                                               const WBQInformation& info, std::string_view fqdn) {
  const json::Value& entry = cluster.ClusterInfo;
  BASE_ASSIGN_OR_RETURN(std::string endpoint, ConciergeEndpoint(entry.GetString({"server"}).value_or(""), fqdn));
  std::string name(cluster.CapiCluster.GetString({"metadata", "name"}).value_or(""));
  std::string uid(cluster.CapiCluster.GetString({"metadata", "uid"}).value_or(""));
  std::vector<std::string> args = {
      "qela-auth",
      "login",
      "--concierge-endpoint=" + endpoint,
      "--qelaEndpoint=" + info.QelaFqdn,
      "--concierge-ca-bundle-data=" + CABundleData(entry),
      "--qela-tenant-name=" + info.QelaTenantName,
      "--workload-cluster-uuid=" + uid,
      "--workload-cluster-name=" + name,
  };
  if (!info.CertificateAuthorityData.empty()) {
    args.push_back("--qela-ca-certificate=" + base::StdEncoding.Encode(info.CertificateAuthorityData));
  }
  std::string cluster_entry = base::Sprintf("%s-%s", name, info.Namespace);
  return ExecKubeconfig(entry, cluster_entry, "qel-cli-" + cluster_entry, "qel", std::move(args));
}

}  // namespace auth
