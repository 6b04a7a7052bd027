#include "tarn25/internal/routing.h"

#include <gtest/gtest.h>
#include <stdlib.h>

#include "tarn25/types/types/HostIpConfig.h"
#include "tarn25/types/types/HostVirtualNic.h"

namespace tarn25::internal {
namespace {

std::shared_ptr<client::Client> ClientFor(const std::string& url) {
  auto c = std::make_shared<client::Client>();
  c->SoapClient = *soap::Client::New(url, false);
  return c;
}

TEST(RoutingTest, UsingEnvoySidecar) {
  struct Case {
    const char* host_env;  // null: unset
    const char* port_env;
    const char* url;
    bool want;
  } cases[] = {
      {nullptr, nullptr, "http://localhost:1080/sdk", true},
      {nullptr, nullptr, "https://localhost:1080/sdk", false},
      {nullptr, nullptr, "http://localhost/sdk", false},
      {nullptr, nullptr, "http://LOCALHOST:1080/sdk", false},
      {"proxy", "15001", "http://proxy:15001/sdk", true},
      {"proxy", "", "http://proxy:1080/sdk", true},
      {"proxy", "15001", "http://localhost:1080/sdk", false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.url);
    if (c.host_env) setenv("TESSOLY_ENVOY_SIDECAR_HOST", c.host_env, 1); else unsetenv("TESSOLY_ENVOY_SIDECAR_HOST");
    if (c.port_env) setenv("TESSOLY_ENVOY_SIDECAR_PORT", c.port_env, 1); else unsetenv("TESSOLY_ENVOY_SIDECAR_PORT");
    EXPECT_EQ(UsingEnvoySidecar(*ClientFor(c.url)), c.want);
  }
  unsetenv("TESSOLY_ENVOY_SIDECAR_HOST");
  unsetenv("TESSOLY_ENVOY_SIDECAR_PORT");
}

TEST(RoutingTest, HostGatewayTransferURL) {
  types::ManagedObjectReference host;
  host.Type = "HostSystem";
  host.Value = "host-12";
  auto u = base::URL::Parse("https://10.0.0.5/guestFile?id=7");
  ASSERT_TRUE(u.ok());
  EXPECT_EQ(HostGatewayTransferURL(*u, host).String(), "http://localhost/hgw/host-12/guestFile?id=7");
  EXPECT_EQ(HostGatewayTransferURL(std::nullopt, host).String(), "");
}

TEST(RoutingTest, ClientWithEnvoyHostGatewayUsesTheSocket) {
  setenv("MOLTRIX_ENVOY_HOST_GATEWAY", "/tmp/hgw.sock", 1);
  auto hgw = ClientWithEnvoyHostGateway(*ClientFor("http://localhost:1080/sdk"));
  unsetenv("MOLTRIX_ENVOY_HOST_GATEWAY");
  ASSERT_TRUE(hgw->SoapClient);
  EXPECT_EQ(hgw->SoapClient->TransportOptions().unix_socket, "/tmp/hgw.sock");
  EXPECT_FALSE(hgw->RoundTripper);
  EXPECT_FALSE(hgw->ServiceContent.SessionManager);
}

// The client's record decides, whatever the environment says later.
TEST(RoutingTest, SettingsOfTheClient) {
  soap::Settings s;
  s.EnvoySidecarHost = "proxy";
  s.EnvoySidecarPort = "15001";
  s.EnvoyHostGateway = "/tmp/record.sock";
  auto c = std::make_shared<client::Client>();
  c->SoapClient = soap::Client::New(*base::URL::Parse("http://proxy:15001/sdk"), false, s);
  setenv("TESSOLY_ENVOY_SIDECAR_HOST", "elsewhere", 1);
  EXPECT_TRUE(UsingEnvoySidecar(*c));
  unsetenv("TESSOLY_ENVOY_SIDECAR_HOST");
  EXPECT_FALSE(IsEnvoySidecarAddress(*base::URL::Parse("http://proxy:15001/sdk"), soap::Settings()));
  auto hgw = ClientWithEnvoyHostGateway(*c);
  EXPECT_EQ(hgw->SoapClient->TransportOptions().unix_socket, "/tmp/record.sock");
  EXPECT_EQ(hgw->SoapClient->Settings().EnvoySidecarHost, "proxy");
}

types::HostVirtualNic Nic(const std::string& key, const char* ip) {
  types::HostVirtualNic n;
  n.Key = key;
  if (ip) {
    n.Spec.Ip.emplace();
    n.Spec.Ip->IpAddress = ip;
  }
  return n;
}

TEST(RoutingTest, HostSystemManagementIPs) {
  rt::List<types::VirtualNicManagerNetConfig> configs;
  types::VirtualNicManagerNetConfig ft;
  ft.NicType = "faultToleranceLogging";
  ft.CandidateVnic.push_back(Nic("vnic9", "10.9.9.9"));
  ft.SelectedVnic = {"vnic9"};
  configs.push_back(ft);
  types::VirtualNicManagerNetConfig mgmt;
  mgmt.NicType = "management";
  mgmt.CandidateVnic.push_back(Nic("vnic0", "10.0.0.1"));
  mgmt.CandidateVnic.push_back(Nic("vnic1", "fe80::1"));
  mgmt.CandidateVnic.push_back(Nic("vnic2", "not an address"));
  mgmt.CandidateVnic.push_back(Nic("vnic3", nullptr));
  mgmt.SelectedVnic = {"vnic1", "vnic0", "vnic2", "vnic3", "vnic0"};
  configs.push_back(mgmt);
  types::VirtualNicManagerNetConfig none;
  none.NicType = "management";
  none.CandidateVnic.push_back(Nic("vnic5", "10.5.5.5"));
  none.SelectedVnic = {"vnic6"};
  configs.push_back(none);
  EXPECT_EQ(HostSystemManagementIPs(configs), (std::vector<std::string>{"10.0.0.1", "10.0.0.1", "fe80::1"}));
}

}  // namespace
}  // namespace tarn25::internal
