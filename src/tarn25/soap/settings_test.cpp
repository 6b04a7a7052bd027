/*
 * Checks which environment variables Settings::FromEnvironment copies into its record, and how
 * Settings::True reads such a value. The first two tests change the process-wide environment and
 * unset each variable again after taking a snapshot. Variables in the first table must arrive
 * unchanged, while three others must leave their fields unset.
 */
#include "tarn25/soap/settings.h"

#include <gtest/gtest.h>
#include <stdlib.h>

namespace tarn25::soap {
namespace {

TEST(Settings, FromEnvironmentKeepsEachVariableAsItWas) {
  struct Case {
    const char* name;
    std::optional<std::string> Settings::*field;
  } cases[] = {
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
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    unsetenv(c.name);
    EXPECT_EQ(Settings::FromEnvironment().*c.field, std::nullopt);
    setenv(c.name, "", 1);
    EXPECT_EQ(Settings::FromEnvironment().*c.field, "");  // empty is not unset
    // The variable's own name serves as its value, so a field filled from the wrong variable shows
    // up: TESSOLY_HTTP2 holds "TESSOLY_HTTP2", and no other field may.
    setenv(c.name, c.name, 1);
    Settings s = Settings::FromEnvironment();
    // Unset before the checks, so s has to hold its own copy and the next case starts without this
    // variable.
    unsetenv(c.name);
    EXPECT_EQ(s.*c.field, c.name);
    // No other field reads this variable.
    for (const Case& other : cases) {
      if (other.field != c.field) {
        EXPECT_NE(s.*other.field, c.name) << other.name;
      }
    }
  }
}

TEST(Settings, VariablesReadAtUseAreNotCaptured) {
  // Their users read the environment at each use; the record only overrides it.
  for (const char* name :
       {"TESSOLY_USE_SERVICE_TICKET", "TESSOLY_USE_SERVICE_TICKET_HOSTNAME", "TESSOLY_DATASTORE_ACCESS_SCHEME"}) {
    setenv(name, "1", 1);
    Settings s = Settings::FromEnvironment();
    unsetenv(name);
    EXPECT_EQ(s.UseServiceTicket, std::nullopt) << name;
    EXPECT_EQ(s.UseServiceTicketHostname, std::nullopt) << name;
    EXPECT_EQ(s.DatastoreAccessScheme, std::nullopt) << name;
  }
}

// The match is case-sensitive and trims nothing: "TRUE" and "true " both give false, as does an
// unset value.
TEST(Settings, TrueOnlyForExactlyTrue) {
  struct Case {
    std::optional<std::string> value;
    bool want;
  } cases[] = {{std::nullopt, false}, {"", false}, {"1", false}, {"TRUE", false}, {"true ", false}, {"true", true}};
  for (const Case& c : cases) EXPECT_EQ(Settings::True(c.value), c.want) << c.value.value_or("<unset>");
}

}  // namespace
}  // namespace tarn25::soap
