#include "http/http.h"

#include <arpa/inet.h>
#include <curl/curl.h>
#include <netdb.h>
#include <openssl/evp.h>
#include <openssl/ssl.h>
#include <openssl/x509.h>
#include <openssl/x509v3.h>

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <chrono>
#include <cstdlib>
#include <cstring>
#include <map>
#include <mutex>
#include <optional>

#include "base/file.h"
#include "base/format.h"
#include "base/sigpipe.h"
#include "base/strings.h"

namespace http {

namespace {

// libcurl's process-wide set-up, once, before its first handle.
void InitCurl() {
  static std::once_flag once;
  std::call_once(once, [] { curl_global_init(CURL_GLOBAL_DEFAULT); });
}

// "GET" -> "Get", as transport errors name the method.
std::string MethodWord(std::string_view m) {
  std::string s(m);
  for (size_t i = 1; i < s.size(); ++i) s[i] = static_cast<char>(std::tolower(static_cast<unsigned char>(s[i])));
  return s;
}

struct UrlParts {
  std::string scheme, host, port, rest;  // rest starts at the path
};

// Splits "scheme://host[:port]/rest"; IPv6 hosts keep their brackets.
bool SplitUrl(std::string_view url, UrlParts& out) {
  size_t sep = url.find("://");
  if (sep == std::string_view::npos) return false;
  out.scheme = std::string(url.substr(0, sep));
  std::string_view after = url.substr(sep + 3);
  size_t end = after.find_first_of("/?#");
  std::string_view authority = after.substr(0, end);
  out.rest = end == std::string_view::npos ? "" : std::string(after.substr(end));
  size_t colon = authority.rfind(':');
  size_t bracket = authority.rfind(']');
  if (colon != std::string_view::npos && (bracket == std::string_view::npos || colon > bracket)) {
    out.host = std::string(authority.substr(0, colon));
    out.port = std::string(authority.substr(colon + 1));
  } else {
    out.host = std::string(authority);
    out.port = out.scheme == "http" ? "80" : "443";
  }
  return !out.host.empty();
}

struct BodySink {
  std::string* out;
  size_t cap;
  CURL* easy;
  const std::function<bool(std::string_view)>* stream;  // null: every body into `out`
  bool unbounded_stream;  // a 2xx body for `stream` passes the cap
  size_t seen = 0;
  bool over = false;
  bool stopped = false;
};

// The client's body limit, or the request's own when lower.
size_t BodyCap(const ClientOptions& opts, const Request& req) {
  size_t cap = opts.max_body_bytes > 0 ? opts.max_body_bytes : kMaxBodyBytes;
  return req.max_body_bytes > 0 && req.max_body_bytes < cap ? req.max_body_bytes : cap;
}

size_t OnBody(char* data, size_t size, size_t n, void* user) {
  auto* sink = static_cast<BodySink*>(user);
  size_t len = size * n;
  bool streamed = false;
  if (sink->stream != nullptr) {
    long status = 0;
    curl_easy_getinfo(sink->easy, CURLINFO_RESPONSE_CODE, &status);
    streamed = status >= 200 && status < 300;
  }
  if (!(streamed && sink->unbounded_stream) && sink->seen + len > sink->cap) {
    sink->over = true;
    return 0;  // aborts the transfer
  }
  sink->seen += len;
  if (streamed) {
    if (!(*sink->stream)(std::string_view(data, len))) {
      sink->stopped = true;
      return 0;
    }
    return len;
  }
  sink->out->append(data, len);
  return len;
}

struct HeaderSink {
  std::vector<Header>* headers;
  std::string* status_line;
  CURL* easy;
  std::string* peer_certificate;  // null: not asked for
  const std::function<void(int, const std::string&, const std::vector<Header>&)>* on_headers;  // null: none
  bool follows_redirects;
  size_t bytes = 0;    // every head line of the transfer so far, line ends included
  bool over = false;   // `bytes` passed kMaxHeadBytes
  bool open = true;    // a head is being read: its end is not in yet
};

std::string DerOf(X509* x) {
  int n = i2d_X509(x, nullptr);
  if (n <= 0) return {};
  std::string out(static_cast<size_t>(n), '\0');
  auto* p = reinterpret_cast<unsigned char*>(out.data());
  i2d_X509(x, &p);
  return out;
}

size_t OnHeader(char* data, size_t size, size_t n, void* user) {
  auto* sink = static_cast<HeaderSink*>(user);
  sink->bytes += size * n;
  if (sink->bytes > kMaxHeadBytes) {
    sink->over = true;
    return 0;  // aborts the transfer
  }
  HeadLine kind = ReadHeadLine(std::string_view(data, size * n), sink->status_line, sink->headers);
  sink->open = kind != HeadLine::kEnd && (sink->open || kind == HeadLine::kStatus);
  if (kind == HeadLine::kStatus) {
    if (sink->peer_certificate != nullptr && sink->peer_certificate->empty()) {
      curl_tlssessioninfo* info = nullptr;
      if (curl_easy_getinfo(sink->easy, CURLINFO_TLS_SSL_PTR, &info) == CURLE_OK && info != nullptr &&
          info->backend == CURLSSLBACKEND_OPENSSL && info->internals != nullptr) {
        if (X509* x = SSL_get1_peer_certificate(static_cast<SSL*>(info->internals))) {
          *sink->peer_certificate = DerOf(x);
          X509_free(x);
        }
      }
    }
    return size * n;
  }
  if (kind == HeadLine::kEnd && sink->on_headers != nullptr) {
    // The end of a header block: the final answer's unless it is interim or
    // a redirect that is followed.
    long status = 0;
    curl_easy_getinfo(sink->easy, CURLINFO_RESPONSE_CODE, &status);
    if (status >= 200 && !(sink->follows_redirects && status >= 300 && status < 400)) {
      (*sink->on_headers)(static_cast<int>(status), *sink->status_line, *sink->headers);
    }
  }
  return size * n;
}

// The TLS library's words when the server takes no version of the client's,
// all of them 1.2 or later: it alerts, or it answers with an older one.
constexpr std::string_view kTooOldProtocol = "the server offers no TLS version of 1.2 or later";
bool TooOldProtocol(std::string_view tls_text) {
  return tls_text.find("alert protocol version") != std::string_view::npos ||
         tls_text.find("unsupported protocol") != std::string_view::npos;
}

// libcurl's code for a line of the head longer than CURL_MAX_HTTP_HEADER,
// which it refuses to hold.
bool LineTooLong(CURLcode code) {
#if LIBCURL_VERSION_NUM >= 0x080600
  if (code == CURLE_TOO_LARGE) return true;
#endif
  return code == CURLE_OUT_OF_MEMORY;
}

struct ReadSink {
  const std::function<base::Result<size_t>(char*, size_t)>* reader;
  base::Error err;
};

size_t OnRead(char* buf, size_t size, size_t n, void* user) {
  auto* sink = static_cast<ReadSink*>(user);
  base::Result<size_t> got = (*sink->reader)(buf, size * n);
  if (!got.ok()) {
    sink->err = got.error();
    return CURL_READFUNC_ABORT;
  }
  return std::min(*got, size * n);
}

std::string Thumbprint(std::string_view der, const EVP_MD* md) {
  unsigned char digest[EVP_MAX_MD_SIZE];
  unsigned int len = 0;
  if (EVP_Digest(der.data(), der.size(), digest, &len, md, nullptr) != 1) return {};
  static constexpr char kHex[] = "0123456789ABCDEF";
  std::string out;
  for (unsigned int i = 0; i < len; ++i) {
    if (i > 0) out.push_back(':');
    out.push_back(kHex[digest[i] >> 4]);
    out.push_back(kHex[digest[i] & 15]);
  }
  return out;
}

// The trusted certificates of a client's first pinned handshake. Loading a
// system bundle costs tens of milliseconds, and a client's TLS options do not
// change, so its later handshakes verify against the same store.
struct SharedStore {
  ~SharedStore() {
    if (store != nullptr) X509_STORE_free(store);
  }
  bool Has() {
    std::lock_guard lock(mu);
    return store != nullptr;
  }
  std::mutex mu;
  X509_STORE* store = nullptr;
};

// One handshake's pinning check (ClientOptions::tls.pinned_thumbprint).
struct PinCheck {
  const std::function<std::string(std::string_view)>* lookup = nullptr;
  std::string host;       // as the certificate names it: no brackets
  std::string host_port;  // as thumbprints are recorded: "host:port", IPv6 in brackets
  // Why the handshake was refused; all unset when it was not.
  int invalid = 0;                 // an X.509 error other than an untrusted chain
  bool untrusted = false;          // untrusted chain or another host's name, and no thumbprint
  bool unknown_authority = false;  // with `untrusted`: the chain itself, not only the name
  std::string mismatch;            // the recorded thumbprint the leaf does not match
  bool refused() const { return invalid != 0 || untrusted || !mismatch.empty(); }
  SharedStore* shared = nullptr;
  bool reuse = false;  // the handle loads no certificates: the shared store stands in
  std::string admitted_by;  // the recorded thumbprint that let the peer in
};

// Errors of one chain verification: merely untrusted, or something else.
struct ChainVerdict {
  bool untrusted = false;
  int other = 0;
};
thread_local ChainVerdict* chain_verdict = nullptr;


// Sees every error of the chain (verification goes on), so an expired
// certificate is known even when it is also self-signed.
int CollectChainError(int ok, X509_STORE_CTX* ctx) {
  if (!ok && chain_verdict != nullptr) {
    int e = X509_STORE_CTX_get_error(ctx);
    if (http::IsUntrustedVerifyError(e)) {
      chain_verdict->untrusted = true;
    } else if (chain_verdict->other == 0) {
      chain_verdict->other = e;
    }
  }
  return 1;
}

int VerifyPinned(X509_STORE_CTX* ctx, void* arg) {
  auto* pin = static_cast<PinCheck*>(arg);
  ChainVerdict verdict;
  chain_verdict = &verdict;
  X509_STORE_CTX_set_verify_cb(ctx, CollectChainError);
  X509_verify_cert(ctx);
  chain_verdict = nullptr;
  X509* leaf = X509_STORE_CTX_get0_cert(ctx);
  if (verdict.other != 0 || leaf == nullptr) {
    pin->invalid = verdict.other != 0 ? verdict.other : X509_V_ERR_UNSPECIFIED;
    X509_STORE_CTX_set_error(ctx, pin->invalid);
    return 0;
  }
  bool is_ip = pin->host.find(':') != std::string::npos ||
               pin->host.find_first_not_of("0123456789.") == std::string::npos;
  bool name_ok = is_ip ? X509_check_ip_asc(leaf, pin->host.c_str(), 0) == 1
                       : X509_check_host(leaf, pin->host.data(), pin->host.size(), 0, nullptr) == 1;
  if (!verdict.untrusted && name_ok) {
    X509_STORE_CTX_set_error(ctx, X509_V_OK);
    return 1;
  }
  std::string want = pin->lookup != nullptr && *pin->lookup ? (*pin->lookup)(pin->host_port) : std::string();
  if (want.empty()) {
    pin->untrusted = true;
    pin->unknown_authority = verdict.untrusted;
    X509_STORE_CTX_set_error(ctx, X509_V_ERR_CERT_UNTRUSTED);
    return 0;
  }
  std::string der = DerOf(leaf);
  if (want == Thumbprint(der, EVP_sha256()) || want == Thumbprint(der, EVP_sha1())) {
    pin->admitted_by = want;
    X509_STORE_CTX_set_error(ctx, X509_V_OK);
    return 1;
  }
  pin->mismatch = want;
  X509_STORE_CTX_set_error(ctx, X509_V_ERR_CERT_REJECTED);
  return 0;
}

// A request's words for a refused handshake.
std::string PinFailure(const PinCheck& pin) {
  if (pin.invalid != 0) return base::Sprintf("tls: %s", X509_verify_cert_error_string(pin.invalid));
  if (!pin.mismatch.empty()) return base::Sprintf("host %q thumbprint does not match %q", pin.host_port, pin.mismatch);
  if (pin.unknown_authority) return "tls: certificate signed by unknown authority";
  return base::Sprintf("tls: certificate of another host than %q, so the certificate is not trusted", pin.host);
}

CURLcode OnSslContext(CURL*, void* ssl_ctx, void* arg) {
  auto* ctx = static_cast<SSL_CTX*>(ssl_ctx);
  auto* pin = static_cast<PinCheck*>(arg);
  if (SharedStore* shared = pin->shared) {
    std::lock_guard lock(shared->mu);
    if (pin->reuse) {
      SSL_CTX_set1_cert_store(ctx, shared->store);
    } else if (shared->store == nullptr) {
      X509_STORE* loaded = SSL_CTX_get_cert_store(ctx);
      if (loaded != nullptr && X509_STORE_up_ref(loaded) == 1) shared->store = loaded;
    }
  }
  SSL_CTX_set_cert_verify_callback(ctx, VerifyPinned, arg);
  return CURLE_OK;
}

void SetBlob(CURL* easy, CURLoption opt, const std::string& data) {
  curl_blob blob{const_cast<char*>(data.data()), data.size(), CURL_BLOB_COPY};
  curl_easy_setopt(easy, opt, &blob);
}

// The handle's TLS settings of `tls`, all but the pinning check. Files
// must have been read into the data fields (ReadFiles).
void SetTLS(CURL* easy, const TLSOptions& tls) {
  if (tls.insecure) {
    curl_easy_setopt(easy, CURLOPT_SSL_VERIFYPEER, 0L);
    curl_easy_setopt(easy, CURLOPT_SSL_VERIFYHOST, 0L);
  } else if (!tls.ca_data.empty()) {
    SetBlob(easy, CURLOPT_CAINFO_BLOB, tls.ca_data);
  }
  if (tls.only_given_cas) {
    curl_easy_setopt(easy, CURLOPT_CAPATH, nullptr);
    curl_easy_setopt(easy, CURLOPT_CAINFO, nullptr);
  }
  // TLS 1.2 at the least, whatever the system's OpenSSL configuration allows:
  // older versions are broken, and a server that offers only them must not get
  // the request (a bearer token, a password).
  curl_easy_setopt(easy, CURLOPT_SSLVERSION, static_cast<long>(CURL_SSLVERSION_TLSv1_2));
  curl_easy_setopt(easy, CURLOPT_PROXY_SSLVERSION, static_cast<long>(CURL_SSLVERSION_TLSv1_2));
  if (!tls.cert_data.empty()) {
    SetBlob(easy, CURLOPT_SSLCERT_BLOB, tls.cert_data);
    curl_easy_setopt(easy, CURLOPT_SSLCERTTYPE, "PEM");
  }
  if (!tls.key_data.empty()) {
    SetBlob(easy, CURLOPT_SSLKEY_BLOB, tls.key_data);
    curl_easy_setopt(easy, CURLOPT_SSLKEYTYPE, "PEM");
  }
}

// Files are read once; their contents then travel as in-memory blobs.
base::Error ReadFiles(TLSOptions& tls) {
  for (auto [data, file] : {std::pair{&tls.ca_data, &tls.ca_file}, std::pair{&tls.cert_data, &tls.cert_file},
                            std::pair{&tls.key_data, &tls.key_file}}) {
    if (!data->empty() || file->empty()) continue;
    BASE_ASSIGN_OR_RETURN(*data, base::ReadUserFile(*file));
  }
  return {};
}

// The key thumbprints are recorded under for a request to `u`: "host:port",
// the host being the configured server name when there is one.
std::string PinHostPort(const TLSOptions& tls, const UrlParts& u) {
  return (tls.server_name.empty() ? u.host : tls.server_name) + ":" + u.port;
}

// The pinning check of a connection to `u` under `tls`.
PinCheck PinCheckFor(const TLSOptions& tls, const UrlParts& u) {
  PinCheck pin;
  pin.lookup = &tls.pinned_thumbprint;
  pin.host_port = PinHostPort(tls, u);
  pin.host = u.host.size() > 1 && u.host.front() == '[' ? u.host.substr(1, u.host.size() - 2) : u.host;
  if (!tls.server_name.empty()) pin.host = tls.server_name;
  if (!tls.verify_host.empty()) pin.host = tls.verify_host;
  return pin;
}

// The check names the host itself, so that another host's certificate
// counts as untrusted and can be pinned; sessions are not resumed, as a
// resumed handshake would skip the check.
void InstallPinCheck(CURL* easy, curl_ssl_ctx_callback on_context, void* data) {
  curl_easy_setopt(easy, CURLOPT_SSL_VERIFYHOST, 0L);
  curl_easy_setopt(easy, CURLOPT_SSL_CTX_FUNCTION, on_context);
  curl_easy_setopt(easy, CURLOPT_SSL_CTX_DATA, data);
  curl_easy_setopt(easy, CURLOPT_SSL_SESSIONID_CACHE, 0L);
}

// Long waits in the transfer loop are cut so cancellation is seen promptly.
constexpr int kPollMillis = 25;

constexpr base::Duration kConnectTimeout = 30 * base::Second;
constexpr base::Duration kHandshakeTimeout = 10 * base::Second;
constexpr base::Duration Or(base::Duration given, base::Duration fallback) {
  return given > base::Duration() ? given : fallback;
}
// Above any answer a server of ours takes to think (an API server ends its
// own requests after a minute).
constexpr base::Duration kStallTimeout = 2 * base::Minute;

// The key of WithServerWait's value, a std::optional<base::Duration>.
constexpr char kServerWait = 0;

// "host:port" of a URL as errors name the server, without user information.
std::string ServerOf(std::string_view url) {
  UrlParts u;
  if (!SplitUrl(url, u)) return std::string(url);
  size_t at = u.host.rfind('@');
  return (at == std::string::npos ? u.host : u.host.substr(at + 1)) + ":" + u.port;
}

// The phases of one transfer and their limits: the connection, the TLS
// handshake, then no byte either way for too long while the answer is
// awaited. Read on the transfer loop's every turn.
class Watch {
 public:
  using Steady = std::chrono::steady_clock;
  Watch(std::string server, base::Duration connect, base::Duration handshake, std::optional<base::Duration> stall)
      : server_(std::move(server)), connect_(connect), handshake_(handshake), stall_(stall) {}

