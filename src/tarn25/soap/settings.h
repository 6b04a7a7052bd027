// The environment switches of the client, read once when a root client is
// created and inherited by the clients derived from it (service clients, the
// tunnel, the host-gateway client). Each field holds the variable's text as
// it was (none: unset); the code that uses a switch applies its own rule, so
// a test sets the record instead of the process environment. The two
// service-ticket switches and the datastore access scheme are the
// exception: FromEnvironment leaves them unset, and an unset one is read
// from the environment on every use.
//
//   soap::Settings s = soap::Settings::FromEnvironment();
//   s.FinderListMode = "true";
//   auto c = soap::Client::New(u, false, s);
#pragma once

#include <optional>
#include <string>

namespace tarn25::soap {

struct Settings {
  std::optional<std::string> Locale;                    // TESSOLY_LOCALE
  std::optional<std::string> UseGuestTransferIP;        // TESSOLY_USE_GUEST_TRANSFER_IP
  std::optional<std::string> HTTP2;                     // TESSOLY_HTTP2
  std::optional<std::string> InsecureCookies;           // TESSOLY_INSECURE_COOKIES
  std::optional<std::string> TunnelProxyPort;           // TESSOLY_TUNNEL_PROXY_PORT
  // Set: in place of the variable, which is read anew on every use.
  std::optional<std::string> DatastoreAccessScheme;     // TESSOLY_DATASTORE_ACCESS_SCHEME
  std::optional<std::string> UseServiceTicket;          // TESSOLY_USE_SERVICE_TICKET
  std::optional<std::string> UseServiceTicketHostname;  // TESSOLY_USE_SERVICE_TICKET_HOSTNAME
  std::optional<std::string> EnvoySidecarHost;          // TESSOLY_ENVOY_SIDECAR_HOST
  std::optional<std::string> EnvoySidecarPort;          // TESSOLY_ENVOY_SIDECAR_PORT
  std::optional<std::string> EnvoyHostGateway;          // MOLTRIX_ENVOY_HOST_GATEWAY
  std::optional<std::string> FinderListMode;            // TESSOLY_FINDER_LIST_MODE

  // The variables as they are now (those read on every use unset).
  static Settings FromEnvironment();
  // Whether a switch is exactly "true".
  static bool True(const std::optional<std::string>& v) { return v && *v == "true"; }
};

}  // namespace tarn25::soap
