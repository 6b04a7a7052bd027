// The transport against the emulated management server: connection
// security, SOAP and JSON calls, faults, traces and file transfers.
#include <gtest/gtest.h>
#include <openssl/sha.h>
#include <sys/stat.h>

#include <cctype>
#include <filesystem>
#include <map>
#include <thread>

#include "base/file.h"
#include "base/part_file.h"
#include "base/strings.h"
#include "emulator.h"
#include "tarn25/client/client.h"
#include "tarn25/debug/debug.h"
#include "tarn25/methods/methods.h"
#include "tarn25/methods/service.h"
#include "tarn25/soap/client.h"
#include "tarn25/soap/json_transport.h"
#include "tarn25/types/types/AcquireCloneTicket.h"
#include "tarn25/types/types/AcquireCloneTicketResponse.h"
#include "tarn25/types/types/CurrentTime.h"
#include "tarn25/types/types/CurrentTimeResponse.h"
#include "tarn25/types/types/Login.h"
#include "tarn25/types/types/LoginResponse.h"
#include "tarn25/types/types/Logout.h"
#include "tarn25/types/types/LogoutResponse.h"
#include "tarn25/types/types/NotAuthenticated.h"
#include "tarn25/types/types/RetrieveServiceContent.h"

namespace tarn25 {
namespace {

using testing::Emulator;

base::Context Bg() { return base::Context::Background(); }

// A failed start is recorded with ADD_FAILURE, which does not end the test, and null comes back. A
// test that starts its own emulator therefore checks the pointer before it uses it.
std::unique_ptr<Emulator> MustStart(std::vector<std::string> args) {
  auto e = Emulator::Start(std::move(args));
  if (!e.ok()) ADD_FAILURE() << e.error().Message();
  return e.ok() ? std::move(*e) : nullptr;
}

// The request headers of a logged request by lower-case name, as sent.
std::map<std::string, std::string> SentHeaders(const json::Value& entry) {
  // Names are lower-cased so that a test can look them up whatever case the client sent. Two
  // headers that differ only in case, or are repeated, fall into one entry and the later one wins.
  // An entry without headers gives an empty map.
  std::map<std::string, std::string> out;
  const json::Value* headers = entry.Find("headers");
  if (headers == nullptr) return out;
  for (const json::Member& m : headers->members()) {
    out[base::ToLowerASCII(m.key())] = std::string(m.value.string_value());
  }
  return out;
}

// Returns an empty error on success, so callers write ASSERT_FALSE(Login(...)) to demand that it
// worked. SessionManager is dereferenced, so c must have read its service content first. Most
// tests pass the same client for both rt and c.
base::Error Login(soap::RoundTripper& rt, const client::Client& c, const std::string& user, const std::string& pw) {
  types::Login req;
  req.This = *c.ServiceContent.SessionManager;
  req.UserName = user;
  req.Password = pw;
  auto res = methods::Login(Bg(), rt, req);
  return res.ok() ? base::Error() : res.error();
}

// The emulators are shared by the whole suite, one for each certificate mode. Their request logs,
// fault rules and uploads carry over from test to test, so tests compare counts before and after,
// or look at the newest log entry, instead of expecting a fresh server. A test that needs other
// options starts an emulator of its own.
class EmulatorTest : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    for (const char* mode : {"self-signed", "ca-signed", "wrong-name", "expired"}) {
      // release() passes ownership to the map's raw pointers, and TearDownTestSuite deletes them.
      emulators_[mode] = MustStart({"--cert", mode, "--demo"}).release();
    }
  }
  static void TearDownTestSuite() {
    for (auto& [mode, e] : emulators_) delete e;
    // Clearing the map leaves no dangling pointers behind if the suite is set up again in the same
    // process, as with gtest's repeat option.
    emulators_.clear();
  }
  // at() throws on a mode that was not started, where operator[] would quietly insert a null
  // pointer and dereference it.
  static Emulator& Emu(const std::string& mode) { return *emulators_.at(mode); }
  static std::map<std::string, Emulator*> emulators_;
};
std::map<std::string, Emulator*> EmulatorTest::emulators_;

