// The signer's envelopes and canonical forms against independent tools:
// xmllint's exclusive canonicalisation and xmlsec1's signature check.
#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdlib>
#include <fstream>

#include "base/process.h"
#include "tarn25/methods/methods.h"
#include "tarn25/ssoadmin/ssoadmin.h"
#include "tarn25/sts/client.h"
#include "tarn25/sts/internal/assertion.h"
#include "tarn25/sts/internal/security.h"
#include "tarn25/sts/signer.h"
#include "tarn25/sts/testing/keys.h"

namespace tarn25::sts {
namespace {

namespace sec = sts::internal;

// Values with every character that canonicalisation escapes or normalises:
// a hand-picked table, then strings drawn from those characters by a fixed
// generator.
std::vector<std::string> AwkwardValues() {
  // Eleven fixed values. The one made of references checks that text which looks escaped is
  // escaped again, and ]]> checks that its > does not go out literally in text, where XML forbids
  // that sequence.
  std::vector<std::string> out = {
      "plain", "a&b", "<tag>", "q\"uo'te", "tab\there", "line\nfeed", "cr\rhere", "]]>", "caf\xc3\xa9 \xe2\x82\xac",
      "&amp;&lt;", " lead and trail ",
  };
  // Multi-byte characters are whole pieces, so any joining of pieces remains valid UTF-8. CR and
  // LF occur alone and as a pair, because parsers fold a literal CR LF into one LF.
  const std::vector<std::string> pieces = {"&", "<", ">", "\"", "'", "\t", "\n", "\r", "\r\n", "]]>", " ",
                                           "x", "\xc3\xa9", "\xe2\x82\xac", "&#x9;", "="};
  // The seed must not be zero, or each step would give zero again.
  uint32_t state = 2463534242u;  // xorshift32: the same set on every run
  auto next = [&] {
    state ^= state << 13;
    state ^= state >> 17;
    state ^= state << 5;
    return state;
  };
  for (int i = 0; i < 24; i++) {
    std::string v;
    // One to eight pieces: a draw of 10 gives 1 + 10 % 8 = 3. The count is drawn once, before the
    // loop, and each turn draws one more number for the piece.
    for (uint32_t n = 1 + next() % 8; n > 0; n--) v += pieces[next() % pieces.size()];
    out.push_back(v);
  }
  return out;
}
// Eleven fixed and 24 generated values, 35 in all, filled before main runs. The fixed ones come
// first, so the front 15 that HolderOfKeyTokenRequestVerifies takes are those eleven and four
// generated ones.
const std::vector<std::string> kAwkward = AwkwardValues();

using testing::KeyPair;
using testing::MakeKeyPair;

// Gives each test its own scratch directory for the files the command-line tools read, and one key
// pair that all tests share. A test that uses ExcC14N needs xmllint installed, and one that uses
// Verifies needs xmlsec1.
class SignCheckTest : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    if (!keys_) keys_ = new KeyPair(MakeKeyPair());
  }
  void SetUp() override {
    // mkdtemp writes the chosen name over the six X characters, so the template must be a writable
    // array and not a literal.
    char tmpl[] = "/tmp/sts-check-XXXXXX";
    ASSERT_NE(mkdtemp(tmpl), nullptr);
    dir_ = tmpl;
    Write("cert.pem", keys_->cert_pem);
  }
  void TearDown() override { std::system(("rm -rf '" + dir_ + "'").c_str()); }

