#include "tarn25/soap/settings.h"

#include <cstdlib>

namespace tarn25::soap {

namespace {

struct Variable {
  const char* name;
  std::optional<std::string> Settings::*field;
};

constexpr Variable kVariables[] = {
    {"TESSOLY_LOCALE", &Settings::Locale},
    {"TESSOLY_USE_GUEST_TRANSFER_IP", &Settings::UseGuestTransferIP},
    {"TESSOLY_HTTP2", &Settings::HTTP2},
    {"TESSOLY_INSECURE_COOKIES", &Settings::InsecureCookies},
    {"TESSOLY_TUNNEL_PROXY_PORT", &Settings::TunnelProxyPort},
    {"TESSOLY_DATASTORE_ACCESS_SCHEME", &Settings::DatastoreAccessScheme},
    {"TESSOLY_USE_SERVICE_TICKET", &Settings::UseServiceTicket},
    {"TESSOLY_USE_SERVICE_TICKET_HOSTNAME", &Settings::UseServiceTicketHostname},
    {"TESSOLY_ENVOY_SIDECAR_HOST", &Settings::EnvoySidecarHost},
    {"TESSOLY_ENVOY_SIDECAR_PORT", &Settings::EnvoySidecarPort},
    {"MOLTRIX_ENVOY_HOST_GATEWAY", &Settings::EnvoyHostGateway},
    {"TESSOLY_FINDER_LIST_MODE", &Settings::FinderListMode},
};

}  // namespace

Settings Settings::FromEnvironment() {
  Settings s;
  for (const Variable& v : kVariables) {
    if (const char* value = std::getenv(v.name)) s.*v.field = value;
  }
  return s;
}

}  // namespace tarn25::soap
