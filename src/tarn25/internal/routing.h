// Routing through a local proxy sidecar and a host gateway: whether a
// client reaches the management server through the sidecar, the client that
// carries file transfers over the host gateway's unix-domain socket, the
// gateway form of a host's transfer URL, and a host's management addresses.
//
//   if (internal::UsingEnvoySidecar(*api)) {
//     auto hgw = internal::ClientWithEnvoyHostGateway(*api);
//     auto u = internal::HostGatewayTransferURL(transfer_url, host_ref);
//     hgw->SoapClient->DownloadFile(ctx, path, *u, nullptr);
//   }
//
// The settings (TESSOLY_ENVOY_SIDECAR_HOST, TESSOLY_ENVOY_SIDECAR_PORT,
// MOLTRIX_ENVOY_HOST_GATEWAY) come from the client's record; empty means unset.
// Nothing here holds state: any task may call these.
#pragma once

#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "base/url.h"
#include "rt/list.h"
#include "tarn25/client/client.h"
#include "tarn25/types/types/ManagedObjectReference.h"
#include "tarn25/types/types/VirtualNicManagerNetConfig.h"

namespace tarn25::internal {

// True when the client's server URL is "http://<sidecar host>:<sidecar port>".
bool UsingEnvoySidecar(const client::Client& c);
// True when the URL's host and port are the sidecar's, whatever its scheme.
bool IsEnvoySidecarAddress(const base::URL& u, const soap::Settings& s);
// An API client (no service content, no round tripper) whose transfers go
// over the host-gateway socket, one connection a request; it keeps the
// client's settings.
std::shared_ptr<client::Client> ClientWithEnvoyHostGateway(const client::Client& c);
// http://localhost/hgw/<host value><path>, query and the rest kept; an
// empty URL for none.
base::URL HostGatewayTransferURL(const std::optional<base::URL>& u,
                                       const types::ManagedObjectReference& host);
// The addresses of the selected NICs of the "management" configurations.
std::vector<std::string> HostSystemManagementIPs(const rt::List<types::VirtualNicManagerNetConfig>& configs);

}  // namespace tarn25::internal