  std::string Write(const std::string& name, const std::string& data) {
    std::string path = dir_ + "/" + name;
    // The temporary stream is flushed and closed at the end of this statement, so a tool started
    // next reads the whole file. Binary mode keeps CR and LF as given. A name used again is
    // overwritten, as in.xml and env.xml are on repeated calls.
    std::ofstream(path, std::ios::binary) << data;
    return path;
  }
  // xmllint's exclusive canonical form of a document.
  std::string ExcC14N(const std::string& doc) {
    base::Result<base::ProcessResult> r =
        base::Run(base::Command{.program = "xmllint", .args = {"--exc-c14n", Write("in.xml", doc)}});
    // Covers both a tool that could not be started, where the error is shown, and one that ran and
    // failed, where its error output is.
    EXPECT_TRUE(r.ok() && r->ok()) << (r.ok() ? r->err : r.error().Message());
    return r.ok() ? r->out : "";
  }
  // Whether xmlsec1 accepts the envelope's signature with the test key.
  bool Verifies(const std::string& envelope) {
    // The signature's references name elements by fragment, and without a schema xmlsec1 does not
    // know which attributes are IDs. The two --id-attr options declare Id on Timestamp and on the
    // SOAP Body, so those references can be resolved.
    base::Result<base::ProcessResult> r = base::Run(base::Command{
        .program = "xmlsec1",
        .args = {"--verify", "--pubkey-cert-pem", dir_ + "/cert.pem", "--id-attr:Id",
                 std::string(sec::kWSUNamespace) + ":Timestamp", "--id-attr:Id",
                 "http://schemas.xmlsoap.org/soap/envelope/:Body", Write("env.xml", envelope)}});
    // Failing to start the tool fails the test here, so a missing xmlsec1 cannot pass for a
    // rejected signature in an EXPECT_FALSE.
    EXPECT_TRUE(r.ok());
    if (r.ok() && !r->ok()) last_err_ = r->err;
    return r.ok() && r->ok();
  }
  Certificate Cert(bool chain = true) {
    base::Result<Certificate> c = LoadCertificate(keys_->cert_pem, keys_->key_pem);
    EXPECT_TRUE(c.ok());
    if (!chain) c->Chain.clear();
    return *c;
  }

  static KeyPair* keys_;
  std::string dir_, last_err_;
};

KeyPair* SignCheckTest::keys_ = nullptr;

// The value goes into KeyType and UseKey's Sig. The other fields are constant, and the tampering
// in HolderOfKeyTokenRequestVerifies searches for this exact expiry.
RequestSecurityToken Request(const std::string& v) {
  RequestSecurityToken r;
  r.TokenType = std::string(kTokenType);
  r.RequestType = std::string(kRequestTypePrefix) + "Issue";
  r.Lifetime.emplace();
  r.Lifetime->Created = "2026-01-01T00:00:00.000Z";
  r.Lifetime->Expires = "2026-01-01T00:05:00.000Z";
  r.Renewing.emplace();
  r.KeyType = v;
  r.UseKey.emplace();
  r.UseKey->Sig = v;
  return r;
}

// Works on its own copy and replaces the first match only, with text of any length. A missing
// match fails the test, since an unchanged envelope would make the check that follows meaningless.
std::string Tamper(std::string env, std::string_view what, std::string_view with) {
  size_t at = env.find(what);
  EXPECT_NE(at, std::string::npos) << what;
  if (at != std::string::npos) env.replace(at, what.size(), with);
  return env;
}

TEST_F(SignCheckTest, CanonicalFormsMatchXmllint) {
  for (const std::string& v : kAwkward) {
    SCOPED_TRACE(v);
    // The request's transport form inside a body, as a server receives it.
    RequestSecurityToken r = Request(v);
    // Already canonical: the declarations are in prefix order and come before the attribute. Any
    // difference that xmllint makes is therefore in the request.
    std::string body_open = "<soap:Body xmlns:soap=\"http://schemas.xmlsoap.org/soap/envelope/\" xmlns:wsu=\"" +
                            std::string(sec::kWSUNamespace) + "\" wsu:Id=\"_b\">";
    EXPECT_EQ(ExcC14N(body_open + String(r) + "</soap:Body>"), body_open + C14N(r) + "</soap:Body>");

    sec::Timestamp ts{.ID = v, .Created = v, .Expires = v};
    EXPECT_EQ(ExcC14N(ts.Marshal()), ts.C14N());

    sec::SignedInfo si{.Name = "ds:SignedInfo",
                       .NS = std::string(sec::kDSNamespace),
                       .CanonicalizationMethod = {.Name = "ds:CanonicalizationMethod", .Algorithm = v},
                       .SignatureMethod = {.Name = "ds:SignatureMethod", .Algorithm = std::string(sec::kRSASHA256)},
                       .Reference = {sec::NewReference(v, v)}};
    // Taken before C14N runs, which may rename transforms in the record.
    std::string wire = si.Marshal();
    EXPECT_EQ(ExcC14N(wire), si.C14N());
  }
}