TEST_F(EmulatorTest, ConnectionSecurity) {
  // This is the digest of a real certificate, but of another emulator, so the refusal comes from
  // the comparison and not from a malformed thumbprint.
  std::string wrong = Emu("ca-signed").sha256();
  std::string lower = Emu("self-signed").sha256();
  // tolower is undefined for negative values, hence the step through unsigned char. The kLower row
  // expects a mismatch: the digits are right but their case is not, and the comparison heeds case.
  for (char& ch : lower) ch = static_cast<char>(std::tolower(static_cast<unsigned char>(ch)));
  // kNone and kInsecure both reach the switch's default and set no pin. They differ only in the
  // flag given to soap::Client::New.
  enum Trust { kCAFile, kCAFileAndBrokenBlock, kSHA256, kSHA1, kWrong, kNone, kLower, kInsecure };
  // The rows fix how the checks combine. A matching thumbprint makes up for an unknown authority
  // and for a wrong name, but not for an expired certificate, which is refused with its pin as
  // well as with the CA file. The CA file alone does not make up for a wrong name.
  struct Case {
    const char* name;
    const char* mode;
    Trust trust;
    const char* error;  // empty: the service content is read
  } cases[] = {
      {"CA-signed with the CA file", "ca-signed", kCAFile, ""},
      {"CA-signed with the CA file and a broken block", "ca-signed", kCAFileAndBrokenBlock, ""},
      {"self-signed, SHA-256 thumbprint", "self-signed", kSHA256, ""},
      {"self-signed, SHA-1 thumbprint", "self-signed", kSHA1, ""},
      {"self-signed, another thumbprint", "self-signed", kWrong, "thumbprint does not match"},
      {"self-signed, no thumbprint", "self-signed", kNone, "certificate signed by unknown authority"},
      {"self-signed, lower-case digits", "self-signed", kLower, "thumbprint does not match"},
      {"wrong name with the CA file", "wrong-name", kCAFile, "not trusted"},
      {"wrong name with its thumbprint", "wrong-name", kSHA256, ""},
      {"expired with its thumbprint", "expired", kSHA256, "certificate has expired"},
      {"expired with the CA file", "expired", kCAFile, "certificate has expired"},
      {"insecure", "self-signed", kInsecure, ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Emulator& e = Emu(c.mode);
    auto sc = soap::Client::New(e.url(), c.trust == kInsecure);
    ASSERT_TRUE(sc.ok());
    // Pins are registered under host and port together. The mismatch message quotes the same
    // string, so it is built once and used for both.
    std::string host_port = "127.0.0.1:" + std::to_string(e.port());
    std::string pin;
    switch (c.trust) {
      case kCAFile: ASSERT_FALSE((*sc)->SetRootCAs(e.ca_pem_file())); break;
      // The bad block is appended after the good CA certificate. Loading must still succeed, and
      // the good certificate must still vouch for the server, since this row expects the service
      // content to be read.
      case kCAFileAndBrokenBlock: {
        auto ca = base::ReadFile(e.ca_pem_file());
        ASSERT_TRUE(ca.ok());
        std::string file = e.dir() + "/ca-and-broken.pem";
        ASSERT_FALSE(base::WriteFile(
            file, *ca + "-----BEGIN CERTIFICATE-----\nbm90IGEgY2VydA==\n-----END CERTIFICATE-----\n", 0600));
        ASSERT_FALSE((*sc)->SetRootCAs(file));
        break;
      }
      case kSHA256: pin = e.sha256(); break;
      case kSHA1: pin = e.sha1(); break;
      case kWrong: pin = wrong; break;
      case kLower: pin = lower; break;
      default: break;
    }
    // Rows that rely on a CA file, on nothing or on the insecure flag leave pin empty, and then no
    // thumbprint is registered at all.
    if (!pin.empty()) (*sc)->SetThumbprint(host_port, pin);
    // Taken right before the connection, so that the comparison at the end covers this attempt
    // alone. It works because asking for the count does not itself raise the count.
    auto before = e.RequestCount();
    ASSERT_TRUE(before.ok()) << before.error().Message();
    auto api = client::Client::New(Bg(), *sc);
    if (*c.error == '\0') {
      ASSERT_TRUE(api.ok()) << api.error().Message();
      EXPECT_TRUE((*api)->Valid());
      EXPECT_TRUE((*api)->IsVQ());
      continue;
    }
    ASSERT_FALSE(api.ok());
    EXPECT_NE(api.error().Message().find(c.error), std::string::npos) << api.error().Message();
    // For the two mismatch rows the message must name the host with its port and the pin exactly
    // as it was given, here in lower case for kLower. The other refusals are matched by a fragment
    // only.
    if (c.trust == kWrong || c.trust == kLower) {
      EXPECT_NE(api.error().Message().find("host \"" + host_port + "\" thumbprint does not match \"" + pin + "\""),
                std::string::npos)
          << api.error().Message();
    }
    // Refused inside the handshake: the server logged no request.
    EXPECT_EQ(*e.RequestCount(), *before);
  }
}

// Gives a new client that accepts the emulator's self-signed certificate by its SHA-256
// thumbprint. Nothing is logged in yet, so a test that needs a session calls Login itself.
std::shared_ptr<soap::Client> Pinned(Emulator& e) {
  auto sc = soap::Client::New(e.url(), false);
  (*sc)->SetThumbprint("127.0.0.1:" + std::to_string(e.port()), e.sha256());
  return *sc;
}

TEST_F(EmulatorTest, CallsFaultsAndStatus) {
  Emulator& e = Emu("self-signed");
  std::shared_ptr<soap::Client> sc = Pinned(e);
  auto api = client::Client::New(Bg(), sc);
  ASSERT_TRUE(api.ok()) << api.error().Message();
  EXPECT_EQ(sc->Namespace, "urn:tarn25");
  EXPECT_EQ(sc->Version, "8.0.3.0");

  // Without a session the server refuses with a typed fault.
  auto t = methods::GetCurrentTime(Bg(), **api);
  ASSERT_FALSE(t.ok());
  EXPECT_TRUE(soap::IsSoapFault(t.error())) << t.error().Message();
  // Find looks for an error of this type within the error it is given. The fault's detail is then
  // narrowed to the concrete type, which shows that it was decoded and not just kept as text.
  const auto* typed = t.error().Find<types::HasFault>();
  ASSERT_NE(typed, nullptr);
  EXPECT_NE(typed->Fault().As<types::NotAuthenticated>(), nullptr);

  ASSERT_FALSE(Login(**api, **api, "admin", "secret"));
  // The operation ID travels in the context, not in the request record. The log check below finds
  // it in the envelope that was sent.
  ASSERT_TRUE(methods::GetCurrentTime(soap::WithOperationID(Bg(), "op-7"), **api).ok());
  auto log = e.Control("GET", "/_control/requests?since=0");
  ASSERT_TRUE(log.ok());
  const json::Value& items = *log->Find("items");
  // The log is in order of arrival, so the last item is the call just made. Reading from since=0
  // also returns the requests of earlier tests, which is why the index counts from the end. items
  // and last refer into log and are good only as long as it keeps this value.
  const json::Value& last = items[static_cast<int>(items.size()) - 1];
  EXPECT_EQ(last.GetString({"soapAction"}).value_or(""), "urn:tarn25/8.0.3.0");
  EXPECT_NE(last.GetString({"body"}).value_or("").find("<operationID>op-7</operationID>"), std::string::npos);
  EXPECT_TRUE(last.GetString({"session"}).has_value());  // the session cookie went back

  // Unexpected status: the status error; 502 is temporary.
  ASSERT_TRUE(e.Control("POST", "/_control/faults", R"({"method":"CurrentTime","status":503})").ok());
  // A fault rule without a count answers one matching request and is then spent. That is why a
  // rule is posted before each call that should go wrong, and why later calls succeed without any
  // clean-up.
  auto busy = methods::GetCurrentTime(Bg(), **api);
  ASSERT_FALSE(busy.ok());
  EXPECT_EQ(busy.error().Message(), "POST \"/sdk\": 503 Service Unavailable");
  EXPECT_FALSE(busy.error().Find<soap::StatusError>()->Temporary());

  // A redirect is not followed, and a reply without an envelope is none:
  // each line names the status, the server and what was wrong with it.
  const std::string server = "127.0.0.1:" + std::to_string(e.port());
  // rule holds bare JSON members without braces, because the loop splices it in after the method
  // member. want is compared with the whole message. In the first row this also proves that the
  // query of the redirect target, which carries a ticket, is masked.
  struct Odd {
    const char* name;
    const char* rule;  // the fault rule's answer members
    std::string want;
  } odd[] = {
      {"redirect", R"("status":302,"body":"","headers":{"Location":"https://sso.wendrel.local/ui?ticket=canary"})",
       "POST \"/sdk\": 302 Found from " + server +
           ", a redirect to \"https://sso.wendrel.local/ui?********\", which is not followed"},
      {"redirect nowhere", R"("status":307,"body":"")",
       "POST \"/sdk\": 307 Temporary Redirect from " + server + ", a redirect without a location, which is not followed"},
      {"empty 200", R"("body":"")", "POST \"/sdk\": 200 OK from " + server + ", a reply that holds no envelope"},
      {"blank 500", R"("status":500,"body":" \r\n")",
       "POST \"/sdk\": 500 Internal Server Error from " + server + ", a reply that holds no envelope"},
  };
  for (const Odd& o : odd) {
    ASSERT_TRUE(e.Control("POST", "/_control/faults", std::string(R"({"method":"CurrentTime",)") + o.rule + "}").ok())
        << o.name;
    auto got = methods::GetCurrentTime(Bg(), **api);
    ASSERT_FALSE(got.ok()) << o.name;
    EXPECT_EQ(got.error().Message(), o.want) << o.name;
    const auto* status = got.error().Find<soap::StatusError>();
    // The redirect rows must carry a StatusError and the two rows without an envelope must not.
    // The row's name decides which is expected, so a new redirect row has to start with "redirect"
    // as well.
    EXPECT_EQ(status != nullptr, std::string_view(o.name).starts_with("redirect")) << o.name;
  }

  // A reply whose Body holds neither the response nor a fault is an error.
  ASSERT_TRUE(e.Control("POST", "/_control/faults",
                        R"({"method":"CurrentTime","body":"<Envelope xmlns=\"http://schemas.xmlsoap.org/soap/envelope/\"><Body/></Envelope>"})")
                  .ok());
  auto empty = methods::GetCurrentTime(Bg(), **api);
  ASSERT_FALSE(empty.ok());
  // The envelope parses but its Body is empty. That must surface as an EmptyReply error, not as a
  // successful call with a blank time.
  EXPECT_NE(empty.error().Find<soap::EmptyReply>(), nullptr) << empty.error().Message();

  // A body that is no envelope.
  ASSERT_TRUE(e.Control("POST", "/_control/faults", R"({"method":"CurrentTime","body":"<html/>"})").ok());
  auto html = methods::GetCurrentTime(Bg(), **api);
  ASSERT_FALSE(html.ok());
  EXPECT_EQ(html.error().Message(), "expected element type <Envelope> but have <html>");

  // A header Action replaces the SOAP action.
  soap::Header h;
  // The header goes in through the context of this one call, so the client's own Namespace and
  // Version stay as they were.
  h.Action = "urn:other/1";
  ASSERT_TRUE(methods::GetCurrentTime(soap::WithHeader(Bg(), h), **api).ok());
  // The assignment replaces the value that items and last refer to, so neither may be used from
  // here on. A new reference is taken from the new log instead.
  log = e.Control("GET", "/_control/requests?since=0");
  const json::Value& all = *log->Find("items");
  EXPECT_EQ(all[static_cast<int>(all.size()) - 1].GetString({"soapAction"}).value_or(""), "urn:other/1");

  // Service version document.
  auto fresh = Pinned(e);
  // Here the client reads the version document directly, without a client::Client around it, and
  // must arrive at the same two values.
  ASSERT_FALSE(fresh->UseServiceVersion(Bg()));
  EXPECT_EQ(fresh->Namespace, "urn:tarn25");
  EXPECT_EQ(fresh->Version, "8.0.3.0");
}

