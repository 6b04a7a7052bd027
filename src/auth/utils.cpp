/*
 * Turns kubeconfig and Cluster API documents into what a login needs: the published login record,
 * a cluster name and the API server's FQDNs. The record is fetched over HTTP, with the URL and the
 * trust settings built from the cluster entry; the other two are lookups in a local file or an
 * in-memory document. The functions share no state and depend on no call order. Failures come back
 * as errors, while several kinds of absence count as success with an empty result.
 */
#include "auth/utils.h"


#include "auth/net.h"
#include "base/base64.h"
#include "base/environment.h"
#include "base/format.h"
#include "base/strings.h"
#include "http/http.h"
#include "json/decode.h"
#include "kube/kubeconfig.h"

namespace auth {

namespace {

constexpr std::string_view kGetFailed = "failed to get gravotel-info from the cluster";

}  // namespace

base::Result<std::optional<gravotelinfo::GravotelInfo>> GetGravotelInfoFromCluster(const json::Value& cluster,
                                                                                     std::optional<int> port,
                                                                                     const base::Context& ctx) {
  std::string_view server = cluster.GetString({"server"}).value_or("");
  std::string base_url;
  if (port) {
    base::Result<std::string> with_port = net::SetPort(server, *port);
    if (!with_port.ok()) return base::Wrap(with_port.error(), "failed to override discovery port");
    base_url = *with_port;
  } else {
    base_url = server;
  }
  // A trailing '/' (the override keeps the path) would double the one the path starts with.
  base_url = std::string(base::TrimRight(base_url, " /"));

  http::ClientOptions opts;
  if (std::string_view ca = cluster.GetString({"certificate-authority-data"}).value_or(""); !ca.empty()) {
    // The entry holds Base64 of PEM and the client takes the PEM itself, so a bad encoding fails
    // here, before any request.
    base::Result<std::string> pem = base::StdEncoding.Decode(ca);
    if (!pem.ok()) return base::Wrap(pem.error(), kGetFailed);
    opts.tls.ca_data = *pem;
  }
  // Set even when the entry brings no authority: the connection then fails instead of falling back
  // to the system's roots.
  opts.tls.only_given_cas = true;
  opts.timeout = 10 * base::Second;
  opts.max_body_bytes = kMaxGravotelInfoBytes;
  BASE_ASSIGN_OR_RETURN_CTX(std::shared_ptr<http::Client> client, http::Client::New(opts), "%s", kGetFailed);

  http::Request req{.method = "GET",
                    .url = base_url + base::Sprintf("/api/v1/namespaces/%s/configmaps/gravotel-info", "kube-public")};
  base::Result<http::Response> resp = client->Do(ctx, req);
  if (!resp.ok()) {
    // An oversized body is recognised by its payload in the error, so the message can tell a
    // reading failure from a failed request.
    if (resp.error().Find<http::BodyTooLarge>()) return base::Wrap(resp.error(), "failed to read the response body");
    return base::Wrap(resp.error(), kGetFailed);
  }
  // Has to precede the check below, which would turn a cluster without a record into an error.
  if (resp->status == 404) return std::optional<gravotelinfo::GravotelInfo>();
  if (resp->status != 200) return base::Errorf("failed to get gravotel-info from the cluster. Status code: %+v", resp->status);
  BASE_ASSIGN_OR_RETURN(gravotelinfo::GravotelInfo info, gravotelinfo::ByteArrayToGravotelInfo(resp->body));
  return std::optional<gravotelinfo::GravotelInfo>(std::move(info));
}

base::Result<std::string> GetClusterNameFromKubeconfigAndContext(std::string_view path, std::string_view context) {
  base::Result<kube::Kubeconfig> cfg = kube::LoadFile(path);
  if (!cfg.ok()) return base::Wrapf(cfg.error(), "failed to load kubeconfig file from %q", path);
  std::string name(context.empty() ? cfg->CurrentContext() : context);
  const json::Value* ctx = cfg->Context(name);
  if (ctx == nullptr) return base::Errorf("unable to find cluster name from kubeconfig file: %q", path);
  // The name is not checked against the file's cluster list, and a context without a "cluster"
  // gives an empty name, not an error.
  return std::string(ctx->GetString({"cluster"}).value_or(""));
}

base::Result<std::vector<std::string>> GetFqdnVariableFromClusterObject(const json::Value& cluster) {
  std::vector<std::string> none;
  if (base::EnvSet("SKIP_FQDN_RESOLUTION")) return none;
  const json::Value* topology = cluster.Find({"spec", "topology"});
  if (topology == nullptr || topology->empty()) return none;
  const json::Value* variables = topology->Find("variables");
  if (variables == nullptr) return none;
  for (const json::Value& var : variables->items()) {
    std::string_view name = var.GetString({"name"}).value_or("");
    // Document order decides between the two names: each branch below returns, so later variables
    // are not looked at.
    if (name != "kubeAPIServerFQDNs" && name != "kubernetes") continue;
    const json::Value* value = var.Find("value");
    // The value is turned back into JSON text, which feeds the typed decoding below and is quoted
    // in its error.
    std::string raw = value ? value->ToString({.escape_html = false}) : "";
    if (name == "kubeAPIServerFQDNs") {
      std::vector<std::string> fqdns;
      if (base::Error err = json::Unmarshal(raw, &fqdns)) {
        return base::Wrapf(err, "failed to unmarshal fqdnvariable from value %s", raw);
      }
      return fqdns;
    }
    KubernetesVariable kv;
    if (base::Error err = json::Unmarshal(raw, &kv)) {
      return base::Wrapf(err, "failed to unmarshal kubernetsvariable from value %s", raw);
    }
    // A member is not moved implicitly on return; without std::move the list would be copied.
    return std::move(kv.EndpointFQDNs);
  }
  return none;
}

}  // namespace auth