// An assertion as a service might write it: declarations on the root,
// self-closed elements, single quotes, references in attributes and text.
std::string ServiceAssertion(const std::string& v) {
  // Cuts the escaped value out of the encoder's attribute: the four characters in front are a
  // blank, x, = and a quote, and one quote follows. For a&b the attribute has 12 characters, and
  // 12 - 5 = 7 remain. The result is used between single quotes, so an apostrophe has to be
  // escaped too.
  std::string a;
  sec::AppendAttr(&a, "x", v);
  std::string attr = a.substr(4, a.size() - 5);
  std::string text;
  sec::AppendC14NText(&text, v);
  // Several attributes are out of canonical order, such as Version before ID and NotOnOrAfter
  // before NotBefore, so a match also checks the writer's ordering. The xs prefix occurs only
  // inside attribute values, and exclusive canonicalisation drops its declaration. PrefixList in
  // the embedded signature is plain data here, as xmllint is given no prefix list.
  return "<saml2:Assertion xmlns:saml2='urn:oasis:names:tc:SAML:2.0:assertion' "
         "xmlns:xsi='http://www.w3.org/2001/XMLSchema-instance' xmlns:ds='http://www.w3.org/2000/09/xmldsig#' "
         "xmlns:xs='http://www.w3.org/2001/XMLSchema' Version='2.0' IssueInstant='2026-01-01T00:00:00.000Z' "
         "ID='_a1'><saml2:Issuer Format='urn:f'>" + text + "</saml2:Issuer>"
         "<ds:Signature><ds:SignedInfo><ds:CanonicalizationMethod Algorithm='http://www.w3.org/2001/10/xml-exc-c14n#'/>"
         "<ds:SignatureMethod Algorithm='http://www.w3.org/2001/04/xmldsig-more#rsa-sha256'/>"
         "<ds:Reference URI='#_a1'><ds:Transforms><ds:Transform "
         "Algorithm='http://www.w3.org/2000/09/xmldsig#enveloped-signature'/><ds:Transform "
         "Algorithm='http://www.w3.org/2001/10/xml-exc-c14n#'><ec:InclusiveNamespaces "
         "xmlns:ec='http://www.w3.org/2001/10/xml-exc-c14n#' PrefixList='xs xsi'/></ds:Transform></ds:Transforms>"
         "<ds:DigestMethod Algorithm='http://www.w3.org/2001/04/xmlenc#sha256'/><ds:DigestValue>" + text +
         "</ds:DigestValue></ds:Reference></ds:SignedInfo><ds:SignatureValue>" + text +
         "</ds:SignatureValue><ds:KeyInfo><ds:X509Data>"
         "<ds:X509Certificate>Y2VydA==</ds:X509Certificate></ds:X509Data></ds:KeyInfo></ds:Signature>"
         "<saml2:Subject><saml2:NameID Format='urn:upn'>" + text + "</saml2:NameID>"
         "<saml2:SubjectConfirmation Method='urn:oasis:names:tc:SAML:2.0:cm:holder-of-key'>"
         "<saml2:SubjectConfirmationData xsi:type='saml2:KeyInfoConfirmationDataType' NotOnOrAfter='2026-01-01T00:05:00.000Z'>"
         "<ds:KeyInfo><ds:X509Data><ds:X509Certificate>a2V5</ds:X509Certificate></ds:X509Data></ds:KeyInfo>"
         "</saml2:SubjectConfirmationData></saml2:SubjectConfirmation></saml2:Subject>"
         "<saml2:Conditions NotOnOrAfter='2026-01-01T00:05:00.000Z' NotBefore='2026-01-01T00:00:00.000Z'>"
         "<saml2:ProxyRestriction Count='10'/>"
         "<saml2:Condition xmlns:rsa='http://wendrel.local/names/std-ext/SAML2.0' Count='2' "
         "xsi:type='rsa:RenewRestrictionType'/>"
         "<saml2:Condition xmlns:del='urn:oasis:names:tc:SAML:2.0:conditions:delegation' "
         "xsi:type='del:DelegationRestrictionType'><del:Delegate DelegationInstant='2026-01-01T00:00:00.000Z'>"
         "<saml2:NameID Format='urn:upn'>" + text + "</saml2:NameID></del:Delegate></saml2:Condition>"
         "<saml2:Condition/></saml2:Conditions><saml2:AuthnStatement AuthnInstant='2026-01-01T00:00:00.000Z'><saml2:AuthnContext>"
         "<saml2:AuthnContextClassRef>urn:password</saml2:AuthnContextClassRef></saml2:AuthnContext>"
         "</saml2:AuthnStatement><saml2:AttributeStatement><saml2:Attribute NameFormat='urn:uri' Name='urn:groups' "
         "FriendlyName='" + attr + "'><saml2:AttributeValue xsi:type='xs:string'>" + text +
         "</saml2:AttributeValue><saml2:AttributeValue xsi:type='xs:string'>b</saml2:AttributeValue>"
         "</saml2:Attribute></saml2:AttributeStatement></saml2:Assertion>";
}