// The service-version document behind redirects: each hop is a request of
// the client itself, pinned as the first one, and the tenth request's
// redirect ends it.
TEST_F(EmulatorTest, ServiceVersionFollowsRedirects) {
  Emulator& e = Emu("self-signed");
  const std::string port = std::to_string(e.port());
  const std::string doc = "https://127.0.0.1:" + port + "/sdk/tarnServiceVersions.xml";
  // Queues a rule that answers the next count requests for the version document with a redirect.
  // An ASSERT inside a lambda leaves only the lambda, not the test, and needs a void return type,
  // so this one returns nothing.
  auto redirect = [&](int count, int status, const std::string& to) {
    json::Value rule = json::Value::Object();
    rule["method"] = json::Value("ServiceVersions");
    rule["count"] = json::Value(count);
    rule["status"] = json::Value(status);
    rule["body"] = json::Value("moved");
    rule["headers"] = json::Value::Object();
    rule["headers"]["Location"] = json::Value(to);
    ASSERT_TRUE(e.Control("POST", "/_control/faults", rule.ToString()).ok());
  };
  auto versions = [&](soap::Client& c) {
    int64_t before = e.RequestCount().value_or(0);
    base::Error err = c.UseServiceVersion(Bg());
    std::string got = err ? err.Message() : c.Namespace + " " + c.Version;
    return got + " after " + std::to_string(e.RequestCount().value_or(0) - before);
  };
  // Rules left over on the shared emulator would change the request counts, so the test starts
  // from an empty list.
  ASSERT_TRUE(e.Control("DELETE", "/_control/faults").ok());

  // A location without scheme and host is resolved against the address just asked. Three redirects
  // and the document make 4 requests.
  redirect(3, 302, "/sdk/tarnServiceVersions.xml");
  EXPECT_EQ(versions(*Pinned(e)), "urn:tarn25 8.0.3.0 after 4");
  // Nine redirects and the document make 10 requests, the most that still succeeds. The location
  // is absolute this time.
  redirect(9, 307, doc);
  EXPECT_EQ(versions(*Pinned(e)), "urn:tarn25 8.0.3.0 after 10");
  // Now the tenth answer is a redirect too. The client gives up there and sends no eleventh
  // request, so the count stays at 10.
  redirect(10, 301, doc);
  EXPECT_EQ(versions(*Pinned(e)), "Get \"" + doc + "\": stopped after 10 redirects after 10");
  ASSERT_TRUE(e.Control("DELETE", "/_control/faults").ok());
  // A redirect without a location is the answer.
  redirect(1, 302, "");
  EXPECT_EQ(versions(*Pinned(e)), "http.Get(/sdk/tarnServiceVersions.xml): 302 Found after 1");

  // A hop to a name whose certificate nothing vouches for is refused as
  // the first request would be; pinned, it is taken.
  const std::string other = "https://localhost:" + port + "/sdk/tarnServiceVersions.xml";
  redirect(1, 302, other);
  std::shared_ptr<soap::Client> c = Pinned(e);
  base::Error err = c->UseServiceVersion(Bg());
  ASSERT_TRUE(err);
  EXPECT_TRUE(soap::IsCertificateUntrusted(err)) << err.Message();
  // A failed lookup must leave the client unset, not half filled in.
  EXPECT_EQ(c->Namespace, "");
  // The first rule was used up by the refused attempt, since the redirect itself was answered
  // before the hop failed. It has to be posted again for the second try.
  redirect(1, 302, other);
  c->SetThumbprint("localhost:" + port, e.sha256());
  EXPECT_EQ(versions(*c), "urn:tarn25 8.0.3.0 after 2");
}

