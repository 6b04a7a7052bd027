// The product's HTTP client, over libcurl with OpenSSL.
//
//   http::ClientOptions opts;
//   opts.tls.ca_data = ca_pem;                  // verification stays on
//   opts.timeout = 30 * base::Second;           // whole request
//   BASE_ASSIGN_OR_RETURN(auto client, http::Client::New(opts));
//   http::Request req{.method = "GET", .url = "https://127.0.0.1:6443/version"};
//   BASE_ASSIGN_OR_RETURN(http::Response resp, client->Do(ctx, req));
//   if (resp.status == 200) Use(resp.body);
//
// A Client keeps its connections open between requests (one pool of handles
// per client) and is safe to use from several threads at once. A request
// stops when the context is cancelled or its deadline passes; the error is
// then the context's own error. It also stops, with one line naming the
// server, when its connection, its TLS handshake or a silence of the server
// outlasts its limit, or when the answer's body passes the size limit. TLS
// verification is on unless the options say insecure, and TLS 1.2 or later
// is required whatever the system's OpenSSL configuration allows (so does
// PeerCertificates); keys given as data stay in memory and are never written
// to disk.
// Without an explicit proxy the proxy environment variables apply as libcurl
// reads them (https_proxy or HTTPS_PROXY, http_proxy, no_proxy or NO_PROXY).
#pragma once

#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "base/context.h"
#include "base/duration.h"
#include "base/result.h"
#include "http/cookies.h"
#include "http/header.h"
#include "http/rate_limiter.h"

