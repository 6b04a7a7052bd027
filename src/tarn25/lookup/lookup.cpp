// The lookup client, endpoint selection and the records' registration.
#include "tarn25/lookup/lookup.h"

#include <mutex>

#include "base/base64.h"
#include "base/format.h"
#include "log/stdlog.h"
#include "tarn25/internal/routing.h"
#include "tarn25/object/object.h"
#include "tarn25/soap/certificate.h"
#include "tarn25/types/registry.h"
#include "tarn25/types/types/OptionValue.h"

namespace tarn25::lookup {

namespace {

std::mutex log_mu;
std::function<void(const std::string&)> logger;  // guarded by log_mu; null: the standard logger

void Log(const std::string& line) {
  std::lock_guard lock(log_mu);
  if (logger) {
    logger(line);
  } else {
    logging::StdPrint(line);
  }
}

// The scheme and host of the server option naming the token service, when
// it holds exactly one text that parses as a URL.
void ApplySTSOption(const base::Context& ctx, const std::shared_ptr<client::Client>& api, base::URL* u) {
  if (internal::UsingEnvoySidecar(*api) || !api->ServiceContent.Setting) return;
  object::OptionManager m = object::NewOptionManager(api, *api->ServiceContent.Setting);
  auto opts = m.Query(ctx, std::string(kSTSOption));
  if (!opts.ok() || opts->size() != 1 || !(*opts)[0]) return;
  const std::string* text = (*opts)[0]->Value.As<std::string>();
  if (text == nullptr) return;
  auto parsed = base::URL::Parse(*text);
  if (!parsed.ok()) return;
  u->scheme = parsed->scheme;
  u->host = parsed->host;
}

}  // namespace

const tarn25::types::ManagedObjectReference& ServiceInstance() {
  static const tarn25::types::ManagedObjectReference ref = [] {
    tarn25::types::ManagedObjectReference r;
    r.Type = "LookupServiceInstance";
    r.Value = "ServiceInstance";
    return r;
  }();
  return ref;
}

base::Result<std::shared_ptr<Client>> NewClient(const base::Context& ctx, const std::shared_ptr<client::Client>& api) {
  base::URL u;
  u.path = std::string(kPath);
  ApplySTSOption(ctx, api, &u);
  std::shared_ptr<soap::Client> sc = api->SoapClient->NewServiceClient(u.host.empty() ? u.path : u.String(), "lookup");
  sc->Version = std::string(kVersion);

  types::RetrieveServiceContent req;
  req.This = ServiceInstance();
  BASE_ASSIGN_OR_RETURN(auto res, methods::RetrieveServiceContent(ctx, *sc, req));
  auto c = std::make_shared<Client>();
  c->Service = sc;
  c->RoundTripper = sc;
  if (res) c->ServiceContent = res->Returnval;
  return c;
}

base::Result<std::vector<types::LookupServiceRegistrationInfo>> Client::List(
    const base::Context& ctx, const types::LookupServiceRegistrationFilter* filter) {
  if (!ServiceContent.ServiceRegistration) {
    return base::Error("lookup: the service content names no service registration");
  }
  types::List req;
  req.This = *ServiceContent.ServiceRegistration;
  if (filter != nullptr) req.FilterCriteria = *filter;
  BASE_ASSIGN_OR_RETURN(auto res, methods::List(ctx, *this, req));
  std::vector<types::LookupServiceRegistrationInfo> out;
  if (res) out.assign(res->Returnval.begin(), res->Returnval.end());
  return out;
}

base::Result<std::string> Client::SiteID(const base::Context& ctx) {
  if (!ServiceContent.ServiceRegistration) {
    return base::Error("lookup: the service content names no service registration");
  }
  types::GetSiteId req;
  req.This = *ServiceContent.ServiceRegistration;
  BASE_ASSIGN_OR_RETURN(auto res, methods::GetSiteId(ctx, *this, req));
  return res ? res->Returnval : std::string();
}

types::LookupServiceRegistrationFilter IdentityFilter(std::string_view protocol, std::string_view endpoint_type) {
  types::LookupServiceRegistrationFilter f;
  f.ServiceType.emplace();
  f.ServiceType->Product = "com.halvex.wendrel";
  f.ServiceType->Type = "cs.identity";
  f.EndpointType.emplace();
  f.EndpointType->Protocol = std::string(protocol);
  f.EndpointType->Type = std::string(endpoint_type);
  return f;
}

std::string EndpointThumbprint(const types::LookupServiceRegistrationEndpoint& e) {
  if (e.SslTrust.empty()) return "";
  const std::string& entry = e.SslTrust[0];
  auto der = base::StdEncoding.Decode(entry);
  if (!der.ok()) {
    Log(base::Sprintf("base64.Decode(%q): %s", entry, der.error()));
    return "";
  }
  // The thumbprint covers the whole entry, so it must be one certificate.
  if (base::Result<soap::X509Ptr> cert = soap::ParseCertificate(*der); !cert.ok()) {
    Log(base::Sprintf("x509.ParseCertificate(%q): %s", entry, cert.error()));
    return "";
  }
  return soap::ThumbprintSHA1(*der);
}

std::string EndpointURL(const base::Context& ctx, const std::shared_ptr<client::Client>& api,
                        std::string_view fallback, const types::LookupServiceRegistrationFilter* filter) {
  const base::URL server = api->SoapClient->URL();
  if (internal::UsingEnvoySidecar(*api)) return base::Sprintf("http://%s%s", server.host, fallback);
  auto c = NewClient(ctx, api);
  if (!c.ok()) return std::string(fallback);
  auto regs = (*c)->List(ctx, filter);
  if (!regs.ok() || regs->empty() || (*regs)[0].ServiceEndpoints.empty()) return std::string(fallback);
  const types::LookupServiceRegistrationEndpoint& e = (*regs)[0].ServiceEndpoints[0];
  auto u = base::URL::Parse(e.Url);
  if (u.ok() && u->host != server.host && api->SoapClient->Thumbprint(u->host).empty()) {
    api->SoapClient->SetThumbprint(u->host, EndpointThumbprint(e));
  }
  return e.Url;
}

void SetLogger(std::function<void(const std::string&)> log) {
  std::lock_guard lock(log_mu);
  logger = std::move(log);
}

void RegisterTypes() {
  for (size_t i = 0; i < types::kTypes.size; i++) {
    const rt::TypeEntry& e = types::kTypes.entries[i];
    if (e.type->kind == rt::Kind::kStruct) tarn25::types::Add("lookup:" + std::string(e.name), e.type);
  }
}

namespace {
[[maybe_unused]] const bool kRegistered = (tarn25::types::AddLater(&RegisterTypes), true);
}  // namespace

}  // namespace tarn25::lookup
