#include "http/http.h"

#include <gtest/gtest.h>

#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <map>
#include <memory>
#include <thread>
#include <tuple>

#include "base/format.h"
#include "base/host_port.h"
#include "base/process.h"
#include "base/strings.h"
#include "http/address.h"
#include "http/pin.h"
#include "http/testing/hostile_server.h"
#include "http/testing/pki.h"
#include "json/value.h"

namespace http {
namespace {

// The child process that OlderProtocolsAreRefusedWhateverTheSystemAllows
// starts under an OpenSSL configuration that allows TLS 1.0, before any test
// runs: it serves TLS 1.0 alone, says what a handshake on the configuration
// as it is agrees, then each client's attempt on that server and what the
// server got, a line each, and leaves.
const bool kOldTLSChild = [] {
  if (std::getenv("QEL_HTTP_OLD_TLS_CHILD") == nullptr) return false;
  auto server = testing::HostileServer::StartOldTLS(std::getenv("QEL_HTTP_OLD_TLS_CERT"),
                                                    std::getenv("QEL_HTTP_OLD_TLS_KEY"));
  if (!server.ok()) {
    std::printf("server: %s\n", server.error().Message().c_str());
    _exit(1);
  }
  auto say = [](const char* who, const base::Error& err) {
    std::printf("%s: %s\n", who, err ? err.Message().c_str() : "no error");
  };
  auto system = testing::HandshakeVersion((*server)->port());
  std::printf("system: %s\n", system.ok() ? system->c_str() : system.error().Message().c_str());
  std::string at = "127.0.0.1:" + std::to_string((*server)->port());
  std::printf("server: %s\n", at.c_str());
  Request req{.url = "https://" + at + "/version", .headers = {{"Authorization", "Bearer canary-token"}}};
  struct Case {
    const char* name;
    ClientOptions opts;
  } cases[] = {
      {"verified", {.tls = {.ca_file = std::getenv("QEL_HTTP_OLD_TLS_CA")}}},
      {"insecure", {.tls = {.insecure = true}}},
      {"through an https proxy", {.tls = {.insecure = true}, .proxy_url = "https://" + at}},
  };
  for (const Case& c : cases) {
    auto client = Client::New(c.opts);
    say(c.name, client.ok() ? (*client)->Do(base::Context::Background(), req).error() : client.error());
  }
  say("peer certificates", PeerCertificates(base::Context::Background(), at, {.insecure = true}).error());
  std::printf("handshakes: %d\nreceived: %zu\n", (*server)->handshakes(), (*server)->received());
  std::fflush(stdout);
  _exit(0);
}();

class HttpTest : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    auto pki = testing::MakePki();
    ASSERT_TRUE(pki.ok()) << pki.error().Message();
    pki_ = new testing::Pki(*pki);
    auto server = testing::Server::Start(*pki_);
    ASSERT_TRUE(server.ok()) << server.error().Message();
    server_ = *server;
  }
  static void TearDownTestSuite() {
    delete server_;
    delete pki_;
  }

  static base::Result<Response> Get(const ClientOptions& opts, std::string path) {
    BASE_ASSIGN_OR_RETURN(std::shared_ptr<Client> c, Client::New(opts));
    return c->Do(base::Context::Background(), Request{.method = "GET", .url = server_->url() + path});
  }

  static testing::Pki* pki_;
  static testing::Server* server_;
};
testing::Pki* HttpTest::pki_ = nullptr;
testing::Server* HttpTest::server_ = nullptr;

TEST_F(HttpTest, ServerVerification) {
  struct Case {
    const char* name;
    TLSOptions tls;
    bool ok;
    const char* error_part;
  };
  const Case cases[] = {
      {"ca data", {.ca_data = pki_->ca}, true, ""},
      {"ca file", {.ca_file = pki_->ca_file}, true, ""},
      {"wrong ca refused", {.ca_data = pki_->other_ca}, false, "certificate"},
      {"system roots refuse a private ca", {}, false, "certificate"},
      {"insecure accepts any", {.insecure = true, .ca_data = pki_->other_ca}, true, ""},
      {"server name from the certificate", {.server_name = "kube.test", .ca_data = pki_->ca}, true, ""},
      {"server name not in the certificate", {.server_name = "other.test", .ca_data = pki_->ca}, false, ""},
  };
  for (const Case& c : cases) {
    ClientOptions opts;
    opts.tls = c.tls;
    opts.connect_timeout = 5 * base::Second;
    auto r = Get(opts, "/echo");
    EXPECT_EQ(r.ok(), c.ok) << c.name << ": " << (r.ok() ? "" : r.error().Message());
    if (!r.ok()) {
      EXPECT_NE(r.error().Message().find(c.error_part), std::string::npos) << c.name << ": " << r.error().Message();
      EXPECT_EQ(r.error().Message().rfind("Get \"" + server_->url() + "/echo\": ", 0), 0u) << r.error().Message();
    } else {
      EXPECT_EQ(r->status, 200) << c.name;
    }
  }
}

TEST_F(HttpTest, BodyCap) {
  // /status/N answers {"kind":"Status"}: 17 bytes.
  const std::pair<size_t, bool> cases[] = {{0, true}, {17, true}, {16, false}};
  for (const auto& [cap, ok] : cases) {
    ClientOptions opts;
    opts.tls.ca_data = pki_->ca;
    opts.max_body_bytes = cap;
    auto r = Get(opts, "/status/200");
    ASSERT_EQ(r.ok(), ok) << cap;
    if (ok) {
      EXPECT_EQ(r->body, "{\"kind\":\"Status\"}");
    } else {
      EXPECT_EQ(r.error().Message(), "Get \"" + server_->url() + "/status/200\": body exceeds 16 bytes");
    }
  }
}

