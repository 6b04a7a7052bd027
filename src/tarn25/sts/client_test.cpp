// Issue's token requests as the service client sends them: the envelope the
// call's signer writes, answered with a canned reply.
#include "tarn25/sts/client.h"

#include <gtest/gtest.h>

#include "log/stdlog.h"
#include "tarn25/sts/testing/keys.h"

namespace tarn25::sts {
namespace {

const std::string kIssued =
    "<saml2:Assertion xmlns:saml2='urn:oasis:names:tc:SAML:2.0:assertion' ID='_issued'></saml2:Assertion>";

// A token the caller holds, written the way a service writes one: single
// quotes, references in text and attributes, a self-closed element.
const std::string kHeld =
    "<saml2:Assertion xmlns:saml2='urn:oasis:names:tc:SAML:2.0:assertion' ID='_held' Version='2.0'>"
    "<saml2:Issuer Format='urn:a&amp;b'>wendrel.local &lt;sso&gt;</saml2:Issuer>"
    "<saml2:Subject><saml2:NameID>halvex-system-user@wendrel.local</saml2:NameID></saml2:Subject>"
    "<saml2:Conditions/></saml2:Assertion>";

// Does with the header what the SOAP client does (the signer in it writes
// the envelope), keeps the envelope and the token the signer started with,
// and decodes a reply that issues kIssued.
class RecordingClient : public Client {
 public:
  std::string sent;
  std::string signer_token;

  base::Error RoundTrip(const base::Context& ctx, const soap::HasFault& req, soap::HasFault& res) override {
    const soap::Header* from = soap::HeaderFrom(ctx);
    if (from == nullptr || from->SecuritySigner == nullptr) return base::Error("no signer in the header");
    soap::Header h = *from;
    if (const auto* s = dynamic_cast<const Signer*>(h.SecuritySigner.get())) signer_token = s->Token;
    BASE_ASSIGN_OR_RETURN(sent, h.SecuritySigner->Sign(soap::Envelope{&h, &req}));
    std::string reply =
        "<S:Envelope xmlns:S='http://schemas.xmlsoap.org/soap/envelope/' "
        "xmlns:wst='http://docs.oasis-open.org/ws-sx/ws-trust/200512'><S:Body>"
        "<wst:RequestSecurityTokenResponseCollection><wst:RequestSecurityTokenResponse><wst:RequestedSecurityToken>" +
        kIssued +
        "</wst:RequestedSecurityToken></wst:RequestSecurityTokenResponse>"
        "</wst:RequestSecurityTokenResponseCollection></S:Body></S:Envelope>";
    return soap::DecodeEnvelope(reply, [](std::string_view) { return nullptr; }, res);
  }
};

// What stands between `open` and `close` after `from`; "" when absent.
std::string Between(const std::string& s, const std::string& open, const std::string& close,
                    const std::string& from = "") {
  size_t start = from.empty() ? 0 : s.find(from);
  if (start == std::string::npos) return "";
  size_t a = s.find(open, start);
  if (a == std::string::npos) return "";
  a += open.size();
  size_t b = s.find(close, a);
  return b == std::string::npos ? "" : s.substr(a, b - a);
}

TEST(ClientTest, IssueActsAsTheHeldToken) {
  auto keys = testing::MakeKeyPair();
  auto cert = LoadCertificate(keys.cert_pem, keys.key_pem);
  ASSERT_TRUE(cert.ok()) << cert.error().Message();
  const std::string act_as_ns = "<wst:ActAs xmlns:wst=\"http://docs.oasis-open.org/ws-sx/ws-trust/200802\">";
  struct Case {
    const char* name;
    TokenRequest req;
    // The body's ActAs element, its content and what follows it; an empty
    // open tag: no ActAs at all.
    std::string open, close, next;
  } cases[] = {
      // A bearer request is the encoder's form of the record: ActAs stands
      // after the key type, in the request's namespace.
      {"bearer", {.Userinfo = Userinfo{"halvex-system-user", "pw"}, .ActAs = true, .Token = kHeld},
       "<KeyType>http://docs.oasis-open.org/ws-sx/ws-trust/200512/Bearer</KeyType><ActAs>", "</ActAs>",
       "</RequestSecurityToken>"},
      // A signed request is the transport form: ActAs in its own namespace,
      // between Delegatable and KeyType.
      {"holder of key", {.Certificate = *cert, .ActAs = true, .Token = kHeld},
       "<Delegatable>false</Delegatable>" + act_as_ns, "</wst:ActAs>", "<KeyType>"},
      {"bearer, not acting", {.Userinfo = Userinfo{"halvex-system-user", "pw"}, .Token = kHeld}, "", "", ""},
      {"holder of key, not acting", {.Certificate = *cert, .Token = kHeld}, "", "", ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    RecordingClient client;
    base::Result<std::shared_ptr<Signer>> s = client.Issue(base::Context::Background(), c.req);
    ASSERT_TRUE(s.ok()) << s.error().Message();
    // The signer starts with the held token and ends with the issued one.
    EXPECT_EQ(client.signer_token, kHeld);
    EXPECT_EQ((*s)->Token, kIssued);
    if (c.open.empty()) {
      EXPECT_EQ(client.sent.find("ActAs"), std::string::npos) << client.sent;
      EXPECT_EQ(client.sent.find("_held"), std::string::npos) << client.sent;
      continue;
    }
    // The token travels byte for byte, once, inside the request in the body.
    EXPECT_EQ(Between(client.sent, c.open, c.close + c.next, "<RequestSecurityToken "), kHeld) << client.sent;
    EXPECT_EQ(client.sent.find("_held"), client.sent.rfind("_held")) << client.sent;
    EXPECT_LT(client.sent.find("Body"), client.sent.find(kHeld)) << client.sent;
  }
}

TEST(ClientTest, TokensThatDoNotDecodeAreNamedOnTheStandardLogger) {
  std::vector<std::string> lines;
  logging::SetStdOutputForTest([&](const std::string& l) { lines.push_back(l); });
  for (bool renew : {false, true}) {
    RequestSecurityToken r;
    (renew ? r.RenewTarget : r.ActAs).emplace().Token = "<saml2:Assertion";
    C14N(r);
    ASSERT_EQ(lines.size(), renew ? 2u : 1u);
    EXPECT_NE(lines.back().find(renew ? " decode Renew: " : " decode ActAs: "), std::string::npos) << lines.back();
  }
  // Nothing for a token that decodes.
  RequestSecurityToken r;
  r.ActAs.emplace().Token = kHeld;
  C14N(r);
  EXPECT_EQ(lines.size(), 2u);
  logging::SetStdOutputForTest(nullptr);
}

}  // namespace
}  // namespace tarn25::sts
