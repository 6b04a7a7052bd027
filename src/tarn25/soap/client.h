// The SOAP client: one endpoint of a management server, with its HTTP
// transport, TLS trust (roots, thumbprint pinning), cookie jar, API
// namespace and version, type resolver and trace numbering.
//
//   BASE_ASSIGN_OR_RETURN(auto c, soap::Client::New("https://moltrix.example/sdk", false));
//   c->SetThumbprint("moltrix.example", "AB:CD:...");   // SHA-256 or SHA-1 text, upper case
//   BASE_RETURN_IF_ERROR(c->SetRootCAs("/etc/ca.pem"));
//   auto sc = methods::GetServiceContent(ctx, *c);   // a Client is a RoundTripper
//
// Pinning happens inside the TLS handshake: a chain that is merely untrusted
// (unknown authority, another host's name) is accepted only when the leaf's
// thumbprint equals the one recorded for the dialled "host:port"; anything
// else (an expired certificate) is refused, and a refused peer receives no
// byte of a request.
//
// Service clients (NewServiceClient, Tunnel) share the parent's transport
// and start with copies of its thumbprints and cookies.
//
// Thread-safety: a Client serves many tasks at once. Namespace, Version,
// Types, UserAgent and StrictTypes are set before calls are made.
#pragma once

#include <atomic>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>

#include "base/context.h"
#include "base/result.h"
#include "base/url.h"
#include "http/cookies.h"
#include "http/http.h"
#include "json/stream.h"
#include "tarn25/progress/progress.h"
#include "tarn25/soap/settings.h"
#include "tarn25/soap/soap.h"

namespace base {
class PartFile;
}  // namespace base

namespace tarn25::soap {

// The package default: "<program> tessoly/0.46.2 (<runtime>;linux;arm64)".
const std::string& DefaultUserAgent();
// The tunnel's pseudo host name (its port is 8089).
inline constexpr std::string_view kTunnelHost = "sdkTunnel";

// The thumbprint texts of a certificate given as DER bytes: the transport's
// own, named here too because this client's callers know them by these names.
using http::ThumbprintSHA1;
using http::ThumbprintSHA256;
// "host:port" under which thumbprints are recorded (":443" when none).
std::string HostKey(std::string_view host);

// What a handler of Do sees of an answer. Only a body that is read reaches
// the trace file.
class Reply {
 public:
  explicit Reply(const http::Response& r) : resp_(r) {}
  int Status() const { return resp_.status; }
  const std::string& StatusLine() const { return resp_.status_line; }
  std::string_view Header(std::string_view name) const { return resp_.HeaderValue(name); }
  const std::vector<http::Header>& Headers() const { return resp_.headers; }
  std::string_view Body() {
    read_ = true;
    return resp_.body;
  }
  bool read() const { return read_; }

 private:
  const http::Response& resp_;
  bool read_ = false;
};

// Upload parameters (defaults: "application/octet-stream", "PUT").
struct Upload {
  std::string Type = "application/octet-stream";
  std::string Method = "PUT";
  int64_t ContentLength = 0;  // 0: unknown
  std::map<std::string, std::string> Headers;
  std::optional<http::Cookie> Ticket;
  std::shared_ptr<progress::Sinker> Progress;
  bool Close = false;
};

// Download parameters (default method "GET").
struct Download {
  std::string Method = "GET";
  std::map<std::string, std::string> Headers;
  std::optional<http::Cookie> Ticket;
  std::shared_ptr<progress::Sinker> Progress;
  json::Writer* Writer = nullptr;  // receives a copy of the data
  bool Close = false;
};

// An answer whose body is read while it arrives. The transfer runs on a task
// of its own that holds at most a small buffer ahead of the reader; Close
// (or the destructor) stops it.
class Body : public json::Reader {
 public:
  struct State;
  explicit Body(std::shared_ptr<State> s);
  ~Body() override;
  Body(const Body&) = delete;
  Body& operator=(const Body&) = delete;