TEST_F(EmulatorTest, JSONTransport) {
  Emulator& e = Emu("self-signed");
  std::shared_ptr<soap::Client> sc = Pinned(e);
  // Set before client::Client::New, so that reading the service content already goes over JSON.
  sc->UseJSON(true);
  auto api = client::Client::New(Bg(), sc);
  ASSERT_TRUE(api.ok()) << api.error().Message();
  EXPECT_TRUE((*api)->IsVQ());
  auto t = methods::GetCurrentTime(Bg(), **api);
  ASSERT_FALSE(t.ok());
  EXPECT_TRUE(soap::IsSoapFault(t.error()));
  EXPECT_NE(t.error().Message().find("ServerFaultCode: "), std::string::npos) << t.error().Message();
  // The JSON fault is turned into the same SoapFault form as over SOAP, so code that looks at the
  // fault's name works with both transports.
  EXPECT_EQ(soap::ToSoapFault(t.error())->XMLName.Local, "NotAuthenticatedFault");
  ASSERT_FALSE(Login(**api, **api, "admin", "secret"));
  EXPECT_FALSE(sc->SessionCookie().empty());
  ASSERT_TRUE(methods::GetCurrentTime(Bg(), **api).ok());
  auto log = e.Control("GET", "/_control/requests?since=0");
  const json::Value& items = *log->Find("items");
  const json::Value& last = items[static_cast<int>(items.size()) - 1];
  EXPECT_EQ(last.GetString({"transport"}).value_or(""), "json");
  // The path takes over what the SOAP action and the envelope say otherwise: the API's name and
  // version, the object called and the method.
  EXPECT_EQ(last.GetString({"path"}).value_or(""), "/sdk/tarn25/8.0.3.0/ServiceInstance/ServiceInstance/CurrentTime");
  // A JSON call names no media type of its own, nor one it accepts.
  std::map<std::string, std::string> json_headers = SentHeaders(last);
  // count() tells an absent header from an empty one. operator[] would add the name to the map, so
  // it stands only in the failure message.
  EXPECT_EQ(json_headers.count("content-type"), 0u) << json_headers["content-type"];
  EXPECT_EQ(json_headers.count("accept"), 0u) << json_headers["accept"];
  // Over JSON the session goes back in a header of its own, with the same value that the client
  // reports as its session cookie.
  EXPECT_EQ(json_headers["halvex-api-session-id"], sc->SessionCookie());

  // A SOAP call sends what it always sent.
  std::shared_ptr<soap::Client> xml_client = Pinned(e);
  // Creating the client sends its SOAP request, and that is the newest log entry examined below.
  auto xml_api = client::Client::New(Bg(), xml_client);
  ASSERT_TRUE(xml_api.ok()) << xml_api.error().Message();
  log = e.Control("GET", "/_control/requests?since=0");
  const json::Value& soap_items = *log->Find("items");
  const json::Value& soap_last = soap_items[static_cast<int>(soap_items.size()) - 1];
  EXPECT_EQ(soap_last.GetString({"transport"}).value_or(""), "soap");
  std::map<std::string, std::string> soap_headers = SentHeaders(soap_last);
  std::vector<std::string> names;
  // The map iterates in sorted order, so the expected list is alphabetical. No cookie is among the
  // names because this client has not logged in.
  for (const auto& [name, value] : soap_headers) names.push_back(name);
  EXPECT_EQ(names, (std::vector<std::string>{"accept", "content-length", "content-type", "host", "soapaction",
                                             "user-agent"}));
  EXPECT_EQ(soap_headers["content-type"], "text/xml; charset=\"utf-8\"");
  EXPECT_EQ(soap_headers["accept"], "*/*");
  EXPECT_EQ(soap_headers["soapaction"], "urn:tarn25/8.0.3.0");
}

// The trace of a JSON call shows the headers it sends, and so neither a
// media type nor an accepted one.
TEST_F(EmulatorTest, JSONTraceShowsTheHeadersSent) {
  auto dir = base::MkdirTemp("", "qel-traces-");
  ASSERT_TRUE(dir.ok());
  // The provider is global to the process. It is set before the client is made and taken away
  // again below, so that other tests write no traces.
  debug::SetProvider(std::make_shared<debug::FileProvider>(*dir));
  std::shared_ptr<soap::Client> sc = Pinned(Emu("self-signed"));
  sc->UseJSON(true);
  auto api = client::Client::New(Bg(), sc);
  debug::SetProvider(nullptr);  // flushes
  ASSERT_TRUE(api.ok()) << api.error().Message();
  // Trace files are named after the client's trace number and the number of the exchange, so for
  // client 5 the first request's headers would be in "5-0001.req.headers".
  auto head = base::ReadFile(*dir + "/" + std::to_string(sc->TraceNumber()) + "-0001.req.headers");
  // The text is already in memory, so the directory can go before the assertions, and a failing
  // one leaves nothing behind.
  std::filesystem::remove_all(*dir);
  ASSERT_TRUE(head.ok()) << head.error().Message();
  EXPECT_TRUE(head->starts_with("POST /sdk/tarn25/")) << *head;
  // Finding a header that is sent shows that the headers were recorded at all. Without it the two
  // checks for absent headers would pass on a trace holding nothing but the request line.
  EXPECT_NE(head->find("\r\nUser-Agent: "), std::string::npos) << *head;
  EXPECT_EQ(head->find("Content-Type"), std::string::npos) << *head;
  EXPECT_EQ(head->find("Accept"), std::string::npos) << *head;
}

TEST_F(EmulatorTest, TracesHideSecretsAndArePrivate) {
  // The password is a string unlikely to turn up in a trace by chance, so finding it means that it
  // leaked.
  auto e = MustStart({"--cert", "self-signed", "--user", "ops:canary-pw-4711"});
  ASSERT_NE(e, nullptr);
  auto dir = base::MkdirTemp("", "qel-traces-");
  ASSERT_TRUE(dir.ok());
  debug::SetProvider(std::make_shared<debug::FileProvider>(*dir));
  std::shared_ptr<soap::Client> sc = Pinned(*e);
  ASSERT_GT(sc->TraceNumber(), 0);
  auto api = client::Client::New(Bg(), sc);
  ASSERT_TRUE(api.ok()) << api.error().Message();
  ASSERT_FALSE(Login(**api, **api, "ops", "canary-pw-4711"));
  // This call puts a secret into a response body. With the password in a request body and the
  // session in the cookie headers, the traces pass secrets in several places.
  types::AcquireCloneTicket req;
  req.This = *(*api)->ServiceContent.SessionManager;
  auto ticket = methods::AcquireCloneTicket(Bg(), **api, req);
  ASSERT_TRUE(ticket.ok()) << ticket.error().Message();
  // Read from the jar, because the value is chosen by the server and is different text from the
  // password. at(0) throws if the login left no cookie.
  std::string session = sc->Jar().Cookies(sc->URL().String()).at(0).value;
  debug::SetProvider(nullptr);  // flushes
  int files = 0;
  std::string prefix = std::to_string(sc->TraceNumber()) + "-0001.";
  bool first = false;
  for (const auto& entry : std::filesystem::directory_iterator(*dir)) {
    ++files;
    first = first || entry.path().filename().string().starts_with(prefix);
    struct stat st;
    ASSERT_EQ(stat(entry.path().c_str(), &st), 0);
    // The permission bits must be exactly 0600. Comparing the whole mask also catches a file that
    // is readable by the group only.
    EXPECT_EQ(st.st_mode & 0777, 0600u) << entry.path();
    auto text = base::ReadFile(entry.path().string());
    ASSERT_TRUE(text.ok());
    for (const std::string& secret : {std::string("canary-pw-4711"), session, (*ticket)->Returnval}) {
      EXPECT_EQ(text->find(secret), std::string::npos) << entry.path() << " shows " << secret;
    }
  }
  // The exchanges are reading the service content, logging in and acquiring the ticket. Another
  // call added to this test raises the number by four.
  EXPECT_EQ(files, 12);  // three exchanges, four files each
  EXPECT_TRUE(first);
  EXPECT_FALSE(base::RemoveAll(*dir));
}