// An answer without end stops at the limit with one line, whether it is
// held or streamed, chunked or under a length it never reaches; the client
// stops reading there, so its memory stays near the limit.
TEST(HttpLimitsTest, AnswerWithoutEndStopsAtTheLimit) {
  // What the connection may have buffered beyond what the client read.
  constexpr size_t kSlack = 32 << 20;
  struct Case {
    const char* name;
    testing::HostileServer::Kind kind;
    bool streamed;
    size_t cap;  // zero: the default
  } cases[] = {
      {"chunked", testing::HostileServer::kEndlessChunked, false, 1 << 20},
      {"length never reached", testing::HostileServer::kEndlessLength, false, 1 << 20},
      {"chunked, streamed", testing::HostileServer::kEndlessChunked, true, 1 << 20},
      {"default limit", testing::HostileServer::kEndlessLength, false, 0},
  };
  for (const Case& c : cases) {
    auto server = testing::HostileServer::Start(c.kind);
    ASSERT_TRUE(server.ok()) << server.error().Message();
    const size_t kCap = c.cap > 0 ? c.cap : kMaxBodyBytes;
    ClientOptions opts;
    opts.max_body_bytes = c.cap;
    auto client = Client::New(opts);
    ASSERT_TRUE(client.ok());
    size_t streamed = 0;
    Request req{.url = (*server)->url() + "/api/v1/configmaps"};
    if (c.streamed) {
      req.on_body = [&](std::string_view piece) {
        streamed += piece.size();
        return true;
      };
    }
    auto r = (*client)->Do(base::Context::Background(), req);
    ASSERT_FALSE(r.ok()) << c.name;
    EXPECT_EQ(r.error().Message(), base::Sprintf("Get %q: body exceeds %d bytes", req.url, kCap)) << c.name;
    EXPECT_NE(r.error().Find<BodyTooLarge>(), nullptr) << c.name;
    EXPECT_LE(streamed, kCap) << c.name;
    EXPECT_LT((*server)->written(), kCap + kSlack) << c.name;
  }
}

// A head past its limits ends the request in one line saying so, and the
// client stops reading there.
TEST(HttpLimitsTest, HeadsPastTheirLimitsEndInOneLine) {
  struct Case {
    const char* name;
    testing::HostileServer::Kind kind;
    std::string want;  // after "Get \"URL\": "
  } cases[] = {
      {"one line over the limit", testing::HostileServer::kLongHeaderLine,
       base::Sprintf("a header line exceeds %d bytes", 100 << 10)},
      {"a head without end", testing::HostileServer::kEndlessHead,
       base::Sprintf("the answer's head exceeds %d bytes", kMaxHeadBytes)},
  };
  for (const Case& c : cases) {
    auto server = testing::HostileServer::Start(c.kind);
    ASSERT_TRUE(server.ok()) << c.name << ": " << server.error().Message();
    auto client = Client::New(ClientOptions{});
    ASSERT_TRUE(client.ok());
    std::string url = (*server)->url() + "/version";
    auto r = (*client)->Do(base::Context::Background(), Request{.url = url});
    ASSERT_FALSE(r.ok()) << c.name;
    EXPECT_EQ(r.error().Message(), base::Sprintf("Get %q: %s", url, c.want)) << c.name;
    EXPECT_LT((*server)->written(), kMaxHeadBytes + (8 << 20)) << c.name;
  }
}

// A download into a file is the caller's to bound: the client's limit
// passes its 2xx body.
TEST(HttpLimitsTest, UnboundedStreamPassesTheLimit) {
  auto server = testing::HostileServer::Start(testing::HostileServer::kEndlessChunked);
  ASSERT_TRUE(server.ok()) << server.error().Message();
  ClientOptions opts;
  opts.max_body_bytes = 1 << 20;
  auto client = Client::New(opts);
  ASSERT_TRUE(client.ok());
  constexpr size_t kWant = 8 << 20;
  size_t streamed = 0;
  Request req{.url = (*server)->url() + "/file"};
  req.unbounded_stream = true;
  req.on_body = [&](std::string_view piece) {
    streamed += piece.size();
    return streamed < kWant;
  };
  auto r = (*client)->Do(base::Context::Background(), req);
  ASSERT_FALSE(r.ok());
  EXPECT_EQ(r.error().Message(), "Get \"" + req.url + "\": the body's reader stopped the transfer");
  EXPECT_GE(streamed, kWant);
}

// A server that never connects, never shakes hands, never answers or stalls
// after its head ends the request at that phase's limit, in one line
// naming the server; a handshake alone (PeerCertificates) meets the first
// two as a request does. One that sends its head a byte at a time is slow,
// not silent.
TEST(HttpLimitsTest, SilentServersEndAtTheirPhasesLimit) {
  const base::Duration kLimit = 300 * base::Millisecond;
  struct Case {
    const char* name;
    testing::HostileServer::Kind kind;
    const char* scheme;
    const char* want;  // %s: the server
    bool handshake_only;  // PeerCertificates meets the same limit in the same words
  } cases[] = {
      {"connection", testing::HostileServer::kFullBacklog, "http", "no connection to %s within 300ms", true},
      {"handshake", testing::HostileServer::kSilent, "https", "no TLS handshake with %s within 300ms", true},
      {"no answer", testing::HostileServer::kSilent, "http", "%s sent nothing for 300ms", false},
      {"head, then nothing", testing::HostileServer::kHeadersThenStall, "http", "%s sent nothing for 300ms", false},
      // No line of it is whole within the limit, yet bytes keep coming.
      {"head that trickles in", testing::HostileServer::kTrickledHead, "http", "", false},
  };
  for (const Case& c : cases) {
    auto server = testing::HostileServer::Start(c.kind);
    ASSERT_TRUE(server.ok()) << c.name << ": " << server.error().Message();
    ClientOptions opts;
    opts.tls.insecure = true;
    opts.connect_timeout = opts.handshake_timeout = opts.stall_timeout = kLimit;
    auto client = Client::New(opts);
    ASSERT_TRUE(client.ok());
    std::string url = (*server)->url(c.scheme) + "/version";
    auto start = std::chrono::steady_clock::now();
    auto r = (*client)->Do(base::Context::Background(), Request{.url = url});
    double secs = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    if (*c.want == '\0') {
      ASSERT_TRUE(r.ok()) << c.name << ": " << r.error().Message();
      EXPECT_EQ(r->body, "ok") << c.name;
      EXPECT_GT(secs, 2 * kLimit.Seconds()) << c.name;
      continue;
    }
    ASSERT_FALSE(r.ok()) << c.name;
    std::string server_name = "127.0.0.1:" + std::to_string((*server)->port());
    EXPECT_EQ(r.error().Message(), base::Sprintf("Get %q: ", url) + base::Sprintf(c.want, server_name)) << c.name;
    EXPECT_GE(secs, kLimit.Seconds()) << c.name;
    EXPECT_LT(secs, kLimit.Seconds() + 2) << c.name;
    if (!c.handshake_only) continue;
    start = std::chrono::steady_clock::now();
    auto chain = PeerCertificates(base::Context::Background(), server_name, {.insecure = true}, {kLimit, kLimit});
    secs = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    ASSERT_FALSE(chain.ok()) << c.name;
    EXPECT_EQ(chain.error().Message(), base::Sprintf(c.want, server_name)) << c.name;
    EXPECT_GE(secs, kLimit.Seconds()) << c.name;
    EXPECT_LT(secs, kLimit.Seconds() + 2) << c.name;
  }
}

