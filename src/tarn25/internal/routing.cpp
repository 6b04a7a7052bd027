#include "tarn25/internal/routing.h"

#include <arpa/inet.h>

#include "base/format.h"
#include "tarn25/types/types/HostIpConfig.h"
#include "tarn25/types/types/HostVirtualNic.h"

namespace tarn25::internal {

namespace {

std::string Setting(const std::optional<std::string>& v, const char* def) {
  return !v || v->empty() ? def : *v;
}

// The address in its canonical text; none when the text is no address.
std::optional<std::string> ParseIP(const std::string& text) {
  unsigned char buf[16];
  char out[INET6_ADDRSTRLEN];
  if (inet_pton(AF_INET, text.c_str(), buf) == 1) return inet_ntop(AF_INET, buf, out, sizeof out);
  if (inet_pton(AF_INET6, text.c_str(), buf) == 1) return inet_ntop(AF_INET6, buf, out, sizeof out);
  return std::nullopt;
}

}  // namespace

bool UsingEnvoySidecar(const client::Client& c) {
  if (!c.SoapClient) return false;
  base::URL u = c.SoapClient->URL();
  return u.scheme == "http" && IsEnvoySidecarAddress(u, c.SoapClient->Settings());
}

bool IsEnvoySidecarAddress(const base::URL& u, const soap::Settings& s) {
  return u.Hostname() == Setting(s.EnvoySidecarHost, "localhost") && !u.Port().empty() &&
         u.Port() == Setting(s.EnvoySidecarPort, "1080");
}

std::shared_ptr<client::Client> ClientWithEnvoyHostGateway(const client::Client& c) {
  // The URLs on this path are plain HTTP (the sidecar's and the gateway's),
  // so there is no certificate to verify.
  std::shared_ptr<soap::Client> sc = soap::Client::New(c.SoapClient->URL(), true, c.SoapClient->Settings());
  http::ClientOptions opts = sc->TransportOptions();
  opts.unix_socket = Setting(sc->Settings().EnvoyHostGateway, "/var/run/envoy-hgw/hgw-pipe");
  sc->SetTransportOptions(std::move(opts));
  auto out = std::make_shared<client::Client>();
  out->SoapClient = std::move(sc);
  return out;
}

base::URL HostGatewayTransferURL(const std::optional<base::URL>& u,
                                       const types::ManagedObjectReference& host) {
  if (!u) return base::URL();
  base::URL out = *u;
  out.scheme = "http";
  out.host = "localhost";
  out.path = base::Sprintf("/hgw/%s%s", host.Value, u->path);
  out.raw_path.clear();
  return out;
}

std::vector<std::string> HostSystemManagementIPs(const rt::List<types::VirtualNicManagerNetConfig>& configs) {
  std::vector<std::string> out;
  for (const types::VirtualNicManagerNetConfig& nc : configs) {
    if (nc.NicType != "management") continue;
    for (const types::HostVirtualNic& nic : nc.CandidateVnic) {
      for (const std::string& key : nc.SelectedVnic) {
        if (key != nic.Key || !nic.Spec.Ip) continue;
        if (auto ip = ParseIP(nic.Spec.Ip->IpAddress)) out.push_back(*ip);
      }
    }
  }
  return out;
}

}  // namespace tarn25::internal
