// How to reach one API server: the REST configuration of a kubeconfig context.
//
//   BASE_ASSIGN_OR_RETURN(kube::Kubeconfig cfg, kube::Load(rules));
//   BASE_ASSIGN_OR_RETURN(kube::RestConfig rc, kube::RestConfigFor(cfg, ""));  // current context
//   rc.qps = 200; rc.burst = 200;
//   BASE_ASSIGN_OR_RETURN(auto client, kube::Client::New(rc));
//
// Credentials: a bearer token (inline or a token file, which is read again
// when it changes), a client certificate and key (data or files), or an exec
// credential plug-in (kube/exec_credential.h) that yields either.
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "base/duration.h"
#include "base/result.h"
#include "http/http.h"
#include "json/value.h"
#include "kube/kubeconfig.h"

namespace kube {

struct ExecConfig {
  std::string api_version;  // client.authentication.k8s.io/v1 or v1beta1
  std::string command;
  std::vector<std::string> args;
  std::vector<std::pair<std::string, std::string>> env;
  std::string install_hint;
  std::string interactive_mode;  // Never, IfAvailable or Always
  bool provide_cluster_info = false;
  // What the plug-in receives as spec.cluster when provide_cluster_info.
  json::Value cluster;
};

struct RestConfig {
  std::string host;  // "https://host:port", maybe with a path prefix
  http::TLSOptions tls;
  std::string bearer_token;
  std::string bearer_token_file;
  std::optional<ExecConfig> exec;
  std::string proxy_url;
  double qps = 5;
  int burst = 10;
  base::Duration timeout{};  // whole request; zero: none
  std::string context_name;
};

// The REST configuration of `context` (empty: the current context) of a
// merged kubeconfig (paths already resolved).
base::Result<RestConfig> RestConfigFor(const Kubeconfig& cfg, std::string_view context);

}  // namespace kube
