/*
 * Sends requests to one API server with the credentials of its RestConfig, and builds the URL
 * paths for them. New sets up the rate limiter and the HTTP client; Do then asks Auth for a client
 * and an Authorization value on each attempt, and turns bad statuses, redirects and blank answers
 * into errors. DoJSON adds parsing on top of Do. The client built for an exec certificate and the
 * token read from a file are cached under mu_, so concurrent calls share them. The path functions
 * use no client state: they check and escape the parts of a path.
 */
#include <cctype>

#include "base/file.h"
#include "base/format.h"
#include "base/scrub.h"
#include "base/strings.h"
#include "base/url.h"
#include "kube/client.h"

namespace kube {

namespace {

// A token file is read again after this long, so a rotated token is picked up.
constexpr base::Duration kTokenFileTTL = base::Minute;

// Takes the limiter as an argument so that the plain client and the one built for an exec
// certificate draw on the same request budget.
http::ClientOptions HttpOptions(const RestConfig& rc, std::shared_ptr<http::RateLimiter> limiter) {
  http::ClientOptions o;
  o.tls = rc.tls;
  o.proxy_url = rc.proxy_url;
  o.timeout = rc.timeout;
  o.limiter = std::move(limiter);
  o.user_agent = "qel-cluster";
  return o;
}

}  // namespace

// Splits at the first slash: "apps/v1" gives group "apps" and version "v1", while "v1" has no
// slash and leaves the group empty, which is how the core group is written.
GroupVersionKind GroupVersionKind::FromAPIVersion(std::string_view api_version, std::string_view kind) {
  GroupVersionKind g;
  size_t slash = api_version.find('/');
  if (slash == std::string_view::npos) {
    g.version = std::string(api_version);
  } else {
    g.group = std::string(api_version.substr(0, slash));
    g.version = std::string(api_version.substr(slash + 1));
  }
  g.kind = std::string(kind);
  return g;
}

// The scheme check is case-sensitive and runs before anything is built. The limiter must exist
// before http_, because HttpOptions hands it to the client.
base::Result<std::shared_ptr<RestClient>> RestClient::New(const RestConfig& rc, base::Clock& clock) {
  if (!rc.host.starts_with("https://") && !rc.host.starts_with("http://")) {
    return base::Error(base::Sprintf("invalid server address %q: want https://host[:port]", rc.host));
  }
  std::shared_ptr<RestClient> c(new RestClient(rc, clock));
  c->limiter_ = std::make_shared<http::RateLimiter>(rc.qps, rc.burst, clock);
  BASE_ASSIGN_OR_RETURN(c->http_, http::Client::New(HttpOptions(rc, c->limiter_)));
  if (rc.exec) c->exec_ = std::make_unique<ExecProvider>(*rc.exec, clock);
  return c;
}

// Picks one source of credentials in a fixed order: exec plug-in, inline token, token file, none.
// Returns the client to send with and the Authorization value; an empty value means no such
// header.
base::Result<std::pair<std::shared_ptr<http::Client>, std::string>> RestClient::Auth(const base::Context& ctx) {
  if (exec_) {
    BASE_ASSIGN_OR_RETURN(Credential cred, exec_->Get(ctx));
    std::shared_ptr<http::Client> client = http_;
    if (!cred.cert_data.empty()) {
      // Held over both the check and the rebuild, so two requests that see a new certificate do
      // not each build a client.
      std::lock_guard lock(mu_);
      if (!exec_http_ || exec_cert_ != cred.cert_data) {
        RestConfig rc = rc_;
        rc.tls.cert_data = cred.cert_data;
        rc.tls.key_data = cred.key_data;
        // The copied config may name certificate files of its own; they are cleared so that the
        // plug-in's data is the one certificate left.
        rc.tls.cert_file.clear();
        rc.tls.key_file.clear();
        BASE_ASSIGN_OR_RETURN(exec_http_, http::Client::New(HttpOptions(rc, limiter_)));
        // Recorded after the client was built: if building fails, the old value stays and the next
        // call tries again.
        exec_cert_ = cred.cert_data;
      }
      client = exec_http_;
    }
    return std::make_pair(client, cred.token.empty() ? std::string() : "Bearer " + cred.token);
  }
  if (!rc_.bearer_token.empty()) return std::make_pair(http_, "Bearer " + rc_.bearer_token);
  if (!rc_.bearer_token_file.empty()) {
    std::lock_guard lock(mu_);
    base::Duration now = clock_.Monotonic();
    // With the one-minute TTL, a token read at 0s is reused at 59s and read again at 60s. A failed
    // read returns its error and leaves the time unchanged, so the next call reads again.
    if (!file_token_read_ || now - *file_token_read_ >= kTokenFileTTL) {
      BASE_ASSIGN_OR_RETURN(std::string text, base::ReadUserFile(rc_.bearer_token_file));
      file_token_ = std::string(base::TrimSpace(text));
      file_token_read_ = now;
    }
    return std::make_pair(http_, "Bearer " + file_token_);
  }
  return std::make_pair(http_, std::string());
}

namespace {

// An empty string counts as blank too.
bool Blank(std::string_view s) { return s.find_first_not_of(" \t\r\n") == std::string_view::npos; }

// A redirect is not followed: a misrouted proxy must not read as an answer.
base::Error RedirectError(const RestClient::Call& call, const http::Response& resp) {
  std::string_view location = resp.HeaderValue("Location");
  std::string where = location.empty() ? std::string("a redirect without a location")
                                       : base::Sprintf("a redirect to %q", base::MaskedURL(location));
  return base::Errorf("the server answered %s %s with %s, %s, which is not followed", call.method, call.path,
                      resp.status_line, where);
}

base::Error EmptyAnswerError(const RestClient::Call& call, const http::Response& resp) {
  return base::Errorf("the server answered %s %s with %s and an empty body", call.method, call.path, resp.status_line);
}

}  // namespace

// Sends the call and returns the body of a 2xx answer. With on_body set, the pieces go to that
// callback as they come.
base::Result<std::string> RestClient::Do(const base::Context& ctx, const Call& call) {
  http::Request req;
  req.method = call.method;
  req.url = rc_.host + call.path + (call.query.empty() ? "" : "?" + call.query);
  req.body = call.body;
  req.max_body_bytes = call.max_body_bytes;
  // Whether a streamed answer held more than white space.
  bool streamed_text = false;
  if (call.on_body) {
    // Captures locals by reference, so the callback must not outlive this call. Blank pieces are
    // still passed on; the flag just records whether text was seen.
    req.on_body = [&call, &streamed_text](std::string_view piece) {
      if (!streamed_text && !Blank(piece)) streamed_text = true;
      return call.on_body(piece);
    };
  }
  req.headers.push_back({"Accept", "application/json"});
  if (!call.body.empty()) {
    req.headers.push_back({"Content-Type", call.content_type.empty() ? "application/json" : call.content_type});
  }
  // An exec credential the server refuses is fetched anew once.
  for (int attempt = 0;; ++attempt) {
    BASE_ASSIGN_OR_RETURN(auto auth, Auth(ctx));
    // A fresh copy per attempt keeps a retry from carrying two Authorization headers.
    http::Request r = req;
    if (!auth.second.empty()) r.headers.push_back({"Authorization", auth.second});
    BASE_ASSIGN_OR_RETURN(http::Response resp, auth.first->Do(ctx, r));
    // Invalidate makes the next Auth call fetch a new credential. A second 401 has attempt == 1
    // and falls through to the status error below.
    if (resp.status == 401 && exec_ && attempt == 0) {
      exec_->Invalidate();
      continue;
    }
    // Takes out everything below 200 and from 400 up, so the next check sees 2xx and 3xx alone.
    if (resp.status >= 400 || resp.status < 200) return StatusErrorFrom(resp.status, resp.body);
    if (resp.status >= 300) return RedirectError(call, resp);
    // Every answer of the API server holds a document; none at all is a fault on the way.
    if (call.on_body ? !streamed_text : Blank(resp.body)) return EmptyAnswerError(call, resp);
    return std::move(resp.body);
  }
}

base::Result<json::Value> RestClient::DoJSON(const base::Context& ctx, const Call& call, size_t* document_bytes) {
  BASE_ASSIGN_OR_RETURN(std::string body, Do(ctx, call));
  auto v = json::Parse(body, {.max_document_bytes = kMaxDocumentBytes, .document_bytes = document_bytes});
  if (!v.ok()) return base::Wrap(v.error(), base::Sprintf("decoding the answer to %s %s", call.method, call.path));
  // Valid JSON of another kind, such as an array or a string, is refused here, so callers can look
  // up members at once.
  if (!v->is_object()) {
    return base::Errorf("decoding the answer to %s %s: want a JSON object, got %s", call.method, call.path,
                        json::KindName(v->kind()));
  }
  return v;
}

// Returns the reasons a name is refused; an empty list means it is valid. "a/b%c" gives two
// reasons, and an empty name gives none, which ResourcePath relies on for its optional parts.
std::vector<std::string> IsValidPathSegmentName(std::string_view name) {
  for (std::string_view bad : {".", ".."}) {
    if (name == bad) return {base::Sprintf("may not be '%s'", bad)};
  }
  std::vector<std::string> out;
  for (std::string_view bad : {"/", "%"}) {
    if (name.find(bad) != std::string_view::npos) out.push_back(base::Sprintf("may not contain '%s'", bad));
  }
  return out;
}

namespace {
base::Error InvalidSegment(std::string_view what, std::string_view value) {
  std::vector<std::string> msgs = IsValidPathSegmentName(value);
  if (msgs.empty()) return {};
  return base::Errorf("invalid %s %q: [%s]", what, value, base::Join(msgs, " "));
}
}  // namespace

base::Error ValidateNamespace(std::string_view ns) { return InvalidSegment("namespace", ns); }
base::Error ValidateResourceName(std::string_view name) { return InvalidSegment("resource name", name); }

std::string PathSegment(std::string_view s) { return base::Escape(s, base::EscapeMode::kUnreserved); }

namespace {
// Escaping keeps a name one element, but "." and ".." still move along the path.
base::Error DotSegment(std::string_view what, std::string_view s) {
  if (s != "." && s != "..") return {};
  return base::Errorf("invalid %s %q: [may not be '%s']", what, s, s);
}
}  // namespace

// An empty group selects the core path: ("", "v1") gives /api/v1, ("apps", "v1") gives
// /apis/apps/v1.
base::Result<std::string> GroupVersionPath(std::string_view group, std::string_view version) {
  BASE_RETURN_IF_ERROR(DotSegment("group", group));
  BASE_RETURN_IF_ERROR(DotSegment("version", version));
  if (group.empty()) return "/api/" + PathSegment(version);
  return "/apis/" + PathSegment(group) + "/" + PathSegment(version);
}

base::Result<std::string> GroupVersionPath(std::string_view group_version) {
  size_t slash = group_version.find('/');
  if (slash == std::string_view::npos) return GroupVersionPath("", group_version);
  return GroupVersionPath(group_version.substr(0, slash), group_version.substr(slash + 1));
}

// Group "apps", version "v1", resource "deployments", namespace "prod" and name "web" give
// /apis/apps/v1/namespaces/prod/deployments/web. An empty namespace or name leaves its part out,
// which yields the cluster-wide or the collection path.
base::Result<std::string> ResourcePath(const GroupVersionResource& r, std::string_view ns, std::string_view name) {
  BASE_RETURN_IF_ERROR(ValidateNamespace(ns));
  BASE_RETURN_IF_ERROR(ValidateResourceName(name));
  BASE_RETURN_IF_ERROR(DotSegment("resource", r.resource));
  BASE_ASSIGN_OR_RETURN(std::string p, GroupVersionPath(r.group, r.version));
  if (!ns.empty()) p += "/namespaces/" + PathSegment(ns);
  p += "/" + PathSegment(r.resource);
  if (!name.empty()) p += "/" + PathSegment(name);
  return p;
}

}  // namespace kube