  // Its limits on `easy`: the watch learns there when the connection is ready.
  void Install(CURL* easy) {
    curl_easy_setopt(easy, CURLOPT_PREREQFUNCTION, OnReady);
    curl_easy_setopt(easy, CURLOPT_PREREQDATA, this);
    // A backstop only: the watch keeps each phase to its own limit.
    curl_easy_setopt(easy, CURLOPT_CONNECTTIMEOUT_MS, static_cast<long>((connect_ + handshake_).Milliseconds() + 1000));
  }

  // The connection is made (or a kept one taken) and the request goes out.
  static int OnReady(void* user, char*, char*, int, int) {
    auto* w = static_cast<Watch*>(user);
    w->ready_ = true;
    w->last_ = Steady::now();
    return CURL_PREREQFUNC_OK;
  }

  // Bytes came or went on the connection: a head that trickles in, a
  // byte at a time, moves no count of libcurl's until its line is whole.
  void Moved() { last_ = Steady::now(); }

  // Whether TCP is connected: the handshake's time runs from there.
  bool Connected(CURL* easy) {
    // The remote port is known once TCP is connected.
    long port = 0;
    if (!connected_ && curl_easy_getinfo(easy, CURLINFO_PRIMARY_PORT, &port) == CURLE_OK && port > 0) {
      connected_ = Steady::now();
    }
    return connected_.has_value();
  }

