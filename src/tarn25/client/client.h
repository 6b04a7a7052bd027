// The API client: a connection to a management server or a single host,
// with the server's service content, through which every call goes.
//
//   BASE_ASSIGN_OR_RETURN(auto soap, soap::Client::New(url, false));
//   BASE_ASSIGN_OR_RETURN(auto c, client::Client::New(ctx, soap));   // fetches the service content
//   auto res = methods::Logout(ctx, *c, req);                      // a Client is a RoundTripper
//   c->RoundTripper = keepalive;                                   // wrap the calls later
//
// Thread-safety: shared by every task that talks to the server; it holds no
// lock of its own, and RoundTripper is replaced only before calls run.
#pragma once

#include <memory>
#include <string>
#include <string_view>

#include "base/context.h"
#include "base/result.h"
#include "tarn25/soap/client.h"
#include "tarn25/soap/soap.h"
#include "tarn25/types/types/ServiceContent.h"

namespace tarn25::client {

inline constexpr std::string_view kNamespace = "urn:tarn25";
inline constexpr std::string_view kVersion = "8.0.3.0";

class Client : public soap::RoundTripper {
 public:
  // Completes a SOAP client's namespace and version (when `rt` is one) and
  // fetches the service content through `rt`; that call's error otherwise.
  static base::Result<std::shared_ptr<Client>> New(const base::Context& ctx, std::shared_ptr<soap::RoundTripper> rt);

  // The connection; null when built over another kind of round tripper.
  std::shared_ptr<soap::Client> SoapClient;
  types::ServiceContent ServiceContent;
  // What calls go through: first the one given to New.
  std::shared_ptr<soap::RoundTripper> RoundTripper;

  base::Error RoundTrip(const base::Context& ctx, const soap::HasFault& req, soap::HasFault& res) override {
    return RoundTripper->RoundTrip(ctx, req, res);
  }
  // True with a SOAP client and a service content naming a session manager.
  bool Valid() const;
  static std::string_view Path() { return "/sdk"; }
  // True for a management server (API type "Fernwald"), false for a single host.
  bool IsVQ() const;
  // The SOAP client's switches; without one, the environment's now.
  soap::Settings Settings() const {
    return SoapClient ? SoapClient->Settings() : soap::Settings::FromEnvironment();
  }

  // {"SoapClient": ..., "ServiceContent": ...}; the restored SOAP client is the RoundTripper.
  base::Result<std::string> MarshalJSON() const;
  static base::Result<std::shared_ptr<Client>> UnmarshalJSON(std::string_view text);
};

}  // namespace tarn25::client