// A request that asks the server to hold its answer gets that long on top of
// its stall limit, or no stall limit at all for a wait without end; a kept
// connection's requests are watched as a new one's are.
TEST_F(HttpTest, StallLimitAboveTheServersWait) {
  const base::Duration kStall = 300 * base::Millisecond;
  struct Case {
    const char* name;
    int sleep_ms;
    std::optional<std::optional<base::Duration>> wait;  // unset: no WithServerWait
    bool ok;
  } cases[] = {
      {"quick answer", 100, {}, true},
      {"quick answer on the kept connection", 100, {}, true},
      {"answer after the limit", 700, {}, false},
      {"answer within the asked wait", 700, std::optional(base::Second), true},
      {"answer after the asked wait", 1500, std::optional(base::Second / 2), false},
      {"wait without end", 1000, std::optional<base::Duration>(), true},
  };
  ClientOptions opts;
  opts.tls.ca_data = pki_->ca;
  opts.stall_timeout = kStall;
  auto client = Client::New(opts);
  ASSERT_TRUE(client.ok());
  for (const Case& c : cases) {
    base::Context ctx = base::Context::Background();
    if (c.wait) ctx = WithServerWait(ctx, *c.wait);
    std::string url = server_->url() + "/sleep?ms=" + std::to_string(c.sleep_ms);
    auto r = (*client)->Do(ctx, Request{.url = url});
    ASSERT_EQ(r.ok(), c.ok) << c.name << ": " << (r.ok() ? "" : r.error().Message());
    if (!r.ok()) {
      base::Duration limit = kStall + (c.wait ? **c.wait : base::Duration());
      EXPECT_EQ(r.error().Message(),
                base::Sprintf("Get %q: 127.0.0.1:%d sent nothing for %v", url, server_->port(), limit))
          << c.name;
    }
  }
}

TEST_F(HttpTest, BodyPiecesToTheReader) {
  // A 2xx body goes to the reader only; other answers keep theirs; a reader
  // that refuses stops the request.
  struct Case {
    const char* path;
    bool accept;
    bool ok;
    const char* streamed;
    const char* kept;
  } cases[] = {
      {"/status/200", true, true, R"({"kind":"Status"})", ""},
      {"/status/409", true, true, "", R"({"kind":"Status"})"},
      {"/status/200", false, false, R"({"kind":"Status"})", ""},
  };
  ClientOptions opts;
  opts.tls.ca_data = pki_->ca;
  auto c = Client::New(opts);
  ASSERT_TRUE(c.ok());
  for (const Case& tc : cases) {
    std::string streamed;
    Request req{.url = server_->url() + tc.path};
    req.on_body = [&](std::string_view piece) {
      streamed.append(piece);
      return tc.accept;
    };
    auto r = (*c)->Do(base::Context::Background(), req);
    EXPECT_EQ(streamed, tc.streamed) << tc.path;
    ASSERT_EQ(r.ok(), tc.ok) << tc.path;
    if (r.ok()) {
      EXPECT_EQ(r->body, tc.kept) << tc.path;
    } else {
      EXPECT_EQ(r.error().Message(),
                "Get \"" + server_->url() + tc.path + "\": the body's reader stopped the transfer");
    }
  }
}

TEST_F(HttpTest, ServerNameKeepsTheHostHeader) {
  ClientOptions opts;
  opts.tls = {.server_name = "kube.test", .ca_data = pki_->ca};
  auto r = Get(opts, "/echo");
  ASSERT_TRUE(r.ok()) << r.error().Message();
  auto doc = json::Parse(r->body);
  ASSERT_TRUE(doc.ok());
  EXPECT_EQ(doc->GetString({"headers", "host"}).value_or(""), "127.0.0.1:" + std::to_string(server_->port()));
}

TEST_F(HttpTest, ClientCertificates) {
  struct Case {
    const char* name;
    TLSOptions tls;
    const char* want_cn;
  };
  const Case cases[] = {
      {"none", {.ca_data = pki_->ca}, ""},
      {"data", {.ca_data = pki_->ca, .cert_data = pki_->client_cert, .key_data = pki_->client_key}, "alice"},
      {"files", {.ca_data = pki_->ca, .cert_file = pki_->client_cert_file, .key_file = pki_->client_key_file}, "alice"},
  };
  for (const Case& c : cases) {
    ClientOptions opts;
    opts.tls = c.tls;
    auto r = Get(opts, "/echo");
    ASSERT_TRUE(r.ok()) << c.name << ": " << r.error().Message();
    auto doc = json::Parse(r->body);
    ASSERT_TRUE(doc.ok());
    EXPECT_EQ(doc->GetString({"client_cn"}).value_or("?"), c.want_cn) << c.name;
  }
}

TEST_F(HttpTest, MissingFileFailsConstruction) {
  ClientOptions opts;
  opts.tls.ca_file = pki_->dir + "/absent.crt";
  auto c = Client::New(opts);
  ASSERT_FALSE(c.ok());
  EXPECT_NE(c.error().Message().find("absent.crt"), std::string::npos);
}

TEST_F(HttpTest, MethodsBodiesHeadersAndStatus) {
  ClientOptions opts;
  opts.tls.ca_data = pki_->ca;
  auto c = Client::New(opts);
  ASSERT_TRUE(c.ok());
  for (const char* method : {"GET", "POST", "PUT", "PATCH", "DELETE"}) {
    Request req{.method = method, .url = server_->url() + "/echo?x=1", .headers = {{"Authorization", "Bearer t0k"}}};
    if (std::string_view(method) != "GET") req.body = R"({"a":1})";
    auto r = (*c)->Do(base::Context::Background(), req);
    ASSERT_TRUE(r.ok()) << method << ": " << r.error().Message();
    auto doc = json::Parse(r->body);
    ASSERT_TRUE(doc.ok());
    EXPECT_EQ(doc->GetString({"method"}).value_or(""), method);
    EXPECT_EQ(doc->GetString({"path"}).value_or(""), "/echo?x=1");
    EXPECT_EQ(doc->GetString({"body"}).value_or(""), req.body) << method;
    EXPECT_EQ(doc->GetString({"headers", "authorization"}).value_or(""), "Bearer t0k");
    EXPECT_EQ(r->HeaderValue("content-type"), "application/json");
  }
  auto r = (*c)->Do(base::Context::Background(), Request{.url = server_->url() + "/status/409"});
  ASSERT_TRUE(r.ok());
  EXPECT_EQ(r->status, 409);
  EXPECT_EQ(r->body, R"({"kind":"Status"})");
}