  // Empty while every limit holds; else the words of the one that passed.
  std::string Passed(CURL* easy) {
    Steady::time_point now = Steady::now();
    if (!ready_) {
      if (!Connected(easy)) {
        return Over(now - started_, connect_) ? base::Sprintf("no connection to %s within %v", server_, connect_) : "";
      }
      return Over(now - *connected_, handshake_)
                 ? base::Sprintf("no TLS handshake with %s within %v", server_, handshake_)
                 : "";
    }
    if (!stall_) return "";
    curl_off_t up = 0, down = 0;
    long head = 0, sent = 0;
    curl_easy_getinfo(easy, CURLINFO_SIZE_UPLOAD_T, &up);
    curl_easy_getinfo(easy, CURLINFO_SIZE_DOWNLOAD_T, &down);
    curl_easy_getinfo(easy, CURLINFO_HEADER_SIZE, &head);
    curl_easy_getinfo(easy, CURLINFO_REQUEST_SIZE, &sent);
    int64_t moved = static_cast<int64_t>(up) + static_cast<int64_t>(down) + head + sent;
    if (moved != moved_) {
      moved_ = moved;
      last_ = now;
    }
    return Over(now - last_, *stall_) ? base::Sprintf("%s sent nothing for %v", server_, *stall_) : "";
  }