// Gives 64 lower-case hex digits, the form in which the emulator reports its digests, since the
// two are compared as strings. The high half of a byte comes first: 0xA7 gives 10 and 7, so "a7".
std::string Sha256Hex(std::string_view data) {
  unsigned char d[SHA256_DIGEST_LENGTH];
  SHA256(reinterpret_cast<const unsigned char*>(data.data()), data.size(), d);
  std::string out;
  static constexpr char kHex[] = "0123456789abcdef";
  for (unsigned char c : d) {
    out += kHex[c >> 4];
    out += kHex[c & 15];
  }
  return out;
}

TEST_F(EmulatorTest, UploadAndDownload) {
  Emulator& e = Emu("self-signed");
  std::shared_ptr<soap::Client> sc = Pinned(e);
  std::string data(3 << 20, '\0');
  // i * 7 alone repeats every 256 bytes. Adding i / 4096 shifts the pattern by one from block to
  // block: byte 0 is 0 and byte 4096 is 28673, which is 1 in its low eight bits. A lost or swapped
  // block therefore changes the digest.
  for (size_t i = 0; i < data.size(); ++i) data[i] = static_cast<char>(i * 7 + i / 4096);
  // A ContentLength of 0 must not cut the upload short: in both passes the server has to receive
  // all 3145728 bytes. The reader is made anew for each pass because an upload consumes it.
  for (int64_t length : {int64_t{0}, static_cast<int64_t>(data.size())}) {
    json::StringReader in(data, 1 << 16);
    soap::Upload p;
    p.ContentLength = length;
    // The star stands for the client's own host and port, as the check on u->host shows.
    auto u = sc->ParseURL("https://*/folder/up.bin");
    ASSERT_TRUE(u.ok());
    EXPECT_EQ(u->host, "127.0.0.1:" + std::to_string(e.port()));
    ASSERT_FALSE(sc->UploadData(Bg(), &in, *u, p));
    auto files = e.Control("GET", "/_control/files");
    ASSERT_TRUE(files.ok());
    const json::Value& ups = *files->Find("uploads");
    EXPECT_EQ(ups[static_cast<int>(ups.size()) - 1].GetString({"sha256"}).value_or(""), Sha256Hex(data)) << length;
  }
  // The emulator makes up the content from the size and the seed and answers with its digest, so
  // the test can verify the download without holding the expected bytes.
  auto reg = e.Control("POST", "/_control/files", R"({"path":"/folder/big.bin","size":2500000,"seed":3,"digest":true})");
  ASSERT_TRUE(reg.ok()) << reg.error().Message();
  std::string want = std::string(reg->GetString({"sha256"}).value_or(""));
  std::string path = e.dir() + "/big.bin";
  auto u = sc->ParseURL("https://*/folder/big.bin");
  std::string copy;
  json::StringWriter extra(&copy);
  soap::Download d;
  // The download writes to this second writer as well as to the file, and the two copies must be
  // identical at the end.
  d.Writer = &extra;
  ASSERT_FALSE(sc->DownloadFile(Bg(), path, *u, &d));
  auto got = base::ReadFile(path);
  ASSERT_TRUE(got.ok());
  EXPECT_EQ(got->size(), 2500000u);
  EXPECT_EQ(Sha256Hex(*got), want);
  EXPECT_EQ(copy, *got);

  auto missing = sc->ParseURL("https://*/folder/none.bin");
  base::Error err = sc->DownloadFile(Bg(), e.dir() + "/none.bin", *missing, nullptr);
  ASSERT_TRUE(err);
  EXPECT_EQ(err.Message(), "download(" + missing->String() + "): 404 Not Found");
  // A refused download must leave no file behind, not even an empty one.
  EXPECT_FALSE(std::filesystem::exists(e.dir() + "/none.bin"));
  // The local file does not exist, so the upload has to return an error. The address is one that
  // worked a moment ago.
  base::Error nofile = sc->UploadFile(Bg(), e.dir() + "/absent", *u, nullptr);
  EXPECT_TRUE(nofile);
}

// A transfer's ticket and the jar's cookies travel in one Cookie header.
TEST_F(EmulatorTest, TicketJoinsTheJarsCookies) {
  Emulator& e = Emu("self-signed");
  std::shared_ptr<soap::Client> sc = Pinned(e);
  http::Cookie jar_cookie;
  // Path=/ makes the cookie apply to the /folder/ addresses as well as to the client's own path.
  ASSERT_TRUE(http::ParseSetCookie(sc->URL().String(), "jarcookie=j1; Path=/", &jar_cookie));
  sc->Jar().Set(jar_cookie);
  const http::Cookie ticket{.name = "halvex_cgi_ticket", .value = "T123"};
  ASSERT_TRUE(e.Control("POST", "/_control/files", R"({"path":"/folder/ticket.bin","size":10,"seed":1})").ok());
  auto u = sc->ParseURL("https://*/folder/ticket.bin");
  ASSERT_TRUE(u.ok());
  const std::string path = e.dir() + "/ticket.bin";
  // Both directions of transfer are wrapped as functions that return an error, so that one loop
  // can check them. The transfer records are built inside and are new on each call.
  const std::function<base::Error()> ways[] = {
      [&] {
        json::StringReader in("0123456789");
        soap::Upload p;
        p.Ticket = ticket;
        return sc->UploadData(Bg(), &in, *u, p);
      },
      [&] {
        soap::Download d;
        d.Ticket = ticket;
        return sc->DownloadFile(Bg(), path, *u, &d);
      },
  };
  for (size_t way = 0; way < std::size(ways); ++way) {
    SCOPED_TRACE("way " + std::to_string(way));
    ASSERT_FALSE(ways[way]());
    auto log = e.Control("GET", "/_control/requests?since=0");
    ASSERT_TRUE(log.ok());
    const json::Value& items = *log->Find("items");
    const json::Value& last = items[static_cast<int>(items.size()) - 1];
    EXPECT_EQ(last.GetString({"path"}).value_or(""), "/folder/ticket.bin");
    // The ticket comes first and the jar's cookie follows after "; ". Comparing the whole value
    // also catches two separate Cookie headers, because the map would then keep just one of them.
    EXPECT_EQ(SentHeaders(last)["cookie"], "halvex_cgi_ticket=T123; jarcookie=j1");
  }
  // Only the second way creates this file. Its removal must succeed, which also confirms that the
  // download wrote it.
  EXPECT_FALSE(base::Remove(path));
}