// A bearer assertion: no signature, a confirmation without key information
// (so no schema-instance declaration there), no attribute statement, and a
// default namespace in scope that the prefixed elements do not use.
std::string BearerAssertion(const std::string& v) {
  std::string text;
  sec::AppendC14NText(&text, v);
  return "<saml2:Assertion xmlns='urn:unused' xmlns:saml2=\"urn:oasis:names:tc:SAML:2.0:assertion\" ID=\"_b\" "
         "IssueInstant=\"i\" Version=\"2.0\"><saml2:Issuer Format=\"f\">" + text + "</saml2:Issuer><saml2:Subject>"
         "<saml2:NameID Format=\"u\">" + text + "</saml2:NameID><saml2:SubjectConfirmation "
         "Method=\"urn:oasis:names:tc:SAML:2.0:cm:bearer\"><saml2:SubjectConfirmationData NotOnOrAfter=\"t\"/>"
         "</saml2:SubjectConfirmation></saml2:Subject><saml2:Conditions NotBefore=\"a\" NotOnOrAfter=\"b\">"
         "</saml2:Conditions><saml2:AuthnStatement AuthnInstant=\"c\"><saml2:AuthnContext><saml2:AuthnContextClassRef>"
         + text + "</saml2:AuthnContextClassRef></saml2:AuthnContext></saml2:AuthnStatement></saml2:Assertion>";
}

TEST_F(SignCheckTest, AssertionCanonicalFormMatchesXmllint) {
  for (const std::string& v : kAwkward) {
    for (const std::string& token : {ServiceAssertion(v), BearerAssertion(v)}) {
      SCOPED_TRACE(token);
      std::string ours;
      ASSERT_FALSE(sec::AssertionC14N(token, &ours));
      // xmllint works from the token's own text, while ours is rebuilt from decoded records.
      // Anything the decoder dropped or the writer put in another order shows up as a difference.
      EXPECT_EQ(ours, ExcC14N(token));
    }
  }
}

