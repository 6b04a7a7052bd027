/*
 * Drives calls to one endpoint of a SOAP management server and keeps what they need: an HTTP
 * transport, pinned thumbprints, cookies and a type resolver. Clients come out of Build, with a
 * new transport or, through Derive, on one handed over by the parent, whose thumbprints and
 * matching cookies are copied. A SOAP call runs from RoundTrip to SoapRoundTrip, which builds the
 * envelope, then to Do, which adds the User-Agent and traces, and to Send, which attaches the jar;
 * the answer comes back through a handler. Transport options and the handle built from them change
 * together under the transport's mutex, while thumbprints and the session value have mutexes of
 * their own.
 */
#include "tarn25/soap/client.h"

#include <unistd.h>

#include <cstdlib>
#include <filesystem>

#include "base/base64.h"
#include "base/file.h"
#include "base/format.h"
#include "base/host_port.h"
#include "base/scrub.h"
#include "base/strings.h"
#include "json/value.h"
#include "tarn25/debug/debug.h"
#include "tarn25/soap/certificate.h"
#include "tarn25/soap/redirect.h"
#include "tarn25/types/registry.h"
#include "xml/decoder.h"
#include "xml/io.h"

namespace tarn25::soap {

namespace {

// Counts built clients, derived ones included. Build uses the incremented value, so the first
// client is 1 and TraceNumber can keep 0 for a client that does not trace.
std::atomic<int> client_counter{0};

// The name comes from the link to the running executable, without its directory and a final
// ".exe": "/opt/app/sync.exe" gives "sync". When the link cannot be read the result is "N/A", so
// the user agent never starts with an empty name.
std::string ProgramName() {
  char buf[4096];
  ssize_t n = ::readlink("/proc/self/exe", buf, sizeof buf - 1);
  if (n <= 0) return "N/A";
  // readlink writes no terminating zero, so the string is built from the returned length.
  std::string name = std::filesystem::path(std::string(buf, static_cast<size_t>(n))).filename().string();
  if (name.ends_with(".exe")) name.resize(name.size() - 4);
  return name;
}

// Clang is tested first because it defines __GNUC__ as well and would otherwise be reported as
// gcc.
std::string RuntimeVersion() {
#if defined(__clang__)
  return base::Sprintf("clang%d.%d", __clang_major__, __clang_minor__);
#elif defined(__GNUC__)
  return base::Sprintf("gcc%d.%d", __GNUC__, __GNUC_MINOR__);
#else
  return "c++";
#endif
}

// The dump of a request's or response's head in HTTP/1.1 form.
std::string HeadDump(std::string first_line, const std::vector<http::Header>& headers) {
  std::string out = std::move(first_line) + "\r\n";
  for (const http::Header& h : headers) out += h.name + ": " + h.value + "\r\n";
  out += "\r\n";
  return out;
}

// Compares names without regard to case. The result is a view into the given vector and must not
// outlive it; a header with an empty value looks the same as a missing one.
std::string_view FindHeader(const std::vector<http::Header>& headers, std::string_view name) {
  for (const http::Header& h : headers) {
    if (base::EqualFoldASCII(h.name, name)) return h.value;
  }
  return {};
}

// Replaces the first header of that name or appends a new one. Unlike FindHeader, this compares
// names exactly, so a header spelled in another case is left alone and a second one is added.
void SetHeader(std::vector<http::Header>& headers, std::string name, std::string value) {
  for (http::Header& h : headers) {
    if (h.name == name) {
      h.value = std::move(value);
      return;
    }
  }
  headers.push_back({std::move(name), std::move(value)});
}

// The elements of a ":"-separated path list, as given.
std::vector<std::string> RawPathList(std::string_view paths) {
  std::vector<std::string> out;
  // The bound is <= so that a list ending in ":" still gets a last pass, over an empty element
  // that is then dropped. "/a::/b:" gives "/a" and "/b"; an empty list gives nothing.
  for (size_t start = 0; start <= paths.size();) {
    size_t colon = paths.find(':', start);
    std::string_view p = paths.substr(start, colon == std::string_view::npos ? std::string_view::npos : colon - start);
    if (!p.empty()) out.emplace_back(p);
    if (colon == std::string_view::npos) break;
    start = colon + 1;
  }
  return out;
}

// The certificates of a PEM text, each written out again as PEM. Blocks
// that hold no certificate (another type, broken base64, DER that does not
// parse or has bytes after the certificate) are passed over.
std::string PemCertificates(std::string_view pem) {
  static constexpr std::string_view kBegin = "-----BEGIN CERTIFICATE-----";
  static constexpr std::string_view kEnd = "-----END CERTIFICATE-----";
  std::string out;
  // Each pass either moves `at` forward or leaves the loop, so the search cannot find the same
  // block twice.
  for (size_t at = pem.find(kBegin); at != std::string_view::npos; at = pem.find(kBegin, at)) {
    size_t body = at + kBegin.size();
    size_t end = pem.find(kEnd, body);
    // Without an END marker nothing further can be complete; the certificates collected so far are
    // still returned.
    if (end == std::string_view::npos) break;
    // A second BEGIN before the END: this block is broken, the next one may not be.
    size_t next = pem.find(kBegin, body);
    if (next != std::string_view::npos && next < end) {
      at = next;
      continue;
    }
    // Advance before the checks below, since their `continue` goes straight to the next search
    // from here.
    at = end + kEnd.size();
    std::string text;
    // PEM wraps its base64 over several lines; the decoder is given one unbroken string.
    for (char ch : pem.substr(body, end - body)) {
      if (ch != '\n' && ch != '\r' && ch != ' ' && ch != '\t') text.push_back(ch);
    }
    base::Result<std::string> der = base::StdEncoding.Decode(text);
    if (!der.ok() || der->empty()) continue;
    if (!ParseCertificate(*der).ok()) continue;
    out += kBegin;
    out += '\n';
    std::string b64 = base::StdEncoding.Encode(*der);
    // Lines are 64 characters wide and the last may be shorter: 100 characters of base64 become
    // lines of 64 and 36. append stops at the end of the string by itself.
    for (size_t i = 0; i < b64.size(); i += 64) out.append(b64, i, 64).push_back('\n');
    out += kEnd;
    out += '\n';
  }
  return out;
}

// A redirect is not followed: a management server answers at its endpoint,
// and a proxy or a login page that sends the call elsewhere must not read as
// its answer.
base::Error RedirectError(std::string_view path, std::string_view server, const Reply& reply) {
  std::string_view location = reply.Header("Location");
  // The location goes through MaskedURL so that the values in its query stay out of the error
  // text.
  std::string where = location.empty() ? std::string("a redirect without a location")
                                       : base::Sprintf("a redirect to %q", base::MaskedURL(location));
  return NewStatusError("POST", path, reply.Status(), reply.StatusLine(),
                        base::Sprintf(" from %s, %s, which is not followed", server, where));
}

}  // namespace

// Built on the first call and kept for the life of the program, so the returned reference stays
// valid and the executable's link is read once.
const std::string& DefaultUserAgent() {
  static const std::string ua =
      base::Sprintf("%s %s/%s (%s)", ProgramName(), "tessoly", "0.46.2", RuntimeVersion() + ";linux;arm64");
  return ua;
}

// SetThumbprint and Thumbprint both pass hosts through here, so "moltrix.example" and
// "moltrix.example:443" name the same entry, while "moltrix.example:8443" is a separate one.
std::string HostKey(std::string_view host) { return base::WithDefaultPort(host, "443"); }

Client::~Client() = default;

// The common path of the New overloads and of Derive. A null transport means the client gets its
// own, set up from the settings; a given one is used with its options untouched.
std::shared_ptr<Client> Client::Build(const base::URL& u, bool insecure, std::shared_ptr<Transport> t,
                                      soap::Settings s) {
  std::shared_ptr<Client> c(new Client());
  int number = ++client_counter;
  if (debug::Enabled()) {
    c->trace_ = std::make_shared<Trace>();
    c->trace_->client = number;
  }
  c->u_ = u;
  // The credentials are removed from the stored copy, so u_.String(), which ends up in request
  // URLs and in MarshalJSON, does not carry them.
  c->u_.username.clear();
  c->u_.password.clear();
  c->u_.has_user = c->u_.has_password = false;
  c->k_ = insecure;
  // The registry's function is asked for at each lookup, not once when the client is built.
  c->Types = [](std::string_view name) { return types::TypeFunc()(name); };
  c->settings_ = std::move(s);
  // Only an http endpoint can turn this on; for other schemes it keeps its default, false,
  // whatever the setting says.
  if (c->u_.scheme == "http") c->insecure_cookies_ = soap::Settings::True(c->settings_.InsecureCookies);
  if (!t) {
    t = std::make_shared<Transport>();
    http::ClientOptions& o = t->opts;
    o.tls.insecure = insecure;
    o.connect_timeout = 30 * base::Second;
    o.http2 = soap::Settings::True(c->settings_.HTTP2);
    // The handshake looks thumbprints up in this client's table.
    std::shared_ptr<Hosts> hosts = c->hosts_;
    // The callback shares ownership of the table and not of the client, so it works after the
    // client is gone and makes no ownership cycle. It looks up the dialled "host:port" as it
    // stands, which is why entries are stored under HostKey's form. An empty result means nothing
    // is pinned for that host.
    o.tls.pinned_thumbprint = [hosts](std::string_view host_port) {
      std::lock_guard lock(hosts->mu);
      auto it = hosts->m.find(host_port);
      return it == hosts->m.end() ? std::string() : it->second;
    };
    t->http = *http::Client::New(o);
  }
  c->t_ = std::move(t);
  return c;
}

std::shared_ptr<Client> Client::New(const base::URL& u, bool insecure) {
  return Build(u, insecure, nullptr, soap::Settings::FromEnvironment());
}

std::shared_ptr<Client> Client::New(const base::URL& u, bool insecure, soap::Settings s) {
  return Build(u, insecure, nullptr, std::move(s));
}

// Both switches are worked out anew, so a setting that was on can be turned off again.
void Client::SetSettings(soap::Settings s) {
  settings_ = std::move(s);
  insecure_cookies_ = u_.scheme == "http" && soap::Settings::True(settings_.InsecureCookies);
  http::ClientOptions opts = TransportOptions();
  bool http2 = soap::Settings::True(settings_.HTTP2);
  // Rebuilding gives a new handle to the clients that share this transport, so it is done only
  // when the HTTP/2 switch really changes.
  if (opts.http2 == http2) return;
  opts.http2 = http2;
  SetTransportOptions(std::move(opts));
}

base::Result<std::shared_ptr<Client>> Client::New(std::string_view url, bool insecure) {
  BASE_ASSIGN_OR_RETURN(base::URL u, base::URL::Parse(url));
  return New(u, insecure);
}

// Hands out an owning copy taken under the lock. A call in progress keeps its handle alive through
// it while SetTransportOptions or CloseIdleConnections puts another in place.
std::shared_ptr<http::Client> Client::HTTP() const {
  std::lock_guard lock(t_->mu);
  return t_->http;
}

http::ClientOptions Client::TransportOptions() const {
  std::lock_guard lock(t_->mu);
  return t_->opts;
}

// The options are stored whole, so callers start from TransportOptions() and change what they
// need. A set of options built from scratch would drop the pinned_thumbprint callback.
void Client::SetTransportOptions(http::ClientOptions opts) {
  std::lock_guard lock(t_->mu);
  t_->opts = std::move(opts);
  t_->http = *http::Client::New(t_->opts);
}

base::Result<base::URL> Client::ParseURL(std::string_view text) const {
  BASE_ASSIGN_OR_RETURN(base::URL u, base::URL::Parse(text));
  if (u.Hostname() == "*") u.host = u_.host;
  return u;
}

// An empty thumbprint removes the host's entry. A second one for the same host replaces the first.
void Client::SetThumbprint(std::string_view host, std::string_view thumbprint) {
  std::lock_guard lock(hosts_->mu);
  std::string key = HostKey(host);
  if (thumbprint.empty()) {
    hosts_->m.erase(key);
  } else {
    hosts_->m[key] = std::string(thumbprint);
  }
}

std::string Client::Thumbprint(std::string_view host) const {
  std::lock_guard lock(hosts_->mu);
  auto it = hosts_->m.find(HostKey(host));
  return it == hosts_->m.end() ? std::string() : it->second;
}

// Looks at thumbprints under all recorded hosts. The texts are compared exactly, so the case and
// the separators must agree with what was recorded.
bool Client::KnownThumbprint(std::string_view thumbprint) const {
  std::lock_guard lock(hosts_->mu);
  for (const auto& [host, tp] : hosts_->m) {
    if (tp == thumbprint) return true;
  }
  return false;
}

// Files are applied in order and a later line for a host replaces an earlier one. When a file
// fails for a reason other than being absent, the entries set before it stay.
base::Error Client::LoadThumbprints(std::string_view paths) {
  for (const std::string& given : RawPathList(paths)) {
    base::Result<std::string> text = base::ReadFile(base::CleanPath(given));
    if (!text.ok()) {
      if (base::IsNotExist(text.error())) continue;
      return text.error();
    }
    std::string_view rest = *text;
    while (!rest.empty()) {
      size_t nl = rest.find('\n');
      // On a last line without a newline nl is npos, and substr then takes all that remains.
      std::string_view line = rest.substr(0, nl);
      rest = nl == std::string_view::npos ? std::string_view() : rest.substr(nl + 1);
      if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
      size_t blank = line.find(' ');
      // Empty lines and lines without a space are skipped. The split is at the first space, and
      // all that follows it is the thumbprint.
      if (blank == std::string_view::npos) continue;
      SetThumbprint(line.substr(0, blank), line.substr(blank + 1));
    }
  }
  return {};
}

// The files are all read and checked before the options are touched, so an error leaves the roots
// as they were. A missing file is an error here, unlike in LoadThumbprints, and so is one without
// a usable certificate.
base::Error Client::SetRootCAs(std::string_view paths) {
  std::string pool;
  for (const std::string& given : RawPathList(paths)) {
    BASE_ASSIGN_OR_RETURN(std::string pem, base::ReadFile(base::CleanPath(given)));
    std::string certs = PemCertificates(pem);
    if (certs.empty()) {
      return base::Error(base::Sprintf("invalid certificate '%s', cannot be used as a trusted CA certificate", given));
    }
    pool += certs;
  }
  http::ClientOptions o = TransportOptions();
  o.tls.ca_data = pool;
  // A CA file set earlier is cleared so that the collected certificates are the only roots named
  // in the options.
  o.tls.ca_file.clear();
  o.tls.only_given_cas = true;
  SetTransportOptions(std::move(o));
  return {};
}

// The file fields are cleared so that a pair configured earlier by path does not stay beside the
// data given here.
void Client::SetCertificate(std::string cert_pem, std::string key_pem) {
  http::ClientOptions o = TransportOptions();
  o.tls.cert_data = std::move(cert_pem);
  o.tls.key_data = std::move(key_pem);
  o.tls.cert_file.clear();
  o.tls.key_file.clear();
  SetTransportOptions(std::move(o));
}

std::string Client::Certificate() const { return TransportOptions().tls.cert_data; }

std::string Client::SessionCookie() const {
  std::lock_guard lock(cookie_mu_);
  return cookie_;
}

void Client::SetSessionCookie(std::string v) {
  std::lock_guard lock(cookie_mu_);
  cookie_ = std::move(v);
}

// Builds a client on the given transport with this one's insecure flag and settings. Version,
// StrictTypes and the JSON switch are not passed on and start at their defaults.
std::shared_ptr<Client> Client::Derive(const base::URL& u, std::shared_ptr<Transport> t, std::string ns) {
  std::shared_ptr<Client> c = Build(u, k_, std::move(t), settings_);
  c->Namespace = ns;
  {
    std::lock_guard lock(hosts_->mu);
    // The copy serves the new client's own lookups. Handshakes on a shared transport go on asking
    // the table that was captured when its callback was made.
    c->hosts_->m = hosts_->m;
  }
  std::string target = c->u_.String();
  bool session_found = false;
  // Only cookies that the jar would send to the new client's URL are carried over. The first
  // "halvex_soap_session" also becomes the session value that SoapRoundTrip puts in the header.
  for (const http::Cookie& cookie : jar_->Cookies(target)) {
    c->jar_->Set(cookie);
    if (cookie.name == "halvex_soap_session" && !session_found) {
      c->SetSessionCookie(cookie.value);
      session_found = true;
    }
  }
  // Done after the cookie lookup above. The parent's query replaces whatever the given URL had.
  c->u_.raw_query = u_.raw_query;
  c->UserAgent = UserAgent;
  std::string prefix = ns.starts_with("urn:") ? ns.substr(4) : ns;
  TypeResolver parent = Types;
  // Names are tried as they are and then with the namespace as prefix: under "urn:abc", "Foo" is
  // looked up as "Foo" and then as "abc:Foo". The parent's resolver is copied, so replacing the
  // parent's Types later has no effect here.
  c->Types = [parent, prefix](std::string_view name) -> const rt::Type* {
    if (const rt::Type* t = parent(name)) return t;
    return parent(prefix + ":" + std::string(name));
  };
  return c;
}

// A full URL keeps its own scheme and host. Text that does not parse or has no host is taken as a
// path on the parent's endpoint, cut at the first "?". Either way the client shares the parent's
// transport.
std::shared_ptr<Client> Client::NewServiceClient(std::string_view path, std::string_view ns) {
  base::URL u;
  base::Result<base::URL> parsed = base::URL::Parse(path);
  if (parsed.ok()) u = *parsed;
  if (!parsed.ok() || u.host.empty()) {
    // A bare path: the parent's scheme and host.
    std::string_view p = path.substr(0, path.find('?'));
    u = base::URL();
    u.path = std::string(p);
    u.scheme = u_.scheme;
    u.host = u_.host;
  }
  return Derive(u, t_, "urn:" + std::string(ns));
}

// Makes a client with a transport of its own that reaches the server through an HTTP proxy on the
// endpoint's host. Changing the options works on a copy, so the parent's connections are not
// affected.
std::shared_ptr<Client> Client::Tunnel() {
  auto t = std::make_shared<Transport>();
  t->opts = TransportOptions();
  // The tunnel keeps the parent's trust: its roots, checked against the
  // server's own host name rather than the tunnel's placeholder, and the
  // thumbprint pinned for the server's own address.
  t->opts.tls.verify_host = u_.Hostname();
  std::shared_ptr<Hosts> hosts = hosts_;
  std::string server_key = HostKey(u_.host);
  // The lookup reads the parent's live table, so pins added to the parent later count here too.
  // For "sdkTunnel:8089", if it has no entry, the one under the server's key, such as
  // "moltrix.example:443", is used.
  t->opts.tls.pinned_thumbprint = [hosts, server_key](std::string_view host_port) {
    std::lock_guard lock(hosts->mu);
    auto it = hosts->m.find(host_port);
    if (it == hosts->m.end()) it = hosts->m.find(server_key);
    return it == hosts->m.end() ? std::string() : it->second;
  };
  std::string port;
  for (std::string_view kv : base::Split(u_.raw_query, "&")) {
    // The prefix is 26 characters long, "=" included. If the query names the port more than once
    // the last one counts; the setting is used only when the query gives none.
    if (kv.starts_with("TESSOLY_TUNNEL_PROXY_PORT=")) port = std::string(kv.substr(26));
  }
  if (port.empty() && settings_.TunnelProxyPort) port = *settings_.TunnelProxyPort;
  t->opts.proxy_url = "http://" + base::URLHost(u_.Hostname(), port);
  t->http = *http::Client::New(t->opts);
  base::URL u = u_;
  std::shared_ptr<Client> c = Derive(u, t, Namespace);
  // The placeholder host is set after Derive, because Derive picks the cookies by URL and must see
  // the real endpoint.
  c->u_.host = std::string(kTunnelHost) + ":8089";
  return c;
}

base::Error Client::UseServiceVersion(const base::Context& ctx, std::string_view kind) {
  base::URL u = u_;
  u.path = "/sdk/" + std::string(kind.empty() ? "tarn" : kind) + "ServiceVersions.xml";
  u.raw_path.clear();
  u.raw_query.clear();
  BASE_ASSIGN_OR_RETURN(http::Response resp, GetFollowingRedirects(u, [&](const std::string& url) {
                          return Send(ctx, http::Request{.method = "GET", .url = url});
                        }));
  if (resp.status != 200) return base::Error(base::Sprintf("http.Get(%s): %s", u.path, resp.status_line));
  xml::Decoder d(resp.body);
  std::vector<std::string> stack;
  std::string ns, version;
  for (;;) {
    base::Result<xml::Token> t = d.Token();
    if (!t.ok()) {
      if (t.error().Is(xml::EndOfInput())) break;
      return base::Error(base::Sprintf("xml.Decode(%s): %s", u.path, t.error().Message()), t.error());
    }
    if (auto* s = std::get_if<xml::StartElement>(&*t)) {
      stack.push_back(s->Name.Local);
    } else if (std::holds_alternative<xml::EndElement>(*t)) {
      // Stops at the end of the first namespace element that gave a name, so later entries in the
      // document are ignored.
      if (!stack.empty() && stack.back() == "namespace" && !ns.empty()) break;
      if (!stack.empty()) stack.pop_back();
    } else if (auto* cd = std::get_if<xml::CharData>(&*t)) {
      // Only text directly inside a child of "namespace" counts. A "version" nested deeper, say
      // under "priorVersions", has another parent and is passed over. Text is appended because an
      // element's content may come in several pieces.
      if (stack.size() >= 2 && stack[stack.size() - 2] == "namespace") {
        if (stack.back() == "name") ns += cd->Data;
        if (stack.back() == "version") version += cd->Data;
      }
    }
  }
  // Assigned after the loop, so a failed request or a decoding error leaves both fields unchanged.
  Namespace = ns;
  Version = version;
  return {};
}

void Client::CloseIdleConnections() {
  // Idle connections live in the transport's handles: a fresh transport drops them.
  std::lock_guard lock(t_->mu);
  t_->http = *http::Client::New(t_->opts);
}

// The request borrows the jar by raw pointer, so the client must stay alive until the call
// returns.
base::Result<http::Response> Client::Send(const base::Context& ctx, http::Request req) {
  req.jar = jar_.get();
  return HTTP()->Do(ctx, req);
}

// The handler runs at most once and before this returns, so it may capture the caller's locals by
// reference. It is not called when the transport fails.
base::Error Client::Do(const base::Context& ctx, http::Request req, const std::function<base::Error(Reply&)>& handler) {
  SetHeader(req.headers, "User-Agent", UserAgent.empty() ? DefaultUserAgent() : UserAgent);
  std::shared_ptr<debug::WriteCloser> req_body, res_body;
  std::string prefix, suffix;
  if (trace_) {
    // Names the files of one exchange: the twelfth call of client 3 uses "3-0012", as in
    // "3-0012.req.xml". The counter is atomic because calls may run at the same time.
    prefix = base::Sprintf("%d-%04d", trace_->client, ++trace_->round_trips);
    // What is sent: a header without a value is not.
    std::vector<http::Header> dump;
    for (const http::Header& h : req.headers) {
      if (!h.value.empty()) dump.push_back(h);
    }
    // The jar joins the request only in Send, so the dump has to ask it for the cookies.
    std::string cookie = jar_->Header(req.url);
    if (!cookie.empty()) dump.push_back({"Cookie", cookie});
    base::Result<base::URL> ru = base::URL::Parse(req.url);
    std::string target = ru.ok() ? ru->path + (ru->raw_query.empty() ? "" : "?" + ru->raw_query) : req.url;
    if (target.empty()) target = "/";
    dump.insert(dump.begin(), {"Host", ru.ok() ? ru->host : ""});
    if (auto f = debug::NewFile(prefix + ".req.headers")) {
      // Traces are best effort: a trace that cannot be written never fails the call.
      (void)f->Write(HeadDump(req.method + " " + target + " HTTP/1.1", dump));
      (void)f->Close();
    }
    // The request alone decides the suffix, and the answer's file reuses it.
    bool json = FindHeader(req.headers, "Accept") == "application/json" ||
                FindHeader(req.headers, "Content-Type") == "application/json";
    suffix = json ? "json" : "xml";
    req_body = debug::NewFile(prefix + ".req." + suffix);
    if (req_body && !req.body.empty()) {
      if (base::Error err = req_body->Write(req.body)) {
        (void)req_body->Close();  // the write's failure is the one reported
        return err;
      }
    }
  }
  auto close_traces = [&] {
    if (req_body) (void)req_body->Close();
    if (res_body) (void)res_body->Close();
  };
  // A REST login's answer is the new session id itself: its body is not traced.
  bool secret_answer = !FindHeader(req.headers, "halvex-use-header-authn").empty();
  base::Result<http::Response> resp = Send(ctx, std::move(req));
  if (!resp.ok()) {
    close_traces();
    return resp.error();
  }
  if (insecure_cookies_) {
    // Cookies lose their Secure mark so that they go back over plain HTTP.
    std::string endpoint = u_.String();
    for (const http::Header& h : resp->headers) {
      http::Cookie c;
      // FindHeader on a one-element list serves as a case-insensitive test of the header's name.
      if (!FindHeader({h}, "Set-Cookie").empty() && http::ParseSetCookie(endpoint, h.value, &c)) {
        c.secure = false;
        jar_->Set(std::move(c));
      }
    }
  }
  if (trace_) {
    if (auto f = debug::NewFile(prefix + ".res.headers")) {
      (void)f->Write(HeadDump("HTTP/1.1 " + resp->status_line, resp->headers));
      (void)f->Close();
    }
    if (!secret_answer) res_body = debug::NewFile(prefix + ".res." + suffix);
  }
  // Reply refers to resp without copying it, so a handler must copy what it wants to keep.
  Reply reply(*resp);
  base::Error err = handler(reply);
  if (res_body && reply.read() && !resp->body.empty()) {
    base::Error werr = res_body->Write(resp->body);
    // A failed trace write is reported only when the handler succeeded; the handler's own error
    // comes first.
    if (!err) err = werr;
  }
  close_traces();
  return err;
}

base::Error Client::RoundTrip(const base::Context& ctx, const HasFault& req, HasFault& res) {
  if (use_json_) return JSONRoundTrip(ctx, req, res);
  return SoapRoundTrip(ctx, req, res);
}

// Sends the request as an envelope and decodes the answer into res. A fault comes back as an
// error, with res cleared.
base::Error Client::SoapRoundTrip(const base::Context& ctx, const HasFault& req, HasFault& res) {
  Header h;
  // Works on a copy, so the values filled in below do not change the header held by the context.
  // An operation ID in the context replaces the header's ID, and the cookie is always this
  // client's.
  if (const Header* from = HeaderFrom(ctx)) h = *from;
  std::string id = OperationID(ctx);
  if (!id.empty()) h.ID = id;
  h.Cookie = SessionCookie();
  bool with_header = !h.Cookie.empty() || !h.ID.empty() || h.Security || h.SecuritySigner;
  Envelope env{with_header ? &h : nullptr, &req};
  // The signer returns the finished text of the whole envelope, so nothing inside it may be
  // changed afterwards; only the XML declaration is put in front.
  base::Result<std::string> bytes = h.SecuritySigner ? h.SecuritySigner->Sign(env) : MarshalEnvelope(env);
  if (!bytes.ok()) return bytes.error();
  http::Request hr{.method = "POST", .url = u_.String()};
  hr.body = "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n" + *bytes;
  hr.headers.push_back({"Content-Type", "text/xml; charset=\"utf-8\""});
  hr.headers.push_back({"SOAPAction", h.Action.empty() ? Namespace + "/" + Version : h.Action});
  std::string path = u_.path;
  return Do(ctx, std::move(hr), [&](Reply& reply) -> base::Error {
    if (reply.Status() >= 300 && reply.Status() < 400) return RedirectError(path, u_.host, reply);
    // 500 is let through because SOAP 1.1 sends its faults with that status, and the fault must be
    // decoded to be reported.
    if (reply.Status() != 200 && reply.Status() != 500) {
      return NewStatusError("POST", path, reply.Status(), reply.StatusLine());
    }
    base::Error decoded = DecodeEnvelope(reply.Body(), Types, res, StrictTypes);
    if (decoded.Find<NoEnvelope>() != nullptr) {
      return base::Error(base::Sprintf("POST %q: %s from %s, a reply that holds no envelope", path,
                                       reply.StatusLine(), u_.host),
                         decoded);
    }
    BASE_RETURN_IF_ERROR(decoded);
    // The fault moves into the error: a failed call keeps no reply.
    if (res.Fault() != nullptr) {
      // The fault has to be moved out before Clear, which resets the reply that holds it.
      base::Error fault = WrapSoapFault(std::move(*res.NewFault()));
      res.Clear();
      return fault;
    }
    return {};
  });
}

// Saves the cookies that apply to the endpoint, values included. Namespace, thumbprints, roots and
// the separate session value are not in the text, so a restored client needs them set again.
std::string Client::MarshalJSON() const {
  json::Value out = json::Value::Object();
  json::Value cookies = json::Value::Array();
  for (const http::Cookie& c : jar_->Cookies(u_.String())) cookies.push_back(json::Value(c.SetCookieLine()));
  out["cookies"] = std::move(cookies);
  out["url"] = json::Value(u_.String());
  out["insecure"] = json::Value(k_);
  out["version"] = json::Value(Version);
  out["useJSON"] = json::Value(use_json_.load());
  return out.ToString();
}

// The client is built by New, so its settings come from the current environment. Missing keys
// count as empty or false, and a cookie line that does not parse is skipped.
base::Result<std::shared_ptr<Client>> Client::UnmarshalJSON(std::string_view text) {
  BASE_ASSIGN_OR_RETURN(json::Value v, json::Parse(text));
  std::string url(v.GetString({"url"}).value_or(""));
  BASE_ASSIGN_OR_RETURN(std::shared_ptr<Client> c, New(url, v.GetBool({"insecure"}).value_or(false)));
  c->Version = std::string(v.GetString({"version"}).value_or(""));
  if (const json::Value* cookies = v.Find("cookies")) {
    for (const json::Value& line : cookies->items()) {
      http::Cookie cookie;
      if (http::ParseSetCookie(url, line.string_value(), &cookie)) c->jar_->Set(std::move(cookie));
    }
  }
  c->UseJSON(v.GetBool({"useJSON"}).value_or(false));
  return c;
}

}  // namespace tarn25::soap
