#include "http/http.h"

#include <curl/curl.h>
#include <dlfcn.h>

#include <algorithm>
#include <cctype>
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

size_t OnHeader(char* data, size_t size, size_t n, void* user) {
  auto* headers = static_cast<std::vector<Header>*>(user);
  std::string_view line(data, size * n);
  if (line.starts_with("HTTP/")) {
    headers->clear();  // a new response (after 100 Continue or a redirect)
    return size * n;
  }
  size_t colon = line.find(':');
  if (colon != std::string_view::npos) {
    std::string_view value = line.substr(colon + 1);
    while (!value.empty() && (value.front() == ' ' || value.front() == '\t')) value.remove_prefix(1);
    while (!value.empty() && (value.back() == '\r' || value.back() == '\n' || value.back() == ' ')) value.remove_suffix(1);
    headers->push_back({std::string(line.substr(0, colon)), std::string(value)});
  }
  return size * n;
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
};

struct Client::Pool {
  std::mutex mu;
  std::vector<std::unique_ptr<Handle>> idle;
};

Client::Client(ClientOptions opts) : opts_(std::move(opts)), pool_(std::make_unique<Pool>()) {}
Client::~Client() = default;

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
  headers = curl->slist_append(headers, "Expect:");

  curl->easy_setopt(easy, CURLOPT_URL, url.c_str());
  curl->easy_setopt(easy, CURLOPT_NOSIGNAL, 1L);
  curl->easy_setopt(easy, CURLOPT_ERRORBUFFER, errbuf);
  curl->easy_setopt(easy, CURLOPT_WRITEFUNCTION, OnBody);
  BodySink sink{&resp.body, opts_.max_body_bytes, easy, req.on_body ? &req.on_body : nullptr};
  curl->easy_setopt(easy, CURLOPT_WRITEDATA, &sink);
  if (opts_.max_redirects > 0) {
    curl->easy_setopt(easy, CURLOPT_FOLLOWLOCATION, 1L);
    curl->easy_setopt(easy, CURLOPT_MAXREDIRS, static_cast<long>(opts_.max_redirects));
    curl->easy_setopt(easy, CURLOPT_REDIR_PROTOCOLS_STR, "http,https");
  }
  curl->easy_setopt(easy, CURLOPT_HEADERFUNCTION, OnHeader);
  curl->easy_setopt(easy, CURLOPT_HEADERDATA, &resp.headers);
  curl->easy_setopt(easy, CURLOPT_HTTPHEADER, headers);
  if (connect_list) curl->easy_setopt(easy, CURLOPT_CONNECT_TO, connect_list);
  if (!opts_.user_agent.empty()) curl->easy_setopt(easy, CURLOPT_USERAGENT, opts_.user_agent.c_str());
  if (req.method == "GET") {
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
  if (code != CURLE_OK) {
    std::string text = errbuf[0] ? std::string(errbuf) : std::string(curl->easy_strerror(code));
    return base::Error(base::Sprintf("%s: %s", what, text));
  }
  resp.status = static_cast<int>(status);
  return resp;
}

}  // namespace http
