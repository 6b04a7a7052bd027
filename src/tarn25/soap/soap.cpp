#include "tarn25/soap/soap.h"

#include <optional>
#include <utility>

#include "base/format.h"
#include "base/strings.h"
#include "xml/escape.h"
#include "xml/io.h"
#include "xml/marshal.h"

namespace tarn25::soap {

namespace {

const int kHeaderKey = 0;
const int kOperationIDKey = 0;

// Element text as the record encoder writes it: line feeds as references;
// a character XML cannot hold fails unless it is to become U+FFFD.
base::Error AppendTextElement(std::string* out, std::string_view name, std::string_view text, bool replace_invalid) {
  if (!replace_invalid) BASE_RETURN_IF_ERROR(xml::CheckText(text));
  out->append("<").append(name).append(">");
  xml::AppendEscaped(out, text, /*escape_newline=*/true);
  out->append("</").append(name).append(">");
  return {};
}

// The name a type is known by in messages: its declared name, without the
// reference levels around it.
std::string_view TypeName(const rt::Type* t) {
  while (t != nullptr && t->kind == rt::Kind::kPointer && t->elem != nullptr) t = t->elem;
  return t == nullptr ? std::string_view() : t->name;
}

}  // namespace

base::Result<std::string> MarshalBody(const HasFault& body) {
  const Method& m = body.Describe();
  std::string out;
  if (body.Request() == nullptr) return out;
  xml::StringWriter w(&out);
  xml::Encoder e(&w);
  xml::StartElement start;
  start.Name = xml::Name{std::string(m.space), std::string(m.request)};
  BASE_RETURN_IF_ERROR(xml::EncodeElement(e, m.request_type, body.Request(), &start));
  return out;
}

base::Result<std::string> MarshalEnvelope(const Envelope& env) { return WriteEnvelope(env, {}); }

base::Result<std::string> WriteEnvelope(const Envelope& env, const EnvelopeParts& parts) {
  std::string p = parts.prefix.empty() ? std::string() : std::string(parts.prefix) + ":";
  std::string out = "<" + p + "Envelope xmlns";
  if (p.empty()) {
    // The schema prefixes are declared so that "xsd:int" in a type attribute
    // names its namespace.
    out.append("=\"")
        .append(kEnvelopeNamespace)
        .append("\" xmlns:xsd=\"http://www.w3.org/2001/XMLSchema\" xmlns:xsi=\"")
        .append(xml::kXSINamespace)
        .append("\">");
  } else {
    out.append(":").append(parts.prefix).append("=\"").append(kEnvelopeNamespace).append("\">");
  }
  if (env.Header != nullptr || !parts.security.empty()) {
    out.append("<" + p + "Header>");
    if (const Header* h = env.Header) {
      for (auto [name, value] : {std::pair<std::string_view, const std::string&>{"vqSessionCookie", h->Cookie},
                                 std::pair<std::string_view, const std::string&>{"operationID", h->ID}}) {
        if (!value.empty()) BASE_RETURN_IF_ERROR(AppendTextElement(&out, name, value, parts.replace_invalid_text));
      }
    }
    if (!parts.security.empty()) {
      out.append(parts.security);
    } else if (env.Header != nullptr && env.Header->Security) {
      const rt::Any& sec = env.Header->Security;
      BASE_ASSIGN_OR_RETURN(std::string text, xml::Marshal(sec.type(), sec.value()));
      out.append(text);
    }
    out.append("</" + p + "Header>");
  }
  if (!parts.body.empty()) {
    out.append(parts.body);
  } else {
    out.append("<" + p + "Body>");
    if (env.Body != nullptr) {
      BASE_ASSIGN_OR_RETURN(std::string body, MarshalBody(*env.Body));
      out.append(body);
    }
    out.append("</" + p + "Body>");
  }
  out.append("</" + p + "Envelope>");
  return out;
}

base::Context WithHeader(const base::Context& ctx, Header header) {
  return base::Context::WithValue(ctx, &kHeaderKey, std::make_shared<const Header>(std::move(header)));
}

const Header* HeaderFrom(const base::Context& ctx) { return ctx.Value<Header>(&kHeaderKey); }

const void* OperationIDKey() { return &kOperationIDKey; }

base::Context WithOperationID(const base::Context& ctx, std::string id) {
  return base::Context::WithValue(ctx, &kOperationIDKey, std::make_shared<const std::string>(std::move(id)));
}

std::string OperationID(const base::Context& ctx) {
  const auto* id = ctx.Value<std::string>(&kOperationIDKey);
  return id == nullptr ? std::string() : *id;
}

const rt::Any* TarnFault(const soap::Fault& f) { return f.Detail.Fault ? &f.Detail.Fault : nullptr; }

base::Error WrapSoapFault(const soap::Fault& f) { return WrapSoapFault(soap::Fault(f)); }

base::Error WrapSoapFault(soap::Fault&& fault) {
  auto payload = std::make_shared<SoapFaultError>();
  payload->fault = std::move(fault);
  const soap::Fault& f = payload->fault;
  const rt::Any& detail = f.Detail.Fault;
  // The payload keeps the whole text; a line that shows it, its beginning.
  std::string text = base::Shorten(f.String);
  if (text.empty()) {
    text = detail ? std::string(TypeName(detail.type())) : !f.Detail.Type.empty() ? f.Detail.Type : "unknown fault";
  }
  if (detail) {
    const rt::Type* fault_type = rt::TypeOf<types::MethodFault>();
    // A typed API fault is any record whose chain of bases reaches MethodFault.
    if (rt::Upcast(detail.type(), detail.value(), fault_type) != nullptr) {
      void* copy = detail.type()->New();
      detail.type()->ops->copy(copy, detail.value());
      payload->typed.Adopt(detail.type(), copy, rt::Upcast(detail.type(), copy, fault_type));
    }
  }
  return base::Error(base::Sprintf("%s: %s", f.Code, text)).WithPayload(std::move(payload));
}

base::Error WrapTarnFault(const types::BaseMethodFault& f) {
  auto payload = std::make_shared<TarnFaultError>();
  payload->typed = f;
  return base::Error(std::string(TypeName(f.type()))).WithPayload(std::move(payload));
}

bool IsSoapFault(const base::Error& err) { return dynamic_cast<const SoapFaultError*>(err.Payload()) != nullptr; }

const soap::Fault* ToSoapFault(const base::Error& err) {
  const auto* p = dynamic_cast<const SoapFaultError*>(err.Payload());
  return p == nullptr ? nullptr : &p->fault;
}

base::Error NewStatusError(std::string_view method, std::string_view path, int status, std::string_view status_line,
                           std::string_view detail) {
  auto payload = std::make_shared<StatusError>();
  payload->status = status;
  return base::Error(base::Sprintf("%s %q: %s%s", method, path, status_line, detail)).WithPayload(std::move(payload));
}

bool IsCertificateUntrusted(const base::Error& err) {
  for (const base::Error* e = &err; *e; e = &e->Cause()) {
    const std::string& m = e->Message();
    if (m.ends_with("certificate is not trusted") || m.ends_with("certificate signed by unknown authority")) return true;
  }
  return false;
}

}  // namespace tarn25::soap

