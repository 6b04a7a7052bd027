// The token service client's Issue and Renew against the emulated token
// service, which checks user-name tokens and holder-of-key signatures.
#include <gtest/gtest.h>

#include "base/strings.h"
#include "emulator.h"
#include "http/http.h"
#include "tarn25/client/client.h"
#include "tarn25/lorap/rest/rest.h"
#include "tarn25/soap/client.h"
#include "tarn25/sts/client.h"
#include "tarn25/sts/testing/keys.h"

namespace tarn25 {
namespace {

using testing::Emulator;

base::Context Bg() { return base::Context::Background(); }

class StsEmulatorTest : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    auto e = Emulator::Start({"--plain-http", "--user", "admin@local:s3cr&t<"});
    ASSERT_TRUE(e.ok()) << e.error().Message();
    emu_ = e->release();
    keys_ = new sts::testing::KeyPair(sts::testing::MakeKeyPair());
  }
  static void TearDownTestSuite() {
    delete emu_;
    delete keys_;
  }
  void SetUp() override {
    auto sc = soap::Client::New(emu_->url(), false);
    ASSERT_TRUE(sc.ok());
    auto api = client::Client::New(Bg(), *sc);
    ASSERT_TRUE(api.ok()) << api.error().Message();
    auto c = sts::NewClient(Bg(), *api);
    ASSERT_TRUE(c.ok());
    client_ = *c;
    api_ = *api;
  }
  sts::Certificate Cert() {
    auto c = sts::LoadCertificate(keys_->cert_pem, keys_->key_pem);
    EXPECT_TRUE(c.ok());
    return *c;
  }
  // The SOAP actions of the token requests logged so far.
  std::vector<std::string> Actions() {
    std::vector<std::string> out;
    auto r = emu_->Control("GET", "/_control/requests?method=RequestSecurityToken");
    if (!r.ok()) return out;
    for (const json::Value& item : (*r)["items"].items()) out.emplace_back(item.GetString({"soapAction"}).value_or(""));
    return out;
  }

  static Emulator* emu_;
  static sts::testing::KeyPair* keys_;
  sts::Client client_;
  std::shared_ptr<client::Client> api_;
};

Emulator* StsEmulatorTest::emu_ = nullptr;
sts::testing::KeyPair* StsEmulatorTest::keys_ = nullptr;

TEST_F(StsEmulatorTest, BearerIssueWithUserNameToken) {
  sts::TokenRequest req{.Userinfo = sts::Userinfo{"admin@local", "s3cr&t<"}, .Lifetime = std::chrono::seconds(90)};
  auto s = client_.Issue(Bg(), req);
  ASSERT_TRUE(s.ok()) << s.error().Message();
  EXPECT_TRUE((*s)->Token.starts_with("<saml2:Assertion ")) << (*s)->Token;
  EXPECT_EQ((*s)->Lifetime.Expires - (*s)->Lifetime.Created, std::chrono::seconds(90));
  EXPECT_EQ((*s)->KeyID(), "");
  EXPECT_EQ(Actions().back(), "http://docs.oasis-open.org/ws-sx/ws-trust/200512/RST/Issue");

  req.Userinfo->Password = "wrong";
  auto bad = client_.Issue(Bg(), req);
  ASSERT_FALSE(bad.ok());
  EXPECT_NE(bad.error().Message().find("wrong user name or password"), std::string::npos) << bad.error().Message();
}

TEST_F(StsEmulatorTest, HolderOfKeyIssueAndRenew) {
  sts::TokenRequest req{.Certificate = Cert(), .Renewable = true};
  auto s = client_.Issue(Bg(), req);
  ASSERT_TRUE(s.ok()) << s.error().Message();
  EXPECT_EQ((*s)->KeyID().size(), 37u);
  EXPECT_EQ((*s)->Lifetime.Expires - (*s)->Lifetime.Created, std::chrono::minutes(5));

  auto renewed = client_.Renew(Bg(), (*s)->NewRequest());
  ASSERT_TRUE(renewed.ok()) << renewed.error().Message();
  EXPECT_NE((*renewed)->Token, (*s)->Token);
  EXPECT_FALSE((*renewed)->User());
  EXPECT_EQ(Actions().back(), "http://docs.oasis-open.org/ws-sx/ws-trust/200512/RST/Renew");

  // A key the service cannot tie to the request fails its signature check.
  sts::Certificate other = Cert();
  auto theirs = sts::LoadCertificate(sts::testing::MakeKeyPair().cert_pem, keys_->key_pem);
  ASSERT_TRUE(theirs.ok());
  other.Chain = theirs->Chain;
  auto forged = client_.Issue(Bg(), sts::TokenRequest{.Certificate = other});
  ASSERT_FALSE(forged.ok());
  EXPECT_NE(forged.error().Message().find("the signature does not verify"), std::string::npos)
      << forged.error().Message();
}

