/*
 * Builds clients from URLs and checks the state they hold: thumbprints, trusted CAs, settings,
 * cookies, and what service clients and tunnels take over from their parent. No server is started,
 * so transport choices are read from TransportOptions instead of seen on the wire. Tests that need
 * files make a temporary folder and remove it in their last step, which an ASSERT failing earlier
 * skips. The settings test changes process-wide variables and unsets them right after the client
 * is made, so that later tests in the process do not read them.
 */
#include "tarn25/soap/client.h"

#include <gtest/gtest.h>
#include <stdlib.h>

#include "base/file.h"
#include "tarn25/soap/json_transport.h"
#include "tarn25/sts/testing/keys.h"
#include "tarn25/types/registry.h"

namespace tarn25::soap {
namespace {

// Passes no Settings record, so the client takes the environment's variables as they stand at this
// call; SettingsReadAtCreationAndInherited depends on that.
std::shared_ptr<Client> Must(std::string_view url, bool insecure = false) {
  auto c = Client::New(url, insecure);
  EXPECT_TRUE(c.ok()) << c.error().Message();
  return *c;
}

TEST(Client, HostKeysAndThumbprints) {
  struct Case {
    std::string host, key;
  } cases[] = {{"moltrix.example", "moltrix.example:443"},
               {"moltrix.example:8443", "moltrix.example:8443"},
               {"[::1]", "[::1]:443"},
               {"[::1]:9443", "[::1]:9443"},
               {"::1", "::1"}};  // the last ':' counts as the port separator without brackets
  for (const Case& c : cases) EXPECT_EQ(HostKey(c.host), c.key) << c.host;

  auto c = Must("https://user:pw@moltrix.example/sdk?x=1");
  EXPECT_EQ(c->URL().String(), "https://moltrix.example/sdk?x=1");  // no user information kept
  // Stored under the bare name and found with the port, because both spellings lead to the key
  // moltrix.example:443. The removal below swaps the spellings.
  c->SetThumbprint("moltrix.example", "AA:BB");
  EXPECT_EQ(c->Thumbprint("moltrix.example:443"), "AA:BB");
  EXPECT_TRUE(c->KnownThumbprint("AA:BB"));
  // Thumbprints are compared as text, so letter case matters.
  EXPECT_FALSE(c->KnownThumbprint("aa:bb"));
  c->SetThumbprint("moltrix.example:443", "");
  EXPECT_EQ(c->Thumbprint("moltrix.example"), "");
}

TEST(Client, LoadThumbprintsAndRoots) {
  auto dir = base::MkdirTemp("", "qel-tp-");
  ASSERT_TRUE(dir.ok());
  std::string file = *dir + "/tp";
  // The line without a blank is passed over without an error. h3 appears twice to show that lines
  // apply in order: the second one, with nothing after its blank, undoes the first.
  ASSERT_FALSE(base::WriteFile(file, "h1 AA:01\nno-blank-line\nh2:8443 BB:02\nh3 CC:03\nh3 \n", 0600));
  auto c = Must("https://h1/sdk");
  // The list is separated by ':'. A missing file in it is no error, and the file after it is still
  // read.
  ASSERT_FALSE(c->LoadThumbprints(*dir + "/missing:" + file));
  EXPECT_EQ(c->Thumbprint("h1"), "AA:01");
  EXPECT_EQ(c->Thumbprint("h2:8443"), "BB:02");
  EXPECT_EQ(c->Thumbprint("h3"), "");  // a line ending after the blank removes the entry
  EXPECT_FALSE(c->LoadThumbprints(""));

  // Root files: each must yield a certificate; blocks that hold none are passed over.
  std::string ca = sts::testing::MakeKeyPair().cert_pem;
  const std::string broken = "-----BEGIN CERTIFICATE-----\nbm90IGEgY2VydGlmaWNhdGU=\n-----END CERTIFICATE-----\n";
  // '%' is outside the base64 alphabet, so this block fails before there are bytes to read as a
  // certificate.
  const std::string bad_base64 = "-----BEGIN CERTIFICATE-----\n%%%\n-----END CERTIFICATE-----\n";
  struct Root {
    std::string name, text;
    bool ok;
  } roots[] = {
      {"no-pem", "not a certificate\n", false},
      {"begin-line-only", broken, false},
      {"bad-base64", bad_base64, false},
      {"good-then-broken", ca + broken, true},
      {"broken-then-good", bad_base64 + ca, true},
  };
  ASSERT_FALSE(c->SetRootCAs(""));  // the previous pool: empty, given CAs only
  for (const Root& r : roots) {
    SCOPED_TRACE(r.name);
    ASSERT_FALSE(base::WriteFile(*dir + "/" + r.name, r.text, 0600));
    std::string given = *dir + "//./" + r.name;  // named as given, read cleaned
    base::Error err = c->SetRootCAs(given);
    if (!r.ok) {
      ASSERT_TRUE(err);
      EXPECT_EQ(err.Message(), "invalid certificate '" + given + "', cannot be used as a trusted CA certificate");
      EXPECT_EQ(c->TransportOptions().tls.ca_data, "");  // the previous pool stays
      continue;
    }
    ASSERT_FALSE(err) << err.Message();
    EXPECT_EQ(c->TransportOptions().tls.ca_data, ca);  // the good certificate only
    // Empties the pool again, so that a failing case placed after a good one would still find ""
    // in the check above.
    ASSERT_FALSE(c->SetRootCAs(""));
  }
  // Still set although the last list accepted was empty.
  EXPECT_TRUE(c->TransportOptions().tls.only_given_cas);
  EXPECT_TRUE(c->SetRootCAs(*dir + "/missing.pem"));
  EXPECT_FALSE(base::RemoveAll(*dir));
}

// Paths are cleaned lexically before they are read: a trailing separator,
// or "." after it, names the file before it, and a run of separators the root.
TEST(Client, PathListsAreReadCleaned) {
  auto dir = base::MkdirTemp("", "qel-clean-");
  ASSERT_TRUE(dir.ok());
  const std::string tp = *dir + "/tp", ca_file = *dir + "/ca.pem";
  ASSERT_FALSE(base::WriteFile(tp, "h1 AA:01\n", 0600));
  const std::string ca = sts::testing::MakeKeyPair().cert_pem;
  ASSERT_FALSE(base::WriteFile(ca_file, ca, 0600));
  // No folder x exists here, so `/x/../tp/` is found only because `x/..` is dropped from the text
  // before the open. `///` becomes `/`, which opens but cannot be read as a file, hence "read"
  // instead of "open" in its error.
  struct Case {
    std::string given;
    bool roots;        // SetRootCAs, else LoadThumbprints
    std::string want;  // the error; empty: the file was read
  } cases[] = {
      {tp + "/", false, ""},
      {tp + "/.", false, ""},
      {*dir + "/x/../tp/", false, ""},
      {ca_file + "/", true, ""},
      {ca_file + "//.", true, ""},
      {*dir + "/missing.pem/", true, "open " + *dir + "/missing.pem: no such file or directory"},
      {"///", true, "read /: is a directory"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.given);
    // A new client for each case, so that an entry read by an earlier case cannot satisfy a later
    // one.
    auto client = Must("https://h1/sdk");
    base::Error err = c.roots ? client->SetRootCAs(c.given) : client->LoadThumbprints(c.given);
    // An empty error has an empty message, so this one comparison covers both outcomes.
    EXPECT_EQ(err.Message(), c.want);
    if (!c.want.empty()) continue;
    if (c.roots) {
      EXPECT_EQ(client->TransportOptions().tls.ca_data, ca);
    } else {
      EXPECT_EQ(client->Thumbprint("h1"), "AA:01");
    }
  }
  EXPECT_FALSE(base::RemoveAll(*dir));
}

TEST(Client, ParseIssuedURL) {
  auto c = Must("https://moltrix.example:8443/sdk");
  // '*' stands for the client's own server, and the port goes with it: the issued 443 gives way to
  // the client's 8443. A client without a port, as in the next case, yields an address without
  // one.
  auto u = c->ParseURL("https://*:443/guestFile?id=1");
  ASSERT_TRUE(u.ok());
  EXPECT_EQ(u->String(), "https://moltrix.example:8443/guestFile?id=1");
  auto plain = Must("https://moltrix.example/sdk")->ParseURL("https://*/x");
  EXPECT_EQ(plain->String(), "https://moltrix.example/x");
  // A named host is kept as issued, port included.
  EXPECT_EQ(c->ParseURL("https://host-01:443/x")->host, "host-01:443");
  EXPECT_FALSE(c->ParseURL("https://h:bad/").ok());
}

TEST(Client, ServiceClientsAndTunnel) {
  auto c = Must("https://moltrix.example/sdk?TESSOLY_TUNNEL_PROXY_PORT=3128");
  c->Namespace = "urn:tarn25";
  c->Version = "8.0.3.0";
  c->UserAgent = "probe/1";
  c->SetThumbprint("moltrix.example", "AA:01");
  http::Cookie session;
  // The value is given in double quotes and comes back from SessionCookie as s-1, without them.
  ASSERT_TRUE(http::ParseSetCookie("https://moltrix.example/sdk", "halvex_soap_session=\"s-1\"; Path=/", &session));
  c->Jar().Set(session);

  auto lookup = c->NewServiceClient("/lookupservice/sdk", "lookup");
  EXPECT_EQ(lookup->URL().String(), "https://moltrix.example/lookupservice/sdk?TESSOLY_TUNNEL_PROXY_PORT=3128");
  EXPECT_EQ(lookup->Namespace, "urn:lookup");
  EXPECT_EQ(lookup->Version, "");
  EXPECT_EQ(lookup->UserAgent, "probe/1");
  EXPECT_EQ(lookup->Thumbprint("moltrix.example"), "AA:01");
  EXPECT_EQ(lookup->SessionCookie(), "s-1");
  EXPECT_EQ(c->SessionCookie(), "");  // a main client names no session in its requests
  // Names the registry does not know are tried with the service's prefix.
  EXPECT_EQ(lookup->Types("VirtualMachineConfigSpec"), types::TypeFunc()("VirtualMachineConfigSpec"));
  EXPECT_EQ(lookup->Types("NoSuchTypeAnywhere"), nullptr);
  // Independent from then on.
  lookup->SetThumbprint("other", "BB:02");
  EXPECT_EQ(c->Thumbprint("other"), "");

  // Unlike a service client, the tunnel keeps the parent's namespace. Its URL names
  // sdkTunnel:8089, and the real server moves into the proxy address, with the port 3128 taken
  // from the query of the server URL.
  auto tunnel = c->Tunnel();
  EXPECT_EQ(tunnel->Namespace, "urn:tarn25");
  EXPECT_EQ(tunnel->Version, "");
  EXPECT_EQ(tunnel->URL().host, "sdkTunnel:8089");
  EXPECT_EQ(tunnel->TransportOptions().proxy_url, "http://moltrix.example:3128");
  EXPECT_EQ(c->TransportOptions().proxy_url, "");  // the parent's transport is not changed
}

TEST(Client, SettingsReadAtCreationAndInherited) {
  setenv("TESSOLY_TUNNEL_PROXY_PORT", "3129", 1);
  setenv("TESSOLY_HTTP2", "true", 1);
  auto c = Must("https://moltrix.example/sdk");
  // Unset before the first check, so a value found below can come only from the record made at
  // creation.
  unsetenv("TESSOLY_TUNNEL_PROXY_PORT");
  unsetenv("TESSOLY_HTTP2");
  EXPECT_EQ(c->Settings().TunnelProxyPort, "3129");
  EXPECT_TRUE(c->TransportOptions().http2);
  // Derived clients follow the parent's record, not today's environment.
  EXPECT_EQ(c->NewServiceClient("/lookupservice/sdk", "lookup")->Settings().TunnelProxyPort, "3129");
  auto tunnel = c->Tunnel();
  EXPECT_EQ(tunnel->Settings().HTTP2, "true");
  EXPECT_EQ(tunnel->TransportOptions().proxy_url, "http://moltrix.example:3129");

  // A record given at creation, and one set later.
  Settings s;
  s.TunnelProxyPort = "8080";
  auto u = base::URL::Parse("https://moltrix.example/sdk");
  ASSERT_TRUE(u.ok());
  // Given a parsed URL, New hands back the client itself, with no Result to unwrap as in Must.
  auto given = Client::New(*u, false, s);
  EXPECT_FALSE(given->TransportOptions().http2);
  EXPECT_EQ(given->Tunnel()->TransportOptions().proxy_url, "http://moltrix.example:8080");
  s.HTTP2 = "true";
  // A record set later takes effect on the existing client's transport options, not just on
  // clients derived afterwards.
  given->SetSettings(s);
  EXPECT_TRUE(given->TransportOptions().http2);
  // The switch is compared exactly with "true", so another letter case turns it off.
  s.HTTP2 = "TRUE";
  given->SetSettings(s);
  EXPECT_FALSE(given->TransportOptions().http2);
  // The server URL's query wins over the record.
  auto queried = Client::New(*base::URL::Parse("https://moltrix.example/sdk?TESSOLY_TUNNEL_PROXY_PORT=3128"), false, s);
  EXPECT_EQ(queried->Tunnel()->TransportOptions().proxy_url, "http://moltrix.example:3128");
  // An IPv6 server stays in brackets, with a port or without.
  auto v6 = Client::New(*base::URL::Parse("https://[fd00::5]:8443/sdk"), false, s);
  EXPECT_EQ(v6->Tunnel()->TransportOptions().proxy_url, "http://[fd00::5]:8080");
  s.TunnelProxyPort.reset();
  v6->SetSettings(s);
  EXPECT_EQ(v6->Tunnel()->TransportOptions().proxy_url, "http://[fd00::5]");
}

TEST(Client, PersistedForm) {
  auto c = Must("https://moltrix.example/sdk", true);
  c->Version = "8.0.3.0";
  c->UseJSON(true);
  http::Cookie session;
  // The cookie is Secure, so the restored jar is asked below for the header of an https address.
  // The header carries name and value without the attributes.
  ASSERT_TRUE(http::ParseSetCookie("https://moltrix.example/sdk", "halvex_soap_session=abc; Path=/; Secure", &session));
  c->Jar().Set(session);
  auto back = Client::UnmarshalJSON(c->MarshalJSON());
  ASSERT_TRUE(back.ok()) << back.error().Message();
  EXPECT_EQ((*back)->URL().String(), "https://moltrix.example/sdk");
  EXPECT_TRUE((*back)->Insecure());
  EXPECT_EQ((*back)->Version, "8.0.3.0");
  EXPECT_TRUE((*back)->UsesJSON());
  EXPECT_EQ((*back)->Jar().Header("https://moltrix.example/sdk"), "halvex_soap_session=abc");
  EXPECT_EQ((*back)->Namespace, "");
}

TEST(Client, WriteFileCopiesIntoTheFileAndTheExtraWriter) {
  auto dir = base::MkdirTemp("", "qel-wf-");
  ASSERT_TRUE(dir.ok());
  std::string data(200000, 'x');
  // The letters repeat every 26 bytes and 7000 is no multiple of 26, so a 7000-byte block swapped
  // with its neighbour would show in the comparison.
  for (size_t i = 0; i < data.size(); ++i) data[i] = static_cast<char>('a' + i % 26);
  json::StringReader in(data, 7000);
  std::string copy;
  json::StringWriter extra(&copy);
  ASSERT_FALSE(Client::WriteFile(base::Context::Background(), *dir + "/f", &in, static_cast<int64_t>(data.size()),
                                 nullptr, &extra));
  EXPECT_EQ(*base::ReadFile(*dir + "/f"), data);
  EXPECT_EQ(copy, data);
  json::StringReader none("");
  // The parent folders do not exist, which is an error even when there are no bytes to write.
  EXPECT_TRUE(Client::WriteFile(base::Context::Background(), *dir + "/no/such/dir", &none, 0, nullptr, nullptr));
  EXPECT_FALSE(base::RemoveAll(*dir));
}

TEST(Client, DefaultsAndTraceNumbers) {
  EXPECT_NE(DefaultUserAgent().find(" tessoly/0.46.2 ("), std::string::npos) << DefaultUserAgent();
  // Compared literally, so the check holds only where the agent names this system and processor.
  EXPECT_TRUE(DefaultUserAgent().ends_with(";linux;arm64)"));
  EXPECT_EQ(Must("https://h/sdk")->TraceNumber(), 0);  // built without a provider
}

}  // namespace
}  // namespace tarn25::soap
