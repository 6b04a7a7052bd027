// The single-sign-on administration client against the emulated management
// server: the endpoint found through the lookup service, a login whose
// header a signer writes, the temporary-user road and the service's faults.
#include <gtest/gtest.h>

#include <cstdlib>

#include "emulator_suite.h"
#include "tarn25/client/client.h"
#include "tarn25/session/session.h"
#include "tarn25/ssoadmin/ssoadmin.h"
#include "tarn25/sts/client.h"
#include "tarn25/sts/testing/keys.h"
#include "tarn25/tessoly/tessoly.h"
#include "tarn25/methods/service.h"
#include "tarn25/types/types/InvalidLogin.h"
#include "tarn25/types/types/NotAuthenticated.h"

namespace tarn25 {
namespace {

base::Context Bg() { return base::Context::Background(); }
namespace st = ssoadmin::types;

// Writes the envelope with a security header holding a stand-in assertion.
class FakeSigner : public soap::Signer {
 public:
  base::Result<std::string> Sign(const soap::Envelope& env) const override {
    BASE_ASSIGN_OR_RETURN(std::string body, soap::MarshalBody(*env.Body));
    return "<soapenv:Envelope xmlns:soapenv=\"http://schemas.xmlsoap.org/soap/envelope/\"><soapenv:Header>"
           "<wsse:Security xmlns:wsse=\"http://docs.oasis-open.org/wss/2004/01/oasis-200401-wss-wssecurity-"
           "secext-1.0.xsd\"><saml2:Assertion xmlns:saml2=\"urn:oasis:names:tc:SAML:2.0:assertion\"/>"
           "</wsse:Security></soapenv:Header><soapenv:Body>" +
           body + "</soapenv:Body></soapenv:Envelope>";
  }
};

class SsoAdminEmulatorTest : public testing::EmulatorSuite<SsoAdminEmulatorTest> {
 public:
  static std::vector<std::string> Args() { return {"--cert", "self-signed"}; }

 protected:
  void SetUp() override {
    ASSERT_TRUE(emu_);
    ConnectAdmin();
    if (HasFatalFailure()) return;
    auto sso = ssoadmin::NewClient(Bg(), api_);
    ASSERT_TRUE(sso.ok()) << sso.error().Message();
    sso_ = *sso;
  }
  void TearDown() override { EXPECT_FALSE(root_.Logout(Bg())); }

  base::Context Signed() {
    soap::Header h;
    h.SecuritySigner = std::make_shared<FakeSigner>();
    return soap::WithHeader(Bg(), h);
  }
  std::string LastBody(const std::string& method) {
    auto log = emu_->Control("GET", "/_control/requests?method=" + method);
    if (!log.ok() || (*log)["items"].items().empty()) return "";
    return std::string((*log)["items"].items().back().GetString({"body"}).value_or(""));
  }

