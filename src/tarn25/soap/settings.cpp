/*
 * Fills a Settings record from the process environment through a table that pairs each variable's
 * name with its field.
 */
#include "tarn25/soap/settings.h"

#include "base/environment.h"

namespace tarn25::soap {

namespace {

// A field without a row stays unset: DatastoreAccessScheme, UseServiceTicket and
// UseServiceTicketHostname have none.
constexpr base::EnvironmentVariable<Settings> kVariables[] = {
    {"TESSOLY_LOCALE", &Settings::Locale},
    {"TESSOLY_USE_GUEST_TRANSFER_IP", &Settings::UseGuestTransferIP},
    {"TESSOLY_HTTP2", &Settings::HTTP2},
    {"TESSOLY_INSECURE_COOKIES", &Settings::InsecureCookies},
    {"TESSOLY_TUNNEL_PROXY_PORT", &Settings::TunnelProxyPort},
    {"TESSOLY_ENVOY_SIDECAR_HOST", &Settings::EnvoySidecarHost},
    {"TESSOLY_ENVOY_SIDECAR_PORT", &Settings::EnvoySidecarPort},
    {"MOLTRIX_ENVOY_HOST_GATEWAY", &Settings::EnvoyHostGateway},
    {"TESSOLY_FINDER_LIST_MODE", &Settings::FinderListMode},
};

}  // namespace

Settings Settings::FromEnvironment() { return base::ReadEnvironment(kVariables); }

}  // namespace tarn25::soap