// A header given without a value is not sent, nor is the transport's own
// header of that name; without it a POST gets the transport's defaults.
TEST_F(HttpTest, EmptyHeaderValueSendsNone) {
  ClientOptions opts;
  opts.tls.ca_data = pki_->ca;
  auto c = Client::New(opts);
  ASSERT_TRUE(c.ok());
  struct Case {
    std::vector<Header> headers;
    bool content_type, accept;
  } cases[] = {
      {{}, true, true},
      {{{"Content-Type", ""}, {"Accept", ""}}, false, false},
      {{{"Accept", ""}, {"X-Extra", ""}}, true, false},
  };
  for (const Case& k : cases) {
    Request req{.method = "POST", .url = server_->url() + "/echo", .headers = k.headers, .body = "{}"};
    auto r = (*c)->Do(base::Context::Background(), req);
    ASSERT_TRUE(r.ok()) << r.error().Message();
    auto doc = json::Parse(r->body);
    ASSERT_TRUE(doc.ok());
    const json::Value* got = doc->Find("headers");
    ASSERT_NE(got, nullptr);
    EXPECT_EQ(got->Find("content-type") != nullptr, k.content_type) << r->body;
    EXPECT_EQ(got->Find("accept") != nullptr, k.accept) << r->body;
    EXPECT_EQ(got->Find("x-extra"), nullptr) << r->body;
    EXPECT_EQ(doc->GetString({"body"}).value_or(""), "{}");
  }
}

TEST_F(HttpTest, ReusesItsConnection) {
  ClientOptions opts;
  opts.tls.ca_data = pki_->ca;
  auto c = Client::New(opts);
  ASSERT_TRUE(c.ok());
  std::optional<int64_t> first;
  for (int i = 0; i < 3; ++i) {
    auto r = (*c)->Do(base::Context::Background(), Request{.url = server_->url() + "/echo"});
    ASSERT_TRUE(r.ok()) << r.error().Message();
    auto port = json::Parse(r->body)->GetInt64({"client_port"});
    ASSERT_TRUE(port);
    if (!first) first = port;
    EXPECT_EQ(*port, *first) << "request " << i << " opened a new connection";
  }
}

TEST_F(HttpTest, CancellationAndTimeLimits) {
  ClientOptions base_opts;
  base_opts.tls.ca_data = pki_->ca;
  struct Case {
    const char* name;
    base::Duration client_timeout;
    base::Duration ctx_timeout;
    bool cancel;
    const base::Error* want_is;
  };
  const Case cases[] = {
      {"cancelled context", {}, {}, true, &base::ContextCanceled()},
      {"context deadline", {}, 200 * base::Millisecond, false, &base::ContextDeadlineExceeded()},
      {"whole-request limit", 200 * base::Millisecond, {}, false, nullptr},
  };
  for (const Case& c : cases) {
    ClientOptions opts = base_opts;
    opts.timeout = c.client_timeout;
    auto client = Client::New(opts);
    ASSERT_TRUE(client.ok());
    base::Context ctx = c.ctx_timeout > base::Duration()
                            ? base::Context::WithTimeout(base::Context::Background(), c.ctx_timeout)
                            : base::Context::WithCancel(base::Context::Background());
    std::thread canceller;
    if (c.cancel) {
      canceller = std::thread([ctx] {
        std::this_thread::sleep_for(std::chrono::milliseconds(150));
        ctx.Cancel();
      });
    }
    auto start = std::chrono::steady_clock::now();
    auto r = (*client)->Do(ctx, Request{.url = server_->url() + "/sleep?ms=5000"});
    double secs = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    if (canceller.joinable()) canceller.join();
    ASSERT_FALSE(r.ok()) << c.name;
    EXPECT_LT(secs, 2.0) << c.name;
    if (c.want_is) {
      EXPECT_TRUE(r.error().Is(*c.want_is)) << c.name << ": " << r.error().Message();
    }
    // The client stays usable after an interrupted request.
    auto again = (*client)->Do(base::Context::Background(), Request{.url = server_->url() + "/echo"});
    EXPECT_TRUE(again.ok()) << c.name;
  }
}

TEST_F(HttpTest, LimiterAppliesToRequests) {
  ClientOptions opts;
  opts.tls.ca_data = pki_->ca;
  base::FakeClock clock;
  opts.limiter = std::make_shared<RateLimiter>(5, 1, clock);
  auto c = Client::New(opts);
  ASSERT_TRUE(c.ok());
  base::Duration start = clock.Monotonic();
  for (int i = 0; i < 3; ++i) ASSERT_TRUE((*c)->Do(base::Context::Background(), Request{.url = server_->url() + "/echo"}).ok());
  EXPECT_EQ(clock.Monotonic() - start, 400 * base::Millisecond);
}


TEST_F(HttpTest, ProxyFromOptionsAndEnvironment) {
  auto tunnels = [] {
    ClientOptions plain;
    auto c = Client::New(plain);
    auto r = (*c)->Do(base::Context::Background(), Request{.url = server_->proxy_url() + "/count"});
    return r.ok() ? json::Parse(r->body)->GetInt64({"tunnels"}).value_or(-1) : -1;
  };
  struct Case {
    const char* name;
    bool option;           // proxy_url set in the options
    const char* https_proxy;  // HTTPS_PROXY in the environment
    const char* no_proxy;
    bool via_proxy;
  };
  const Case cases[] = {
      {"direct", false, nullptr, nullptr, false},
      {"proxy-url", true, nullptr, nullptr, true},
      {"HTTPS_PROXY", false, "proxy", nullptr, true},
      {"NO_PROXY wins over HTTPS_PROXY", false, "proxy", "127.0.0.1", false},
  };
  for (const Case& c : cases) {
    if (c.https_proxy) setenv("HTTPS_PROXY", server_->proxy_url().c_str(), 1);
    if (c.no_proxy) setenv("NO_PROXY", c.no_proxy, 1);
    ClientOptions opts;
    opts.tls.ca_data = pki_->ca;
    if (c.option) opts.proxy_url = server_->proxy_url();
    int64_t before = tunnels();
    auto r = Get(opts, "/echo");
    unsetenv("HTTPS_PROXY");
    unsetenv("NO_PROXY");
    ASSERT_TRUE(r.ok()) << c.name << ": " << r.error().Message();
    EXPECT_EQ(r->status, 200);
    EXPECT_EQ(tunnels() - before, c.via_proxy ? 1 : 0) << c.name;
  }
}