  int Status() const;
  // "206 Partial Content".
  const std::string& StatusLine() const;
  // The first header of that name (case-insensitive), or empty.
  std::string_view Header(std::string_view name) const;
  const std::vector<http::Header>& Headers() const;
  // The "Content-Length"; -1 when the answer gives none.
  int64_t ContentLength() const;
  // EndOfStream() after the last byte; a failed transfer's error.
  size_t Read(char* buf, size_t n, base::Error* err) override;
  base::Error Close();

 private:
  std::shared_ptr<State> s_;
};

class Client : public RoundTripper {
 public:
  // A client for the endpoint URL; its user name and password are dropped.
  // Its settings are the environment's at this moment, unless given.
  static std::shared_ptr<Client> New(const base::URL& u, bool insecure);
  static std::shared_ptr<Client> New(const base::URL& u, bool insecure, soap::Settings s);
  static base::Result<std::shared_ptr<Client>> New(std::string_view url, bool insecure);
  ~Client() override;

  std::string Namespace;  // "urn:tarn25": first half of the SOAP action
  std::string Version;    // "8.0.3.0": second half
  TypeResolver Types;     // xsi:type and "_typeName" names to types
  std::string UserAgent;  // empty: the package default
  // Every xsi:type of a SOAP reply must resolve through Types, faults
  // included (see DecodeEnvelope); not passed on to derived clients.
  bool StrictTypes = false;

  // A copy of the endpoint URL.
  base::URL URL() const { return u_; }
  bool Insecure() const { return k_; }
  // The switches this client and the clients derived from it follow.
  // Replacing them (before calls are made) also applies the HTTP/2 and
  // cookie switches to the transport and the jar.
  const soap::Settings& Settings() const { return settings_; }
  void SetSettings(soap::Settings s);
  // A URL the server issued; a host "*" becomes the endpoint's host and port.
  base::Result<base::URL> ParseURL(std::string_view text) const;

  // The transport's settings (TLS, proxy, timeouts); changing them rebuilds
  // the transport shared with the service clients.
  http::ClientOptions TransportOptions() const;
  void SetTransportOptions(http::ClientOptions opts);

  void SetThumbprint(std::string_view host, std::string_view thumbprint);
  std::string Thumbprint(std::string_view host) const;
  bool KnownThumbprint(std::string_view thumbprint) const;
  // "host thumbprint" lines from a ":"-separated list of files; missing files are skipped.
  base::Error LoadThumbprints(std::string_view paths);
  // Replaces the trusted roots by the PEM certificates of a ":"-separated
  // list of files; an empty list leaves only pinned thumbprints.
  base::Error SetRootCAs(std::string_view paths);
  // The one client certificate (PEM certificate and key).
  void SetCertificate(std::string cert_pem, std::string key_pem);
  std::string Certificate() const;

  std::shared_ptr<Client> NewServiceClient(std::string_view path, std::string_view ns);
  std::shared_ptr<Client> Tunnel();
  // Reads the server's namespace and version ("/sdk/<kind>ServiceVersions.xml"),
  // following redirects as redirect.h says.
  base::Error UseServiceVersion(const base::Context& ctx, std::string_view kind = "tarn");
  void UseJSON(bool on) { use_json_ = on; }
  bool UsesJSON() const { return use_json_; }
  void CloseIdleConnections();

  // The session value named in requests ("vqSessionCookie", "halvex-api-session-id").
  std::string SessionCookie() const;
  void SetSessionCookie(std::string v);
  http::CookieJar& Jar() { return *jar_; }

  // Sends a prepared request (User-Agent, tracing, cookies) and hands the
  // answer to the handler; the handler's error, or the transport's.
  base::Error Do(const base::Context& ctx, http::Request req, const std::function<base::Error(Reply&)>& handler);
  base::Error RoundTrip(const base::Context& ctx, const HasFault& req, HasFault& res) override;

