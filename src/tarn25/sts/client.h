// The security token service client: WS-Trust 1.3 Issue and Renew, each
// returning a new Signer that holds the issued SAML 2.0 assertion.
//
//   BASE_ASSIGN_OR_RETURN(sts::Client c, sts::NewClient(ctx, api));
//   sts::TokenRequest req{.Userinfo = sts::Userinfo{"admin@local", "secret"}};
//   base::Result<std::shared_ptr<sts::Signer>> s = c.Issue(ctx, req);   // a bearer token
//
//   req = (*s)->NewRequest();                        // later: renew it
//   s = c.Renew(ctx, req);
//
// A request with a Certificate asks for a holder-of-key token and is signed
// with the certificate's key; one with only Userinfo asks for a bearer token.
//
// Thread-safety: a Client has no mutable state; concurrent calls each build
// their own request, signer and header context.
#pragma once

#include <chrono>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "base/context.h"
#include "base/result.h"
#include "tarn25/client/client.h"
#include "tarn25/lookup/lookup.h"
#include "tarn25/methods/body.h"
#include "tarn25/soap/client.h"
#include "tarn25/soap/soap.h"
#include "tarn25/sts/records.h"
#include "tarn25/sts/signer.h"

namespace tarn25::sts {

inline constexpr std::string_view kWSTrustNamespace = "http://docs.oasis-open.org/ws-sx/ws-trust/200512";
inline constexpr std::string_view kRequestTypePrefix = "http://docs.oasis-open.org/ws-sx/ws-trust/200512/";
inline constexpr std::string_view kBearerKeyType = "http://docs.oasis-open.org/ws-sx/ws-trust/200512/Bearer";
inline constexpr std::string_view kPublicKeyType = "http://docs.oasis-open.org/ws-sx/ws-trust/200512/PublicKey";
inline constexpr std::string_view kActionPrefix = "http://docs.oasis-open.org/ws-sx/ws-trust/200512/RST/";
inline constexpr std::string_view kActAsNamespace = "http://docs.oasis-open.org/ws-sx/ws-trust/200802";
inline constexpr std::string_view kTokenType = "urn:oasis:names:tc:SAML:2.0:assertion";
inline constexpr std::string_view kWSUNamespace =
    "http://docs.oasis-open.org/wss/2004/01/oasis-200401-wss-wssecurity-utility-1.0.xsd";
inline constexpr std::chrono::seconds kDefaultLifetime{300};

// The caller's parameters of Issue and Renew; all optional unless said.
struct TokenRequest {
  std::optional<sts::Userinfo> Userinfo{};         // a bearer token's credentials
  std::optional<sts::Certificate> Certificate{};   // signs; asks for a holder-of-key token
  std::chrono::milliseconds Lifetime{0};         // zero: 5 minutes
  bool Renewable = false;
  bool Delegatable = false;
  bool ActAs = false;                            // Issue: act as Token's identity
  std::string Token{};                             // Renew: the token to renew
  std::string KeyType{};                           // empty: derived
  std::string KeyID{};                             // empty: generated for a public key
};

// The SOAP action of a request: the action prefix and the request type's last element.
std::string Action(const RequestSecurityToken& r);
// The hand-written canonical form (what a signer digests): embedded tokens
// in their canonical form.
std::string C14N(const RequestSecurityToken& r);
// The hand-written transport form: embedded tokens unchanged.
std::string String(const RequestSecurityToken& r);

// A token request body; the signer recognises one by this interface.
class RequestToken {
 public:
  virtual ~RequestToken() = default;
  virtual const sts::RequestSecurityToken* RequestSecurityToken() const = 0;
};

extern const soap::Method kIssueMethod;
extern const soap::Method kRenewMethod;

// The body records of Issue and Renew.
template <class ResT, const soap::Method& kMethod>
class TokenBody : public methods::BodyOf<sts::RequestSecurityToken, ResT, kMethod>, public RequestToken {
 public:
  const sts::RequestSecurityToken* RequestSecurityToken() const override { return this->Req; }
};

class RequestSecurityTokenBody final : public TokenBody<RequestSecurityTokenResponseCollection, kIssueMethod> {};
class RenewSecurityTokenBody final : public TokenBody<RequestSecurityTokenResponse, kRenewMethod> {};

// The request wrappers.
base::Result<rt::Box<RequestSecurityTokenResponseCollection>> Issue(const base::Context& ctx, soap::RoundTripper& rt,
                                                                   const RequestSecurityToken& req);
base::Result<rt::Box<RequestSecurityTokenResponse>> Renew(const base::Context& ctx, soap::RoundTripper& rt,
                                                        const RequestSecurityToken& req);

class Client : public soap::RoundTripper {
 public:
  std::shared_ptr<soap::Client> Service{};

  base::Error RoundTrip(const base::Context& ctx, const soap::HasFault& req, soap::HasFault& res) override {
    return Service->RoundTrip(ctx, req, res);
  }
  // A new signer with the issued token. A lifetime that cannot be read
  // gives the signer in the error's payload (see LifetimeError).
  base::Result<std::shared_ptr<Signer>> Issue(const base::Context& ctx, const TokenRequest& req);
  base::Result<std::shared_ptr<Signer>> Renew(const base::Context& ctx, const TokenRequest& req);
};

// Payload of the error of a reply whose lifetime is not in the time form;
// the signer is usable all the same.
struct LifetimeError : base::ErrorPayload {
  std::shared_ptr<Signer> signer{};
};

// The lookup filter of the token service's endpoint.
lookup::types::LookupServiceRegistrationFilter EndpointFilter();

// The client of the token service: through the sidecar on the sidecar's
// path; otherwise at the endpoint the lookup service registers for it (whose
// certificate thumbprint is then pinned for its host), or "/sts/STSService"
// on the API client's own scheme and host when the lookup finds none.
base::Result<Client> NewClient(const base::Context& ctx, const std::shared_ptr<client::Client>& api);
// The client of the token service at `url` (a bare path takes the API
// client's scheme and host); through the sidecar the sidecar's path.
base::Result<Client> NewClient(const base::Context& ctx, const client::Client& api, std::string_view url);

}  // namespace tarn25::sts
