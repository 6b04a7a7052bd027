// The lookup client and endpoint selection against the emulated management
// server over TLS: registrations with their trust certificates, the server
// option that moves the lookup endpoint, fallbacks and faults.
#include <gtest/gtest.h>

#include "emulator_suite.h"
#include "tarn25/client/client.h"
#include "tarn25/lookup/lookup.h"
#include "tarn25/object/object.h"
#include "tarn25/session/session.h"
#include "tarn25/tessoly/tessoly.h"
#include "tarn25/types/types/OptionValue.h"

namespace tarn25 {
namespace {

using testing::Emulator;
namespace lt = lookup::types;

// Each test sets up the emulator through its control requests, calls the lookup client or
// EndpointURL with the session in api_, and then checks the result, the thumbprints recorded on
// the SOAP client, the captured log lines or the requests the emulator logged. SetUp restores
// registrations and clears faults before logging in, because the tests change both. The server
// option is reset in TearDown, while the session is still logged in.
base::Context Bg() { return base::Context::Background(); }

// Product and service type are fixed, and only the endpoint part varies. Both halves are optional
// fields, so each must be emplaced before its members are set.
lt::LookupServiceRegistrationFilter Filter(const char* protocol, const char* type) {
  lt::LookupServiceRegistrationFilter f;
  f.ServiceType.emplace();
  f.ServiceType->Product = "com.halvex.wendrel";
  f.ServiceType->Type = "cs.identity";
  f.EndpointType.emplace();
  f.EndpointType->Protocol = protocol;
  f.EndpointType->Type = type;
  return f;
}
// Matches one of the two default registrations, as the first test shows.
const lt::LookupServiceRegistrationFilter kSTS = Filter("wsTrust", "com.halvex.wendrel.cs.identity.sso");

class LookupEmulatorTest : public testing::EmulatorSuite<LookupEmulatorTest> {
 public:
  static std::vector<std::string> Args() { return {"--cert", "self-signed"}; }

 protected:
  void SetUp() override {
    ASSERT_TRUE(emu_);
    ASSERT_TRUE(emu_->Control("POST", "/_control/lookup", "{}").ok());  // the default registrations
    // Must come before ConnectAdmin, so that a fault set by an earlier test cannot hit the login.
    ASSERT_TRUE(emu_->Control("DELETE", "/_control/faults").ok());
    ConnectAdmin();
    // A fatal assertion inside ConnectAdmin only leaves that function, so SetUp has to check for
    // it before going on.
    if (HasFatalFailure()) return;
    lookup::SetLogger([this](const std::string& l) { log_.push_back(l); });
  }
  void TearDown() override {
    // The logger captures this fixture, so it must be removed before the fixture is destroyed.
    lookup::SetLogger(nullptr);
    // Needs the live session, so it comes before the logout.
    SetOption(std::string(""));
    EXPECT_FALSE(root_.Logout(Bg()));
  }

  // The session itself connects by 127.0.0.1. Using another name for the same server gives a
  // separate thumbprint entry, which is empty when a test starts.
  std::string Local() const { return "localhost:" + std::to_string(emu_->port()); }
  // The last logged request of `method`.
  json::Value Last(const std::string& method) {
    auto log = emu_->Control("GET", "/_control/requests?method=" + method);
    EXPECT_TRUE(log.ok());
    // With nothing logged the result is an empty value, so a caller's GetString falls back to its
    // default and the comparison fails instead of crashing.
    if (!log.ok() || (*log)["items"].items().empty()) return json::Value();
    return (*log)["items"].items().back();
  }
  // Takes any value rather than text, so that a test can also store an option of the wrong type.
  void SetOption(rt::Any value) {
    types::OptionValue v;
    v.Key = std::string(lookup::kSTSOption);
    v.Value = std::move(value);
    object::OptionManager m = object::NewOptionManager(api_, *api_->ServiceContent.Setting);
    ASSERT_FALSE(m.Update(Bg(), {types::BaseOptionValue(v)}));
  }
  // The json text is pasted in unquoted and must be a complete array. The registrations passed by
  // the tests hold only ids and endpoints, none of the types kSTS asks for, hence unfiltered by
  // default.
  void Registrations(const std::string& json, bool unfiltered = true) {
    ASSERT_TRUE(emu_->Control("POST", "/_control/lookup",
                              "{\"unfiltered\": " + std::string(unfiltered ? "true" : "false") +
                                  ", \"registrations\": " + json + "}")
                    .ok());
  }