// A ticket that would add a pair of its own to the Cookie header, or break
// it, ends every transfer before anything is sent, in one line that does
// not show the ticket.
TEST_F(EmulatorTest, TicketThatIsNoCookieValueSendsNothing) {
  Emulator& e = Emu("self-signed");
  std::shared_ptr<soap::Client> sc = Pinned(e);
  // The file is registered, so a download would work and the ticket alone can be the reason for a
  // refusal.
  ASSERT_TRUE(e.Control("POST", "/_control/files", R"({"path":"/folder/ticket.bin","size":10,"seed":1})").ok());
  auto u = sc->ParseURL("https://*/folder/ticket.bin");
  ASSERT_TRUE(u.ok());
  const std::string path = e.dir() + "/refused.bin";
  // The semicolon and the comma could start another pair, the space is not allowed in a value, the
  // line break would begin a header of its own, and the last value opens a quote that it never
  // closes.
  for (std::string value : {"T1;evil=1", "T1, evil=1", "T1 evil", "T1\r\nX-Evil: 1", "\"T1"}) {
    SCOPED_TRACE(value);
    const std::optional<http::Cookie> ticket = http::Cookie{.name = "halvex_cgi_ticket", .value = value};
    soap::Upload up;
    up.Ticket = ticket;
    soap::Download d;
    d.Ticket = ticket;
    json::StringReader in("0123456789");
    const std::function<base::Error()> ways[] = {
        [&] { return sc->UploadData(Bg(), &in, *u, up); },
        [&] { return sc->DownloadFile(Bg(), path, *u, &d); },
        [&] {
          auto r = sc->DownloadRequest(Bg(), *u, d);
          // An unexpected success is turned into an error with another text, so the comparison
          // below fails instead of reading an error that is not there.
          return r.ok() ? base::Error("sent") : r.error();
        },
        [&] {
          auto r = sc->DownloadStream(Bg(), *u, d);
          return r.ok() ? base::Error("sent") : r.error();
        },
    };
    auto before = e.Control("GET", "/_control/requests?since=0");
    ASSERT_TRUE(before.ok());
    // next is the position after the newest log entry. Asking for entries since then returns just
    // what the four ways sent, which must be nothing.
    const int64_t next = before->GetInt64({"next"}).value_or(0);
    for (size_t way = 0; way < std::size(ways); ++way) {
      EXPECT_EQ(ways[way]().Message(), "the ticket for cookie halvex_cgi_ticket is no valid cookie value") << way;
    }
    auto after = e.Control("GET", "/_control/requests?since=" + std::to_string(next));
    ASSERT_TRUE(after.ok());
    EXPECT_EQ(after->Find("items")->size(), 0u);
    EXPECT_FALSE(std::filesystem::exists(path));
  }
}

