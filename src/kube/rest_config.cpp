/*
 * Turns one context of a kubeconfig into a RestConfig. RestConfigFor follows the context's names
 * to a cluster and a user, copies their settings over and stops at the first error. Small helpers
 * read JSON members and treat an absent one as empty or false. ExecFrom comes last, because the
 * cluster description it prepares for a plug-in is built from fields already filled in.
 */
#include "kube/rest_config.h"

#include "base/base64.h"
#include "base/format.h"

namespace kube {

namespace {

// An absent, non-string or empty member is an empty result, not an error; text that fails to
// decode is an error that names the member.
base::Result<std::string> DecodeData(const json::Value& body, std::string_view member) {
  const json::Value* v = body.Find(member);
  if (v == nullptr || !v->is_string() || v->string_value().empty()) return std::string();
  auto data = base::StdEncoding.Decode(v->string_value());
  if (!data.ok()) return base::Wrap(data.error(), base::Sprintf("illegal base64 data in %s", member));
  return data;
}

std::string Str(const json::Value& body, std::string_view member) {
  const json::Value* v = body.Find(member);
  return v ? std::string(v->string_value()) : std::string();
}

// Accepts the string "true" as well as the boolean, so a quoted value in the kubeconfig still
// counts.
bool Bool(const json::Value& body, std::string_view member) {
  const json::Value* v = body.Find(member);
  return v != nullptr && (v->bool_value() || v->string_value() == "true");
}

// Needs the host, TLS and proxy fields of rc to be set already, since they are copied into the
// plug-in's cluster description. The command is checked first, then the version, then the
// interactive mode.
base::Result<ExecConfig> ExecFrom(const json::Value& e, const json::Value& cluster, const RestConfig& rc) {
  ExecConfig x;
  x.api_version = Str(e, "apiVersion");
  x.command = Str(e, "command");
  if (x.command.empty()) return base::Error("exec plugin: invalid configuration: command must be specified");
  if (x.api_version != "client.authentication.k8s.io/v1" && x.api_version != "client.authentication.k8s.io/v1beta1") {
    return base::Error(base::Sprintf("exec plugin: invalid apiVersion %q", x.api_version));
  }
  if (const json::Value* args = e.Find("args")) {
    for (const json::Value& a : args->items()) x.args.emplace_back(a.string_value());
  }
  if (const json::Value* env = e.Find("env")) {
    for (const json::Value& kv : env->items()) x.env.emplace_back(Str(kv, "name"), Str(kv, "value"));
  }
  x.install_hint = Str(e, "installHint");
  x.interactive_mode = Str(e, "interactiveMode");
  // The two versions differ here: v1 demands an explicit mode, v1beta1 falls back to IfAvailable.
  if (x.interactive_mode.empty()) {
    if (x.api_version == "client.authentication.k8s.io/v1") {
      return base::Error("exec plugin: invalid configuration: interactiveMode must be specified for "
                         "client.authentication.k8s.io/v1");
    }
    x.interactive_mode = "IfAvailable";
  }
  if (x.interactive_mode != "Never" && x.interactive_mode != "IfAvailable" && x.interactive_mode != "Always") {
    return base::Error(base::Sprintf("exec plugin: invalid configuration: invalid interactiveMode %q", x.interactive_mode));
  }
  x.provide_cluster_info = Bool(e, "provideClusterInfo");
  if (x.provide_cluster_info) {
    json::Value c = json::Value::Object();
    // Taken from rc rather than the cluster entry, so the plug-in sees the address with its
    // trailing slashes removed.
    c.Set("server", rc.host);
    if (!rc.tls.server_name.empty()) c.Set("tls-server-name", rc.tls.server_name);
    // Passed on as the base64 text of the kubeconfig, not the decoded bytes in rc.tls.ca_data.
    if (const json::Value* ca = cluster.Find("certificate-authority-data")) c.Set("certificate-authority-data", *ca);
    if (rc.tls.insecure) c.Set("insecure-skip-tls-verify", true);
    if (!rc.proxy_url.empty()) c.Set("proxy-url", rc.proxy_url);
    // The cluster's extension for exec plug-ins travels as spec.cluster.config.
    if (const json::Value* exts = cluster.Find("extensions")) {
      for (const json::Value& ext : exts->items()) {
        // An extension without a name compares as "" and is passed over.
        if (ext.GetString({"name"}).value_or("") == "client.authentication.k8s.io/exec") {
          if (const json::Value* cfg = ext.Find("extension")) c.Set("config", *cfg);
        }
      }
    }
    x.cluster = std::move(c);
  }
  return x;
}

}  // namespace

// An empty `context` means the current one. Rate limits and the timeout keep the defaults of
// RestConfig, for the caller to change afterwards.
base::Result<RestConfig> RestConfigFor(const Kubeconfig& cfg, std::string_view context) {
  std::string name(context.empty() ? cfg.CurrentContext() : context);
  if (name.empty()) return base::Error("invalid configuration: no configuration has been provided");
  const json::Value* ctx = cfg.Context(name);
  if (ctx == nullptr) return base::Error(base::Sprintf("context was not found for specified context: %s", name));
  std::string cluster_name = Str(*ctx, "cluster");
  const json::Value* cluster = cfg.Cluster(cluster_name);
  if (cluster == nullptr) {
    return base::Error(base::Sprintf("invalid configuration: context %q refers to cluster %q, which does not exist",
                                     name, cluster_name));
  }
  std::string user_name = Str(*ctx, "user");
  // Static because `user` may point at it for the rest of the function.
  static const json::Value kNoUser = json::Value::Object();
  // A context that names no user is valid and gives a config without credentials; one that names
  // an unknown user is an error.
  const json::Value* user = user_name.empty() ? &kNoUser : cfg.User(user_name);
  if (user == nullptr) {
    return base::Error(base::Sprintf("invalid configuration: context %q refers to user %q, which does not exist",
                                     name, user_name));
  }

  RestConfig rc;
  rc.context_name = name;
  rc.host = Str(*cluster, "server");
  if (rc.host.empty()) return base::Error(base::Sprintf("invalid configuration: cluster %q has no server", cluster_name));
  while (rc.host.size() > 1 && rc.host.back() == '/') rc.host.pop_back();
  rc.tls.server_name = Str(*cluster, "tls-server-name");
  rc.tls.insecure = Bool(*cluster, "insecure-skip-tls-verify");
  BASE_ASSIGN_OR_RETURN(rc.tls.ca_data, DecodeData(*cluster, "certificate-authority-data"));
  rc.tls.ca_file = Str(*cluster, "certificate-authority");
  // With verification off a CA would have no effect, so the combination is refused, whether the CA
  // came as data or as a file.
  if (rc.tls.insecure && (!rc.tls.ca_data.empty() || !rc.tls.ca_file.empty())) {
    return base::Error("specifying a root certificates file with the insecure flag is not allowed");
  }
  rc.proxy_url = Str(*cluster, "proxy-url");

  BASE_ASSIGN_OR_RETURN(rc.tls.cert_data, DecodeData(*user, "client-certificate-data"));
  BASE_ASSIGN_OR_RETURN(rc.tls.key_data, DecodeData(*user, "client-key-data"));
  rc.tls.cert_file = Str(*user, "client-certificate");
  rc.tls.key_file = Str(*user, "client-key");
  rc.bearer_token = Str(*user, "token");
  rc.bearer_token_file = Str(*user, "tokenFile");
  // An exec member that is not an object is ignored. The call must stay below the cluster settings
  // above, which ExecFrom reads from rc.
  if (const json::Value* e = user->Find("exec"); e != nullptr && e->is_object()) {
    BASE_ASSIGN_OR_RETURN(ExecConfig x, ExecFrom(*e, *cluster, rc));
    rc.exec = std::move(x);
  }
  return rc;
}

}  // namespace kube
