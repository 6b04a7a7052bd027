#include "tarn25/lorap/rest/rest.h"

#include <fcntl.h>
#include <unistd.h>

#include <cstdio>

#include "base/base64.h"
#include "base/file.h"
#include "base/format.h"
#include "base/strings.h"
#include "tarn25/soap/soap.h"

namespace tarn25::lorap::rest {
namespace {

using Headers = std::map<std::string, std::vector<std::string>>;

const char kSignerKey = 0;
const char kHeadersKey = 0;

void SetHeader(http::Request& req, std::string_view name, std::string value) {
  for (http::Header& h : req.headers) {
    if (h.name == name) {
      h.value = std::move(value);
      return;
    }
  }
  req.headers.push_back({std::string(name), std::move(value)});
}

std::string StartLine(const soap::Reply& r) { return "HTTP/1.1 " + r.StatusLine(); }

// The request's path: "/api" answers are bare, the others are under "value".
bool BareAnswer(const http::Request& req) {
  auto u = base::URL::Parse(req.url);
  return u.ok() && u->path.starts_with("/api");
}

// The "filename" parameter of a Content-Disposition value; empty when absent.
std::string DispositionFileName(std::string_view v) {
  for (std::string_view part : base::Split(v, ";")) {
    part = base::TrimSpace(part);
    size_t eq = part.find('=');
    if (eq == std::string_view::npos) continue;
    if (!base::EqualFoldASCII(base::TrimSpace(part.substr(0, eq)), "filename")) continue;
    std::string_view val = base::TrimSpace(part.substr(eq + 1));
    if (val.size() >= 2 && val.front() == '"' && val.back() == '"') val = val.substr(1, val.size() - 2);
    return std::string(val);
  }
  return "";
}

// Nothing is sent for a query that does not decode: the builders kept such
// a pair as they found it, and the server would read it otherwise.
base::Error CheckQuery(const http::Request& req) {
  base::Result<base::URL> u = base::URL::Parse(req.url);
  if (!u.ok()) return {};  // the transport names what is wrong with the URL
  base::Result<base::QueryValues> q = base::DecodeQuery(u->raw_query);
  return q.ok() ? base::Error() : base::Wrap(q.error(), req.method + " " + req.url);
}

}  // namespace

base::Result<std::string> ServerFileName(std::string_view disposition) {
  std::string name = DispositionFileName(disposition);
  if (size_t slash = name.rfind('/'); slash != std::string::npos) name.erase(0, slash + 1);
  if (name.empty() || name == "-" || name.starts_with(".")) {
    return base::Errorf("attachment file name %q refused", name);
  }
  return name;
}

base::Context WithSigner(const base::Context& ctx, std::shared_ptr<const Signer> s) {
  return base::Context::WithValue(ctx, &kSignerKey, std::make_shared<std::shared_ptr<const Signer>>(std::move(s)));
}

base::Context WithHeader(const base::Context& ctx, Headers h) {
  return base::Context::WithValue(ctx, &kHeadersKey, std::make_shared<Headers>(std::move(h)));
}

Resource& Resource::WithSubpath(std::string_view s) {
  u_.path += "/" + std::string(s);
  u_.raw_path.clear();
  return *this;
}

Resource& Resource::WithID(std::string_view id) {
  u_.path += "/id:" + std::string(id);
  u_.raw_path.clear();
  return *this;
}

Resource& Resource::WithParam(std::string_view name, std::string_view value) {
  // A query that does not decode stays as it is, so that its request fails
  // on it (Client::Send) instead of losing a pair.
  base::Result<base::QueryValues> q = base::DecodeQuery(u_.raw_query);
  if (!q.ok()) return *this;
  (*q)[std::string(name)].push_back(std::string(value));
  u_.raw_query = base::EncodeQuery(*q);
  return *this;
}

Resource& Resource::WithPathEncodedParam(std::string_view name, std::string_view value) {
  if (!u_.raw_query.empty()) u_.raw_query += "&";
  u_.raw_query += base::Escape(name, base::EscapeMode::kPathSegment) + "=" + base::Escape(value, base::EscapeMode::kPathSegment);
  return *this;
}

http::Request Resource::Request(std::string_view method) const {
  http::Request r;
  r.method = std::string(method);
  r.url = u_.String();
  return r;
}

http::Request Resource::Request(std::string_view method, const json::Value& body) const {
  http::Request r = Request(method);
  r.body = body.ToString() + "\n";
  return r;
}

Client::Client(const client::Client& api) {
  if (api.SoapClient) soap_ = api.SoapClient->NewServiceClient("/rest", "");
}

std::string Client::MarshalJSON() {
  std::string out = "{\"SoapClient\":" + (soap_ ? soap_->MarshalJSON() : std::string("null")) + ",\"SessionID\":";
  json::AppendQuoted(out, SessionID(), true);
  return out + "}";
}

base::Result<std::shared_ptr<Client>> Client::UnmarshalJSON(std::string_view text) {
  BASE_ASSIGN_OR_RETURN(json::Value v, json::Parse(text));
  const json::Value* sc = v.Find("SoapClient");
  if (!sc || !sc->is_object()) return base::Error("rest client: no SoapClient");
  BASE_ASSIGN_OR_RETURN(std::shared_ptr<soap::Client> soap, soap::Client::UnmarshalJSON(sc->ToString()));
  auto c = std::make_shared<Client>(std::move(soap));
  c->SessionID(std::string(v.GetString({"SessionID"}).value_or("")));
  return c;
}

std::shared_ptr<Client> NewClient(const client::Client& api) { return std::make_shared<Client>(api); }

std::string Client::SessionID(std::optional<std::string> id) {
  std::lock_guard lock(mu_);
  if (id) session_id_ = std::move(*id);
  return session_id_;
}

Resource Client::Resource(std::string_view path) const {
  base::URL u = soap_ ? soap_->URL() : base::URL();
  u.path = path.starts_with("/api") ? std::string(path) : "/rest" + std::string(path);
  u.raw_path.clear();
  return rest::Resource(std::move(u));
}

base::Error Client::Send(const base::Context& ctx, http::Request req,
                         const std::function<base::Error(soap::Reply&)>& ok) {
  if (!soap_) return base::Error("rest client without a SOAP client");
  BASE_RETURN_IF_ERROR(CheckQuery(req));
  if (req.method == "POST" || req.method == "PUT" || req.method == "PATCH") {
    SetHeader(req, "Content-Type", "application/json");
  }
  SetHeader(req, "Accept", "application/json");
  if (std::string id = SessionID(); !id.empty()) SetHeader(req, kSessionHeader, std::move(id));
  if (const auto* s = ctx.Value<std::shared_ptr<const Signer>>(&kSignerKey); s && *s) {
    BASE_RETURN_IF_ERROR((*s)->SignRequest(req));
  }
  if (std::string op = soap::OperationID(ctx); !op.empty()) req.headers.push_back({"X-Request-ID", std::move(op)});
  if (const auto* extra = ctx.Value<Headers>(&kHeadersKey)) {
    for (const auto& [name, values] : *extra) {
      for (const std::string& v : values) req.headers.push_back({name, v});
    }
  }
  std::string method = req.method, url = req.url;
  return soap_->Do(ctx, std::move(req), [&](soap::Reply& r) -> base::Error {
    switch (r.Status()) {
      case 200:
      case 201:
      case 202:
      case 204:
        return ok(r);
      case 400:
        return base::Errorf("%s: %s", r.StatusLine(), base::TrimSpace(r.Body()));
      default:
        return base::Error(base::Sprintf("%s %s: %s", method, url, r.StatusLine())).WithPayload(std::make_shared<StatusError>(r.Status()));
    }
  });
}

base::Error Client::DoValue(const base::Context& ctx, http::Request req, json::Value* v) {
  bool bare = BareAnswer(req);
  return Send(ctx, std::move(req), [&](soap::Reply& r) -> base::Error {
    if (!v) return {};
    auto doc = json::Parse(r.Body());
    if (!doc.ok()) return doc.error();
    if (bare) {
      *v = std::move(*doc);
    } else if (const json::Value* inner = doc->Find("value")) {
      *v = *inner;
    } else {
      *v = json::Value();
    }
    return {};
  });
}

base::Error Client::Do(const base::Context& ctx, http::Request req, RawResponse* raw) {
  return Send(ctx, std::move(req), [&](soap::Reply& r) -> base::Error {
    std::string out = StartLine(r) + "\r\n";
    for (const http::Header& h : r.Headers()) out += h.name + ": " + h.value + "\r\n";
    out += "\r\n";
    out += r.Body();
    raw->Bytes = std::move(out);
    return {};
  });
}

base::Error Client::Do(const base::Context& ctx, http::Request req, json::Writer* w) {
  return Send(ctx, std::move(req), [&](soap::Reply& r) -> base::Error { return w->Write(r.Body()); });
}

base::Error Client::Login(const base::Context& ctx, const std::optional<UserInfo>& user) {
  http::Request req = Resource(kSessionPath).Request("POST");
  SetHeader(req, "halvex-use-header-authn", "true");
  if (user && user->Password) {
    SetHeader(req, "Authorization", "Basic " + base::StdEncoding.Encode(user->Name + ":" + *user->Password));
  }
  std::string id;
  BASE_RETURN_IF_ERROR(Do(ctx, std::move(req), &id));
  SessionID(std::move(id));
  return {};
}

base::Result<std::optional<Session>> Client::Session(const base::Context& ctx) {
  http::Request req = Resource(kSessionPath).WithAction("get").Request("POST");
  rest::Session s;
  if (base::Error err = Do(ctx, std::move(req), &s)) {
    if (const auto* st = err.Find<StatusError>(); st && st->Status == 401) return std::optional<rest::Session>();
    return err;
  }
  return std::optional<rest::Session>(std::move(s));
}

void Client::AuthHeaders(std::map<std::string, std::string>& h) {
  if (h.count(std::string(kSessionHeader))) return;
  h[std::string(kSessionHeader)] = SessionID();
}

base::Result<http::Response> Client::Download(const base::Context& ctx, const base::URL& u, soap::Download* p) {
  soap::Download none;
  if (!p) p = &none;
  AuthHeaders(p->Headers);
  return soap_->DownloadRequest(ctx, u, *p);
}

base::Error Client::DownloadFile(const base::Context& ctx, const std::string& file, const base::URL& u,
                                 soap::Download* p) {
  soap::Download none;
  if (!p) p = &none;
  AuthHeaders(p->Headers);
  return soap_->DownloadFile(ctx, file, u, p);
}

base::Error Client::Upload(const base::Context& ctx, json::Reader* r, const base::URL& u, soap::Upload* p) {
  soap::Upload none;
  if (!p) p = &none;
  AuthHeaders(p->Headers);
  return soap_->UploadData(ctx, r, u, *p);
}

base::Error Client::DownloadAttachment(const base::Context& ctx, http::Request req, std::string file) {
  if (!soap_) return base::Error("rest client without a SOAP client");
  BASE_RETURN_IF_ERROR(CheckQuery(req));
  return soap_->Do(ctx, std::move(req), [&](soap::Reply& r) -> base::Error {
    bool chosen = file.empty();
    if (chosen) {
      BASE_ASSIGN_OR_RETURN(file, ServerFileName(r.Header("Content-Disposition")));
    }
    std::string_view body = r.Body();
    if (file == "-") {
      if (std::fwrite(body.data(), 1, body.size(), stdout) != body.size()) return base::Error("write standard output");
      return std::fflush(stdout) == 0 ? base::Error() : base::Error("write standard output");
    }
    if (!chosen) return base::WriteFile(file, body, 0644);
    int fd = ::open(file.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0644);
    if (fd < 0) return base::PathError("open", file, errno);
    base::Error err = base::WriteAll(fd, body, file);
    if (::close(fd) != 0 && !err) err = base::PathError("close", file, errno);
    return err;
  });
}

base::Error Client::Logout(const base::Context& ctx) { return Do(ctx, Resource(kSessionPath).Request("DELETE")); }

}  // namespace tarn25::lorap::rest