// The reports of a download into a part file start with the file: at once
// when it was opened before, else with the first byte, so a refused download
// into a file not yet made asks for no channel at all.
TEST_F(EmulatorTest, DownloadIntoReportsFromTheFileOn) {
  Emulator& e = Emu("self-signed");
  std::shared_ptr<soap::Client> sc = Pinned(e);
  ASSERT_TRUE(e.Control("POST", "/_control/files", R"({"path":"/folder/part.bin","size":300000,"seed":5})").ok());
  struct Case {
    const char* name;
    const char* remote;
    bool opened_first;
    int channels;     // channels the sink handed out
    bool failed;      // the result, and the final report's error
  } cases[] = {
      {"opened first, whole", "part.bin", true, 1, false},
      {"opened first, refused", "none.bin", true, 1, true},
      {"made by the first byte, whole", "part.bin", false, 1, false},
      {"made by the first byte, refused", "none.bin", false, 0, true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    std::vector<tarn25::progress::ReportPtr> reports;
    std::vector<std::thread> receivers;
    // The client calls this whenever it wants a channel for its reports. Each call adds one
    // receiver thread, so the size of receivers is the number of channels handed out.
    auto sink = std::make_shared<tarn25::progress::SinkFunc>([&] {
      auto ch = tarn25::progress::NewChannel();
      // The thread drains its channel until Receive has nothing more to give. ch is captured by
      // value because the local variable ends when the sink returns, while reports is shared and
      // must not be read before the join.
      receivers.emplace_back([ch, &reports] {
        while (auto r = ch->Receive()) reports.push_back(*r);
      });
      return ch;
    });
    const std::string path = e.dir() + "/into.bin";
    base::PartFile file(path);
    if (c.opened_first) {
      ASSERT_FALSE(file.Open());
    }
    soap::Download d;
    d.Progress = sink;
    auto u = sc->ParseURL(std::string("https://*/folder/") + c.remote);
    ASSERT_TRUE(u.ok());
    // The last argument matches the size registered above. A complete download must end on a
    // report of 100 percent.
    base::Error err = sc->DownloadInto(Bg(), *u, d, file, 300000);
    // Joining comes first, since the threads still write to reports. It also proves that the
    // client ended each channel: a channel left open would block the test here.
    for (std::thread& t : receivers) t.join();
    EXPECT_EQ(static_cast<int>(receivers.size()), c.channels);
    EXPECT_EQ(static_cast<bool>(err), c.failed) << err.Message();
    // The PartFile is still in scope, so this is the state that DownloadInto itself left: the file
    // stands under its final name after a success, and not after a refusal, even if it was opened
    // beforehand.
    EXPECT_EQ(std::filesystem::exists(path), !c.failed);
    // Without a channel there are no reports to look at, and back() on an empty vector would be
    // undefined.
    if (c.channels == 0) continue;
    ASSERT_FALSE(reports.empty());
    EXPECT_EQ(static_cast<bool>(reports.back()->Error()), c.failed);
    if (!c.failed) {
      EXPECT_EQ(reports.back()->Percentage(), 100.0f);
    }
    (void)base::Remove(path);
  }
}

TEST_F(EmulatorTest, DownloadWithALengthNoAnswerCanHaveFails) {
  Emulator& e = Emu("self-signed");
  std::shared_ptr<soap::Client> sc = Pinned(e);
  auto u = sc->ParseURL("https://*/folder/any.bin");
  ASSERT_TRUE(u.ok());
  const std::string path = e.dir() + "/any.bin";
  // Each way of downloading: into a file, or as a stream.
  const std::function<base::Error()> ways[] = {
      [&] { return sc->DownloadFile(Bg(), path, *u, nullptr); },
      [&] { return sc->DownloadStream(Bg(), *u, soap::Download()).error(); },
  };
  // The last value is 2 to the 63rd, one more than a signed 64-bit number holds. The middle one is
  // 2 to the 64th, which would wrap to 0 in 64 bits. The first is larger than both. All must be
  // refused as text, not cut down to some number that fits.
  for (const char* length : {"99999999999999999999", "18446744073709551616", "9223372036854775808"}) {
    for (size_t way = 0; way < std::size(ways); ++way) {
      SCOPED_TRACE(std::string(length) + " way " + std::to_string(way));
      // The rule answers the transfer itself, so any.bin need not be registered. It is posted for
      // each way, since one request uses it up.
      std::string rule = std::string(R"({"method":"Transfer","body":"abc","contentType":"application/octet-stream",)") +
                         R"("headers":{"Content-Length":")" + length + R"(","Connection":"close"}})";
      ASSERT_TRUE(e.Control("POST", "/_control/faults", rule).ok());
      base::Error err = ways[way]();
      EXPECT_EQ(err.Message(), "download(" + u->String() + "): invalid Content-Length \"" + length + "\"");
      EXPECT_FALSE(std::filesystem::exists(path));
    }
  }
  ASSERT_TRUE(e.Control("DELETE", "/_control/faults").ok());
}

TEST_F(EmulatorTest, JSONAnswerForms) {
  Emulator& e = Emu("self-signed");
  std::shared_ptr<soap::Client> sc = Pinned(e);
  sc->UseJSON(true);
  auto api = client::Client::New(Bg(), sc);
  ASSERT_TRUE(api.ok()) << api.error().Message();
  ASSERT_FALSE(Login(**api, **api, "admin", "secret"));
  // invalid_response says whether the error must also count as InvalidResponseError. A wrong but
  // readable content type or status does; a content type that cannot be parsed is reported as an
  // error of its own.
  struct Case {
    const char* name;
    const char* rule;
    const char* error;  // empty: success
    bool invalid_response;
  } cases[] = {
      {"204 without a body", R"({"method":"CurrentTime","status":204,"body":""})", "", false},
      {"JSON with a charset",
       R"({"method":"CurrentTime","body":"\"2026-02-03T04:05:06Z\"","contentType":"application/json; charset=utf-8"})",
       "", false},
      {"HTML", R"({"method":"CurrentTime","body":"<html/>","contentType":"text/html"})",
       "content-type is not application/json: text/html. Invalid response", true},
      {"404 with JSON", R"({"method":"CurrentTime","status":404,"body":"{}","contentType":"application/json"})",
       "Unexpected HTTP error code: 404. Invalid response", true},
      {"a parameter without a name",
       R"({"method":"CurrentTime","body":"\"2026-02-03T04:05:06Z\"","contentType":"application/json; =x"})",
       "error parsing content-type: application/json; =x, error invalid media parameter \"=x\"", false},
      {"no subtype", R"({"method":"CurrentTime","body":"\"2026-02-03T04:05:06Z\"","contentType":"application"})",
       "error parsing content-type: application, error invalid media type \"application\"", false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    ASSERT_TRUE(e.Control("POST", "/_control/faults", c.rule).ok());
    types::CurrentTime req;
    req.This = methods::ServiceInstance();
    auto res = methods::CurrentTime(Bg(), **api, req);
    // A 204 without a body counts as success here, just like a JSON body whose content type
    // carries a charset parameter.
    if (*c.error == '\0') {
      ASSERT_TRUE(res.ok()) << res.error().Message();
      continue;
    }
    ASSERT_FALSE(res.ok());
    EXPECT_EQ(res.error().Message(), c.error);
    EXPECT_EQ(res.error().Is(soap::InvalidResponseError()), c.invalid_response);
  }
  // A body without its request record fails before anything is sent.
  auto before = e.RequestCount();
  // The request pointer in the body is left unset, and RoundTrip is called directly because the
  // wrappers take a request record. The unchanged count then shows that the check comes before any
  // sending.
  methods::CurrentTimeBody empty, out;
  base::Error err = sc->RoundTrip(Bg(), empty, out);
  ASSERT_TRUE(err);
  EXPECT_EQ(err.Message(), "Cannot unpack the request. Expected method request body to be structure. Invalid input error");
  EXPECT_TRUE(err.Is(soap::InvalidInputError()));
  EXPECT_EQ(*e.RequestCount(), *before);
}

TEST_F(EmulatorTest, InsecureCookiesOverPlainHTTP) {
  auto e = MustStart({"--plain-http", "--secure-cookie"});
  ASSERT_NE(e, nullptr);
  for (bool insecure_cookies : {false, true}) {
    SCOPED_TRACE(insecure_cookies);
    // The variable is set only while the client is constructed, which is when it has to take
    // effect. Removing it right away keeps it from reaching clients made later.
    if (insecure_cookies) setenv("TESSOLY_INSECURE_COOKIES", "true", 1);
    auto sc = soap::Client::New(e->url(), false);
    unsetenv("TESSOLY_INSECURE_COOKIES");
    auto api = client::Client::New(Bg(), *sc);
    ASSERT_TRUE(api.ok()) << api.error().Message();
    ASSERT_FALSE(Login(**api, **api, "admin", "secret"));
    // A Secure cookie does not travel over plain HTTP unless its mark was cleared.
    EXPECT_EQ(methods::GetCurrentTime(Bg(), **api).ok(), insecure_cookies);
  }
}

TEST_F(EmulatorTest, UnixDomainSocket) {
  auto dir = base::MkdirTemp("", "qel-sock-");
  ASSERT_TRUE(dir.ok());
  std::string sock = *dir + "/mgmt.sock";
  auto e = MustStart({"--unix-socket", sock});
  ASSERT_NE(e, nullptr);
  // With a socket set, the host in this address only names the server in the request and the
  // connection goes to the socket. The options are read, changed and written back so that the
  // others keep their values, and this must happen before the first call.
  auto sc = soap::Client::New("http://localhost/sdk", false);
  http::ClientOptions o = (*sc)->TransportOptions();
  o.unix_socket = sock;
  (*sc)->SetTransportOptions(o);
  auto api = client::Client::New(Bg(), *sc);
  ASSERT_TRUE(api.ok()) << api.error().Message();
  EXPECT_TRUE((*api)->IsVQ());
  EXPECT_FALSE(base::RemoveAll(*dir));
}