 private:
  static bool Over(Steady::duration d, base::Duration limit) {
    return std::chrono::duration_cast<std::chrono::milliseconds>(d).count() > limit.Milliseconds();
  }

  std::string server_;
  base::Duration connect_, handshake_;
  std::optional<base::Duration> stall_;
  Steady::time_point started_ = Steady::now();
  std::optional<Steady::time_point> connected_;
  bool ready_ = false;
  Steady::time_point last_{};
  int64_t moved_ = -1;
};

// The socket, the protocol and how long a connection is kept.
void SetConnection(CURL* easy, const ClientOptions& opts, bool close) {
  if (!opts.unix_socket.empty()) curl_easy_setopt(easy, CURLOPT_UNIX_SOCKET_PATH, opts.unix_socket.c_str());
  curl_easy_setopt(easy, CURLOPT_HTTP_VERSION,
                   static_cast<long>(opts.http2 ? CURL_HTTP_VERSION_2TLS : CURL_HTTP_VERSION_1_1));
  curl_easy_setopt(easy, CURLOPT_TCP_KEEPALIVE, 1L);
  curl_easy_setopt(easy, CURLOPT_TCP_KEEPIDLE, 30L);
  curl_easy_setopt(easy, CURLOPT_TCP_KEEPINTVL, 30L);
  curl_easy_setopt(easy, CURLOPT_MAXAGE_CONN, 90L);
  if (close) curl_easy_setopt(easy, CURLOPT_FORBID_REUSE, 1L);
}

// How a transfer loop ended: libcurl's result, or what cut it off.
struct LoopEnd {
  CURLcode code = CURLE_OK;
  base::Error ctx_err;       // the context's cancellation or deadline
  std::string limit_passed;  // the words of the watch's limit that passed
  bool cut() const { return ctx_err || !limit_passed.empty(); }
};

// Runs `easy` on `multi` to its end: the context (cancellation and deadline)
// and the watch's limits are checked between polls.
LoopEnd Perform(CURLM* multi, CURL* easy, const base::Context& ctx, Watch& watch) {
  LoopEnd end;
  curl_multi_add_handle(multi, easy);
  for (bool done = false; !done;) {
    int running = 0;
    if (curl_multi_perform(multi, &running) != CURLM_OK) {
      end.code = CURLE_FAILED_INIT;
      break;
    }
    int queued = 0;
    while (CURLMsg* msg = curl_multi_info_read(multi, &queued)) {
      if (msg->msg == CURLMSG_DONE) {
        end.code = msg->data.result;
        done = true;
      }
    }
    if (done) break;
    if ((end.ctx_err = ctx.Err())) break;
    if (!(end.limit_passed = watch.Passed(easy)).empty()) break;
    int events = 0;
    curl_multi_poll(multi, nullptr, 0, kPollMillis, &events);
    if (events > 0) watch.Moved();
  }
  curl_multi_remove_handle(multi, easy);
  return end;
}

}  // namespace

std::string_view Response::HeaderValue(std::string_view name) const { return http::HeaderValue(headers, name); }

base::Context WithServerWait(const base::Context& parent, std::optional<base::Duration> wait) {
  return base::Context::WithValue(parent, &kServerWait, std::make_shared<const std::optional<base::Duration>>(wait));
}

struct Client::Handle {
  Handle() : multi(curl_multi_init()), easy(curl_easy_init()) {}
  ~Handle() {
    curl_easy_cleanup(easy);
    curl_multi_cleanup(multi);
  }
  CURLM* multi;
  CURL* easy;
  // The pinning check of the handle's connections: it lives as long as the
  // connections it is installed on.
  PinCheck pin;
  // "host:port" -> the thumbprint that let its kept connections in.
  std::map<std::string, std::string> admitted_by;
};

struct Client::Pool {
  std::mutex mu;
  std::vector<std::unique_ptr<Handle>> idle;
  SharedStore trusted;
};

Client::Client(ClientOptions opts) : opts_(std::move(opts)), pool_(std::make_unique<Pool>()) {
  if (opts_.cookies) jar_ = std::make_shared<CookieJar>();
}
Client::~Client() = default;

std::string ThumbprintSHA1(std::string_view der) { return Thumbprint(der, EVP_sha1()); }

std::string ThumbprintSHA256(std::string_view der) { return Thumbprint(der, EVP_sha256()); }

base::Result<std::shared_ptr<Client>> Client::New(const ClientOptions& in) {
  InitCurl();
  ClientOptions opts = in;
  BASE_RETURN_IF_ERROR(ReadFiles(opts.tls));
  std::shared_ptr<Client> c(new Client(std::move(opts)));
  return c;
}

std::unique_ptr<Client::Handle> Client::Take() {
  {
    std::lock_guard lock(pool_->mu);
    if (!pool_->idle.empty()) {
      auto h = std::move(pool_->idle.back());
      pool_->idle.pop_back();
      return h;
    }
  }
  return std::make_unique<Handle>();
}

void Client::Give(std::unique_ptr<Handle> h) {
  std::lock_guard lock(pool_->mu);
  pool_->idle.push_back(std::move(h));
}

// One request on a handle borrowed from the client's pool, as its steps:
// each sets up one part of the transfer, Perform runs it, Outcome reads it.
class Client::Transfer {
 public:
  Transfer(Client& client, const base::Context& ctx, const Request& req)
      : c_(client),
        opts_(client.opts_),
        ctx_(ctx),
        req_(req),
        what_(base::Sprintf("%s %q", MethodWord(req.method), req.shown_url.empty() ? req.url : req.shown_url)),
        url_(req.url),
        jar_(req.jar != nullptr ? req.jar : client.jar_.get()) {}
  ~Transfer() {
    curl_slist_free_all(headers_);
    curl_slist_free_all(connect_list_);
  }
  Transfer(const Transfer&) = delete;
  Transfer& operator=(const Transfer&) = delete;