// Sends a fixed "Authorization" value, as a replay of a captured one would.
class FixedSigner : public lorap::rest::Signer {
 public:
  explicit FixedSigner(std::string v) : v_(std::move(v)) {}
  base::Error SignRequest(http::Request& req) const override {
    req.headers.push_back({"Authorization", v_});
    return {};
  }

 private:
  std::string v_;
};

// Records the "Authorization" value of the token signer it wraps.
class RecordingSigner : public lorap::rest::Signer {
 public:
  explicit RecordingSigner(std::shared_ptr<const lorap::rest::Signer> s) : s_(std::move(s)) {}
  base::Error SignRequest(http::Request& req) const override {
    base::Error err = s_->SignRequest(req);
    for (const http::Header& h : req.headers) {
      if (h.name == "Authorization") seen = h.value;
    }
    return err;
  }
  mutable std::string seen;

 private:
  std::shared_ptr<const lorap::rest::Signer> s_;
};

// The automation API's token login with the token signer in the context: the
// server checks the holder-of-key signature over the request.
TEST_F(StsEmulatorTest, TokenLoginToTheRestApi) {
  auto hok = client_.Issue(Bg(), sts::TokenRequest{.Certificate = Cert()});
  ASSERT_TRUE(hok.ok()) << hok.error().Message();
  auto bearer = client_.Issue(Bg(), sts::TokenRequest{.Userinfo = sts::Userinfo{"admin@local", "s3cr&t<"}});
  ASSERT_TRUE(bearer.ok()) << bearer.error().Message();
  auto recorder = std::make_shared<RecordingSigner>(*hok);
  // The same token signed by a key that is not the holder's.
  sts::testing::KeyPair theirs = sts::testing::MakeKeyPair();
  auto other = sts::LoadCertificate(theirs.cert_pem, theirs.key_pem);
  ASSERT_TRUE(other.ok());
  auto forged = std::make_shared<sts::Signer>(*other, std::nullopt, "", (*hok)->Token);
  auto unknown = std::make_shared<sts::Signer>(
      std::nullopt, std::nullopt, "", "<saml2:Assertion xmlns:saml2='urn:oasis:names:tc:SAML:2.0:assertion' ID='_x'/>");

  struct Case {
    const char* name;
    std::function<std::shared_ptr<const lorap::rest::Signer>()> signer;
    const char* user;  // empty: refused
  } cases[] = {
      {"holder-of-key", [&] { return recorder; }, "holder@local"},
      {"bearer", [&] { return *bearer; }, "admin@local"},
      {"another key", [&] { return forged; }, ""},
      {"a token the service did not issue", [&] { return unknown; }, ""},
      {"a replayed signature", [&] { return std::make_shared<FixedSigner>(recorder->seen); }, ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    auto rest = lorap::rest::NewClient(*api_);
    base::Error err = rest->LoginByToken(lorap::rest::WithSigner(Bg(), c.signer()));
    if (*c.user == '\0') {
      ASSERT_TRUE(err);
      EXPECT_NE(err.Message().find("401 Unauthorized"), std::string::npos) << err.Message();
      EXPECT_EQ(rest->SessionID(), "");
      continue;
    }
    ASSERT_FALSE(err) << err.Message();
    EXPECT_NE(rest->SessionID(), "");
    auto session = rest->Session(Bg());
    ASSERT_TRUE(session.ok()) << session.error().Message();
    ASSERT_TRUE(session->has_value());
    EXPECT_EQ((*session)->User, c.user);
  }
  EXPECT_TRUE(recorder->seen.starts_with("SIGN token=\"")) << recorder->seen;
  EXPECT_NE(recorder->seen.find("signature_alg=\"RSA-SHA256\""), std::string::npos);
}

TEST_F(StsEmulatorTest, BadLifetimeStillGivesTheSigner) {
  std::string reply =
      "<S:Envelope xmlns:S='http://schemas.xmlsoap.org/soap/envelope/' "
      "xmlns:wst='http://docs.oasis-open.org/ws-sx/ws-trust/200512' "
      "xmlns:wsu='http://docs.oasis-open.org/wss/2004/01/oasis-200401-wss-wssecurity-utility-1.0.xsd'><S:Body>"
      "<wst:RequestSecurityTokenResponseCollection><wst:RequestSecurityTokenResponse><wst:RequestedSecurityToken>"
      "<saml2:Assertion xmlns:saml2='urn:oasis:names:tc:SAML:2.0:assertion' ID='_t'></saml2:Assertion>"
      "</wst:RequestedSecurityToken><wst:Lifetime><wsu:Created>2026-01-01T00:00:00.000000Z</wsu:Created>"
      "<wsu:Expires>2026-01-01T00:05:00.000Z</wsu:Expires></wst:Lifetime></wst:RequestSecurityTokenResponse>"
      "</wst:RequestSecurityTokenResponseCollection></S:Body></S:Envelope>";
  // The reply holds no character that JSON would escape.
  std::string rule = "{\"method\": \"RequestSecurityToken\", \"body\": \"" + reply + "\"}";
  ASSERT_TRUE(emu_->Control("POST", "/_control/faults", rule).ok());
  auto s = client_.Issue(Bg(), sts::TokenRequest{.Userinfo = sts::Userinfo{"admin@local", "s3cr&t<"}});
  ASSERT_FALSE(s.ok());
  const auto* p = s.error().Find<sts::LifetimeError>();
  ASSERT_NE(p, nullptr) << s.error().Message();
  EXPECT_EQ(p->signer->Token,
            "<saml2:Assertion xmlns:saml2='urn:oasis:names:tc:SAML:2.0:assertion' ID='_t'></saml2:Assertion>");
  EXPECT_EQ(p->signer->Lifetime.Created, std::chrono::system_clock::time_point{});
}

TEST_F(StsEmulatorTest, RequestsThatNeedNoCall) {
  auto before = Actions().size();
  auto none = client_.Issue(Bg(), sts::TokenRequest{});
  ASSERT_FALSE(none.ok());
  EXPECT_EQ(none.error().Message(), "one of TokenRequest Certificate or Userinfo is required");
  auto renew = client_.Renew(Bg(), sts::TokenRequest{.Certificate = Cert()});
  ASSERT_FALSE(renew.ok());
  EXPECT_EQ(renew.error().Message(), "TokenRequest Token is required");
  EXPECT_EQ(Actions().size(), before);
}

// The endpoint comes from the lookup service, pinned by the certificate that
// its registration names.
TEST(StsLookupTest, EndpointFromTheLookupService) {
  auto emu = Emulator::Start({"--user", "admin@local:pw"});
  ASSERT_TRUE(emu.ok()) << emu.error().Message();
  auto connect = [&]() -> base::Result<sts::Client> {
    BASE_ASSIGN_OR_RETURN(auto sc, soap::Client::New((*emu)->url(), false));
    sc->SetThumbprint("127.0.0.1:" + std::to_string((*emu)->port()), (*emu)->sha256());
    BASE_ASSIGN_OR_RETURN(auto api, client::Client::New(Bg(), sc));
    return sts::NewClient(Bg(), api);
  };
  const std::string port = std::to_string((*emu)->port());
  const sts::TokenRequest bearer{.Userinfo = sts::Userinfo{"admin@local", "pw"}};
  auto c = connect();
  ASSERT_TRUE(c.ok()) << c.error().Message();
  EXPECT_EQ(c->Service->URL().String(), "https://localhost:" + port + "/sts/STSService");
  auto s = c->Issue(Bg(), bearer);
  EXPECT_TRUE(s.ok()) << s.error().Message();

  // A registration whose certificate is another one's: the call is refused.
  std::string pem = sts::testing::MakeKeyPair().cert_pem, b64;
  for (std::string_view line : base::Split(pem, "\n")) {
    if (!line.empty() && line[0] != '-') b64 += line;
  }
  std::string reg = "{\"registrations\": [{\"serviceId\": \"s\", \"product\": \"com.halvex.wendrel\", \"type\": "
                    "\"cs.identity\", \"endpoints\": [{\"url\": \"https://localhost:" + port +
                    "/sts/STSService\", \"protocol\": \"wsTrust\", \"type\": \"com.halvex.wendrel.cs.identity.sso\", "
                    "\"sslTrust\": [\"" + b64 + "\"]}]}]}";
  ASSERT_TRUE((*emu)->Control("POST", "/_control/lookup", reg).ok());
  c = connect();
  ASSERT_TRUE(c.ok()) << c.error().Message();
  s = c->Issue(Bg(), bearer);
  ASSERT_FALSE(s.ok());
  EXPECT_TRUE(s.error().Find<http::ThumbprintMismatch>() || s.error().Find<http::CertificateUntrusted>())
      << s.error().Message();

  // No registration: the fallback path on the connection's own host.
  ASSERT_TRUE((*emu)->Control("POST", "/_control/lookup", "{\"registrations\": []}").ok());
  c = connect();
  ASSERT_TRUE(c.ok()) << c.error().Message();
  EXPECT_EQ(c->Service->URL().String(), "https://127.0.0.1:" + port + "/sts/STSService");
  s = c->Issue(Bg(), bearer);
  EXPECT_TRUE(s.ok()) << s.error().Message();
}

}  // namespace
}  // namespace tarn25