  // Transfers (no User-Agent of the client, not traced).
  base::Error UploadData(const base::Context& ctx, json::Reader* data, const base::URL& u, const Upload& p);
  base::Error UploadFile(const base::Context& ctx, const std::string& path, const base::URL& u, Upload* p);
  base::Result<http::Response> DownloadRequest(const base::Context& ctx, const base::URL& u, const Download& p);
  // Sends one request with the parameters' method, headers and ticket
  // (closing the connection after it when asked) and returns the answer as
  // soon as its headers are in, whatever its status.
  base::Result<std::unique_ptr<Body>> OpenDownload(const base::Context& ctx, const base::URL& u, const Download& p);
  // As OpenDownload, but a status other than 200 fails with
  // "download(<url>): <status line>". The errors of every transfer name
  // its URL with the query masked (base::MaskedURL).
  base::Result<std::unique_ptr<Body>> DownloadStream(const base::Context& ctx, const base::URL& u, const Download& p);
  // Streams a 200 answer's body into `out` as it arrives; the content length (-1 unknown).
  base::Result<int64_t> DownloadTo(const base::Context& ctx, const base::URL& u, const Download& p,
                                   const std::function<base::Error(std::string_view)>& out);
  base::Error DownloadFile(const base::Context& ctx, const std::string& path, const base::URL& u,
                           const Download* p);
  // Streams a 200 answer into `file` and finishes it, so the path gets the
  // whole body or stays as it was. With a Progress sink the bytes are
  // reported by a reader of `size` (<= 0: unknown) that starts with the
  // file: at once when `file` is open already, else with the first byte;
  // its final report carries the result.
  base::Error DownloadInto(const base::Context& ctx, const base::URL& u, const Download& p, base::PartFile& file,
                           int64_t size);
  // Copies a stream into a new local file (0600), through a progress reader
  // of `size` when a sink is given and into `extra` first when given; a
  // failed copy leaves what was written.
  // Kept for callers of the transfer interface: DownloadFile writes through a part file instead.
  static base::Error WriteFile(const base::Context& ctx, const std::string& path, json::Reader* r, int64_t size,
                               std::shared_ptr<progress::Sinker> sink, json::Writer* extra);

  // {"cookies","url","insecure","version","useJSON"}.
  std::string MarshalJSON() const;
  static base::Result<std::shared_ptr<Client>> UnmarshalJSON(std::string_view text);

  // This client's trace number; 0 when it does not trace.
  int TraceNumber() const { return trace_ ? trace_->client : 0; }

 private:
  struct Hosts {
    mutable std::mutex mu;
    std::map<std::string, std::string, std::less<>> m;
  };
  struct Transport {
    mutable std::mutex mu;
    http::ClientOptions opts;
    std::shared_ptr<http::Client> http;
  };
  struct Trace {
    int client = 0;
    std::atomic<int> round_trips{0};
  };

  Client() = default;
  static std::shared_ptr<Client> Build(const base::URL& u, bool insecure, std::shared_ptr<Transport> t,
                                       soap::Settings s);
  std::shared_ptr<http::Client> HTTP() const;
  base::Error SoapRoundTrip(const base::Context& ctx, const HasFault& req, HasFault& res);
  base::Error JSONRoundTrip(const base::Context& ctx, const HasFault& req, HasFault& res);
  std::shared_ptr<Client> Derive(const base::URL& u, std::shared_ptr<Transport> t, std::string ns);
  base::Result<http::Response> Send(const base::Context& ctx, http::Request req);

  base::URL u_;
  bool k_ = false;
  soap::Settings settings_;
  std::shared_ptr<Trace> trace_;
  std::shared_ptr<Transport> t_;
  std::shared_ptr<Hosts> hosts_ = std::make_shared<Hosts>();
  std::shared_ptr<http::CookieJar> jar_ = std::make_shared<http::CookieJar>();
  mutable std::mutex cookie_mu_;
  std::string cookie_;
  bool insecure_cookies_ = false;
  std::atomic<bool> use_json_{false};
};

}  // namespace tarn25::soap