namespace http {

struct TLSOptions {
  bool insecure = false;     // skip verification of the server's certificate
  std::string server_name{};   // name sent and verified instead of the URL's host (IPv6 without brackets)
  // Name the server's certificate is checked against instead of the URL's
  // host, with the URL, the SNI and the thumbprint key left as they are (a
  // tunnel named by a placeholder host reaches a server of this name).
  std::string verify_host{};
  std::string ca_data{};       // PEM bundle of trusted CAs (takes precedence over ca_file)
  std::string ca_file{};
  std::string cert_data{};     // PEM client certificate (takes precedence over cert_file)
  std::string cert_file{};
  std::string key_data{};      // PEM client key (takes precedence over key_file)
  std::string key_file{};
  // Trust only the CAs above (none when both are empty), never the system's roots.
  bool only_given_cas = false;
  // Thumbprint pinning, checked inside the handshake: when the chain is
  // untrusted or names another host, this is asked for the thumbprint
  // recorded for "host:port"; the connection is accepted only when the
  // leaf's SHA-256 text, else its SHA-1 text, equals it exactly. An empty
  // answer refuses. Any other failure (an expired certificate) refuses too,
  // so a peer that fails the check never receives a byte of the request.
  std::function<std::string(std::string_view host_port)> pinned_thumbprint{};
};

// The thumbprint text of DER bytes: the digest's bytes as upper-case hex
// pairs joined by ":".
std::string ThumbprintSHA1(std::string_view der);
std::string ThumbprintSHA256(std::string_view der);

// Payloads of TLS failures.
struct CertificateUntrusted : base::ErrorPayload {};  // unknown authority or another host name

// True for an X.509 verification error that means the chain is merely
// untrusted (an unknown or self-signed authority), not invalid.
bool IsUntrustedVerifyError(int x509_error);
struct ThumbprintMismatch : base::ErrorPayload {};

// The limits of a connection's first phases; zero: a request's (30 s to
// connect, 10 s for the TLS handshake once connected).
struct PhaseLimits {
  base::Duration connect{};
  base::Duration handshake{};
};

// Connects to `host_port` ("host:port", "[v6]:port"), completes one TLS
// handshake under `tls` and closes again: not a byte of data is sent.
// Returns the DER certificates the server presented, its leaf first.
//
// The settings, the pinning check and the phase limits apply as they do to
// a Client's requests (insecure: any chain is taken), with the server's
// name checked against server_name when set; no proxy is used. The
// context's cancellation or deadline ends either phase. Errors read
// "dial tcp HOST:PORT: lookup HOST: ..." or "dial tcp HOST:PORT: connect:
// ..." for the connection, and "tls HOST:PORT: ..." for the handshake; a
// phase past its limit reads as a request's ("no connection to HOST:PORT
// within 30s", "no TLS handshake with HOST:PORT within 10s"); a chain that
// is merely untrusted or names another host ("x509: certificate signed by
// unknown authority", "x509: certificate is not valid for NAME") carries
// CertificateUntrusted, a pinned thumbprint the leaf does not match,
// ThumbprintMismatch.
base::Result<std::vector<std::string>> PeerCertificates(const base::Context& ctx, std::string_view host_port,
                                                        const TLSOptions& tls, PhaseLimits limits = {});

// The body limit of a client whose options name none: far above the largest
// answer a server of ours sends (a list of every cluster object of a big
// supervisor is tens of MB), and low enough that an answer without end stops
// within a small multiple of it in memory (docs/design.md).
inline constexpr size_t kMaxBodyBytes = size_t{512} << 20;

// The most an answer's head may bring, its interim answers, followed
// redirects and trailers included: a server's head is a few KiB, and one
// without end stops here with one line ("... the answer's head exceeds N
// bytes"). One line of it holds at most CURL_MAX_HTTP_HEADER bytes (100 KiB:
// "... a header line exceeds 102400 bytes").
inline constexpr size_t kMaxHeadBytes = size_t{256} << 10;

struct ClientOptions {
  TLSOptions tls;
  std::string proxy_url;            // empty: from the environment
  // The limits of a request's phases, each a one-line error naming the
  // server: the name's lookup and the TCP connection ("no connection to
  // HOST:PORT within 30s"), the TLS handshake once connected ("no TLS
  // handshake with HOST:PORT within 10s"), and, once the connection is ready,
  // no byte either way while the answer is awaited ("HOST:PORT sent nothing
  // for 2m0s"; WithServerWait lengthens it). Zero: those defaults.
  base::Duration connect_timeout{};
  base::Duration handshake_timeout{};
  base::Duration stall_timeout{};
  base::Duration timeout{};          // whole request; zero: none but the context's
  // Shared by every request of the client when set.
  std::shared_ptr<RateLimiter> limiter;
  std::string user_agent;
  // The longest body an answer may bring; zero: kMaxBodyBytes. A longer one
  // fails the request as soon as it passes the limit ("... body exceeds N
  // bytes"), whether it is held in Response::body or streamed to on_body.
  size_t max_body_bytes = 0;
  // Redirects followed (to http and https only); zero: none.
  int max_redirects = 0;
  // Keep cookies: one in-memory jar for every request of the client.
  bool cookies = false;
  // Connect through this unix-domain socket instead of TCP.
  std::string unix_socket;
  // Offer HTTP/2 (over TLS, by ALPN); HTTP/1.1 otherwise.
  bool http2 = false;
};

// The answer's body was longer than ClientOptions::max_body_bytes.
struct BodyTooLarge : base::ErrorPayload {
  explicit BodyTooLarge(size_t l) : limit(l) {}
  size_t limit;
};


// Requests under the returned context ask the server to hold its answer
// for up to `wait` (a long poll): their stall limit is `wait` longer. With
// no wait (nullopt) the server may hold it as long as it likes, and only
// the context's cancellation or deadline ends such a request.
base::Context WithServerWait(const base::Context& parent, std::optional<base::Duration> wait);

struct Request {
  std::string method = "GET";
  std::string url;
  // The URL as errors name it, when `url` holds a secret (base::MaskedURL);
  // empty: `url` itself.
  std::string shown_url{};
  // A header with an empty value is not sent, and no header of its name is
  // added by the transport ("Accept", a POST body's "Content-Type").
  std::vector<Header> headers{};
  std::string body{};
  // Set: the body of a 2xx answer goes here piece by piece, as it arrives,
  // instead of into Response::body (other answers keep theirs there).
  // Returning false stops the transfer and fails the request.
  std::function<bool(std::string_view piece)> on_body{};
  // With on_body: the caller keeps no more of the pieces than it can hold (a
  // download into a file), so the client's body limit does not apply to a
  // 2xx body; other answers keep theirs in Response::body, under the limit.
  bool unbounded_stream = false;
  // Nonzero: the longest body this answer may bring, when below the client's
  // limit (ClientOptions::max_body_bytes), with the same error past it.
  size_t max_body_bytes = 0;
  // Set: called once the final answer's status, status line and headers are
  // in, before any of its body (also for an answer without one).
  std::function<void(int status, const std::string& status_line, const std::vector<Header>& headers)> on_headers{};
  // Set: the request body is read from here instead of `body`, piece by
  // piece, so a body of any size travels in flat memory. It fills `buf` and
  // returns the count, 0 at the end, or an error that fails the request.
  std::function<base::Result<size_t>(char* buf, size_t n)> body_reader{};
  // The body_reader's length; -1 when unknown (sent chunked).
  int64_t body_length = -1;
  // Close the connection after this request.
  bool close = false;
  // Fill Response::peer_certificate.
  bool want_peer_certificate = false;
  // The cookie jar of this request, in place of the client's own.
  CookieJar* jar = nullptr;
};

struct Response {
  int status = 0;
  std::vector<Header> headers;  // in arrival order, names as sent
  std::string body;
  // "503 Service Unavailable": the status and the server's reason phrase
  // (a standard phrase when the server sent none).
  std::string status_line;
  // The DER bytes of the server's leaf certificate, when asked for and TLS.
  std::string peer_certificate;
  // The first header of that name (case-insensitive), or empty.
  std::string_view HeaderValue(std::string_view name) const;
};

class Client {
 public:
  // Fails when a file named in the options cannot be read.
  static base::Result<std::shared_ptr<Client>> New(const ClientOptions& opts);
  ~Client();
  Client(const Client&) = delete;
  Client& operator=(const Client&) = delete;

  // Sends the request and reads the whole answer. Any HTTP status is a
  // Response; errors are reserved for transport failures ("Get \"URL\": ...").
  base::Result<Response> Do(const base::Context& ctx, const Request& req);

  const ClientOptions& options() const { return opts_; }

  // The client's cookie jar (ClientOptions::cookies); nullptr without one.
  CookieJar* Jar() const { return jar_.get(); }

  struct Handle;

 private:
  class Transfer;
  explicit Client(ClientOptions opts);
  std::unique_ptr<Handle> Take();
  void Give(std::unique_ptr<Handle> h);

  ClientOptions opts_;
  struct Pool;
  std::unique_ptr<Pool> pool_;
  std::shared_ptr<CookieJar> jar_;
};

}  // namespace http