  std::shared_ptr<ssoadmin::Client> sso_;
};

TEST_F(SsoAdminEmulatorTest, EndpointAndServiceContents) {
  EXPECT_EQ(sso_->Service->URL().path, "/sso-adminserver/sdk/wendrel.local");
  EXPECT_EQ(sso_->Domain, "wendrel.local");  // the endpoint's last element
  EXPECT_EQ(sso_->ServiceContent.PrincipalManagementService.Type, "SsoAdminPrincipalManagementService");
  EXPECT_EQ(sso_->GroupCheck.GroupCheckService.Type, "SsoGroupcheckService");
  EXPECT_EQ(sso_->Service->Thumbprint("localhost:" + std::to_string(emu_->port())), emu_->sha1());
}

TEST_F(SsoAdminEmulatorTest, CredentialsInARegisteredURLAreDropped) {
  const std::string host = "localhost:" + std::to_string(emu_->port());
  ASSERT_TRUE(emu_->Control("POST", "/_control/lookup",
                            "{\"unfiltered\": true, \"registrations\": [{\"serviceId\": \"a\", \"endpoints\": "
                            "[{\"url\": \"https://admin:secret@" + host + "/sso-adminserver/sdk/corp.test\"}]}]}")
                  .ok());
  auto sso = ssoadmin::NewClient(Bg(), api_);
  ASSERT_TRUE(emu_->Control("POST", "/_control/lookup", "{}").ok());
  ASSERT_TRUE(sso.ok()) << sso.error().Message();
  EXPECT_FALSE((*sso)->Service->URL().has_user);
  EXPECT_EQ((*sso)->Service->URL().String(), "https://" + host + "/sso-adminserver/sdk/corp.test");
  EXPECT_EQ((*sso)->Domain, "corp.test");
  auto log = emu_->Control("GET", "/_control/requests?method=SsoAdminServiceInstance");
  ASSERT_TRUE(log.ok());
  json::Value last = (*log)["items"].items().back();
  EXPECT_FALSE(last.GetString({"headers", "Authorization"}));
}

TEST_F(SsoAdminEmulatorTest, TemporaryUserRoad) {
  // No login yet: the service's own fault, decoded as the API's record.
  base::Error before = sso_->CreatePersonUser(Bg(), "early", {}, "long-enough-1");
  ASSERT_TRUE(before);
  const soap::Fault* f = soap::ToSoapFault(before);
  ASSERT_NE(f, nullptr);
  ASSERT_NE(soap::TarnFault(*f), nullptr);
  EXPECT_NE(soap::TarnFault(*f)->As<types::NotAuthenticated>(), nullptr);

  ASSERT_FALSE(sso_->Login(Signed()));
  EXPECT_NE(LastBody("Login").find("<saml2:Assertion"), std::string::npos);

  st::AdminPersonDetails details;
  details.Description = "support bundle";
  ASSERT_FALSE(sso_->CreatePersonUser(Bg(), "bundle-1", details, "long-enough-1"));
  base::Error again = sso_->CreatePersonUser(Bg(), "bundle-1", details, "long-enough-1");
  ASSERT_TRUE(again);
  EXPECT_NE(again.Message().find("already exists"), std::string::npos) << again.Message();
  base::Error weak = sso_->CreatePersonUser(Bg(), "bundle-2", {}, "short");
  ASSERT_TRUE(weak);
  EXPECT_NE(weak.Message().find("password policy"), std::string::npos) << weak.Message();

  auto found = sso_->FindPersonUser(Bg(), "bundle-1");
  ASSERT_TRUE(found.ok()) << found.error().Message();
  ASSERT_TRUE(*found);
  EXPECT_EQ((*found)->Id.Domain, "wendrel.local");
  EXPECT_EQ((*found)->Details.Description, "support bundle");
  auto none = sso_->FindPersonUser(Bg(), "nobody@wendrel.local");
  ASSERT_TRUE(none.ok());
  EXPECT_FALSE(*none);

  ASSERT_FALSE(sso_->AddUsersToGroup(Bg(), "ServiceProviderUsers", {(*found)->Id}));
  auto parents = sso_->FindParentGroups(Bg(), (*found)->Id);
  ASSERT_TRUE(parents.ok()) << parents.error().Message();
  ASSERT_EQ(parents->size(), 1u);
  EXPECT_EQ((*parents)[0].Name, "ServiceProviderUsers");
  // With group ids nothing is sent.
  auto skipped = sso_->FindParentGroups(Bg(), (*found)->Id, {(*found)->Id});
  ASSERT_TRUE(skipped.ok());
  EXPECT_TRUE(skipped->empty());
  EXPECT_TRUE(sso_->AddUsersToGroup(Bg(), "NoSuchGroup", {(*found)->Id}));

  ASSERT_FALSE(sso_->DeletePrincipal(Bg(), "bundle-1"));
  base::Error gone = sso_->DeletePrincipal(Bg(), "bundle-1");
  ASSERT_TRUE(gone);
  EXPECT_NE(gone.Message().find("does not exist"), std::string::npos) << gone.Message();
  ASSERT_FALSE(sso_->Logout(Bg()));
}

// A holder-of-key token of the token service logs in only with the holder's
// signature over the canonical login body, which the emulator checks with
// xmlsec1; later calls run in that login.
TEST_F(SsoAdminEmulatorTest, HolderOfKeyLogin) {
  sts::testing::KeyPair keys = sts::testing::MakeKeyPair();
  auto cert = sts::LoadCertificate(keys.cert_pem, keys.key_pem);
  ASSERT_TRUE(cert.ok()) << cert.error().Message();
  auto tokens = sts::NewClient(Bg(), api_);
  ASSERT_TRUE(tokens.ok()) << tokens.error().Message();
  auto hok = tokens->Issue(Bg(), sts::TokenRequest{.Certificate = *cert});
  ASSERT_TRUE(hok.ok()) << hok.error().Message();

  sts::testing::KeyPair theirs = sts::testing::MakeKeyPair();
  auto other = sts::LoadCertificate(theirs.cert_pem, theirs.key_pem);
  ASSERT_TRUE(other.ok());
  struct Case {
    const char* name;
    std::shared_ptr<const soap::Signer> signer;
    const char* refused;  // empty: logged in
  } cases[] = {
      {"another key", std::make_shared<sts::Signer>(*other, std::nullopt, "", (*hok)->Token),
       "The signature does not verify"},
      {"the token without its key", std::make_shared<sts::Signer>(std::nullopt, std::nullopt, "", (*hok)->Token),
       "A holder-of-key token needs a signature"},
      {"the holder", *hok, ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    soap::Header h;
    h.SecuritySigner = c.signer;
    base::Error err = sso_->Login(soap::WithHeader(Bg(), h));
    if (*c.refused != '\0') {
      ASSERT_TRUE(err);
      EXPECT_EQ(err.Message(), std::string("ServerFaultCode: ") + c.refused);
      continue;
    }
    ASSERT_FALSE(err) << err.Message();
    std::string sent = LastBody("Login");
    EXPECT_NE(sent.find("<ds:Signature"), std::string::npos) << sent;
    EXPECT_NE(sent.find("<Login><_this type=\"SsoAdminSessionManager\">sessionManager</_this></Login></soap:Body>"),
              std::string::npos)
        << sent;
  }
  auto found = sso_->FindPersonUser(Bg(), "nobody");
  ASSERT_TRUE(found.ok()) << found.error().Message();
  EXPECT_FALSE(*found);
  ASSERT_FALSE(sso_->Logout(Bg()));
}

// A reply of the administration service names its types as written or with
// "sso:" in front; any other prefix fails to decode, whatever namespace it is
// bound to, in a fault's detail too. The API client's faults stay lenient.
TEST_F(SsoAdminEmulatorTest, ReplyTypeNames) {
  auto answer = [&](const std::string& method, int status, const std::string& body) {
    json::Value rule = json::Value::Object();
    rule["method"] = json::Value(method);
    rule["status"] = json::Value(status);
    rule["body"] = json::Value(
        "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<soapenv:Envelope xmlns:soapenv=\"http://schemas.xmlsoap.org/soap/"
        "envelope/\" xmlns:xsi=\"http://www.w3.org/2001/XMLSchema-instance\" xmlns:foo=\"urn:sso\"><soapenv:Body>" +
        body + "</soapenv:Body></soapenv:Envelope>");
    ASSERT_TRUE(emu_->Control("POST", "/_control/faults", rule.ToString()).ok());
  };
  auto fault = [](const std::string& type) {
    return "<soapenv:Fault><faultcode>ServerFaultCode</faultcode><faultstring>Invalid credentials</faultstring>"
           "<detail><InvalidCredentialsFault xmlns=\"urn:sso\" xsi:type=\"" + type +
           "\"></InvalidCredentialsFault></detail></soapenv:Fault>";
  };
  ASSERT_FALSE(sso_->Login(Signed()));

  struct Case {
    const char* type;
    const char* error;  // empty: the user is found
  } users[] = {
      {"sso:AdminPersonUser", ""},
      {"AdminPersonUser", ""},
      {"foo:AdminPersonUser", "xml: unknown type \"foo:AdminPersonUser\" in <returnval>"},
      {"AdminUser", ""},  // a known name over a declared record: read as declared
  };
  for (const Case& c : users) {
    SCOPED_TRACE(c.type);
    answer("FindPersonUser", 200,
           "<FindPersonUserResponse xmlns=\"urn:sso\"><returnval xsi:type=\"" + std::string(c.type) +
               "\"><id><name>u</name><domain>wendrel.local</domain></id></returnval></FindPersonUserResponse>");
    auto found = sso_->FindPersonUser(Bg(), "u");
    if (*c.error == '\0') {
      ASSERT_TRUE(found.ok()) << found.error().Message();
      ASSERT_TRUE(*found);
      EXPECT_EQ((*found)->Id.Name, "u");
      continue;
    }
    ASSERT_FALSE(found.ok());
    EXPECT_EQ(found.error().Message(), c.error);
  }

  // A fault's detail: a registered name gives the typed fault; another is
  // the call's decoding error, with the fault behind it for its text.
  answer("DeleteLocalPrincipal", 500, fault("SsoFaultInvalidCredentials"));
  base::Error typed = sso_->DeletePrincipal(Bg(), "u");
  ASSERT_TRUE(soap::IsSoapFault(typed)) << typed.Message();
  ASSERT_NE(soap::TarnFault(*soap::ToSoapFault(typed)), nullptr);
  EXPECT_NE(soap::TarnFault(*soap::ToSoapFault(typed))->As<types::InvalidLogin>(), nullptr);
  for (const char* type : {"sso:SsoFaultInvalidCredentials", "foo:SsoFaultInvalidCredentials"}) {
    SCOPED_TRACE(type);
    answer("DeleteLocalPrincipal", 500, fault(type));
    base::Error err = sso_->DeletePrincipal(Bg(), "u");
    EXPECT_FALSE(soap::IsSoapFault(err));
    EXPECT_EQ(err.Message(), "xml: unknown type \"" + std::string(type) +
                                 "\" in <InvalidCredentialsFault>: ServerFaultCode: Invalid credentials");
    EXPECT_TRUE(soap::IsSoapFault(err.Cause()));
  }

  // The same fault through the management API's client keeps its code and
  // text, with an empty detail.
  answer("CurrentTime", 500, fault("foo:SsoFaultInvalidCredentials"));
  auto t = methods::GetCurrentTime(Bg(), *api_);
  ASSERT_FALSE(t.ok());
  ASSERT_TRUE(soap::IsSoapFault(t.error())) << t.error().Message();
  EXPECT_EQ(t.error().Message(), "ServerFaultCode: Invalid credentials");
  EXPECT_EQ(soap::TarnFault(*soap::ToSoapFault(t.error())), nullptr);
  ASSERT_FALSE(sso_->Logout(Bg()));
}

TEST_F(SsoAdminEmulatorTest, PasswordPolicyAndGroups) {
  ASSERT_FALSE(sso_->Login(Signed()));
  auto policy = sso_->GetLocalPasswordPolicy(Bg());
  ASSERT_TRUE(policy.ok()) << policy.error().Message();
  EXPECT_EQ(policy->PasswordFormat.LengthRestriction.MinLength, 8);
  policy->PasswordFormat.LengthRestriction.MinLength = 4;
  ASSERT_FALSE(sso_->UpdateLocalPasswordPolicy(Bg(), *policy));
  ASSERT_FALSE(sso_->CreatePersonUser(Bg(), "short-pw", {}, "abcd"));
  ASSERT_FALSE(sso_->DeletePrincipal(Bg(), "short-pw"));
  policy->PasswordFormat.LengthRestriction.MinLength = 8;
  ASSERT_FALSE(sso_->UpdateLocalPasswordPolicy(Bg(), *policy));

  ASSERT_FALSE(sso_->CreateGroup(Bg(), "ops", {}));
  auto g = sso_->FindGroup(Bg(), "ops");
  ASSERT_TRUE(g.ok());
  ASSERT_TRUE(*g);
  EXPECT_EQ((*g)->Id.Name, "ops");
  EXPECT_TRUE(sso_->CreateGroup(Bg(), "ops", {}));
  ASSERT_FALSE(sso_->DeletePrincipal(Bg(), "ops"));
  ASSERT_FALSE(sso_->Logout(Bg()));
}

// Behind the local sidecar both endpoints are the sidecar's, with no lookup.
TEST(SsoAdminSidecarTest, EndpointsOnTheSidecar) {
  auto emu = testing::Emulator::Start({"--plain-http"});
  ASSERT_TRUE(emu.ok()) << emu.error().Message();
  const std::string port = std::to_string((*emu)->port());
  setenv("TESSOLY_ENVOY_SIDECAR_HOST", "127.0.0.1", 1);
  setenv("TESSOLY_ENVOY_SIDECAR_PORT", port.c_str(), 1);
  auto sc = soap::Client::New((*emu)->url(), false);
  ASSERT_TRUE(sc.ok());
  auto api = client::Client::New(Bg(), *sc);
  ASSERT_TRUE(api.ok()) << api.error().Message();
  int64_t before = (*emu)->RequestCount().value_or(-1);
  auto filter = ssoadmin::EndpointFilter();
  EXPECT_EQ(lookup::EndpointURL(Bg(), *api, "/fallback", &filter), "http://127.0.0.1:" + port + "/fallback");
  EXPECT_EQ((*emu)->RequestCount().value_or(-1), before);  // no call

  auto sso = ssoadmin::NewClient(Bg(), *api);
  ASSERT_TRUE(sso.ok()) << sso.error().Message();
  EXPECT_EQ((*sso)->Service->URL().String(), "http://127.0.0.1:" + port + "/sso-adminserver/system-sdk");
  EXPECT_EQ((*sso)->Domain, ssoadmin::kDefaultDomain);
  EXPECT_EQ((*emu)->RequestCount().value_or(-1), before + 2);  // the two service contents
  unsetenv("TESSOLY_ENVOY_SIDECAR_HOST");
  unsetenv("TESSOLY_ENVOY_SIDECAR_PORT");
}

}  // namespace
}  // namespace tarn25