TEST_F(SignCheckTest, HolderOfKeyTokenRequestVerifies) {
  // Four runs of xmlsec1 a value: the hand-picked ones and a few generated.
  for (const std::string& v : std::vector<std::string>(kAwkward.begin(), kAwkward.begin() + 15)) {
    SCOPED_TRACE(v);
    Signer s(Cert(), Userinfo{"user " + v, "pw " + v}, "_key " + v, "");
    RequestSecurityToken r = Request(v);
    RequestSecurityTokenBody body;
    body.Req = &r;
    soap::Header h{.Cookie = "c&" + v};
    base::Result<std::string> env = s.Sign(soap::Envelope{&h, &body});
    ASSERT_TRUE(env.ok()) << env.error().Message();
    EXPECT_NE(env->find("<wsse:BinarySecurityToken"), std::string::npos);
    EXPECT_NE(env->find("<wsse:UsernameToken>"), std::string::npos);
    EXPECT_TRUE(Verifies(*env)) << last_err_ << "\n" << *env;
    // A changed request, a changed timestamp and a changed signature all fail.
    EXPECT_FALSE(Verifies(Tamper(*env, "2026-01-01T00:05:00.000Z", "2026-01-01T00:50:00.000Z")));
    // Puts a digit in front of the header's expiry, which breaks the timestamp digest.
    EXPECT_FALSE(Verifies(Tamper(*env, "<wsu:Expires>", "<wsu:Expires>1")));
    std::string sv = "<ds:SignatureValue>";
    // Four base64 characters keep the groups aligned, so the value still decodes, now with three
    // zero bytes in front, and is no longer the signature that was made.
    EXPECT_FALSE(Verifies(Tamper(*env, sv, sv + "AAAA")));
  }
}

TEST_F(SignCheckTest, EmbeddedTokensTravelAsReceivedAndVerify) {
  // The body on the wire holds the service's assertion byte for byte; the
  // digest covers its canonical form, which is what a verifier computes.
  for (const std::string& v : {std::string("plain"), std::string("a&b<c>\"q\"\r\n")}) {
    for (bool renew : {false, true}) {
      SCOPED_TRACE(v + (renew ? " renew" : " act-as"));
      const std::string token = ServiceAssertion(v);
      Signer s(Cert(), std::nullopt, "_key", "");
      RequestSecurityToken r = Request("k");
      (renew ? r.RenewTarget : r.ActAs).emplace().Token = token;
      RequestSecurityTokenBody issue;
      RenewSecurityTokenBody renewal;
      issue.Req = renewal.Req = &r;
      // The cast gives both branches the common base type, so the reference binds to the chosen
      // body and not to a copy.
      soap::HasFault& body = renew ? static_cast<soap::HasFault&>(renewal) : issue;
      base::Result<std::string> env = s.Sign(soap::Envelope{nullptr, &body});
      ASSERT_TRUE(env.ok()) << env.error().Message();
      EXPECT_NE(env->find(token), std::string::npos);
      EXPECT_TRUE(Verifies(*env)) << last_err_ << "\n" << *env;
      // This text occurs in the embedded assertion. The change keeps its length and leaves the
      // markup well formed, so only a digest that covers the token can notice it.
      EXPECT_FALSE(Verifies(Tamper(*env, "urn:password", "urn:passwort")));
    }
  }
}

TEST_F(SignCheckTest, TokenReferenceCasesVerify) {
  auto assertion = [](const std::string& id) {
    return "<saml2:Assertion xmlns:saml2=\"urn:oasis:names:tc:SAML:2.0:assertion\" ID=\"" + id +
           "\" IssueInstant=\"2026-01-01T00:00:00.000Z\" Version=\"2.0\"></saml2:Assertion>";
  };
  const std::string token = assertion("_assertion-1");
  // An empty chain puts the assertion into the header and refers to its ID,
  // which travels escaped whatever the token's ID holds (each ID below is
  // written as it travels).
  for (const char* id : {"_assertion-1", "_a&lt;b&gt;&amp;c", "_a&lt;/wsse:KeyIdentifier&gt;&lt;x&gt;"}) {
    SCOPED_TRACE(id);
    const std::string t = assertion(id);
    Signer s(Cert(false), std::nullopt, "_k", t);
    RequestSecurityToken r = Request("x");
    RequestSecurityTokenBody body;
    body.Req = &r;
    base::Result<std::string> env = s.Sign(soap::Envelope{nullptr, &body});
    ASSERT_TRUE(env.ok()) << env.error().Message();
    EXPECT_NE(env->find(t), std::string::npos);
    // The ID is decoded from the token and escaped again for the key identifier, so the same
    // spelling has to appear. An ID that decodes to an end tag stays plain text this way.
    EXPECT_NE(env->find(">" + std::string(id) + "</wsse:KeyIdentifier>"), std::string::npos) << *env;
    EXPECT_TRUE(Verifies(*env)) << last_err_;
  }

  // The management API's token login: the request record is the canonical content.
  types::LoginByToken login;
  login.This.Type = "SessionManager";
  login.This.Value = "SessionManager";
  login.Locale = "en";
  methods::LoginByTokenBody lb;
  lb.Req = &login;
  Signer hok(Cert(), std::nullopt, "_k", token);
  base::Result<std::string> env = hok.Sign(soap::Envelope{nullptr, &lb});
  ASSERT_TRUE(env.ok()) << env.error().Message();
  EXPECT_TRUE(Verifies(*env)) << last_err_ << "\n" << *env;
  EXPECT_FALSE(Verifies(Tamper(*env, ">en<", ">de<")));
}