  base::Result<Response> Run() {
    BASE_RETURN_IF_ERROR(WaitForTurn());
    TakeHandle();
    SetTarget();
    SetAnswerSinks();
    SetMethodAndBody();
    SetLimits();
    SetSecurity();
    SetConnection();
    Perform();
    return Outcome();
  }

 private:
  // The client's rate limit and the context, before anything is sent.
  base::Error WaitForTurn() {
    if (opts_.limiter) {
      if (base::Error e = opts_.limiter->Wait(ctx_)) return base::Wrap(e, what_);
    }
    if (base::Error e = ctx_.Err()) return base::Wrap(e, what_);
    return {};
  }

  // A kept connection is checked no more: a handle with one that a
  // thumbprint let in is given up, with all its connections, once the
  // host's recorded thumbprint is another.
  void TakeHandle() {
    h_ = c_.Take();
    if (opts_.tls.pinned_thumbprint && !opts_.tls.insecure && !h_->admitted_by.empty()) {
      UrlParts u;
      if (SplitUrl(req_.url, u)) {
        std::string host_port = PinHostPort(opts_.tls, u);
        auto kept = h_->admitted_by.find(host_port);
        if (kept != h_->admitted_by.end() && opts_.tls.pinned_thumbprint(host_port) != kept->second) {
          h_ = std::make_unique<Handle>();
        }
      }
    }
    easy_ = h_->easy;
    curl_easy_reset(easy_);  // keeps the connection cache
    body_sink_.easy = header_sink_.easy = easy_;
  }

  // The URL, the address it goes to and the request's headers.
  void SetTarget() {
    if (!opts_.tls.server_name.empty()) {
      // Connect to the URL's address but speak TLS (SNI and verification) for
      // the configured name; the Host header stays the URL's.
      UrlParts u;
      if (SplitUrl(req_.url, u)) {
        url_ = u.scheme + "://" + opts_.tls.server_name + ":" + u.port + u.rest;
        connect_to_ = opts_.tls.server_name + ":" + u.port + ":" + u.host + ":" + u.port;
        connect_list_ = curl_slist_append(connect_list_, connect_to_.c_str());
        host_header_ = "Host: " + u.host + (u.port == "443" ? "" : ":" + u.port);
        headers_ = curl_slist_append(headers_, host_header_.c_str());
      }
    }
    // One Cookie header: the request's own pairs (a ticket), then the jar's.
    std::string cookie;
    auto add_cookie = [&](std::string_view pairs) {
      if (pairs.empty()) return;
      if (!cookie.empty()) cookie += "; ";
      cookie += pairs;
    };
    for (const Header& hd : req_.headers) {
      if (base::EqualFoldASCII(hd.name, "Cookie")) {
        add_cookie(hd.value);
        continue;
      }
      // "Name:" alone drops libcurl's own header of that name and sends none.
      std::string line = hd.value.empty() ? hd.name + ":" : hd.name + ": " + hd.value;
      headers_ = curl_slist_append(headers_, line.c_str());
    }
    if (jar_ != nullptr) add_cookie(jar_->Header(req_.url));
    if (!cookie.empty()) headers_ = curl_slist_append(headers_, ("Cookie: " + cookie).c_str());
    headers_ = curl_slist_append(headers_, "Expect:");
    curl_easy_setopt(easy_, CURLOPT_URL, url_.c_str());
    curl_easy_setopt(easy_, CURLOPT_NOSIGNAL, 1L);
    curl_easy_setopt(easy_, CURLOPT_ERRORBUFFER, errbuf_);
    curl_easy_setopt(easy_, CURLOPT_HTTPHEADER, headers_);
    if (connect_list_) curl_easy_setopt(easy_, CURLOPT_CONNECT_TO, connect_list_);
    if (!opts_.user_agent.empty()) curl_easy_setopt(easy_, CURLOPT_USERAGENT, opts_.user_agent.c_str());
  }

