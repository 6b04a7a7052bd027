// The JSON variant of a call: the method, object and version in the path,
// the request record as the body, the session in a header.
#include "base/format.h"
#include "base/strings.h"
#include "base/url.h"
#include "http/media_type.h"
#include "json/value.h"
#include "tarn25/soap/client.h"
#include "tarn25/soap/json_transport.h"
#include "tarn25/types/registry.h"
#include "tarn25/types/types/ManagedObjectReference.h"

namespace tarn25::soap {

namespace {

constexpr std::string_view kSessionHeader = "halvex-api-session-id";

// The request record's object, or why the body has the wrong shape.
base::Result<const types::ManagedObjectReference*> Target(const HasFault& req) {
  // The checks go from the outside in, and each makes the next access valid: the struct kind
  // before the fields, the field count before fields[0].
  const Method& m = req.Describe();
  const void* r = req.Request();
  if (r == nullptr || m.request_type == nullptr || m.request_type->kind != rt::Kind::kStruct) {
    return base::Errorf("Expected method request body to be structure. %w", InvalidInputError());
  }
  const rt::Type* t = m.request_type;
  if (t->num_fields == 0 || t->fields[0].name != "This" || t->fields[0].type->kind != rt::Kind::kStruct) {
    return base::Errorf("Expected This field in the method request body to be structure. %w", InvalidInputError());
  }
  // Type descriptors are compared by address, so a struct of the same shape but another type is
  // refused. The cast below relies on this.
  if (t->fields[0].type != rt::TypeOf<types::ManagedObjectReference>()) {
    return base::Errorf("Expected This field to be MoRef. %w", InvalidInputError());
  }
  // Points into the request's record, not at a copy, so it is valid only as long as that record.
  return static_cast<const types::ManagedObjectReference*>(t->fields[0].Addr(r));
}

// Where the answer goes: the response record's Returnval, or nothing.
base::Result<std::pair<const rt::Type*, void*>> Destination(HasFault& res) {
  const Method& m = res.Describe();
  if (m.response_type == nullptr || m.response_type->kind != rt::Kind::kStruct) {
    return base::Errorf("Expected method response body to be structure. %w", InvalidInputError());
  }
  void* rec = res.Response();
  for (uint32_t i = 0; i < m.response_type->num_fields; ++i) {
    const rt::Field& f = m.response_type->fields[i];
    if (f.name == "Returnval") return std::pair<const rt::Type*, void*>(f.type, f.Addr(rec));
  }
  // A response without Returnval is no error. JSONRoundTrip sees the null type and leaves the body
  // undecoded.
  return std::pair<const rt::Type*, void*>(nullptr, nullptr);
}

}  // namespace

base::Error JSONFault(std::string_view body, const std::string& ns) {
  json::StringReader in(body);
  std::unique_ptr<json::Decoder> dec = types::NewJSONDecoder(&in);
  types::BaseMethodFault typed;
  // The body is read twice: here into its typed fault, then as a plain document for the
  // faultstring. A failure in either read is returned in place of a fault.
  BASE_RETURN_IF_ERROR(dec->Decode(&typed));
  BASE_ASSIGN_OR_RETURN(json::Value doc, json::Parse(body));
  soap::Fault f;
  std::string type_name = typed ? std::string(typed.type()->name) : "";
  // A typed fault named NotFound gives NotFoundFault; without one the name is just Fault.
  f.XMLName = xml::Name{ns, type_name + "Fault"};
  f.Code = "ServerFaultCode";
  f.String = std::string(doc.GetString({"faultstring"}).value_or(""));
  if (typed) {
    // The fault outlives the local `typed`, so it is handed a copy of its own.
    void* copy = typed.type()->New();
    typed.type()->ops->copy(copy, typed.value());
    f.Detail.Fault.Adopt(typed.type(), copy, copy);
  }
  return WrapSoapFault(std::move(f));
}

const base::Error& InvalidInputError() {
  // Made once, on first use, even under concurrent calls. Each caller gets the same object, which
  // the messages wrap with %w.
  static const base::Error e("Invalid input error");
  return e;
}

const base::Error& InvalidResponseError() {
  static const base::Error e("Invalid response");
  return e;
}

base::Error Client::JSONRoundTrip(const base::Context& ctx, const HasFault& req, HasFault& res) {
  base::Result<const types::ManagedObjectReference*> target = Target(req);
  if (!target.ok()) return base::Errorf("Cannot unpack the request. %w", target.error());
  std::string body;
  {
    // The inner scope ends the encoder and the writer, which refers to `body`, before `body` is
    // moved into the request.
    json::StringWriter w(&body);
    std::unique_ptr<json::Encoder> enc = types::NewJSONEncoder(&w);
    if (base::Error err = enc->Encode(req.Describe().request_type, req.Request())) {
      return base::Errorf("Encoding request to JSON failed. %w", err);
    }
  }
  std::string ns = Namespace.starts_with("urn:") ? Namespace.substr(4) : Namespace;
  std::string url = base::Sprintf("%v/%v/%v/%v/%v/%v", u_.String(), ns, Version,
                                  base::Escape((*target)->Type, base::EscapeMode::kUnreserved),
                                  base::Escape((*target)->Value, base::EscapeMode::kUnreserved), req.Describe().name);
  // The body goes without a media type, and nothing is said of the answer's:
  // the transport's defaults for a POST are held back.
  http::Request hr{.method = "POST", .url = url, .headers = {{"Content-Type", ""}, {"Accept", ""}},
                   .body = std::move(body)};
  std::string session = SessionCookie();
  if (!session.empty()) hr.headers.push_back({std::string(kSessionHeader), session});
  // Looked up before the send, so a response record of the wrong shape fails without the method
  // having run on the server.
  base::Result<std::pair<const rt::Type*, void*>> dest = Destination(res);
  if (!dest.ok()) return base::Errorf("Cannot get pointer to the result structure. %w", dest.error());
  // The handler refers to locals of this call, so it has to run before JSONRoundTrip returns.
  return Do(ctx, std::move(hr), [&](Reply& reply) -> base::Error {
    int status = reply.Status();
    std::string_view length = reply.Header("Content-Length");
    // Comes before the content type is parsed, because an answer without a body may name none.
    if (status == 204 || (status >= 200 && status < 300 && length == "0")) return {};
    std::string_view content_type = reply.Header("Content-Type");
    base::Result<http::MediaType> media = http::ParseMediaType(content_type);
    if (!media.ok()) return base::Errorf("error parsing content-type: %v, error %w", content_type, media.error());
    // Parsed first, so parameters do not matter: "application/json; charset=utf-8" passes.
    if (media->type != "application/json") {
      return base::Errorf("content-type is not application/json: %v. %w", content_type, InvalidResponseError());
    }
    // Reached only with a JSON body; a 500 with an HTML page is reported by its content type
    // above. The fault gets the full namespace, "urn:" included.
    if (status == 500) return JSONFault(reply.Body(), Namespace);
    if (status < 200 || status >= 300) {
      return base::Errorf("Unexpected HTTP error code: %v. %w", status, InvalidResponseError());
    }
    std::string_view data = reply.Body();
    if (dest->first != nullptr) {
      json::StringReader in(data);
      std::unique_ptr<json::Decoder> dec = types::NewJSONDecoder(&in);
      BASE_RETURN_IF_ERROR(dec->Decode(dest->first, dest->second));
    }
    // Follows the decoding, so an answer that does not decode leaves the session as it was.
    std::string_view handed = reply.Header(kSessionHeader);
    if (!handed.empty()) SetSessionCookie(std::string(handed));
    return {};
  });
}

}  // namespace tarn25::soap