  std::vector<std::string> log_;
};

TEST_F(LookupEmulatorTest, ClientListsRegistrationsWithTheirTrust) {
  auto lc = lookup::NewClient(Bg(), api_);
  ASSERT_TRUE(lc.ok()) << lc.error().Message();
  // NewClient fetches the service content itself, so its request is already in the log here.
  json::Value rsc = Last("RetrieveServiceContent");
  EXPECT_EQ(rsc.GetString({"path"}).value_or(""), "/lookupservice/sdk");
  EXPECT_EQ(rsc.GetString({"soapAction"}).value_or(""), "urn:lookup/2.0");
  EXPECT_EQ(rsc.GetString({"this", "type"}).value_or(""), "LookupServiceInstance");
  ASSERT_TRUE((*lc)->ServiceContent.ServiceRegistration);

  auto all = (*lc)->List(Bg(), nullptr);
  ASSERT_TRUE(all.ok()) << all.error().Message();
  EXPECT_EQ(all->size(), 2u);
  // A null filter leaves the element out of the request altogether, rather than sending an empty
  // one.
  EXPECT_EQ(std::string(Last("List").GetString({"body"}).value_or("")).find("filterCriteria"), std::string::npos);

  auto sts = (*lc)->List(Bg(), &kSTS);
  ASSERT_TRUE(sts.ok()) << sts.error().Message();
  ASSERT_EQ(sts->size(), 1u);
  ASSERT_EQ((*sts)[0].ServiceEndpoints.size(), 1u);
  const auto& ep = (*sts)[0].ServiceEndpoints[0];
  EXPECT_EQ(ep.Url, "https://" + Local() + "/sts/STSService");
  // The thumbprint is derived from the endpoint's trust certificate and has to equal the SHA-1 of
  // the certificate the emulator serves.
  EXPECT_EQ(lookup::EndpointThumbprint(ep), emu_->sha1());
  EXPECT_NE(std::string(Last("List").GetString({"body"}).value_or("")).find("<protocol>wsTrust</protocol>"),
            std::string::npos);

  auto site = (*lc)->SiteID(Bg());
  ASSERT_TRUE(site.ok());
  EXPECT_EQ(*site, "default-site");
}

TEST_F(LookupEmulatorTest, EndpointURLRecordsTheThumbprintOnce) {
  EXPECT_EQ(api_->SoapClient->Thumbprint(Local()), "");
  EXPECT_EQ(lookup::EndpointURL(Bg(), api_, "/sts/STSService", &kSTS), "https://" + Local() + "/sts/STSService");
  // Recording the thumbprint is a side effect of EndpointURL, filed under the host and port of the
  // URL it returns.
  EXPECT_EQ(api_->SoapClient->Thumbprint(Local()), emu_->sha1());
  // One already recorded stays.
  api_->SoapClient->SetThumbprint(Local(), "AA:BB");
  EXPECT_EQ(lookup::EndpointURL(Bg(), api_, "/sts/STSService", &kSTS), "https://" + Local() + "/sts/STSService");
  EXPECT_EQ(api_->SoapClient->Thumbprint(Local()), "AA:BB");
  EXPECT_TRUE(log_.empty());
}

TEST_F(LookupEmulatorTest, EndpointURLFallsBack) {
  const std::string url = "https://" + Local() + "/sso";
  // Only the first registration counts: in the second case "a" has no endpoints, so the fallback
  // wins although "b" offers a URL. In the third case the URL is returned as registered even
  // though it cannot be parsed.
  struct Case {
    const char* name;
    std::string registrations;
    std::string want;
  } cases[] = {
      {"none", "[]", "/fallback"},
      {"first without endpoints",
       "[{\"serviceId\": \"a\"}, {\"serviceId\": \"b\", \"endpoints\": [{\"url\": \"" + url + "\"}]}]", "/fallback"},
      {"unparsable url", "[{\"serviceId\": \"a\", \"endpoints\": [{\"url\": \"https://[bad\"}]}]", "https://[bad"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Registrations(c.registrations);
    EXPECT_EQ(lookup::EndpointURL(Bg(), api_, "/fallback", &kSTS), c.want);
  }
  // A failing lookup falls back too.
  ASSERT_TRUE(emu_->Control("POST", "/_control/faults", "{\"method\": \"RetrieveServiceContent\", \"path\": "
                                                         "\"/lookupservice\", \"status\": 503}")
                  .ok());
  // The fault is limited to the lookup path and makes the service content request fail with 503,
  // so no registration is ever listed.
  EXPECT_EQ(lookup::EndpointURL(Bg(), api_, "/fallback", &kSTS), "/fallback");
  EXPECT_EQ(api_->SoapClient->Thumbprint(Local()), "");
}

TEST_F(LookupEmulatorTest, BadTrustEntriesAreLoggedAndSkipped) {
  const std::string url = "https://" + Local() + "/sts/STSService";
  // Fails at the first step, base64 decoding. The URL is still used; only the thumbprint is
  // missing.
  Registrations("[{\"serviceId\": \"a\", \"endpoints\": [{\"url\": \"" + url + "\", \"sslTrust\": [\"%%%\"]}]}]");
  EXPECT_EQ(lookup::EndpointURL(Bg(), api_, "/fallback", &kSTS), url);
  // Passes base64 decoding but is not a certificate, so the second step fails instead.
  Registrations("[{\"serviceId\": \"a\", \"endpoints\": [{\"url\": \"" + url + "\", \"sslTrust\": [\"aGVsbG8=\"]}]}]");
  EXPECT_EQ(lookup::EndpointURL(Bg(), api_, "/fallback", &kSTS), url);
  EXPECT_EQ(api_->SoapClient->Thumbprint(Local()), "");
  // One line for each call, in call order: first the decoding failure, then the parsing failure.
  ASSERT_EQ(log_.size(), 2u);
  EXPECT_TRUE(log_[0].starts_with("base64.Decode(\"%%%\")")) << log_[0];
  EXPECT_TRUE(log_[1].starts_with("x509.ParseCertificate(\"aGVsbG8=\")")) << log_[1];
}

TEST_F(LookupEmulatorTest, ServerOptionMovesTheLookupHost) {
  auto host_of_lookup = [&]() {
    auto lc = lookup::NewClient(Bg(), api_);
    EXPECT_TRUE(lc.ok()) << (lc.ok() ? "" : lc.error().Message());
    json::Value e = Last("RetrieveServiceContent");
    EXPECT_EQ(e.GetString({"path"}).value_or(""), "/lookupservice/sdk");
    // The credentials in the option below must not turn into a request header either. Find comes
    // first because the logged entry may have no headers.
    EXPECT_FALSE(e.Find("headers") && e["headers"].Find("Authorization"));
    return lc.ok() ? (*lc)->Service->URL() : base::URL();
  };
  EXPECT_EQ(host_of_lookup().host, "127.0.0.1:" + std::to_string(emu_->port()));  // no option

  // The moved endpoint uses the name localhost, for which no thumbprint is known yet. It is
  // recorded first so that the connection to the self-signed server is accepted.
  api_->SoapClient->SetThumbprint(Local(), emu_->sha256());
  // Scheme and host only; credentials never reach the service client's URL.
  SetOption(std::string("https://admin:secret@" + Local() + "/elsewhere/path"));
  // From the option, only the scheme and localhost with its port are kept. The path
  // /elsewhere/path gives way to /lookupservice/sdk, and the user part is dropped.
  base::URL u = host_of_lookup();
  EXPECT_EQ(u.host, Local());
  EXPECT_EQ(u.path, "/lookupservice/sdk");
  EXPECT_FALSE(u.has_user);
  EXPECT_EQ(u.String().find("secret"), std::string::npos);

  SetOption(int32_t{42});  // not text: as if missing
  EXPECT_EQ(host_of_lookup().host, "127.0.0.1:" + std::to_string(emu_->port()));
  SetOption(std::string("https://[bad"));  // no URL
  // An option that cannot be used is no error: the client goes back to the session's own host.
  EXPECT_EQ(host_of_lookup().host, "127.0.0.1:" + std::to_string(emu_->port()));
}

TEST_F(LookupEmulatorTest, FaultsAndReplies) {
  // A lookup fault detail decodes into its record, named with or without the prefix.
  for (const char* type : {"LookupFaultEntryNotFoundFault", "lookup:LookupFaultEntryNotFoundFault"}) {
    SCOPED_TRACE(type);
    // The body is XML inside JSON inside a C++ literal, which explains the layered escapes. The
    // prefix in the second type name is not declared in the XML, so decoding has to work without
    // resolving it.
    ASSERT_TRUE(emu_->Control("POST", "/_control/faults",
                              std::string("{\"method\": \"RetrieveServiceContent\", \"path\": \"/lookupservice\", "
                                          "\"body\": \"<?xml version=\\\"1.0\\\"?><soapenv:Envelope xmlns:soapenv="
                                          "\\\"http://schemas.xmlsoap.org/soap/envelope/\\\" xmlns:xsi=\\\"http://"
                                          "www.w3.org/2001/XMLSchema-instance\\\"><soapenv:Body><soapenv:Fault>"
                                          "<faultcode>ServerFaultCode</faultcode><faultstring>no such entry"
                                          "</faultstring><detail><LookupFaultEntryNotFoundFaultFault xmlns="
                                          "\\\"urn:lookup\\\" xsi:type=\\\"") +
                                  type +
                                  "\\\"><name>svc-9</name></LookupFaultEntryNotFoundFaultFault></detail>"
                                  "</soapenv:Fault></soapenv:Body></soapenv:Envelope>\", \"status\": 500}")
                    .ok());
    auto lc = lookup::NewClient(Bg(), api_);
    ASSERT_FALSE(lc.ok());
    EXPECT_NE(lc.error().Message().find("no such entry"), std::string::npos) << lc.error().Message();
    // The typed record is reached in steps: the SOAP fault from the error, its detail from the
    // fault, then the cast. Each pointer is checked because a null shows which step failed.
    const soap::Fault* f = soap::ToSoapFault(lc.error());
    ASSERT_NE(f, nullptr);
    const rt::Any* detail = soap::TarnFault(*f);
    ASSERT_NE(detail, nullptr);
    const auto* nf = detail->As<lt::LookupFaultEntryNotFoundFault>();
    ASSERT_NE(nf, nullptr);
    EXPECT_EQ(nf->Name, "svc-9");
  }
  // A reply in the management API's namespace is no lookup reply.
  ASSERT_TRUE(emu_->Control("POST", "/_control/faults",
                            "{\"method\": \"List\", \"path\": \"/lookupservice\", \"reply\": \"<returnval/>\"}")
                  .ok());
  auto lc = lookup::NewClient(Bg(), api_);
  // Succeeds because the new fault applies to List alone and the one from the loop is no longer in
  // effect.
  ASSERT_TRUE(lc.ok());
  auto regs = (*lc)->List(Bg(), nullptr);
  // The wrong namespace must give an error, not an empty list that would look like a server
  // without registrations.
  ASSERT_FALSE(regs.ok());
  EXPECT_NE(regs.error().Message().find("neither <ListResponse>"), std::string::npos) << regs.error().Message();
}

}  // namespace
}  // namespace tarn25