  // Where the answer's body and head go, and the redirects followed.
  void SetAnswerSinks() {
    curl_easy_setopt(easy_, CURLOPT_WRITEFUNCTION, OnBody);
    // A streamed body arrives in large pieces: fewer callbacks on bulk downloads.
    if (req_.on_body) curl_easy_setopt(easy_, CURLOPT_BUFFERSIZE, 512L * 1024);
    curl_easy_setopt(easy_, CURLOPT_WRITEDATA, &body_sink_);
    if (opts_.max_redirects > 0) {
      curl_easy_setopt(easy_, CURLOPT_FOLLOWLOCATION, 1L);
      curl_easy_setopt(easy_, CURLOPT_MAXREDIRS, static_cast<long>(opts_.max_redirects));
      curl_easy_setopt(easy_, CURLOPT_REDIR_PROTOCOLS_STR, "http,https");
    }
    curl_easy_setopt(easy_, CURLOPT_HEADERFUNCTION, OnHeader);
    curl_easy_setopt(easy_, CURLOPT_HEADERDATA, &header_sink_);
  }

  void SetMethodAndBody() {
    const std::string& method = req_.method;
    if (req_.body_reader) {
      curl_easy_setopt(easy_, CURLOPT_UPLOAD, 1L);
      curl_easy_setopt(easy_, CURLOPT_READFUNCTION, OnRead);
      curl_easy_setopt(easy_, CURLOPT_READDATA, &read_sink_);
      curl_easy_setopt(easy_, CURLOPT_INFILESIZE_LARGE, static_cast<curl_off_t>(req_.body_length));
      // 64 KiB pieces (larger ones measured slower on TLS uploads).
      curl_easy_setopt(easy_, CURLOPT_UPLOAD_BUFFERSIZE, 64L * 1024);
      if (method != "PUT") curl_easy_setopt(easy_, CURLOPT_CUSTOMREQUEST, method.c_str());
    } else if (method == "GET") {
      curl_easy_setopt(easy_, CURLOPT_HTTPGET, 1L);
    } else if (method == "HEAD") {
      curl_easy_setopt(easy_, CURLOPT_NOBODY, 1L);
    } else {
      curl_easy_setopt(easy_, CURLOPT_CUSTOMREQUEST, method.c_str());
      if (!req_.body.empty() || method == "POST" || method == "PUT" || method == "PATCH") {
        curl_easy_setopt(easy_, CURLOPT_POSTFIELDSIZE_LARGE, static_cast<curl_off_t>(req_.body.size()));
        curl_easy_setopt(easy_, CURLOPT_POSTFIELDS, req_.body.data());
      }
    }
  }

  // The phases' limits (the watch) and the whole request's.
  void SetLimits() {
    std::optional<base::Duration> stall = Or(opts_.stall_timeout, kStallTimeout);
    if (const auto* wait = ctx_.Value<std::optional<base::Duration>>(&kServerWait)) {
      stall = *wait ? std::optional(*stall + **wait) : std::nullopt;
    }
    watch_.emplace(ServerOf(req_.url), Or(opts_.connect_timeout, kConnectTimeout),
                   Or(opts_.handshake_timeout, kHandshakeTimeout), stall);
    watch_->Install(easy_);
    if (opts_.timeout > base::Duration()) {
      curl_easy_setopt(easy_, CURLOPT_TIMEOUT_MS, static_cast<long>(std::max<int64_t>(1, opts_.timeout.Milliseconds())));
    }
  }

  // TLS settings, the proxy and the pinning check.
  void SetSecurity() {
    const TLSOptions& tls = opts_.tls;
    SetTLS(easy_, tls);
    if (!opts_.proxy_url.empty()) curl_easy_setopt(easy_, CURLOPT_PROXY, opts_.proxy_url.c_str());
    PinCheck& pin = h_->pin;
    pin = PinCheck{};
    if ((tls.pinned_thumbprint || !tls.verify_host.empty()) && !tls.insecure) {
      UrlParts u;
      if (SplitUrl(url_, u)) pin = PinCheckFor(tls, u);
      pin.shared = &c_.pool_->trusted;
      if (c_.pool_->trusted.Has()) {
        pin.reuse = true;
        curl_easy_setopt(easy_, CURLOPT_CAINFO_BLOB, nullptr);
        curl_easy_setopt(easy_, CURLOPT_CAINFO, nullptr);
        curl_easy_setopt(easy_, CURLOPT_CAPATH, nullptr);
      }
      InstallPinCheck(easy_, OnSslContext, &pin);
    }
  }

  void SetConnection() { http::SetConnection(easy_, opts_, req_.close); }

  // The transfer loop. The handle goes back to the pool, or is dropped when
  // the transfer was cut off.
  void Perform() {
    end_ = http::Perform(h_->multi, easy_, ctx_, *watch_);
    curl_easy_getinfo(easy_, CURLINFO_RESPONSE_CODE, &status_);
    pin_ = h_->pin;
    if (!pin_.admitted_by.empty() && !pin_.refused()) h_->admitted_by[pin_.host_port] = pin_.admitted_by;
    if (end_.cut()) {
      // The handle may hold a half-read connection; drop it rather than reuse.
      h_.reset();
    } else {
      c_.Give(std::move(h_));
    }
  }

  // The answer, or the first reason the transfer failed.
  base::Result<Response> Outcome() {
    if (end_.ctx_err) return base::Wrap(end_.ctx_err, what_);
    if (!end_.limit_passed.empty()) return base::Error(what_ + ": " + end_.limit_passed);
    if (body_sink_.over) {
      return base::Error(base::Sprintf("%s: body exceeds %d bytes", what_, body_sink_.cap))
          .WithPayload(std::make_shared<BodyTooLarge>(body_sink_.cap));
    }
    if (header_sink_.over) {
      return base::Error(base::Sprintf("%s: the answer's head exceeds %d bytes", what_, kMaxHeadBytes));
    }
    if (body_sink_.stopped) return base::Error(base::Sprintf("%s: the body's reader stopped the transfer", what_));
    if (read_sink_.err) return base::Wrap(read_sink_.err, what_);
    if (end_.code != CURLE_OK && pin_.refused()) {
      base::Error err(base::Sprintf("%s: %s", what_, PinFailure(pin_)));
      if (!pin_.mismatch.empty()) err = err.WithPayload(std::make_shared<ThumbprintMismatch>());
      if (pin_.untrusted) err = err.WithPayload(std::make_shared<CertificateUntrusted>());
      return err;
    }
    if (header_sink_.open && LineTooLong(end_.code)) {
      return base::Error(base::Sprintf("%s: a header line exceeds %d bytes", what_, CURL_MAX_HTTP_HEADER));
    }
    if (end_.code != CURLE_OK) {
      std::string_view text = errbuf_[0] ? errbuf_ : curl_easy_strerror(end_.code);
      return base::Error(base::Sprintf("%s: %s", what_, TooOldProtocol(text) ? kTooOldProtocol : text));
    }
    resp_.status = static_cast<int>(status_);
    if (jar_ != nullptr) jar_->SetFromHeaders(req_.url, resp_.headers);
    return std::move(resp_);
  }

