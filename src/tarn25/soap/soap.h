// The management API's call interface: body records, round trippers, the
// SOAP header carried by a context, and the error forms of server faults.
//
//   methods::CurrentTimeBody req_body, res_body;        // or a generated wrapper:
//   auto res = methods::CurrentTime(ctx, client, &req); // -> Result<Box<CurrentTimeResponse>>
//
//   base::Context hctx = soap::WithHeader(ctx, soap::Header{.Action = "urn:sso/version2"});
//   base::Error err = rt.RoundTrip(hctx, req_body, res_body);
//   if (soap::IsSoapFault(err)) {
//     const soap::Fault* f = soap::ToSoapFault(err);    // code, string, typed detail
//   }
//
// Every method has one body record (package tarn25::methods) holding the
// request record (`Req`), the response record (`Res`) and the reply's fault
// (`Fault_`). A body record implements HasFault: beside `Fault` it tells the
// transports the method's element names and record types and hands out its
// members, so the SOAP and JSON transports need no lookup by name.
//
// Thread-safety: the interfaces below are implemented thread-safe by the
// transports (one RoundTripper serves many tasks at once); a body record
// belongs to one call.
#pragma once

#include <functional>
#include <memory>
#include <string>
#include <string_view>

#include "base/context.h"
#include "base/error.h"
#include "base/result.h"
#include "rt/holders.h"
#include "rt/type.h"
#include "tarn25/soap/records.h"
#include "tarn25/types/model.h"

namespace tarn25::soap {

// The SOAP 1.1 envelope namespace.
inline constexpr std::string_view kEnvelopeNamespace = "http://schemas.xmlsoap.org/soap/envelope/";
// The element namespace of the management API's request elements.
inline constexpr std::string_view kTarnNamespace = "urn:tarn25";

// How one method's body travels. The response element matches in any
// namespace; a fault is the "Fault" element of the envelope namespace.
struct Method {
  std::string_view name;      // the request record's own name ("SetCustomValue"), the JSON method
  std::string_view space;     // namespace of the request element ("urn:tarn25")
  std::string_view request;   // the request element ("setCustomValue")
  std::string_view response;  // the response element ("setCustomValueResponse")
  const rt::Type* request_type = nullptr;
  const rt::Type* response_type = nullptr;
  // When set, the response element must be in this namespace too (the
  // identity services); otherwise its namespace is not looked at.
  std::string_view response_space = {};
};

// A body record: the request and reply of one call.
class HasFault {
 public:
  virtual ~HasFault() = default;
  // The fault that the reply carried; nullptr when none.
  virtual const soap::Fault* Fault() const = 0;