namespace tarn25::soap {

namespace {

// The decoding error of a type name that the resolver does not know.
std::string UnknownTypeText(std::string_view type, std::string_view element) {
  return base::Sprintf("xml: unknown type %q in <%s>", std::string(type), std::string(element));
}

// The next start element at this level; false at the end of the enclosing element.
base::Result<bool> NextChild(xml::Decoder& d, xml::StartElement* out) {
  for (;;) {
    BASE_ASSIGN_OR_RETURN(xml::Token t, d.Token());
    if (auto* s = std::get_if<xml::StartElement>(&t)) {
      *out = std::move(*s);
      return true;
    }
    if (std::holds_alternative<xml::EndElement>(t)) return false;
  }
}

}  // namespace

namespace {

// The Body's child into `res`; whether it held the response or a fault.
base::Result<bool> DecodeBodyWith(std::string_view reply, const TypeResolver& types, HasFault& res,
                                  base::Error* unknown) {
  const Method& m = res.Describe();
  xml::Decoder d(reply);
  d.TypeFunc = types;
  // Inside a fault the server's own fault types need not be known: the
  // fault still comes back with its code and text (callers tell faults
  // apart by them), and the detail keeps the name of its type.
  soap::Fault* fault = nullptr;
  d.Skipped = [unknown, &fault](std::string_view element, std::string_view type) {
    if (type.empty()) return;
    if (fault != nullptr) {
      if (fault->Detail.Type.empty()) fault->Detail.Type = std::string(type);
    } else if (!*unknown) {
      *unknown = base::Error(UnknownTypeText(type, element));
    }
  };
  xml::StartElement root;
  for (;;) {
    base::Result<xml::Token> t = d.Token();
    if (!t.ok()) {
      if (t.error().Is(xml::EndOfInput())) {
        return base::Error("soap: the reply holds no envelope").WithPayload(std::make_shared<NoEnvelope>());
      }
      return t.error();
    }
    if (auto* s = std::get_if<xml::StartElement>(&*t)) {
      root = std::move(*s);
      break;
    }
  }
  if (root.Name.Local != "Envelope" || root.Name.Space != kEnvelopeNamespace) {
    return base::Error(base::Sprintf("expected element type <Envelope> but have <%s>", root.Name.Local));
  }
  bool found = false;
  xml::StartElement s;
  for (;;) {
    BASE_ASSIGN_OR_RETURN(bool more, NextChild(d, &s));
    if (!more) break;
    if (s.Name.Local != "Body" || s.Name.Space != kEnvelopeNamespace) {
      BASE_RETURN_IF_ERROR(d.Skip());
      continue;
    }
    for (;;) {
      BASE_ASSIGN_OR_RETURN(bool child, NextChild(d, &s));
      if (!child) break;
      if (s.Name.Local == "Fault" && s.Name.Space == kEnvelopeNamespace) {
        fault = res.NewFault();
        base::Error err = xml::DecodeElement(d, rt::TypeOf<soap::Fault>(), fault, &s);
        fault = nullptr;
        BASE_RETURN_IF_ERROR(err);
        found = true;
      } else if (s.Name.Local == m.response && (m.response_space.empty() || s.Name.Space == m.response_space)) {
        BASE_RETURN_IF_ERROR(xml::DecodeElement(d, m.response_type, res.Response(), &s));
        found = true;
      } else {
        BASE_RETURN_IF_ERROR(d.Skip());
      }
    }
    break;
  }
  return found;
}

// A type name the resolver does not know fails the call, as the first
// failure: a value passed over would reach the caller as a null property or
// a list with a hole.
base::Result<bool> DecodeBody(std::string_view reply, const TypeResolver& types, HasFault& res) {
  base::Error unknown;
  base::Result<bool> found = DecodeBodyWith(reply, types, res, &unknown);
  if (unknown) return unknown;
  return found;
}

// The first type attribute inside the reply's Body that names no type the
// resolver knows, with its element's name; none when every one resolves.
std::optional<std::pair<std::string, std::string>> UnknownTypeName(std::string_view reply, const TypeResolver& types) {
  xml::Decoder d(reply);
  int depth = 0;
  bool in_body = false;
  for (;;) {
    base::Result<xml::Token> t = d.Token();
    // The decoding has read what it needs of the reply already.
    if (!t.ok()) return std::nullopt;
    if (std::holds_alternative<xml::EndElement>(*t)) {
      if (--depth == 1 && in_body) return std::nullopt;
      continue;
    }
    const auto* s = std::get_if<xml::StartElement>(&*t);
    if (s == nullptr) continue;
    if (++depth == 2 && s->Name.Local == "Body" && s->Name.Space == kEnvelopeNamespace) in_body = true;
    if (!in_body) continue;
    const std::string* type = xml::FindTypeAttr(*s);
    if (type == nullptr || type->empty() || xml::stringToType(*type) != nullptr || types(*type) != nullptr) continue;
    return std::pair(*type, s->Name.Local);
  }
}

}  // namespace

base::Error DecodeEnvelope(std::string_view reply, const TypeResolver& types, HasFault& res, bool strict_types) {
  base::Result<bool> found = DecodeBody(reply, types, res);
  if (found.ok() && strict_types) {
    if (auto unknown = UnknownTypeName(reply, types)) {
      std::string text = UnknownTypeText(unknown->first, unknown->second);
      // The fault's code and text still tell what the server refused.
      found = res.Fault() == nullptr ? base::Error(text) : base::Wrap(WrapSoapFault(*res.Fault()), text);
    }
  }
  if (!found.ok()) {
    // A reply that fails to decode leaves nothing half-read behind.
    res.Clear();
    return found.error();
  }
  if (!*found) {
    return base::Error(base::Sprintf("soap: the reply holds neither <%s> nor a fault", res.Describe().response))
        .WithPayload(std::make_shared<EmptyReply>());
  }
  return {};
}

}  // namespace tarn25::soap