  Client& c_;
  const ClientOptions& opts_;
  const base::Context& ctx_;
  const Request& req_;
  const std::string what_;  // how errors name the request: "Get \"URL\""
  std::string url_;         // as libcurl is given it
  CookieJar* jar_;
  std::unique_ptr<Handle> h_;
  CURL* easy_ = nullptr;
  Response resp_;
  char errbuf_[CURL_ERROR_SIZE] = {0};
  curl_slist* headers_ = nullptr;
  curl_slist* connect_list_ = nullptr;
  std::string host_header_, connect_to_;
  BodySink body_sink_{&resp_.body, BodyCap(opts_, req_), nullptr, req_.on_body ? &req_.on_body : nullptr,
                      req_.unbounded_stream};
  HeaderSink header_sink_{&resp_.headers,
                          &resp_.status_line,
                          nullptr,
                          req_.want_peer_certificate ? &resp_.peer_certificate : nullptr,
                          req_.on_headers ? &req_.on_headers : nullptr,
                          opts_.max_redirects > 0};
  ReadSink read_sink_{&req_.body_reader, {}};
  std::optional<Watch> watch_;
  LoopEnd end_;
  long status_ = 0;
  PinCheck pin_;  // the handshake's verdict, kept past the handle
};

base::Result<Response> Client::Do(const base::Context& ctx, const Request& req) {
  Transfer t(*this, ctx, req);
  return t.Run();
}

namespace {

// One handshake-only connection's state, read by its verification hook.
struct PeerRead {
  bool verify = false;
  PinCheck pin;
  std::vector<std::string> chain;  // as presented, leaf first
};

// Runs on every handshake, verified or not: the chain is kept, then checked
// when asked.
int RecordAndVerify(X509_STORE_CTX* ctx, void* arg) {
  auto* read = static_cast<PeerRead*>(arg);
  read->chain.clear();
  if (const auto* presented = X509_STORE_CTX_get0_untrusted(ctx)) {
    const auto* stack = reinterpret_cast<const OPENSSL_STACK*>(presented);
    for (int i = 0; i < OPENSSL_sk_num(stack); ++i) {
      read->chain.push_back(DerOf(static_cast<X509*>(OPENSSL_sk_value(stack, i))));
    }
  } else if (X509* leaf = X509_STORE_CTX_get0_cert(ctx)) {
    read->chain.push_back(DerOf(leaf));
  }
  return read->verify ? VerifyPinned(ctx, &read->pin) : 1;
}

CURLcode OnPeerReadContext(CURL*, void* ssl_ctx, void* arg) {
  SSL_CTX_set_cert_verify_callback(static_cast<SSL_CTX*>(ssl_ctx), RecordAndVerify, arg);
  return CURLE_OK;
}

bool IsIPLiteral(const std::string& host) {
  unsigned char buf[16];
  return inet_pton(AF_INET, host.c_str(), buf) == 1 || inet_pton(AF_INET6, host.c_str(), buf) == 1;
}

std::string Bracketed(const std::string& host) {
  return host.find(':') != std::string::npos ? "[" + host + "]" : host;
}

// The addresses of `host` as libcurl's resolve list takes them
// ("host:port:a,[v6]"). Resolved here rather than by libcurl, which keeps
// no reason for a failed lookup.
base::Result<std::string> Resolve(const std::string& addr, const std::string& host, const std::string& port) {
  addrinfo hints = {};
  hints.ai_family = AF_UNSPEC;
  hints.ai_socktype = SOCK_STREAM;
  addrinfo* res = nullptr;
  if (int rc = getaddrinfo(host.c_str(), port.c_str(), &hints, &res); rc != 0) {
    return base::Errorf("dial tcp %s: lookup %s: %s", addr, host, gai_strerror(rc));
  }
  std::string entry = Bracketed(host) + ":" + port + ":";
  for (addrinfo* ai = res; ai != nullptr; ai = ai->ai_next) {
    char text[INET6_ADDRSTRLEN] = {0};
    const void* where = ai->ai_family == AF_INET6
                            ? static_cast<const void*>(&reinterpret_cast<sockaddr_in6*>(ai->ai_addr)->sin6_addr)
                            : static_cast<const void*>(&reinterpret_cast<sockaddr_in*>(ai->ai_addr)->sin_addr);
    if (inet_ntop(ai->ai_family, where, text, sizeof text) == nullptr) continue;
    if (entry.back() != ':') entry += ",";
    entry += ai->ai_family == AF_INET6 ? "[" + std::string(text) + "]" : std::string(text);
  }
  freeaddrinfo(res);
  return entry;
}

// The words of a failed handshake that the verification hook did not
// refuse: the TLS library's own text, which libcurl prefixes with the
// library's name and version.
std::string HandshakeFailure(CURLcode code, const char* errbuf, const TLSOptions& tls) {
  std::string_view text = errbuf[0] ? errbuf : curl_easy_strerror(code);
  if (code == CURLE_SSL_CACERT_BADFILE && !tls.ca_data.empty()) return "the CA data holds no certificate";
  // A socket that failed under the handshake leaves the TLS library no text.
  bool socket_failed = text.starts_with("Send failure:") || text.starts_with("Recv failure:") ||
                       text.starts_with("OpenSSL SSL_connect:");
  if (socket_failed) return "handshake failed";
  if (TooOldProtocol(text)) return std::string(kTooOldProtocol);
  if (text.starts_with("OpenSSL/")) {
    size_t colon = text.find(": ");
    if (colon != std::string_view::npos) text.remove_prefix(colon + 2);
  }
  return std::string(text);
}

}  // namespace

base::Result<std::vector<std::string>> PeerCertificates(const base::Context& ctx, std::string_view host_port,
                                                        const TLSOptions& given, PhaseLimits limits) {
  InitCurl();
  std::string addr(host_port);
  std::string host, port;
  if (!addr.empty() && addr[0] == '[') {
    size_t close_br = addr.find(']');
    host = addr.substr(1, close_br - 1);
    port = addr.substr(std::min(addr.size(), close_br + 2));
  } else {
    size_t colon = addr.rfind(':');
    host = addr.substr(0, colon);
    port = colon == std::string::npos ? "" : addr.substr(colon + 1);
  }
  TLSOptions tls = given;
  BASE_RETURN_IF_ERROR(ReadFiles(tls));
  std::string dial_to;  // empty: an address already
  if (!IsIPLiteral(host)) {
    BASE_ASSIGN_OR_RETURN(dial_to, Resolve(addr, host, port));
  }
  if (base::Error e = ctx.Err()) return base::Wrap(e, "dial tcp " + addr);

  // The name spoken (SNI) and checked; the connection still goes to `host`.
  std::string name = tls.server_name.empty() ? host : tls.server_name;
  std::string url = "https://" + Bracketed(name) + ":" + port + "/";
  std::string connect_to = Bracketed(name) + ":" + port + ":" + Bracketed(host) + ":" + port;

  struct Lists {
    curl_slist* resolve = nullptr;
    curl_slist* connect = nullptr;
    ~Lists() {
      curl_slist_free_all(resolve);
      curl_slist_free_all(connect);
    }
  };
  // All outlive the handle that points at them.
  Lists lists;
  char errbuf[CURL_ERROR_SIZE] = {0};
  PeerRead read;
  // OpenSSL may write to a socket the peer has closed, up to the closing alert.
  base::SigpipeGuard sigpipe_guard;
  Client::Handle h;  // its end closes the connection
  CURL* easy = h.easy;
  curl_easy_setopt(easy, CURLOPT_URL, url.c_str());
  curl_easy_setopt(easy, CURLOPT_CONNECT_ONLY, 1L);
  curl_easy_setopt(easy, CURLOPT_NOSIGNAL, 1L);
  curl_easy_setopt(easy, CURLOPT_ERRORBUFFER, errbuf);
  curl_easy_setopt(easy, CURLOPT_PROXY, "");
  if (!dial_to.empty()) {
    lists.resolve = curl_slist_append(lists.resolve, dial_to.c_str());
    curl_easy_setopt(easy, CURLOPT_RESOLVE, lists.resolve);
  }
  if (name != host) {
    lists.connect = curl_slist_append(lists.connect, connect_to.c_str());
    curl_easy_setopt(easy, CURLOPT_CONNECT_TO, lists.connect);
  }
  SetTLS(easy, tls);
  read.verify = !tls.insecure;
  UrlParts u{.scheme = "https", .host = Bracketed(host), .port = port, .rest = ""};
  read.pin = PinCheckFor(tls, u);
  InstallPinCheck(easy, OnPeerReadContext, &read);
  SetConnection(easy, ClientOptions{}, false);
  // The handshake ends the transfer: no stall limit follows.
  Watch watch(addr, Or(limits.connect, kConnectTimeout), Or(limits.handshake, kHandshakeTimeout), std::nullopt);
  watch.Install(easy);

  LoopEnd end = Perform(h.multi, easy, ctx, watch);
  bool connected = watch.Connected(easy);
  if (end.ctx_err) return base::Wrap(end.ctx_err, (connected ? "tls " : "dial tcp ") + addr);
  if (!end.limit_passed.empty()) return base::Error(end.limit_passed);
  CURLcode code = end.code;
  if (code == CURLE_OPERATION_TIMEDOUT) {
    if (!connected) return base::Errorf("dial tcp %s: connect: %s", addr, std::strerror(ETIMEDOUT));
    return base::Errorf("tls %s: handshake failed", addr);
  }
  if (code == CURLE_COULDNT_CONNECT) {
    long os_errno = 0;
    curl_easy_getinfo(easy, CURLINFO_OS_ERRNO, &os_errno);
    std::string why = os_errno != 0 ? std::strerror(static_cast<int>(os_errno)) : HandshakeFailure(code, errbuf, tls);
    return base::Errorf("dial tcp %s: connect: %s", addr, why);
  }
  const PinCheck& pin = read.pin;
  if (code != CURLE_OK && pin.refused()) {
    if (pin.invalid != 0) return base::Errorf("tls %s: x509: %s", addr, X509_verify_cert_error_string(pin.invalid));
    if (!pin.mismatch.empty()) {
      return base::Error(base::Sprintf("tls %s: host %q thumbprint does not match %q", addr, pin.host_port,
                                       pin.mismatch))
          .WithPayload(std::make_shared<ThumbprintMismatch>());
    }
    std::string why = pin.unknown_authority ? std::string("certificate signed by unknown authority")
                                            : "certificate is not valid for " + pin.host;
    return base::Error(base::Sprintf("tls %s: x509: %s", addr, why)).WithPayload(std::make_shared<CertificateUntrusted>());
  }
  if (code != CURLE_OK) {
    // Failures of the settings themselves name no address.
    bool settings = code == CURLE_SSL_CACERT_BADFILE || code == CURLE_SSL_CERTPROBLEM;
    if (settings) return base::Error("tls: " + HandshakeFailure(code, errbuf, tls));
    return base::Errorf("tls %s: %s", addr, HandshakeFailure(code, errbuf, tls));
  }
  if (read.chain.empty() || read.chain.front().empty()) {
    return base::Errorf("tls %s: the server presented no certificate", addr);
  }
  return std::move(read.chain);
}

bool IsUntrustedVerifyError(int e) {
  switch (e) {
    case X509_V_ERR_DEPTH_ZERO_SELF_SIGNED_CERT:
    case X509_V_ERR_SELF_SIGNED_CERT_IN_CHAIN:
    case X509_V_ERR_UNABLE_TO_GET_ISSUER_CERT:
    case X509_V_ERR_UNABLE_TO_GET_ISSUER_CERT_LOCALLY:
    case X509_V_ERR_UNABLE_TO_VERIFY_LEAF_SIGNATURE:
    case X509_V_ERR_CERT_UNTRUSTED:
      return true;
    default:
      return false;
  }
}

}  // namespace http
