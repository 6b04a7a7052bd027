#include "http/http.h"

#include <curl/curl.h>
#include <dlfcn.h>
#include <openssl/evp.h>
#include <openssl/ssl.h>
#include <openssl/x509.h>
#include <openssl/x509v3.h>

#include <algorithm>
#include <cctype>
#include <cstdlib>
#include <mutex>

#include "base/file.h"
#include "base/format.h"

namespace http {

namespace {

// libcurl and its TLS stack are opened on the first client only: most runs
// of the programs that link this never make a request, and mapping the
// library costs several megabytes of resident memory at start-up.
struct CurlApi {
  decltype(&curl_global_init) global_init;
  decltype(&curl_easy_init) easy_init;
  decltype(&curl_easy_cleanup) easy_cleanup;
  decltype(&curl_easy_reset) easy_reset;
  decltype(&curl_easy_setopt) easy_setopt;
  decltype(&curl_easy_getinfo) easy_getinfo;
  decltype(&curl_easy_strerror) easy_strerror;
  decltype(&curl_multi_init) multi_init;
  decltype(&curl_multi_cleanup) multi_cleanup;
  decltype(&curl_multi_add_handle) multi_add_handle;
  decltype(&curl_multi_remove_handle) multi_remove_handle;
  decltype(&curl_multi_perform) multi_perform;
  decltype(&curl_multi_info_read) multi_info_read;
  decltype(&curl_multi_poll) multi_poll;
  decltype(&curl_slist_append) slist_append;
  decltype(&curl_slist_free_all) slist_free_all;
};

// The OpenSSL functions of the pinning check, from the copy libcurl loaded.
struct SslApi {
  decltype(&SSL_CTX_set_cert_verify_callback) ctx_set_cert_verify_callback;
  decltype(&SSL_get1_peer_certificate) get1_peer_certificate;
  decltype(&X509_STORE_CTX_set_verify_cb) store_set_verify_cb;
  decltype(&X509_verify_cert) verify_cert;
  decltype(&X509_STORE_CTX_get_error) store_get_error;
  decltype(&X509_STORE_CTX_set_error) store_set_error;
  decltype(&X509_STORE_CTX_get0_cert) store_get0_cert;
  decltype(&X509_check_host) check_host;
  decltype(&X509_check_ip_asc) check_ip_asc;
  decltype(&X509_verify_cert_error_string) error_string;
  decltype(&i2d_X509) i2d;
  decltype(&X509_free) x509_free;
  decltype(&EVP_Digest) digest;
  decltype(&EVP_sha1) sha1;
  decltype(&EVP_sha256) sha256;
};
const SslApi* ssl = nullptr;  // set once by LoadCurl

const CurlApi* curl = nullptr;  // set once by LoadCurl

base::Result<const CurlApi*> LoadCurl() {
  static const base::Result<const CurlApi*> loaded = []() -> base::Result<const CurlApi*> {
    void* lib = dlopen("libcurl.so.4", RTLD_NOW | RTLD_LOCAL);
    if (!lib) lib = dlopen("libcurl.so", RTLD_NOW | RTLD_LOCAL);
    if (!lib) return base::Error(base::Sprintf("loading libcurl: %s", dlerror()));
    static CurlApi api;
    std::string missing;
    auto bind = [&](auto& fn, const char* name) {
      fn = reinterpret_cast<std::remove_reference_t<decltype(fn)>>(dlsym(lib, name));
      if (!fn && missing.empty()) missing = name;
    };
    bind(api.global_init, "curl_global_init");
    bind(api.easy_init, "curl_easy_init");
    bind(api.easy_cleanup, "curl_easy_cleanup");
    bind(api.easy_reset, "curl_easy_reset");
    bind(api.easy_setopt, "curl_easy_setopt");
    bind(api.easy_getinfo, "curl_easy_getinfo");
    bind(api.easy_strerror, "curl_easy_strerror");
    bind(api.multi_init, "curl_multi_init");
    bind(api.multi_cleanup, "curl_multi_cleanup");
    bind(api.multi_add_handle, "curl_multi_add_handle");
    bind(api.multi_remove_handle, "curl_multi_remove_handle");
    bind(api.multi_perform, "curl_multi_perform");
    bind(api.multi_info_read, "curl_multi_info_read");
    bind(api.multi_poll, "curl_multi_poll");
    bind(api.slist_append, "curl_slist_append");
    bind(api.slist_free_all, "curl_slist_free_all");
    if (!missing.empty()) return base::Error(base::Sprintf("loading libcurl: no symbol %s", missing));
    // libcurl brought its TLS libraries in; the pinning check uses the same copies.
    void* libssl = dlopen("libssl.so.3", RTLD_NOW | RTLD_LOCAL);
    void* libcrypto = dlopen("libcrypto.so.3", RTLD_NOW | RTLD_LOCAL);
    if (!libssl || !libcrypto) return base::Error(base::Sprintf("loading OpenSSL: %s", dlerror()));
    static SslApi sapi;
    auto bind_from = [&](void* from, auto& fn, const char* name) {
      fn = reinterpret_cast<std::remove_reference_t<decltype(fn)>>(dlsym(from, name));
      if (!fn && missing.empty()) missing = name;
    };
    bind_from(libssl, sapi.ctx_set_cert_verify_callback, "SSL_CTX_set_cert_verify_callback");
    bind_from(libssl, sapi.get1_peer_certificate, "SSL_get1_peer_certificate");
    bind_from(libcrypto, sapi.store_set_verify_cb, "X509_STORE_CTX_set_verify_cb");
    bind_from(libcrypto, sapi.verify_cert, "X509_verify_cert");
    bind_from(libcrypto, sapi.store_get_error, "X509_STORE_CTX_get_error");
    bind_from(libcrypto, sapi.store_set_error, "X509_STORE_CTX_set_error");
    bind_from(libcrypto, sapi.store_get0_cert, "X509_STORE_CTX_get0_cert");
    bind_from(libcrypto, sapi.check_host, "X509_check_host");
    bind_from(libcrypto, sapi.check_ip_asc, "X509_check_ip_asc");
    bind_from(libcrypto, sapi.error_string, "X509_verify_cert_error_string");
    bind_from(libcrypto, sapi.i2d, "i2d_X509");
    bind_from(libcrypto, sapi.x509_free, "X509_free");
    bind_from(libcrypto, sapi.digest, "EVP_Digest");
    bind_from(libcrypto, sapi.sha1, "EVP_sha1");
    bind_from(libcrypto, sapi.sha256, "EVP_sha256");
    if (!missing.empty()) return base::Error(base::Sprintf("loading OpenSSL: no symbol %s", missing));
    ssl = &sapi;
    api.global_init(CURL_GLOBAL_DEFAULT);
    curl = &api;
    return &api;
  }();
  return loaded;
}

// "GET" -> "Get", as transport errors name the method.
std::string MethodWord(std::string_view m) {
  std::string s(m);
  for (size_t i = 1; i < s.size(); ++i) s[i] = static_cast<char>(std::tolower(static_cast<unsigned char>(s[i])));
  return s;
}

bool EqualFold(std::string_view a, std::string_view b) {
  return a.size() == b.size() && std::equal(a.begin(), a.end(), b.begin(), [](char x, char y) {
           return std::tolower(static_cast<unsigned char>(x)) == std::tolower(static_cast<unsigned char>(y));
         });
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
  size_t cap;  // zero: none
  CURL* easy;
  const std::function<bool(std::string_view)>* stream;  // null: every body into `out`
  size_t seen = 0;
  bool over = false;
  bool stopped = false;
};

size_t OnBody(char* data, size_t size, size_t n, void* user) {
  auto* sink = static_cast<BodySink*>(user);
  if (sink->cap && sink->seen + size * n > sink->cap) {
    sink->over = true;
    return 0;  // aborts the transfer
  }
  sink->seen += size * n;
  if (sink->stream != nullptr) {
    long status = 0;
    curl->easy_getinfo(sink->easy, CURLINFO_RESPONSE_CODE, &status);
    if (status >= 200 && status < 300) {
      if (!(*sink->stream)(std::string_view(data, size * n))) {
        sink->stopped = true;
        return 0;
      }
      return size * n;
    }
  }
  sink->out->append(data, size * n);
  return size * n;
}

// The standard reason phrases, for status lines that carry none (HTTP/2).
std::string_view ReasonPhrase(long status) {
  switch (status) {
    case 200: return "OK";
    case 201: return "Created";
    case 204: return "No Content";
    case 400: return "Bad Request";
    case 401: return "Unauthorized";
    case 403: return "Forbidden";
    case 404: return "Not Found";
    case 500: return "Internal Server Error";
    case 502: return "Bad Gateway";
    case 503: return "Service Unavailable";
    case 504: return "Gateway Timeout";
    default: return "";
  }
}

struct HeaderSink {
  std::vector<Header>* headers;
  std::string* status_line;
  CURL* easy;
  std::string* peer_certificate;  // null: not asked for
  const std::function<void(int, const std::string&, const std::vector<Header>&)>* on_headers;  // null: none
  bool follows_redirects;
};

std::string DerOf(X509* x) {
  int n = ssl->i2d(x, nullptr);
  if (n <= 0) return {};
  std::string out(static_cast<size_t>(n), '\0');
  auto* p = reinterpret_cast<unsigned char*>(out.data());
  ssl->i2d(x, &p);
  return out;
}

size_t OnHeader(char* data, size_t size, size_t n, void* user) {
  auto* sink = static_cast<HeaderSink*>(user);
  std::string_view line(data, size * n);
  while (!line.empty() && (line.back() == '\r' || line.back() == '\n')) line.remove_suffix(1);
  if (line.starts_with("HTTP/")) {
    sink->headers->clear();  // a new response (after 100 Continue or a redirect)
    std::string_view rest = line.substr(std::min(line.size(), line.find(' ') + 1));
    while (!rest.empty() && rest.back() == ' ') rest.remove_suffix(1);
    *sink->status_line = std::string(rest);
    if (rest.find(' ') == std::string_view::npos) {
      std::string_view reason = ReasonPhrase(std::atol(std::string(rest).c_str()));
      if (!reason.empty()) sink->status_line->append(" ").append(reason);
    }
    if (sink->peer_certificate != nullptr && sink->peer_certificate->empty()) {
      curl_tlssessioninfo* info = nullptr;
      if (curl->easy_getinfo(sink->easy, CURLINFO_TLS_SSL_PTR, &info) == CURLE_OK && info != nullptr &&
          info->backend == CURLSSLBACKEND_OPENSSL && info->internals != nullptr) {
        if (X509* x = ssl->get1_peer_certificate(static_cast<SSL*>(info->internals))) {
          *sink->peer_certificate = DerOf(x);
          ssl->x509_free(x);
        }
      }
    }
    return size * n;
  }
  if (line.empty() && sink->on_headers != nullptr) {
    // The end of a header block: the final answer's unless it is interim or
    // a redirect that is followed.
    long status = 0;
    curl->easy_getinfo(sink->easy, CURLINFO_RESPONSE_CODE, &status);
    if (status >= 200 && !(sink->follows_redirects && status >= 300 && status < 400)) {
      (*sink->on_headers)(static_cast<int>(status), *sink->status_line, *sink->headers);
    }
    return size * n;
  }
  size_t colon = line.find(':');
  if (colon != std::string_view::npos) {
    std::string_view value = line.substr(colon + 1);
    while (!value.empty() && (value.front() == ' ' || value.front() == '\t')) value.remove_prefix(1);
    while (!value.empty() && value.back() == ' ') value.remove_suffix(1);
    sink->headers->push_back({std::string(line.substr(0, colon)), std::string(value)});
  }
  return size * n;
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
  if (ssl->digest(der.data(), der.size(), digest, &len, md, nullptr) != 1) return {};
  static constexpr char kHex[] = "0123456789ABCDEF";
  std::string out;
  for (unsigned int i = 0; i < len; ++i) {
    if (i > 0) out.push_back(':');
    out.push_back(kHex[digest[i] >> 4]);
    out.push_back(kHex[digest[i] & 15]);
  }
  return out;
}

// One handshake's pinning check (ClientOptions::tls.pinned_thumbprint).
struct PinCheck {
  const std::function<std::string(std::string_view)>* lookup = nullptr;
  std::string host;       // as the certificate names it: no brackets
  std::string host_port;  // as thumbprints are recorded: "host:port", IPv6 in brackets
  std::string failure;    // why the handshake was refused; empty when it was not
  bool untrusted = false;
  bool mismatch = false;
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
    int e = ssl->store_get_error(ctx);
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
  ssl->store_set_verify_cb(ctx, CollectChainError);
  ssl->verify_cert(ctx);
  chain_verdict = nullptr;
  X509* leaf = ssl->store_get0_cert(ctx);
  if (verdict.other != 0 || leaf == nullptr) {
    int e = verdict.other != 0 ? verdict.other : X509_V_ERR_UNSPECIFIED;
    pin->failure = base::Sprintf("tls: %s", ssl->error_string(e));
    ssl->store_set_error(ctx, e);
    return 0;
  }
  bool is_ip = pin->host.find(':') != std::string::npos ||
               pin->host.find_first_not_of("0123456789.") == std::string::npos;
  bool name_ok = is_ip ? ssl->check_ip_asc(leaf, pin->host.c_str(), 0) == 1
                       : ssl->check_host(leaf, pin->host.data(), pin->host.size(), 0, nullptr) == 1;
  if (!verdict.untrusted && name_ok) {
    ssl->store_set_error(ctx, X509_V_OK);
    return 1;
  }
  std::string want = pin->lookup != nullptr && *pin->lookup ? (*pin->lookup)(pin->host_port) : std::string();
  if (want.empty()) {
    pin->untrusted = true;
    pin->failure = verdict.untrusted
                       ? std::string("tls: certificate signed by unknown authority")
                       : base::Sprintf("tls: certificate of another host than %q, so the certificate is not trusted", pin->host);
    ssl->store_set_error(ctx, X509_V_ERR_CERT_UNTRUSTED);
    return 0;
  }
  std::string der = DerOf(leaf);
  if (want == Thumbprint(der, ssl->sha256()) || want == Thumbprint(der, ssl->sha1())) {
    ssl->store_set_error(ctx, X509_V_OK);
    return 1;
  }
  pin->mismatch = true;
  pin->failure = base::Sprintf("host %q thumbprint does not match %q", pin->host_port, want);
  ssl->store_set_error(ctx, X509_V_ERR_CERT_REJECTED);
  return 0;
}

CURLcode OnSslContext(CURL*, void* ssl_ctx, void* arg) {
  ssl->ctx_set_cert_verify_callback(static_cast<SSL_CTX*>(ssl_ctx), VerifyPinned, arg);
  return CURLE_OK;
}

void SetBlob(CURL* easy, CURLoption opt, const std::string& data) {
  curl_blob blob{const_cast<char*>(data.data()), data.size(), CURL_BLOB_COPY};
  curl->easy_setopt(easy, opt, &blob);
}

// Long waits in the transfer loop are cut so cancellation is seen promptly.
constexpr int kPollMillis = 25;

}  // namespace

std::string_view Response::HeaderValue(std::string_view name) const {
  for (const Header& h : headers) {
    if (EqualFold(h.name, name)) return h.value;
  }
  return {};
}

struct Client::Handle {
  Handle() : multi(curl->multi_init()), easy(curl->easy_init()) {}
  ~Handle() {
    curl->easy_cleanup(easy);
    curl->multi_cleanup(multi);
  }
  CURLM* multi;
  CURL* easy;
  // The pinning check of the handle's connections: it lives as long as the
  // connections it is installed on.
  PinCheck pin;
};

struct Client::Pool {
  std::mutex mu;
  std::vector<std::unique_ptr<Handle>> idle;
};

Client::Client(ClientOptions opts) : opts_(std::move(opts)), pool_(std::make_unique<Pool>()) {
  if (opts_.cookies) jar_ = std::make_shared<CookieJar>();
}
Client::~Client() = default;

std::string ThumbprintSHA1(std::string_view der) {
  if (!LoadCurl().ok()) return {};
  return Thumbprint(der, ssl->sha1());
}

std::string ThumbprintSHA256(std::string_view der) {
  if (!LoadCurl().ok()) return {};
  return Thumbprint(der, ssl->sha256());
}

base::Result<std::shared_ptr<Client>> Client::New(const ClientOptions& in) {
  BASE_RETURN_IF_ERROR(LoadCurl());
  ClientOptions opts = in;
  // Files are read once, here; their contents then travel as in-memory blobs.
  auto load = [](std::string& data, const std::string& file) -> base::Error {
    if (!data.empty() || file.empty()) return {};
    BASE_ASSIGN_OR_RETURN(data, base::ReadUserFile(file));
    return {};
  };
  BASE_RETURN_IF_ERROR(load(opts.tls.ca_data, opts.tls.ca_file));
  BASE_RETURN_IF_ERROR(load(opts.tls.cert_data, opts.tls.cert_file));
  BASE_RETURN_IF_ERROR(load(opts.tls.key_data, opts.tls.key_file));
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

base::Result<Response> Client::Do(const base::Context& ctx, const Request& req) {
  std::string what = base::Sprintf("%s %q", MethodWord(req.method), req.url);
  if (opts_.limiter) {
    if (base::Error e = opts_.limiter->Wait(ctx)) return base::Wrap(e, what);
  }
  if (base::Error e = ctx.Err()) return base::Wrap(e, what);

  std::unique_ptr<Handle> h = Take();
  CURL* easy = h->easy;
  curl->easy_reset(easy);  // keeps the connection cache

  Response resp;
  char errbuf[CURL_ERROR_SIZE] = {0};
  curl_slist* headers = nullptr;
  std::string url = req.url;
  std::string host_header;
  std::string connect_to;
  curl_slist* connect_list = nullptr;
  if (!opts_.tls.server_name.empty()) {
    // Connect to the URL's address but speak TLS (SNI and verification) for
    // the configured name; the Host header stays the URL's.
    UrlParts u;
    if (SplitUrl(req.url, u)) {
      url = u.scheme + "://" + opts_.tls.server_name + ":" + u.port + u.rest;
      connect_to = opts_.tls.server_name + ":" + u.port + ":" + u.host + ":" + u.port;
      connect_list = curl->slist_append(connect_list, connect_to.c_str());
      host_header = "Host: " + u.host + (u.port == "443" ? "" : ":" + u.port);
      headers = curl->slist_append(headers, host_header.c_str());
    }
  }
  for (const Header& hd : req.headers) {
    std::string line = hd.name + ": " + hd.value;
    headers = curl->slist_append(headers, line.c_str());
  }
  CookieJar* jar = req.jar != nullptr ? req.jar : jar_.get();
  if (jar != nullptr) {
    std::string cookie = jar->Header(req.url);
    if (!cookie.empty()) headers = curl->slist_append(headers, ("Cookie: " + cookie).c_str());
  }
  headers = curl->slist_append(headers, "Expect:");

  curl->easy_setopt(easy, CURLOPT_URL, url.c_str());
  curl->easy_setopt(easy, CURLOPT_NOSIGNAL, 1L);
  curl->easy_setopt(easy, CURLOPT_ERRORBUFFER, errbuf);
  curl->easy_setopt(easy, CURLOPT_WRITEFUNCTION, OnBody);
  BodySink sink{&resp.body, opts_.max_body_bytes, easy, req.on_body ? &req.on_body : nullptr};
  // A streamed body arrives in large pieces: fewer callbacks on bulk downloads.
  if (req.on_body) curl->easy_setopt(easy, CURLOPT_BUFFERSIZE, 512L * 1024);
  curl->easy_setopt(easy, CURLOPT_WRITEDATA, &sink);
  if (opts_.max_redirects > 0) {
    curl->easy_setopt(easy, CURLOPT_FOLLOWLOCATION, 1L);
    curl->easy_setopt(easy, CURLOPT_MAXREDIRS, static_cast<long>(opts_.max_redirects));
    curl->easy_setopt(easy, CURLOPT_REDIR_PROTOCOLS_STR, "http,https");
  }
  HeaderSink header_sink{&resp.headers, &resp.status_line, easy,
                         req.want_peer_certificate ? &resp.peer_certificate : nullptr,
                         req.on_headers ? &req.on_headers : nullptr, opts_.max_redirects > 0};
  curl->easy_setopt(easy, CURLOPT_HEADERFUNCTION, OnHeader);
  curl->easy_setopt(easy, CURLOPT_HEADERDATA, &header_sink);
  curl->easy_setopt(easy, CURLOPT_HTTPHEADER, headers);
  if (connect_list) curl->easy_setopt(easy, CURLOPT_CONNECT_TO, connect_list);
  if (!opts_.user_agent.empty()) curl->easy_setopt(easy, CURLOPT_USERAGENT, opts_.user_agent.c_str());
  ReadSink read_sink{&req.body_reader, {}};
  if (req.body_reader) {
    curl->easy_setopt(easy, CURLOPT_UPLOAD, 1L);
    curl->easy_setopt(easy, CURLOPT_READFUNCTION, OnRead);
    curl->easy_setopt(easy, CURLOPT_READDATA, &read_sink);
    curl->easy_setopt(easy, CURLOPT_INFILESIZE_LARGE, static_cast<curl_off_t>(req.body_length));
    // 64 KiB pieces (larger ones measured slower on TLS uploads).
    curl->easy_setopt(easy, CURLOPT_UPLOAD_BUFFERSIZE, 64L * 1024);
    if (req.method != "PUT") curl->easy_setopt(easy, CURLOPT_CUSTOMREQUEST, req.method.c_str());
  } else if (req.method == "GET") {
    curl->easy_setopt(easy, CURLOPT_HTTPGET, 1L);
  } else if (req.method == "HEAD") {
    curl->easy_setopt(easy, CURLOPT_NOBODY, 1L);
  } else {
    curl->easy_setopt(easy, CURLOPT_CUSTOMREQUEST, req.method.c_str());
    if (!req.body.empty() || req.method == "POST" || req.method == "PUT" || req.method == "PATCH") {
      curl->easy_setopt(easy, CURLOPT_POSTFIELDSIZE_LARGE, static_cast<curl_off_t>(req.body.size()));
      curl->easy_setopt(easy, CURLOPT_POSTFIELDS, req.body.data());
    }
  }
  base::Duration connect = opts_.connect_timeout > base::Duration() ? opts_.connect_timeout : 30 * base::Second;
  curl->easy_setopt(easy, CURLOPT_CONNECTTIMEOUT_MS, static_cast<long>(connect.Milliseconds()));
  if (opts_.timeout > base::Duration()) {
    curl->easy_setopt(easy, CURLOPT_TIMEOUT_MS, static_cast<long>(std::max<int64_t>(1, opts_.timeout.Milliseconds())));
  }

  const TLSOptions& tls = opts_.tls;
  if (tls.insecure) {
    curl->easy_setopt(easy, CURLOPT_SSL_VERIFYPEER, 0L);
    curl->easy_setopt(easy, CURLOPT_SSL_VERIFYHOST, 0L);
  } else if (!tls.ca_data.empty()) {
    SetBlob(easy, CURLOPT_CAINFO_BLOB, tls.ca_data);
  }
  if (tls.only_given_cas) {
    curl->easy_setopt(easy, CURLOPT_CAPATH, nullptr);
    curl->easy_setopt(easy, CURLOPT_CAINFO, nullptr);
  }
  if (tls.min_tls12) curl->easy_setopt(easy, CURLOPT_SSLVERSION, static_cast<long>(CURL_SSLVERSION_TLSv1_2));
  if (!tls.cert_data.empty()) {
    SetBlob(easy, CURLOPT_SSLCERT_BLOB, tls.cert_data);
    curl->easy_setopt(easy, CURLOPT_SSLCERTTYPE, "PEM");
  }
  if (!tls.key_data.empty()) {
    SetBlob(easy, CURLOPT_SSLKEY_BLOB, tls.key_data);
    curl->easy_setopt(easy, CURLOPT_SSLKEYTYPE, "PEM");
  }
  if (!opts_.proxy_url.empty()) curl->easy_setopt(easy, CURLOPT_PROXY, opts_.proxy_url.c_str());
  PinCheck& pin = h->pin;
  pin = PinCheck{};
  if ((tls.pinned_thumbprint || !tls.verify_host.empty()) && !tls.insecure) {
    UrlParts u;
    if (SplitUrl(url, u)) {
      pin.lookup = &tls.pinned_thumbprint;
      pin.host_port = u.host + ":" + u.port;
      pin.host = u.host.size() > 1 && u.host.front() == '[' ? u.host.substr(1, u.host.size() - 2) : u.host;
      if (!tls.server_name.empty()) pin.host = tls.server_name;
      if (!tls.verify_host.empty()) pin.host = tls.verify_host;
    }
    // The check names the host itself, so that another host's certificate
    // counts as untrusted and can be pinned; sessions are not resumed, as a
    // resumed handshake would skip the check.
    curl->easy_setopt(easy, CURLOPT_SSL_VERIFYHOST, 0L);
    curl->easy_setopt(easy, CURLOPT_SSL_CTX_FUNCTION, OnSslContext);
    curl->easy_setopt(easy, CURLOPT_SSL_CTX_DATA, &pin);
    curl->easy_setopt(easy, CURLOPT_SSL_SESSIONID_CACHE, 0L);
  }
  if (!opts_.unix_socket.empty()) curl->easy_setopt(easy, CURLOPT_UNIX_SOCKET_PATH, opts_.unix_socket.c_str());
  curl->easy_setopt(easy, CURLOPT_HTTP_VERSION,
                    static_cast<long>(opts_.http2 ? CURL_HTTP_VERSION_2TLS : CURL_HTTP_VERSION_1_1));
  curl->easy_setopt(easy, CURLOPT_TCP_KEEPALIVE, 1L);
  curl->easy_setopt(easy, CURLOPT_TCP_KEEPIDLE, 30L);
  curl->easy_setopt(easy, CURLOPT_TCP_KEEPINTVL, 30L);
  curl->easy_setopt(easy, CURLOPT_MAXAGE_CONN, 90L);
  if (req.close) curl->easy_setopt(easy, CURLOPT_FORBID_REUSE, 1L);

  // The context (cancellation and deadline) is checked between polls.
  base::Error ctx_err;
  CURLcode code = CURLE_OK;
  curl->multi_add_handle(h->multi, easy);
  for (bool done = false; !done;) {
    int running = 0;
    CURLMcode mc = curl->multi_perform(h->multi, &running);
    if (mc != CURLM_OK) {
      code = CURLE_FAILED_INIT;
      break;
    }
    int queued = 0;
    while (CURLMsg* msg = curl->multi_info_read(h->multi, &queued)) {
      if (msg->msg == CURLMSG_DONE) {
        code = msg->data.result;
        done = true;
      }
    }
    if (done) break;
    if ((ctx_err = ctx.Err())) break;
    curl->multi_poll(h->multi, nullptr, 0, kPollMillis, nullptr);
  }
  long status = 0;
  curl->easy_getinfo(easy, CURLINFO_RESPONSE_CODE, &status);
  curl->multi_remove_handle(h->multi, easy);
  curl->slist_free_all(headers);
  curl->slist_free_all(connect_list);
  if (ctx_err) {
    // The handle may hold a half-read connection; drop it rather than reuse.
    h.reset();
    return base::Wrap(ctx_err, what);
  }
  Give(std::move(h));
  if (sink.over) {
    return base::Error(base::Sprintf("%s: body exceeds %d bytes", what, opts_.max_body_bytes))
        .WithPayload(std::make_shared<BodyTooLarge>(opts_.max_body_bytes));
  }
  if (sink.stopped) return base::Error(base::Sprintf("%s: the body's reader stopped the transfer", what));
  if (read_sink.err) return base::Wrap(read_sink.err, what);
  if (code != CURLE_OK && !pin.failure.empty()) {
    base::Error err(base::Sprintf("%s: %s", what, pin.failure));
    if (pin.mismatch) err = err.WithPayload(std::make_shared<ThumbprintMismatch>());
    if (pin.untrusted) err = err.WithPayload(std::make_shared<CertificateUntrusted>());
    return err;
  }
  if (code != CURLE_OK) {
    std::string text = errbuf[0] ? std::string(errbuf) : std::string(curl->easy_strerror(code));
    return base::Error(base::Sprintf("%s: %s", what, text));
  }
  resp.status = static_cast<int>(status);
  if (jar != nullptr) jar->SetFromHeaders(req.url, resp.headers);
  return resp;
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