// Servers whose certificates fail ordinary verification, for pinning.
class PinningTest : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    auto pki = testing::MakePki();
    ASSERT_TRUE(pki.ok()) << pki.error().Message();
    pki_ = new testing::Pki(*pki);
    auto odd = testing::MakeOddCerts(*pki_);
    ASSERT_TRUE(odd.ok()) << odd.error().Message();
    odd_ = new testing::OddCerts(*odd);
    for (auto [slot, cert, key] : {std::tuple{&self_signed_, odd_->self_signed_cert, odd_->self_signed_key},
                                   std::tuple{&wrong_name_, odd_->wrong_name_cert, odd_->wrong_name_key},
                                   std::tuple{&expired_, odd_->expired_cert, odd_->expired_key}}) {
      auto server = testing::Server::StartWith(*pki_, cert, key);
      ASSERT_TRUE(server.ok()) << server.error().Message();
      *slot = *server;
    }
  }
  static void TearDownTestSuite() {
    delete self_signed_;
    delete wrong_name_;
    delete expired_;
    delete odd_;
    delete pki_;
  }
  // Requests the server has answered so far, asked without verification.
  static int Count(testing::Server* s) {
    auto c = Client::New(ClientOptions{.tls = {.insecure = true}});
    auto r = (*c)->Do(base::Context::Background(), Request{.url = s->url() + "/count"});
    if (!r.ok()) return -1;
    auto v = json::Parse(r->body);
    return v.ok() ? static_cast<int>(v->GetInt64({"requests"}).value_or(-1)) : -1;
  }

  static testing::Pki* pki_;
  static testing::OddCerts* odd_;
  static testing::Server *self_signed_, *wrong_name_, *expired_;
};
testing::Pki* PinningTest::pki_ = nullptr;
testing::OddCerts* PinningTest::odd_ = nullptr;
testing::Server* PinningTest::self_signed_ = nullptr;
testing::Server* PinningTest::wrong_name_ = nullptr;
testing::Server* PinningTest::expired_ = nullptr;

TEST_F(PinningTest, ThumbprintsAdmitOnlyUntrustedPeers) {
  std::string lower = odd_->self_signed_sha256;
  for (char& ch : lower) ch = static_cast<char>(std::tolower(static_cast<unsigned char>(ch)));
  struct Case {
    const char* name;
    testing::Server* server;
    std::string pin;  // recorded for the server's "127.0.0.1:port"
    bool with_ca;
    const char* error;  // found in the message; empty: accepted
    bool mismatch;
    bool untrusted = false;
  } cases[] = {
      {"self-signed, SHA-256", self_signed_, odd_->self_signed_sha256, false, "", false},
      {"self-signed, SHA-1", self_signed_, odd_->self_signed_sha1, false, "", false},
      {"self-signed, other thumbprint", self_signed_, odd_->wrong_name_sha256, false, "thumbprint does not match", true},
      {"self-signed, lower-case digits", self_signed_, lower, false, "thumbprint does not match", true},
      {"self-signed, none", self_signed_, "", false, "\": tls: certificate signed by unknown authority", false, true},
      {"other host's name, trusted CA, its thumbprint", wrong_name_, odd_->wrong_name_sha256, true, "", false},
      {"other host's name, trusted CA, none", wrong_name_, "", true,
       "\": tls: certificate of another host than \"127.0.0.1\", so the certificate is not trusted", false, true},
      {"expired, its thumbprint", expired_, odd_->expired_sha256, false, "\": tls: certificate has expired", false},
      {"expired, trusted CA", expired_, "", true, "\": tls: certificate has expired", false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    std::string host_port = "127.0.0.1:" + std::to_string(c.server->port());
    ClientOptions opts;
    if (c.with_ca) opts.tls.ca_data = pki_->ca;
    opts.tls.only_given_cas = true;
    opts.tls.pinned_thumbprint = [&](std::string_view hp) { return hp == host_port ? c.pin : std::string(); };
    auto client = Client::New(opts);
    ASSERT_TRUE(client.ok());
    int before = Count(c.server);
    auto r = (*client)->Do(base::Context::Background(),
                           Request{.method = "POST", .url = c.server->url() + "/echo", .body = "secret",
                                   .want_peer_certificate = true});
    if (*c.error == '\0') {
      ASSERT_TRUE(r.ok()) << r.error().Message();
      EXPECT_EQ(r->status, 200);
      EXPECT_EQ(ThumbprintSHA256(r->peer_certificate), c.server == self_signed_ ? odd_->self_signed_sha256
                                                                                 : odd_->wrong_name_sha256);
      continue;
    }
    ASSERT_FALSE(r.ok());
    EXPECT_NE(r.error().Message().find(c.error), std::string::npos) << r.error().Message();
    EXPECT_EQ(r.error().Find<ThumbprintMismatch>() != nullptr, c.mismatch);
    EXPECT_EQ(r.error().Find<CertificateUntrusted>() != nullptr, c.untrusted);
    if (c.mismatch) {
      EXPECT_EQ(r.error().Message(), "Post \"" + c.server->url() + "/echo\": host \"" + host_port +
                                         "\" thumbprint does not match \"" + c.pin + "\"");
    }
    // Refused in the handshake: the server saw no request.
    EXPECT_EQ(Count(c.server), before);
  }
  // Insecure needs no thumbprint.
  auto r = Client::New(ClientOptions{.tls = {.insecure = true}});
  auto res = (*r)->Do(base::Context::Background(), Request{.url = expired_->url() + "/echo"});
  ASSERT_TRUE(res.ok()) << res.error().Message();
  EXPECT_EQ(res->status, 200);
}

// A kept connection that a thumbprint let in serves only while that
// thumbprint is still the host's: another one is checked on a new handshake.
TEST_F(PinningTest, AKeptConnectionFollowsTheRecordedThumbprint) {
  std::string host_port = "127.0.0.1:" + std::to_string(self_signed_->port());
  std::string recorded;
  ClientOptions opts;
  opts.tls.only_given_cas = true;
  opts.tls.pinned_thumbprint = [&](std::string_view hp) { return hp == host_port ? recorded : std::string(); };
  auto client = Client::New(opts);
  ASSERT_TRUE(client.ok());
  struct Step {
    std::string recorded;
    bool mismatch;
  } steps[] = {
      {odd_->self_signed_sha256, false},
      {odd_->wrong_name_sha256, true},
      {odd_->self_signed_sha256, false},
      {odd_->self_signed_sha1, false},  // the same certificate: the connection may stay
      {odd_->expired_sha256, true},
  };
  for (const Step& s : steps) {
    SCOPED_TRACE(s.recorded);
    recorded = s.recorded;
    auto r = (*client)->Do(base::Context::Background(), Request{.url = self_signed_->url() + "/echo"});
    EXPECT_EQ(r.ok(), !s.mismatch) << (r.ok() ? "" : r.error().Message());
    if (!r.ok()) {
      EXPECT_NE(r.error().Find<ThumbprintMismatch>(), nullptr) << r.error().Message();
    }
  }
}

// A client's later handshakes verify against the certificates its first one
// loaded: each verdict is the one a fresh client gives.
TEST_F(PinningTest, LaterHandshakesKeepTheTrustedCertificates) {
  auto at = [](testing::Server* s) { return "127.0.0.1:" + std::to_string(s->port()); };
  ClientOptions opts;
  opts.tls.ca_data = pki_->ca;
  opts.tls.only_given_cas = true;
  opts.tls.pinned_thumbprint = [&](std::string_view hp) {
    return hp == at(self_signed_) ? odd_->self_signed_sha256 : std::string();
  };
  struct Case {
    const char* name;
    testing::Server* server;
    const char* error;  // empty: accepted
  } cases[] = {
      {"self-signed, pinned", self_signed_, ""},
      {"other host's name, trusted CA", wrong_name_, "so the certificate is not trusted"},
      {"expired, trusted CA", expired_, "certificate has expired"},
      {"self-signed again", self_signed_, ""},
  };
  auto client = Client::New(opts);
  ASSERT_TRUE(client.ok());
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // A new connection each time: a reused one would skip the handshake.
    auto r = (*client)->Do(base::Context::Background(), Request{.url = c.server->url() + "/count", .close = true});
    if (*c.error == '\0') {
      ASSERT_TRUE(r.ok()) << r.error().Message();
      EXPECT_EQ(r->status, 200);
    } else {
      ASSERT_FALSE(r.ok());
      EXPECT_NE(r.error().Message().find(c.error), std::string::npos) << r.error().Message();
    }
  }
}

