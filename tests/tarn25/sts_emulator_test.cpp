// The token service client's Issue and Renew against the emulated token
// service, which checks user-name tokens and holder-of-key signatures.
#include <gtest/gtest.h>

#include "emulator.h"
#include "tarn25/client/client.h"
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
    auto c = sts::NewClient(Bg(), **api);
    ASSERT_TRUE(c.ok());
    client_ = *c;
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

}  // namespace
}  // namespace tarn25
