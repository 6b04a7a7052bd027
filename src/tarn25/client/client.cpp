#include "tarn25/client/client.h"

#include <typeinfo>

#include "json/encode.h"
#include "json/value.h"
#include "tarn25/methods/service.h"
#include "tarn25/types/registry.h"

namespace tarn25::client {

base::Result<std::shared_ptr<Client>> Client::New(const base::Context& ctx, std::shared_ptr<soap::RoundTripper> rt) {
  auto c = std::make_shared<Client>();
  c->RoundTripper = rt;
  // Only a SOAP client itself, not a wrapper around one.
  const soap::RoundTripper* given = rt.get();
  if (given != nullptr && typeid(*given) == typeid(soap::Client)) {
    c->SoapClient = std::static_pointer_cast<soap::Client>(rt);
    soap::Client& s = *c->SoapClient;
    if (s.Namespace.empty()) {
      s.Namespace = kNamespace;
    } else if (s.Namespace.find(':') == std::string::npos) {
      s.Namespace = "urn:" + s.Namespace;
    }
    if (s.Version.empty()) s.Version = kVersion;
  }
  BASE_ASSIGN_OR_RETURN(c->ServiceContent, methods::GetServiceContent(ctx, *rt));
  return c;
}

bool Client::Valid() const { return SoapClient != nullptr && ServiceContent.SessionManager.has_value(); }

bool Client::IsVQ() const { return ServiceContent.About.ApiType == "Fernwald"; }

base::Result<std::string> Client::MarshalJSON() const {
  if (!SoapClient) return base::Error("tarn25: a client without a SOAP client has no persisted form");
  BASE_ASSIGN_OR_RETURN(std::string sc, json::Marshal(ServiceContent));
  return "{\"SoapClient\":" + SoapClient->MarshalJSON() + ",\"ServiceContent\":" + sc + "}";
}

base::Result<std::shared_ptr<Client>> Client::UnmarshalJSON(std::string_view text) {
  BASE_ASSIGN_OR_RETURN(json::Value v, json::Parse(text));
  const json::Value* soap_form = v.Find("SoapClient");
  const json::Value* sc_form = v.Find("ServiceContent");
  if (soap_form == nullptr || sc_form == nullptr) return base::Error("tarn25: persisted client lacks a member");
  auto c = std::make_shared<Client>();
  BASE_ASSIGN_OR_RETURN(c->SoapClient, soap::Client::UnmarshalJSON(soap_form->ToString()));
  c->SoapClient->Namespace = kNamespace;
  BASE_RETURN_IF_ERROR(json::Unmarshal(sc_form->ToString(), &c->ServiceContent));
  c->RoundTripper = c->SoapClient;
  return c;
}

}  // namespace tarn25::client