TEST_F(PinningTest, PeerCertificatesAfterAHandshakeOnly) {
  base::Context bg = base::Context::Background();
  // The leaf each server presents, as a request sees it.
  auto leaf = [&](testing::Server* s) {
    auto c = Client::New(ClientOptions{.tls = {.insecure = true}});
    auto r = (*c)->Do(bg, Request{.url = s->url() + "/count", .want_peer_certificate = true});
    return r.ok() ? r->peer_certificate : std::string();
  };
  auto at = [](testing::Server* s) { return "127.0.0.1:" + std::to_string(s->port()); };
  enum Payload { kNone, kUntrusted, kMismatch };
  struct Case {
    const char* name;
    testing::Server* server;
    TLSOptions tls;
    std::string error;  // after "tls 127.0.0.1:PORT: "; empty: the chain is read
    Payload payload;
  } cases[] = {
      {"self-signed", self_signed_, {.only_given_cas = true}, "x509: certificate signed by unknown authority",
       kUntrusted},
      {"self-signed, insecure", self_signed_, {.insecure = true}, "", kNone},
      {"self-signed, pinned", self_signed_,
       {.only_given_cas = true, .pinned_thumbprint = [&](std::string_view) { return odd_->self_signed_sha256; }}, "",
       kNone},
      {"self-signed, another pin", self_signed_,
       {.only_given_cas = true, .pinned_thumbprint = [&](std::string_view) { return odd_->expired_sha256; }},
       "host \"" + at(self_signed_) + "\" thumbprint does not match \"" + odd_->expired_sha256 + "\"", kMismatch},
      {"other host's name", wrong_name_, {.ca_data = pki_->ca, .only_given_cas = true},
       "x509: certificate is not valid for 127.0.0.1", kUntrusted},
      {"other host's name, spoken", wrong_name_, {.server_name = "other.test", .ca_data = pki_->ca, .only_given_cas = true},
       "", kNone},
      {"expired", expired_, {.ca_data = pki_->ca, .only_given_cas = true}, "x509: certificate has expired", kNone},
      {"expired, insecure", expired_, {.insecure = true}, "", kNone},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    int before = Count(c.server);
    auto chain = PeerCertificates(bg, at(c.server), c.tls);
    if (c.error.empty()) {
      ASSERT_TRUE(chain.ok()) << chain.error().Message();
      ASSERT_FALSE(chain->empty());
      EXPECT_EQ(chain->front(), leaf(c.server));
    } else {
      ASSERT_FALSE(chain.ok());
      EXPECT_EQ(chain.error().Message(), "tls " + at(c.server) + ": " + c.error);
      EXPECT_EQ(chain.error().Find<CertificateUntrusted>() != nullptr, c.payload == kUntrusted);
      EXPECT_EQ(chain.error().Find<ThumbprintMismatch>() != nullptr, c.payload == kMismatch);
    }
    // Nothing but the handshake reached the server.
    EXPECT_EQ(Count(c.server), before);
  }

  // The connection's own failures, and a context that is already done.
  std::string closed;
  {
    auto gone = testing::Server::StartWith(*pki_, odd_->self_signed_cert, odd_->self_signed_key);
    ASSERT_TRUE(gone.ok());
    closed = at(*gone);
    delete *gone;
  }
  auto refused = PeerCertificates(bg, closed, {.insecure = true});
  ASSERT_FALSE(refused.ok());
  EXPECT_EQ(refused.error().Message(), "dial tcp " + closed + ": connect: Connection refused");
  auto unknown = PeerCertificates(bg, "wendrel.invalid:443", {});
  ASSERT_FALSE(unknown.ok());
  EXPECT_TRUE(unknown.error().Message().starts_with("dial tcp wendrel.invalid:443: lookup wendrel.invalid: "))
      << unknown.error().Message();
  base::Context cancelled = base::Context::WithCancel(bg);
  cancelled.Cancel();
  auto stopped = PeerCertificates(cancelled, at(self_signed_), {.insecure = true});
  ASSERT_FALSE(stopped.ok());
  EXPECT_TRUE(stopped.error().Is(base::ContextCanceled())) << stopped.error().Message();
}

