// The lookup service: the management server's directory of platform
// services, each with its endpoints and the certificates they present. The
// identity-service clients find their endpoints through it.
//
//   BASE_ASSIGN_OR_RETURN(auto lc, lookup::NewClient(ctx, api));
//   BASE_ASSIGN_OR_RETURN(auto regs, lc->List(ctx, &filter));
//   std::string url = lookup::EndpointURL(ctx, api, "/sts/STSService", &filter);
//
// The package's records register as "lookup:" and their name when the
// program starts (RegisterTypes), so replies that name them decode.
#pragma once

#include <functional>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "base/context.h"
#include "base/result.h"
#include "tarn25/client/client.h"
#include "tarn25/lookup/methods/methods.h"
#include "tarn25/lookup/types.h"
#include "tarn25/soap/client.h"

namespace tarn25::lookup {

inline constexpr std::string_view kPath = "/lookupservice/sdk";
inline constexpr std::string_view kVersion = "2.0";
// The server option that may name the lookup service's scheme and host.
inline constexpr std::string_view kSTSOption = "config.qorvd.sso.sts.uri";

// The lookup service's root object.
const tarn25::types::ManagedObjectReference& ServiceInstance();

class Client : public soap::RoundTripper {
 public:
  // The service client of the lookup endpoint.
  std::shared_ptr<soap::Client> Service;
  // What calls go through: first the service client.
  std::shared_ptr<soap::RoundTripper> RoundTripper;
  types::LookupServiceContent ServiceContent;

  base::Error RoundTrip(const base::Context& ctx, const soap::HasFault& req, soap::HasFault& res) override {
    return RoundTripper->RoundTrip(ctx, req, res);
  }
  // The registrations the filter selects (every one without a filter), in
  // the server's order.
  base::Result<std::vector<types::LookupServiceRegistrationInfo>> List(
      const base::Context& ctx, const types::LookupServiceRegistrationFilter* filter);
  base::Result<std::string> SiteID(const base::Context& ctx);
};

// Finds the lookup endpoint (the server option's scheme and host when it
// names a URL, else the API client's) and reads its service content.
base::Result<std::shared_ptr<Client>> NewClient(const base::Context& ctx, const std::shared_ptr<client::Client>& api);

// The URL of the first endpoint of the first registration the filter
// selects, recording that endpoint's certificate thumbprint for its host;
// the fallback path when there is none or the lookup fails. On the local
// sidecar: "http://<API host><fallback>", with no call. Never fails.
std::string EndpointURL(const base::Context& ctx, const std::shared_ptr<client::Client>& api,
                        std::string_view fallback, const types::LookupServiceRegistrationFilter* filter);

// The filter of an identity service's endpoint: service product
// "com.halvex.wendrel", type "cs.identity", and the endpoint's protocol and type.
types::LookupServiceRegistrationFilter IdentityFilter(std::string_view protocol, std::string_view endpoint_type);

// The SHA-1 thumbprint of the endpoint's first trust certificate; empty
// when it has none or it does not decode (one log line).
std::string EndpointThumbprint(const types::LookupServiceRegistrationEndpoint& e);

// Where the package's diagnostic lines go (tests); null restores the
// process's standard logger (log/stdlog.h), which leads each with the date.
void SetLogger(std::function<void(const std::string&)> log);

// Enters "lookup:" and each record's name into the type registry; done once
// at start-up.
void RegisterTypes();

}  // namespace tarn25::lookup
