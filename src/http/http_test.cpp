#include "http/http.h"

#include <gtest/gtest.h>

#include <chrono>
#include <cstdlib>
#include <memory>
#include <thread>

#include "http/testing/pki.h"
#include "json/value.h"

namespace http {
namespace {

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

}  // namespace
}  // namespace http