// A server name, an IPv6 one among them, and a server on IPv6 loopback: a
// request and the certificate fetch each reach the URL's own server, ask
// for the thumbprint under the same key, and are let in by it.
TEST_F(HttpTest, ServerNamesAndIPv6OnBothRoads) {
  std::unique_ptr<testing::Server> v6;
  if (auto s = testing::Server::StartOn(*pki_, "::1"); s.ok()) v6.reset(*s);
  base::Context bg = base::Context::Background();
  auto peer = PeerCertificates(bg, base::JoinHostPort("127.0.0.1", std::to_string(server_->port())), {.insecure = true});
  ASSERT_TRUE(peer.ok()) << peer.error().Message();
  const std::string leaf = peer->front();
  struct Case {
    const char* name;
    testing::Server* server;  // null: the IPv6 server, when the machine has ::1
    const char* server_name;
    const char* key_host;  // the thumbprint key asked is this and the port; null: none, the name verifies
  } cases[] = {
      {"IPv6 name, IPv4 server", server_, "::1", "::1"},
      {"name of the certificate, IPv6 server", nullptr, "kube.test", nullptr},
      {"no name, IPv6 server", nullptr, "", "::1"},
      {"the server's own address for its name", nullptr, "::1", "::1"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    testing::Server* s = c.server != nullptr ? c.server : v6.get();
    if (s == nullptr) continue;
    std::string key = c.key_host != nullptr ? base::JoinHostPort(c.key_host, std::to_string(s->port())) : "";
    std::vector<std::string> asked;
    ClientOptions opts;
    opts.tls = {.server_name = c.server_name, .ca_data = pki_->ca, .only_given_cas = true};
    opts.tls.pinned_thumbprint = [&](std::string_view hp) {
      asked.emplace_back(hp);
      return hp == key ? ThumbprintSHA256(leaf) : std::string();
    };
    auto client = Client::New(opts);
    ASSERT_TRUE(client.ok());
    auto r = (*client)->Do(bg, Request{.url = s->url() + "/echo", .close = true});
    ASSERT_TRUE(r.ok()) << r.error().Message();
    auto doc = json::Parse(r->body);
    ASSERT_TRUE(doc.ok());
    // The Host header the URL's own: the server name went to TLS alone.
    EXPECT_EQ(doc->GetString({"headers", "host"}).value_or(""), s->url().substr(8));
    std::vector<std::string> want = key.empty() ? std::vector<std::string>{} : std::vector<std::string>{key};
    EXPECT_EQ(asked, want) << "request";

    asked.clear();
    auto chain = PeerCertificates(bg, s->url().substr(8), opts.tls);
    ASSERT_TRUE(chain.ok()) << chain.error().Message();
    EXPECT_EQ(chain->front(), leaf);
    EXPECT_EQ(asked, want) << "certificate fetch";
  }
  if (!v6) GTEST_SKIP() << "no server on ::1: the IPv6 server's cases did not run";
}

// A server that speaks only TLS 1.0, met by clients whose system allows it
// (an OpenSSL configuration with that minimum and security level 0): every
// client refuses it in the handshake, and the server gets no byte of a
// request, nor its bearer token.
TEST_F(HttpTest, OlderProtocolsAreRefusedWhateverTheSystemAllows) {
  char self[4096];
  ssize_t n = readlink("/proc/self/exe", self, sizeof self - 1);
  ASSERT_GT(n, 0);
  const char* src = std::getenv("QEL_SOURCE_DIR");
  std::vector<std::string> env;
  for (char** e = environ; *e != nullptr; ++e) env.emplace_back(*e);
  env.push_back(std::string("OPENSSL_CONF=") + (src ? src : ".") + "/src/http/testing/old_protocols.cnf");
  env.push_back("QEL_HTTP_OLD_TLS_CHILD=1");
  env.push_back("QEL_HTTP_OLD_TLS_CERT=" + pki_->server_cert_file);
  env.push_back("QEL_HTTP_OLD_TLS_KEY=" + pki_->server_key_file);
  env.push_back("QEL_HTTP_OLD_TLS_CA=" + pki_->ca_file);
  auto child = base::Run({.program = std::string(self, static_cast<size_t>(n)), .env = env,
                          .timeout = 60 * base::Second});
  ASSERT_TRUE(child.ok()) << child.error().Message();
  ASSERT_TRUE(child->ok()) << child->out << child->err;
  std::map<std::string, std::string> said;
  for (std::string_view line : base::Split(child->out, "\n")) {
    size_t colon = line.find(": ");
    if (colon != std::string_view::npos) said[std::string(line.substr(0, colon))] = line.substr(colon + 2);
  }
  // The server speaks TLS 1.0, and the configuration lets a client that
  // takes it as it is agree on it.
  ASSERT_TRUE(said["server"].starts_with("127.0.0.1:")) << child->out;
  EXPECT_EQ(said["system"], "TLSv1") << child->out;
  const std::string at = said["server"];
  const std::string refused = "the server offers no TLS version of 1.2 or later";
  for (const char* who : {"verified", "insecure", "through an https proxy"}) {
    EXPECT_EQ(said[who], base::Sprintf("Get %q: %s", "https://" + at + "/version", refused)) << who;
  }
  EXPECT_EQ(said["peer certificates"], base::Sprintf("tls %s: %s", at, refused));
  // One handshake, the configuration's own; nothing came after it.
  EXPECT_EQ(said["handshakes"], "1");
  EXPECT_EQ(said["received"], "0");
}

TEST_F(HttpTest, CookieJarStreamedBodiesAndStatusLine) {
  ClientOptions opts{.tls = {.ca_data = pki_->ca}};
  opts.cookies = true;
  auto c = Client::New(opts);
  ASSERT_TRUE(c.ok());
  base::Context bg = base::Context::Background();
  ASSERT_TRUE((*c)->Do(bg, Request{.url = server_->url() + "/cookie?v=abc"}).ok());
  Cookie d;
  ASSERT_TRUE(ParseSetCookie(server_->url(), "d=xyz; Path=/", &d));
  (*c)->Jar()->Set(d);
  auto echo = (*c)->Do(bg, Request{.url = server_->url() + "/echo"});
  ASSERT_TRUE(echo.ok());
  auto doc = json::Parse(echo->body);
  ASSERT_TRUE(doc.ok());
  std::string sent(doc->GetString({"headers", "cookie"}).value_or(""));
  EXPECT_NE(sent.find("c=abc"), std::string::npos) << sent;
  EXPECT_NE(sent.find("d=xyz"), std::string::npos) << sent;
  EXPECT_EQ((*c)->Jar()->Cookies(server_->url() + "/any").size(), 2u);
  // A client without a jar sends nothing.
  auto plain = Client::New(ClientOptions{.tls = {.ca_data = pki_->ca}});
  auto echo2 = (*plain)->Do(bg, Request{.url = server_->url() + "/echo"});
  EXPECT_EQ(echo2->body.find("c=abc"), std::string::npos);

  for (int64_t length : {int64_t{-1}, int64_t{15}}) {
    int pieces = 0;
    Request req{.method = "PUT", .url = server_->url() + "/echo"};
    req.body_length = length;
    req.body_reader = [&](char* buf, size_t n) -> base::Result<size_t> {
      if (pieces == 3) return size_t{0};
      std::string piece = "part" + std::to_string(pieces++);
      EXPECT_GE(n, piece.size());
      std::copy(piece.begin(), piece.end(), buf);
      return piece.size();
    };
    auto r = (*c)->Do(bg, req);
    ASSERT_TRUE(r.ok()) << r.error().Message();
    auto v = json::Parse(r->body);
    EXPECT_EQ(v->GetString({"body"}).value_or(""), "part0part1part2") << length;
    EXPECT_EQ(v->GetString({"method"}).value_or(""), "PUT");
  }
  Request failing{.method = "PUT", .url = server_->url() + "/echo"};
  failing.body_reader = [](char*, size_t) -> base::Result<size_t> { return base::Error("disk gone"); };
  auto f = (*c)->Do(bg, failing);
  ASSERT_FALSE(f.ok());
  EXPECT_EQ(f.error().Message(), "Put \"" + server_->url() + "/echo\": disk gone");

  auto st = (*c)->Do(bg, Request{.url = server_->url() + "/status/503"});
  ASSERT_TRUE(st.ok());
  EXPECT_EQ(st->status_line, "503 Service Unavailable");
}

}  // namespace
}  // namespace http

