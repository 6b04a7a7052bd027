#include "tarn25/sts/client.h"

#include "base/format.h"
#include "log/stdlog.h"
#include "tarn25/internal/routing.h"
#include "tarn25/methods/body.h"
#include "tarn25/sts/internal/assertion.h"
#include "tarn25/sts/internal/security.h"
#include "xml/escape.h"

namespace tarn25::sts {

namespace sec = sts::internal;

const soap::Method kIssueMethod{.name = "RequestSecurityToken",
                                .space = kWSTrustNamespace,
                                .request = "RequestSecurityToken",
                                .response = "RequestSecurityTokenResponseCollection",
                                .request_type = rt::TypeOf<RequestSecurityToken>(),
                                .response_type = rt::TypeOf<RequestSecurityTokenResponseCollection>()};
const soap::Method kRenewMethod{.name = "RequestSecurityToken",
                                .space = kWSTrustNamespace,
                                .request = "RequestSecurityToken",
                                .response = "RequestSecurityTokenResponse",
                                .request_type = rt::TypeOf<RequestSecurityToken>(),
                                .response_type = rt::TypeOf<RequestSecurityTokenResponse>()};

std::string Action(const RequestSecurityToken& r) {
  std::string_view t = r.RequestType;
  size_t slash = t.rfind('/');
  return std::string(kActionPrefix) + std::string(slash == std::string_view::npos ? t : t.substr(slash + 1));
}

namespace {

// Values are escaped for the form: as canonicalisation writes them in the
// canonical form, as the encoder does in the transport form.
struct Writer {
  bool canonical;
  std::string out;
  void Text(std::string_view name, std::string_view value) {
    out.append("<").append(name).append(">");
    canonical ? sec::AppendC14NText(&out, value) : xml::AppendEscaped(&out, value, true);
    out.append("</").append(name).append(">");
  }
  void Attr(std::string_view name, std::string_view value) {
    canonical ? sec::AppendCanonicalAttr(&out, name, value) : sec::AppendAttr(&out, name, value);
  }
};

std::string_view Bool(bool b) { return b ? "true" : "false"; }

// The embedded token as the form asks for it: as received, or canonical.
std::string Embedded(const std::string& token, bool canonical, std::string_view what) {
  if (!canonical) return token;
  std::string out;
  if (base::Error err = sec::AssertionC14N(token, &out)) {
    logging::StdPrintf("decode %s: %s", what, err.Message());
  }
  return out;
}

std::string Written(const RequestSecurityToken& r, bool canonical) {
  Writer w{canonical, "<RequestSecurityToken xmlns=\""};
  w.out.append(kWSTrustNamespace).append("\">");
  w.Text("TokenType", r.TokenType);
  w.Text("RequestType", r.RequestType);
  w.out.append("<Lifetime>");
  w.Text("wsu:Created", r.Lifetime ? r.Lifetime->Created : "");
  w.Text("wsu:Expires", r.Lifetime ? r.Lifetime->Expires : "");
  w.out.append("</Lifetime>");
  auto use_key = [&] {
    w.out.append("<UseKey");
    w.Attr("Sig", r.UseKey ? r.UseKey->Sig : "");
    w.out.append("></UseKey>");
  };
  if (!r.RenewTarget) {
    w.out.append(base::Sprintf("<Renewing Allow=\"%s\" OK=\"%s\"></Renewing>", Bool(r.Renewing && r.Renewing->Allow),
                               Bool(r.Renewing && r.Renewing->OK)));
    w.Text("Delegatable", Bool(r.Delegatable));
    if (r.ActAs) {
      w.out.append("<wst:ActAs xmlns:wst=\"").append(kActAsNamespace).append("\">");
      w.out.append(Embedded(r.ActAs->Token, canonical, "ActAs")).append("</wst:ActAs>");
    }
    w.Text("KeyType", r.KeyType);
    w.Text("SignatureAlgorithm", r.SignatureAlgorithm);
    use_key();
  } else {
    use_key();
    w.out.append("<RenewTarget>").append(Embedded(r.RenewTarget->Token, canonical, "Renew")).append("</RenewTarget>");
  }
  w.out.append("</RequestSecurityToken>");
  return w.out;
}

// The request both calls share; `signer` receives the key id.
base::Result<RequestSecurityToken> BuildRequest(base::Clock& clock, const TokenRequest& req, std::string_view kind,
                                                std::string* key_id) {
  auto created = Now(clock);
  auto lifetime = req.Lifetime.count() == 0 ? std::chrono::milliseconds(kDefaultLifetime) : req.Lifetime;
  RequestSecurityToken r;
  r.TokenType = std::string(kTokenType);
  r.RequestType = std::string(kRequestTypePrefix) + std::string(kind);
  r.Lifetime.emplace();
  r.Lifetime->Created = FormatTime(created);
  r.Lifetime->Expires = FormatTime(created + lifetime);
  r.Renewing.emplace();
  r.Renewing->Allow = req.Renewable;
  r.Renewing->OK = false;
  r.Delegatable = req.Delegatable;
  r.KeyType = req.KeyType;
  *key_id = req.KeyID;
  if (r.KeyType.empty()) {
    if (req.Certificate) {
      r.KeyType = std::string(kPublicKeyType);
      if (key_id->empty()) *key_id = NewID();
    } else if (req.Userinfo) {
      r.KeyType = std::string(kBearerKeyType);
    } else {
      return base::Error("one of TokenRequest Certificate or Userinfo is required");
    }
  }
  if (!key_id->empty()) {
    r.UseKey.emplace();
    r.UseKey->Sig = *key_id;
  }
  return r;
}

base::Error ReadLifetime(const std::optional<sts::Lifetime>& in, Signer& s) {
  if (!in) return {};
  base::Result<std::chrono::system_clock::time_point> created = ParseTime(in->Created);
  if (!created.ok()) return created.error();
  s.Lifetime.Created = *created;
  base::Result<std::chrono::system_clock::time_point> expires = ParseTime(in->Expires);
  if (!expires.ok()) return expires.error();
  s.Lifetime.Expires = *expires;
  return {};
}

base::Result<std::shared_ptr<Signer>> Finish(std::shared_ptr<Signer> s, const RequestSecurityTokenResponse& res) {
  s->Token = res.RequestedSecurityToken.Assertion;
  if (s->Token.empty()) return base::Error("sts: the reply holds no token");
  if (base::Error err = ReadLifetime(res.Lifetime ? std::optional<sts::Lifetime>(*res.Lifetime) : std::nullopt, *s)) {
    auto p = std::make_shared<LifetimeError>();
    p->signer = s;
    return err.WithPayload(p);
  }
  return s;
}

// A context whose calls carry the request's action and are written by the signer.
base::Context WithSigner(const base::Context& ctx, const RequestSecurityToken& r, std::shared_ptr<Signer> s) {
  soap::Header h;
  h.Action = Action(r);
  h.SecuritySigner = std::move(s);
  return soap::WithHeader(ctx, std::move(h));
}

}  // namespace

std::string C14N(const RequestSecurityToken& r) { return Written(r, true); }
std::string String(const RequestSecurityToken& r) { return Written(r, false); }

base::Result<rt::Box<RequestSecurityTokenResponseCollection>> Issue(const base::Context& ctx, soap::RoundTripper& rt,
                                                                   const RequestSecurityToken& req) {
  return methods::Call<RequestSecurityTokenBody>(ctx, rt, req);
}

base::Result<rt::Box<RequestSecurityTokenResponse>> Renew(const base::Context& ctx, soap::RoundTripper& rt,
                                                        const RequestSecurityToken& req) {
  return methods::Call<RenewSecurityTokenBody>(ctx, rt, req);
}

base::Result<std::shared_ptr<Signer>> Client::Issue(const base::Context& ctx, const TokenRequest& req) {
  std::string key_id;
  BASE_ASSIGN_OR_RETURN(RequestSecurityToken r, BuildRequest(ctx.clock(), req, "Issue", &key_id));
  auto s = std::make_shared<Signer>(req.Certificate, req.Userinfo, key_id, req.Token);
  s->SetClock(&ctx.clock());
  if (req.ActAs) {
    r.ActAs.emplace();
    r.ActAs->Token = req.Token;
  }
  base::Context hctx = WithSigner(ctx, r, s);
  BASE_ASSIGN_OR_RETURN(rt::Box<RequestSecurityTokenResponseCollection> res, sts::Issue(hctx, *this, r));
  if (!res) return base::Error("sts: the reply holds no token");
  return Finish(std::move(s), res->RequestSecurityTokenResponse);
}

base::Result<std::shared_ptr<Signer>> Client::Renew(const base::Context& ctx, const TokenRequest& req) {
  std::string key_id;
  BASE_ASSIGN_OR_RETURN(RequestSecurityToken r, BuildRequest(ctx.clock(), req, "Renew", &key_id));
  if (req.Token.empty()) return base::Error("TokenRequest Token is required");
  auto s = std::make_shared<Signer>(req.Certificate, std::nullopt, key_id, "");
  s->SetClock(&ctx.clock());
  r.RenewTarget.emplace();
  r.RenewTarget->Token = req.Token;
  base::Context hctx = WithSigner(ctx, r, s);
  BASE_ASSIGN_OR_RETURN(rt::Box<RequestSecurityTokenResponse> res, sts::Renew(hctx, *this, r));
  if (!res) return base::Error("sts: the reply holds no token");
  return Finish(std::move(s), *res);
}

lookup::types::LookupServiceRegistrationFilter EndpointFilter() {
  return lookup::IdentityFilter("wsTrust", "com.halvex.wendrel.cs.identity.sso");
}

base::Result<Client> NewClient(const base::Context& ctx, const std::shared_ptr<client::Client>& api) {
  if (api == nullptr || api->SoapClient == nullptr) return base::Error("sts: the API client has no SOAP connection");
  if (tarn25::internal::UsingEnvoySidecar(*api)) return NewClient(ctx, *api, "");
  auto filter = EndpointFilter();
  return NewClient(ctx, *api, lookup::EndpointURL(ctx, api, "/sts/STSService", &filter));
}

base::Result<Client> NewClient(const base::Context& ctx, const client::Client& api, std::string_view url) {
  (void)ctx;
  if (api.SoapClient == nullptr) return base::Error("sts: the API client has no SOAP connection");
  std::string u(url);
  if (tarn25::internal::UsingEnvoySidecar(api)) {
    u = base::Sprintf("http://%s%s", api.SoapClient->URL().host, "/sts/system-STSService/sdk");
  }
  Client c;
  c.Service = api.SoapClient->NewServiceClient(u, kTokenType.substr(4));
  return c;
}

}  // namespace tarn25::sts