  // For the transports: the method's names and record types.
  virtual const Method& Describe() const = 0;
  // The request record (of Describe().request_type); nullptr when none.
  virtual const void* Request() const = 0;
  // The response record (of Describe().response_type), made when none.
  virtual void* Response() = 0;
  // The fault member, made when none.
  virtual soap::Fault* NewFault() = 0;
  // Drops the response record and the fault (a failed call keeps neither).
  virtual void Clear() = 0;
};

// What every management-API call goes through. Implemented by the SOAP
// client, the API client, the keep-alive handler and the identity-service
// clients. On success the reply is in `res`; on failure the error says why
// (transport, status, decoding, a server fault as a SOAP-fault error).
class RoundTripper {
 public:
  virtual ~RoundTripper() = default;
  virtual base::Error RoundTrip(const base::Context& ctx, const HasFault& req, HasFault& res) = 0;
};

struct Envelope;

// Signs a request envelope: the result is the complete envelope to send
// (without the XML declaration, which the exchange adds).
class Signer {
 public:
  virtual ~Signer() = default;
  virtual base::Result<std::string> Sign(const Envelope& env) const = 0;
};

// The SOAP header of the calls made with a context (see WithHeader).
struct Header {
  // Not written; when set it replaces the request's SOAPAction.
  std::string Action;
  // "vqSessionCookie"; the exchange always sets it to the client's session value.
  std::string Cookie;
  // "operationID"; an operation ID in the context replaces it.
  std::string ID;
  // A record written as the element its own record names (a security header).
  rt::Any Security;
  // When set, it signs the envelope instead (and writes its own security element).
  std::shared_ptr<const soap::Signer> SecuritySigner;
};

// A request envelope, as the exchange encodes it and a Signer receives it.
struct Envelope {
  const soap::Header* Header = nullptr;  // none: no Header element
  const HasFault* Body = nullptr;
};

// The envelope as XML (no declaration); types named by xsi:type where the
// records ask for it.
base::Result<std::string> MarshalEnvelope(const Envelope& env);

// What a signer renders itself of an envelope it writes with WriteEnvelope.
struct EnvelopeParts {
  // The security header element; empty: the header's Security record, if any.
  std::string_view security = {};
  // The whole Body element; empty: a Body element around the request.
  std::string_view body = {};
  // The prefix of the Envelope, Header and Body elements ("soap"), declared
  // for the envelope namespace in place of the default namespace and the
  // schema prefixes; empty: none. A signed Body is rendered in this form.
  std::string_view prefix = {};
  // Header values that XML cannot hold become U+FFFD, where otherwise such
  // a value fails the call. Line feeds are references either way.
  bool replace_invalid_text = false;
};
// The envelope with the parts given; MarshalEnvelope(env) is
// WriteEnvelope(env, {}). A Header element is written when the envelope has
// a header or a security element is given.
base::Result<std::string> WriteEnvelope(const Envelope& env, const EnvelopeParts& parts);
// The Body element's content alone: the request element.
base::Result<std::string> MarshalBody(const HasFault& body);

// A name-to-type resolver for xsi:type and "_typeName" values.
using TypeResolver = std::function<const rt::Type*(std::string_view name)>;

// Reads a reply envelope into `res`: the Body's response element (matched by
// local name, and by namespace when the method names a response namespace)
// into its response record, or its "Fault"
// element of the envelope namespace into its fault. A Body with neither is
// an EmptyReply error; a document that is no envelope is an error too.
//
// A type name that the resolver does not know fails the call where it
// chooses a value's record; a fault's detail of an unknown type is passed
// over, and the fault keeps its code and text. With `strict_types` every
// xsi:type of the reply must resolve, also on an element whose record is
// declared and inside a fault's detail; an unknown one fails the call with
// "xml: unknown type ...", whose cause is the fault when the reply held one.
base::Error DecodeEnvelope(std::string_view reply, const TypeResolver& types, HasFault& res,
                           bool strict_types = false);

// A context whose calls carry `header`.
base::Context WithHeader(const base::Context& ctx, Header header);
// The header the context carries; nullptr when none.
const Header* HeaderFrom(const base::Context& ctx);

// An operation ID travels in the context as plain text under this key; the
// exchange writes it as "operationID", the REST client as "X-Request-ID".
const void* OperationIDKey();
base::Context WithOperationID(const base::Context& ctx, std::string id);
// The operation ID of the context; empty when none.
std::string OperationID(const base::Context& ctx);

// Payload of the SOAP-fault error. Fault matching finds the typed fault
// through types::HasFault.
struct SoapFaultError : types::HasFault {
  soap::Fault fault;
  types::BaseMethodFault typed;  // the detail as a typed API fault; empty when it is none
  const types::BaseMethodFault& Fault() const override { return typed; }
};

// Payload of the API-fault error.
struct TarnFaultError : types::HasFault {
  types::BaseMethodFault typed;
  const types::BaseMethodFault& Fault() const override { return typed; }
};

// "<code>: <string>"; an empty string becomes the detail's type name, or
// "unknown fault" without a detail. A string longer than base::Shorten
// allows is shortened in the text; the payload keeps the fault whole.
base::Error WrapSoapFault(const soap::Fault& f);
base::Error WrapSoapFault(soap::Fault&& f);
// The typed fault's type name.
base::Error WrapTarnFault(const types::BaseMethodFault& f);
// True when the error itself (not one it wraps) is a SOAP-fault error.
bool IsSoapFault(const base::Error& err);
// The fault of a SOAP-fault error; nullptr for any other error.
const soap::Fault* ToSoapFault(const base::Error& err);
// The detail of a fault; nullptr when the detail is empty.
const rt::Any* TarnFault(const soap::Fault& f);

// Payload of the status error: "<METHOD> \"<path>\": <status line>", and
// `detail` after it when given.
struct StatusError : base::ErrorPayload {
  int status = 0;
  // True exactly for 502.
  bool Temporary() const { return status == 502; }
};
base::Error NewStatusError(std::string_view method, std::string_view path, int status, std::string_view status_line,
                           std::string_view detail = {});

// A reply whose Body held neither the response element nor a fault.
struct EmptyReply : base::ErrorPayload {};
// A reply that holds no envelope at all (an empty or blank body).
struct NoEnvelope : base::ErrorPayload {};

// True when the error, or one it wraps, says the server's certificate was
// merely untrusted (unknown authority or another host name).
bool IsCertificateUntrusted(const base::Error& err);

}  // namespace tarn25::soap