// The server a URL names, as requests and their failures see it: user
// information is neither host nor port.
TEST(Address, ServerOfAURL) {
  struct Case {
    const char* url;
    const char* userinfo;
    const char* host;
    const char* port;
    const char* server;
  } cases[] = {
      {"https://h/x", "", "h", "443", "h:443"},
      {"http://h:8080", "", "h", "8080", "h:8080"},
      {"https://[fe80::1]:6443/v", "", "fe80::1", "6443", "[fe80::1]:6443"},
      {"https://u:secret@h/x", "u:secret@", "h", "443", "h:443"},
      {"https://u:secret@h:9443/x", "u:secret@", "h", "9443", "h:9443"},
      {"https://a@b:c@[::1]/", "a@b:c@", "::1", "443", "[::1]:443"},
      // The scheme in any case, as libcurl reads it.
      {"HTTP://h/x", "", "h", "80", "h:80"},
      // What libcurl sends though base::URL::Parse refuses it.
      {"https://u:secret@h/%zz", "u:secret@", "h", "443", "h:443"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.url);
    http::UrlParts u;
    ASSERT_TRUE(http::SplitUrl(c.url, u));
    EXPECT_EQ(u.userinfo, c.userinfo);
    EXPECT_EQ(u.host, c.host);
    EXPECT_EQ(u.port, c.port);
    EXPECT_EQ(http::ServerOf(c.url), c.server);
  }
  for (const char* url : {"h:443", "https://", "https://:443/x", "https://u@/x"}) {
    http::UrlParts u;
    EXPECT_FALSE(http::SplitUrl(url, u)) << url;
  }
}

// A configured server name: the URL names it, the connection still goes to
// the URL's own server, and the Host header stays the URL's.
TEST(Address, RenameServer) {
  struct Case {
    const char* url;
    const char* name;
    const char* want_url;  // empty: no renaming
    const char* connect_to;
    const char* host_header;
  } cases[] = {
      {"https://u:secret@h/x", "wc.example", "https://u:secret@wc.example:443/x", "wc.example:443:h:443", "Host: h"},
      {"https://10.0.0.5:6443/api?w=1", "kube.test", "https://kube.test:6443/api?w=1", "kube.test:6443:10.0.0.5:6443",
       "Host: 10.0.0.5:6443"},
      {"https://[fd00::5]:6443/", "kube.test", "https://kube.test:6443/", "kube.test:6443:[fd00::5]:6443",
       "Host: [fd00::5]:6443"},
      {"https://10.0.0.5:6443/", "fd00::5", "https://[fd00::5]:6443/", "[fd00::5]:6443:10.0.0.5:6443",
       "Host: 10.0.0.5:6443"},
      // Port 80 is an http URL's own: the Host header leaves it out.
      {"http://h/x", "wc.example", "http://wc.example:80/x", "wc.example:80:h:80", "Host: h"},
      {"https://h:80/x", "wc.example", "https://wc.example:80/x", "wc.example:80:h:80", "Host: h:80"},
      {"https://h/x", "", "", "", ""},
      {"https://h/x", "h", "", "", ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.url) + " as " + c.name);
    http::UrlParts u;
    ASSERT_TRUE(http::SplitUrl(c.url, u));
    std::optional<http::Renamed> r = http::RenameServer(u, c.name);
    ASSERT_EQ(r.has_value(), *c.want_url != '\0');
    if (!r) continue;
    EXPECT_EQ(r->url, c.want_url);
    EXPECT_EQ(r->connect_to, c.connect_to);
    EXPECT_EQ(r->host_header, c.host_header);
    // The connect-to names the server as its thumbprint key does.
    EXPECT_EQ(r->connect_to.substr(0, r->connect_to.size() - base::JoinHostPort(u.host, u.port).size() - 1),
              http::PinHostPort(http::TLSOptions{.server_name = c.name}, u));
  }
}