// Every wrapper against the server: each call comes back decoded, as its
// response record or as a typed fault (an empty request names no object).
TEST_F(EmulatorTest, EveryWrapperDecodesTheServersAnswer) {
  Emulator& e = Emu("self-signed");
  std::shared_ptr<soap::Client> sc = Pinned(e);
  auto api = client::Client::New(Bg(), sc);
  ASSERT_TRUE(api.ok()) << api.error().Message();
  ASSERT_FALSE(Login(**api, **api, "admin", "secret"));
  auto start = e.Control("GET", "/_control/requests?since=0");
  // Taken after the login, so that the log read at the end begins with the first wrapper's
  // request.
  int64_t since = start->GetInt64({"next"}).value_or(0);
  int answered = 0, faulted = 0;
  std::vector<std::string> elements;
  for (const methods::MethodEntry& m : methods::AllMethods()) {
    // Logout would end the session, and the wrappers after it would be refused for that reason
    // alone. Entries without a call function cannot be run.
    if (m.call == nullptr || m.method->name == "Logout") continue;
    // Recorded before the call and in calling order, so that this list can be compared with the
    // server's log item by item.
    elements.emplace_back(m.method->request);
    SCOPED_TRACE(std::string(m.method->name));
    // The request's type is known only at run time, so its type record creates and deletes it. It
    // is deleted before the result is looked at, because a failing ASSERT would return from the
    // test and leak it.
    void* req = m.method->request_type->New();
    base::Error err = m.call(Bg(), **api, req);
    m.method->request_type->Delete(req);
    if (!err) {
      ++answered;
      continue;
    }
    // An error that is no fault, such as a reply that cannot be decoded, ends the test.
    ASSERT_TRUE(soap::IsSoapFault(err)) << err.Message();
    const auto* typed = err.Find<types::HasFault>();
    ASSERT_NE(typed, nullptr);
    EXPECT_TRUE(static_cast<bool>(typed->Fault())) << err.Message();
    ++faulted;
  }
  // The number of entries that were called, without Logout and those that have no call function.
  // It has to be adjusted when a method is added or removed.
  EXPECT_EQ(answered + faulted, 215);
  EXPECT_GT(faulted, 0);
  // The server saw each method under its element name, with the API's SOAP action.
  auto log = e.Control("GET", "/_control/requests?since=" + std::to_string(since));
  ASSERT_TRUE(log.ok());
  const json::Value& items = *log->Find("items");
  // Each wrapper must have sent exactly one request. This is an ASSERT because the loop below
  // indexes both lists by the same position.
  ASSERT_EQ(items.size(), elements.size());
  for (size_t i = 0; i < elements.size(); ++i) {
    EXPECT_EQ(items[i].GetString({"method"}).value_or(""), elements[i]);
    EXPECT_EQ(items[i].GetString({"soapAction"}).value_or(""), "urn:tarn25/8.0.3.0") << elements[i];
  }
}

// Signs by appending a mark after the envelope it is given.
class MarkingSigner : public soap::Signer {
 public:
  base::Result<std::string> Sign(const soap::Envelope& env) const override {
    // Returns the marshalling error to the caller if there is one. The text has no XML
    // declaration; the client puts that in front of whatever the signer returns.
    BASE_ASSIGN_OR_RETURN(std::string text, soap::MarshalEnvelope(env));
    return text + "<!--signed-->";
  }
};

TEST_F(EmulatorTest, EnvelopeHeaders) {
  Emulator& e = Emu("self-signed");
  std::shared_ptr<soap::Client> sc = Pinned(e);
  // Set by hand because the calls here go through the bare soap::Client, and no client::Client is
  // made that would fill them in.
  sc->Namespace = "urn:tarn25";
  sc->Version = "8.0.3.0";
  // Returns a copy of the body, since the log it is read from ends with the lambda.
  auto last_body = [&] {
    auto log = e.Control("GET", "/_control/requests?since=0");
    const json::Value& items = *log->Find("items");
    return std::string(items[static_cast<int>(items.size()) - 1].GetString({"body"}).value_or(""));
  };
  ASSERT_TRUE(methods::GetServiceContent(Bg(), *sc).ok());
  // With neither an operation ID nor a header, the element is left out altogether and not sent
  // empty.
  EXPECT_EQ(last_body().find("Header"), std::string::npos) << last_body();
  ASSERT_TRUE(methods::GetServiceContent(soap::WithOperationID(Bg(), "op-1"), *sc).ok());
  EXPECT_NE(last_body().find("<Header><operationID>op-1</operationID></Header>"), std::string::npos) << last_body();

  soap::Header h;
  h.SecuritySigner = std::make_shared<MarkingSigner>();
  ASSERT_TRUE(methods::GetServiceContent(soap::WithHeader(Bg(), h), *sc).ok());
  types::RetrieveServiceContent req;
  req.This = methods::ServiceInstance();
  methods::RetrieveServiceContentBody body;
  body.Req = &req;
  soap::Header sent = h;
  // Builds the expected text on its own from the same request that GetServiceContent sends, signed
  // by the same kind of signer. The envelope only points to the header and the body, so these must
  // outlive the call.
  auto want = MarkingSigner().Sign(soap::Envelope{&sent, &body});
  ASSERT_TRUE(want.ok());
  EXPECT_EQ(last_body(), "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n" + *want);
}

TEST_F(EmulatorTest, PersistedClientKeepsItsSession) {
  Emulator& e = Emu("self-signed");
  // No certificate check and so no pin. Nothing is configured on the restored client either, so
  // this setting has to come back from the saved state for the last call to connect.
  auto sc = soap::Client::New(e.url(), true);
  auto api = client::Client::New(Bg(), *sc);
  ASSERT_TRUE(api.ok()) << api.error().Message();
  ASSERT_FALSE(Login(**api, **api, "admin", "secret"));
  auto saved = (*api)->MarshalJSON();
  ASSERT_TRUE(saved.ok()) << saved.error().Message();
  auto restored = client::Client::UnmarshalJSON(*saved);
  ASSERT_TRUE(restored.ok()) << restored.error().Message();
  EXPECT_TRUE((*restored)->Valid());
  // The service content is part of the saved state, together with the version of the SOAP client
  // underneath.
  EXPECT_EQ((*restored)->ServiceContent.About.ApiType, "Fernwald");
  EXPECT_EQ((*restored)->SoapClient->Version, "8.0.3.0");
  // The session cookie came along: the restored client is logged in.
  auto t = methods::GetCurrentTime(Bg(), **restored);
  EXPECT_TRUE(t.ok()) << t.error().Message();
}

}  // namespace
}  // namespace tarn25
