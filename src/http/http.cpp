#include "http/http.h"

#include <curl/curl.h>
#include <openssl/ssl.h>
#include <openssl/x509.h>

#include <algorithm>
#include <map>
#include <mutex>
#include <optional>

#include "base/format.h"
#include "base/strings.h"
#include "http/address.h"
#include "http/failures.h"
#include "http/pin.h"
#include "http/transfer.h"

namespace http {

namespace {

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

// The key of WithServerWait's value, a std::optional<base::Duration>.
constexpr char kServerWait = 0;

}  // namespace

std::string_view Response::HeaderValue(std::string_view name) const { return http::HeaderValue(headers, name); }

base::Context WithServerWait(const base::Context& parent, std::optional<base::Duration> wait) {
  return base::Context::WithValue(parent, &kServerWait, std::make_shared<const std::optional<base::Duration>>(wait));
}

struct Client::Pool {
  std::mutex mu;
  std::vector<std::unique_ptr<Handle>> idle;
  SharedStore trusted;
};

Client::Client(ClientOptions opts) : opts_(std::move(opts)), pool_(std::make_unique<Pool>()) {
  if (opts_.cookies) jar_ = std::make_shared<CookieJar>();
}
Client::~Client() = default;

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
    SetHeaders();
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

  // The URL and the address it goes to: with a configured server name, the
  // URL's own address still, and the URL's host in the Host header.
  void SetTarget() {
    UrlParts u;
    std::optional<Renamed> target;
    if (!opts_.tls.server_name.empty() && SplitUrl(req_.url, u)) target = RenameServer(u, opts_.tls.server_name);
    if (target) {
      url_ = std::move(target->url);
      connect_list_ = curl_slist_append(connect_list_, target->connect_to.c_str());
      host_header_ = std::move(target->host_header);
      headers_ = curl_slist_append(headers_, host_header_.c_str());
    }
    curl_easy_setopt(easy_, CURLOPT_URL, url_.c_str());
    curl_easy_setopt(easy_, CURLOPT_NOSIGNAL, 1L);
    curl_easy_setopt(easy_, CURLOPT_ERRORBUFFER, errbuf_);
    if (connect_list_) curl_easy_setopt(easy_, CURLOPT_CONNECT_TO, connect_list_);
  }

  // The request's headers, after SetTarget's Host header.
  void SetHeaders() {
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
    curl_easy_setopt(easy_, CURLOPT_HTTPHEADER, headers_);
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
    if (end_.code != CURLE_OK && pin_.refused()) return PinRefusal(pin_, what_, Asker::kRequest);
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
  std::string host_header_;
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

}  // namespace http