// The single-sign-on administration login: a bearer token travels in the
// header beside the encoder's body; a key signs the body's canonical form,
// which is the form on the wire.
TEST_F(SignCheckTest, SingleSignOnLoginSignsItsCanonicalBody) {
  const std::string token =
      "<saml2:Assertion xmlns:saml2=\"urn:oasis:names:tc:SAML:2.0:assertion\" ID=\"_sso-1\" "
      "IssueInstant=\"2026-01-01T00:00:00.000Z\" Version=\"2.0\"></saml2:Assertion>";
  ssoadmin::t::Login login;
  login.This.Type = "SsoSessionManager";
  login.This.Value = "ssoSessionManager";
  ssoadmin::methods::LoginBody body;
  body.Req = &login;
  // No default namespace here, while the bearer's body below declares one: the signed body is sent
  // in canonical form, the unsigned one in the encoder's.
  const std::string canonical = "<Login><_this type=\"SsoSessionManager\">ssoSessionManager</_this></Login>";

  // No certificate means no key, so the envelope has a timestamp and the token but no signature.
  Signer bearer(std::nullopt, std::nullopt, "", token);
  base::Result<std::string> plain = bearer.Sign(soap::Envelope{nullptr, &body});
  ASSERT_TRUE(plain.ok()) << plain.error().Message();
  EXPECT_NE(plain->find("<wsu:Timestamp"), std::string::npos);
  EXPECT_NE(plain->find(token), std::string::npos);
  EXPECT_EQ(plain->find("<ds:Signature"), std::string::npos);
  EXPECT_NE(plain->find("<Login xmlns=\"urn:sso\">"), std::string::npos) << *plain;

  for (bool chain : {true, false}) {
    SCOPED_TRACE(chain ? "with a chain" : "key only");
    Signer hok(Cert(chain), std::nullopt, "_k", token);
    base::Result<std::string> env = hok.Sign(soap::Envelope{nullptr, &body});
    ASSERT_TRUE(env.ok()) << env.error().Message();
    // The leading quote and > close the Body start tag, so the canonical content must follow at
    // once and fill the body.
    EXPECT_NE(env->find("\">" + canonical + "</soap:Body>"), std::string::npos) << *env;
    EXPECT_NE(env->find(">_sso-1</wsse:KeyIdentifier>"), std::string::npos) << *env;
    EXPECT_TRUE(Verifies(*env)) << last_err_ << "\n" << *env;
    EXPECT_FALSE(Verifies(Tamper(*env, ">ssoSessionManager<", ">otherManager<")));
  }

  // A key and a body with no canonical form: nothing to digest.
  ssoadmin::t::Logout logout;
  ssoadmin::methods::LogoutBody other;
  other.Req = &logout;
  base::Result<std::string> none = Signer(Cert(), std::nullopt, "_k", token).Sign(soap::Envelope{nullptr, &other});
  ASSERT_FALSE(none.ok());
  // The whole message is compared, so a change of its wording in the signer must be made here too.
  EXPECT_EQ(none.error().Message(), "sts: the request body has no canonical form to sign");
}

}  // namespace
}  // namespace tarn25::sts
