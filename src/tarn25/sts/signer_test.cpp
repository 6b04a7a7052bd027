/*
 * Checks the token signer from outside: it builds a Signer, signs an envelope or an HTTP request,
 * and takes the resulting text apart with Between to compare single fields. The cases with a key
 * get it from testing::MakeKeyPair through LoadCertificate, the loader that also has tests of its
 * own here. Signer arguments come in the order certificate, user info, a string left empty
 * throughout, and token, so an absent certificate means nothing can be signed with a key. Base
 * errors convert to true on failure, which is why a successful SignRequest is written as
 * ASSERT_FALSE.
 */
#include "tarn25/sts/signer.h"

#include <gtest/gtest.h>

#include <memory>
#include <regex>
#include <set>

#include <openssl/err.h>
#include <openssl/evp.h>
#include <openssl/pem.h>

#include "base/base64.h"
#include "base/format.h"
#include "base/gzip.h"
#include "base/testing/terminal.h"
#include "tarn25/sts/client.h"
#include "tarn25/sts/testing/keys.h"

namespace tarn25::sts {
namespace {

TEST(SignerTest, IdentifiersAreRandomVersion4) {
  std::set<std::string> seen;
  // The underscore matters because an XML ID may not begin with a digit. The fixed 4 is the
  // version digit, and [89ab] is what the two variant bits allow. One underscore plus the 36
  // characters of a UUID gives the 37 checked below.
  std::regex shape("_[0-9a-f]{8}-[0-9a-f]{4}-4[0-9a-f]{3}-[89ab][0-9a-f]{3}-[0-9a-f]{12}");
  for (int i = 0; i < 64; i++) {
    std::string id = NewID();
    EXPECT_EQ(id.size(), 37u);
    EXPECT_TRUE(std::regex_match(id, shape)) << id;
    seen.insert(id);
  }
  EXPECT_EQ(seen.size(), 64u);
}

TEST(SignerTest, TimeForm) {
  // 1767225600 seconds after the epoch is midnight UTC on 2026-01-01. Seven milliseconds must
  // print as .007, so the fraction is padded to three digits and is kept even when it is zero.
  auto t = std::chrono::system_clock::from_time_t(1767225600) + std::chrono::milliseconds(7);
  EXPECT_EQ(FormatTime(t), "2026-01-01T00:00:00.007Z");
  EXPECT_EQ(FormatTime(std::chrono::system_clock::from_time_t(1767225600)), "2026-01-01T00:00:00.000Z");
  auto back = ParseTime("2026-01-01T00:00:00.007Z");
  ASSERT_TRUE(back.ok());
  EXPECT_EQ(*back, t);
  // The parser takes exactly the form the formatter writes: six fraction digits, no fraction,
  // month 13 and empty text are all refused.
  for (std::string bad : {"2026-01-01T00:00:00.007000Z", "2026-01-01T00:00:00Z", "2026-13-01T00:00:00.000Z", ""}) {
    EXPECT_FALSE(ParseTime(bad).ok()) << bad;
  }
}

// A day past the month's end or a 60th second is no time: read as one, it
// would become another time than the text says. Nor is a time the clock
// cannot hold.
TEST(SignerTest, TimeFieldsStayInTheirRange) {
  struct Case {
    std::string_view text;
    bool ok;
  };
  // 2000 is a leap year because 400 divides it, while 1900 is not, being divisible by 100 only.
  // The last rows follow from a clock counting signed 64-bit nanoseconds: 2^63 ns is about
  // 9223372036.8548 s, so .854 still fits after the epoch and .855 does not. Before the epoch the
  // limit lies at about .1452, so .146 fits and .145 does not.
  const Case cases[] = {
      {"2024-02-29T23:59:59.999Z", true},  {"2025-02-29T00:00:00.000Z", false}, {"2026-02-30T00:00:00.000Z", false},
      {"2026-04-31T00:00:00.000Z", false}, {"2026-12-31T23:59:59.000Z", true},  {"2000-02-29T12:00:00.000Z", true},
      {"1900-02-29T12:00:00.000Z", false}, {"2026-01-01T00:00:60.000Z", false}, {"2026-01-00T00:00:00.000Z", false},
      {"2026-00-10T00:00:00.000Z", false}, {"2026-01-01T24:00:00.000Z", false},
      // The clock's own range.
      {"2262-04-11T23:47:16.854Z", true},  {"2262-04-11T23:47:16.855Z", false}, {"6026-01-02T03:04:05.678Z", false},
      {"1677-09-21T00:12:43.146Z", true},  {"1677-09-21T00:12:43.145Z", false}, {"0000-01-01T00:00:00.000Z", false},
  };
  for (const Case& c : cases) {
    auto t = ParseTime(c.text);
    // This must be an ASSERT that stops the test, since the branches below read either the value
    // or the error, and a wrong outcome would read the one that is not there.
    ASSERT_EQ(t.ok(), c.ok) << c.text;
    if (t.ok()) {
      EXPECT_EQ(FormatTime(*t), c.text);
    } else {
      EXPECT_EQ(t.error().Message(), base::Sprintf("parsing time %q: out of range", c.text));
    }
  }
}

// Returns the text between the first `open` at or after `from` and the next `close`. A missing
// `open` gives "", which callers then see as a failed comparison. A missing `close` gives the rest
// of the string, because npos minus a is larger than what is left and substr cuts it to the end.
std::string Between(const std::string& s, const std::string& open, const std::string& close, size_t from = 0) {
  size_t a = s.find(open, from);
  if (a == std::string::npos) return "";
  a += open.size();
  return s.substr(a, s.find(close, a) - a);
}

RequestSecurityToken BearerRequest() {
  RequestSecurityToken r;
  r.TokenType = std::string(kTokenType);
  r.RequestType = std::string(kRequestTypePrefix) + "Issue";
  r.KeyType = std::string(kBearerKeyType);
  // Engages the optional with a default value, so the request carries a Renewing part although no
  // field of it is set.
  r.Renewing.emplace();
  return r;
}

TEST(SignerTest, BearerTokenRequestCarriesEscapedUserNameToken) {
  Signer s(std::nullopt, Userinfo{"a<b>&\"c", "p&w"}, "", "");
  RequestSecurityToken r = BearerRequest();
  RequestSecurityTokenBody body;
  // The body keeps only a pointer to the request, so `r` has to outlive each Sign call that uses
  // the body.
  body.Req = &r;
  base::Result<std::string> env = s.Sign(soap::Envelope{nullptr, &body});
  ASSERT_TRUE(env.ok()) << env.error().Message();
  // Without a certificate there is no key to sign with, so the envelope must not mention a
  // signature at all.
  EXPECT_EQ(env->find("Signature"), std::string::npos);
  // The name holds each character that needs escaping in turn. The double quote is expected as the
  // numeric reference &#34; and not as &quot;, so another escaper would fail here even if its XML
  // were equivalent.
  EXPECT_EQ(Between(*env, "<wsse:Username>", "</wsse:Username>"), "a&lt;b&gt;&amp;&#34;c");
  EXPECT_EQ(Between(*env, "<wsse:Password>", "</wsse:Password>"), "p&amp;w");
  // The body is the encoder form: no empty SignatureAlgorithm, no false Delegatable, no UseKey.
  EXPECT_EQ(env->find("SignatureAlgorithm"), std::string::npos);
  EXPECT_EQ(env->find("Delegatable"), std::string::npos);
  EXPECT_EQ(env->find("UseKey"), std::string::npos);
  EXPECT_NE(env->find("<RequestSecurityToken xmlns=\"http://docs.oasis-open.org/ws-sx/ws-trust/200512\">"),
            std::string::npos);
}

TEST(SignerTest, TimestampsAreFreshAndLastAMinute) {
  Signer s(std::nullopt, std::nullopt, "", "<x/>");
  RequestSecurityToken r = BearerRequest();
  RequestSecurityTokenBody body;
  body.Req = &r;
  auto a = s.Sign(soap::Envelope{nullptr, &body});
  auto b = s.Sign(soap::Envelope{nullptr, &body});
  ASSERT_TRUE(a.ok() && b.ok());
  // Both envelopes come from one signer and one request, so differing first ids show that they are
  // made anew for each Sign and not once per signer.
  EXPECT_NE(Between(*a, "wsu:Id=\"", "\""), Between(*b, "wsu:Id=\"", "\""));
  auto created = ParseTime(Between(*a, "<wsu:Created>", "</wsu:Created>"));
  auto expires = ParseTime(Between(*a, "<wsu:Expires>", "</wsu:Expires>"));
  ASSERT_TRUE(created.ok() && expires.ok());
  // Comparing the difference of the two times keeps the test independent of when it runs.
  EXPECT_EQ(*expires - *created, std::chrono::seconds(60));
}

TEST(SignerTest, TimesComeFromTheSignersClock) {
  // The fake clock stands at 1767225600 s plus 7 ms. Created must therefore read 00:00:00.007 and
  // Expires exactly one minute later, 00:01:00.007. The clock outlives both signers, which are
  // given its address.
  base::FakeClock clock(base::Time::UnixMilli(1767225600007));
  Signer s(std::nullopt, std::nullopt, "", "<x/>");
  s.SetClock(&clock);
  RequestSecurityToken r = BearerRequest();
  RequestSecurityTokenBody body;
  body.Req = &r;
  auto env = s.Sign(soap::Envelope{nullptr, &body});
  ASSERT_TRUE(env.ok()) << env.error().Message();
  EXPECT_EQ(Between(*env, "<wsu:Created>", "</wsu:Created>"), "2026-01-01T00:00:00.007Z");
  EXPECT_EQ(Between(*env, "<wsu:Expires>", "</wsu:Expires>"), "2026-01-01T00:01:00.007Z");

  testing::KeyPair kp = testing::MakeKeyPair();
  auto cert = LoadCertificate(kp.cert_pem, kp.key_pem);
  ASSERT_TRUE(cert.ok());
  Signer keyed(*cert, std::nullopt, "", "<t/>");
  keyed.SetClock(&clock);
  http::Request req{.method = "GET", .url = "https://h/x"};
  ASSERT_FALSE(keyed.SignRequest(req));
  ASSERT_EQ(req.headers.size(), 1u);
  // The part of the nonce before the colon is the same clock in milliseconds, so a request's nonce
  // follows SetClock just as the envelope's times do.
  EXPECT_TRUE(Between(req.headers[0].value, "nonce=\"", "\"").starts_with("1767225600007:")) << req.headers[0].value;
}

// Turns a plain PEM key into a pass-phrase protected PKCS#8 one: the key is parsed from memory and
// written again under AES-128-CBC. The input BIO only views key_pem and does not copy it, so the
// string must stay alive while it is read.
std::string EncryptedKey(const std::string& key_pem, std::string_view pass) {
  std::unique_ptr<BIO, decltype(&BIO_free)> in(BIO_new_mem_buf(key_pem.data(), static_cast<int>(key_pem.size())),
                                              BIO_free);
  std::unique_ptr<EVP_PKEY, decltype(&EVP_PKEY_free)> key(PEM_read_bio_PrivateKey(in.get(), nullptr, nullptr, nullptr),
                                                          EVP_PKEY_free);
  std::unique_ptr<BIO, decltype(&BIO_free)> out(BIO_new(BIO_s_mem()), BIO_free);
  PEM_write_bio_PKCS8PrivateKey(out.get(), key.get(), EVP_aes_128_cbc(), pass.data(), static_cast<int>(pass.size()),
                                nullptr, nullptr);
  char* data = nullptr;
  long n = BIO_get_mem_data(out.get(), &data);
  // The data pointer leads into the output BIO's own buffer. The string copies it with its
  // explicit length before the BIO is freed at the end of the scope.
  return std::string(data, static_cast<size_t>(n));
}

// Whatever the PEM holds, no error is left in the thread's OpenSSL queue,
// where a later failure would report it as its own reason.
TEST(SignerTest, LoadCertificateReadsTheChainAndTheKey) {
  // The second pair only lends its certificate to the "chain" case. It did not issue the first
  // one, so that case shows that certificates are collected in number, not that they are linked.
  testing::KeyPair kp = testing::MakeKeyPair(), other = testing::MakeKeyPair();
  struct Case {
    std::string name, cert, key;
    std::string error;  // empty: loads
    size_t chain = 0;
  } cases[] = {
      {"pair", kp.cert_pem, kp.key_pem, "", 1},
      {"one file", kp.cert_pem + kp.key_pem, kp.cert_pem + kp.key_pem, "", 1},
      {"chain", kp.cert_pem + other.cert_pem, kp.key_pem, "", 2},
      {"no certificate", kp.key_pem, kp.key_pem, "sts: no certificate in the PEM data"},
      {"no key", kp.cert_pem, kp.cert_pem, "sts: no private key in the PEM data"},
      {"encrypted key", kp.cert_pem, EncryptedKey(kp.key_pem, "prod-1"), "sts: no private key in the PEM data"},
      {"empty", "", "", "sts: no certificate in the PEM data"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // Empties the queue of anything left by making or encrypting keys, so that the peek after the
    // load can only see errors of the load itself.
    ERR_clear_error();
    auto cert = LoadCertificate(c.cert, c.key);
    // Checked for the failing inputs as well as the good ones, since reading PEM to its end
    // normally leaves a "no start line" error queued.
    EXPECT_EQ(ERR_peek_error(), 0u);
    if (c.error.empty()) {
      ASSERT_TRUE(cert.ok()) << cert.error().Message();
      EXPECT_EQ(cert->Chain.size(), c.chain);
      EXPECT_NE(cert->PrivateKey, nullptr);
    } else {
      ASSERT_FALSE(cert.ok());
      EXPECT_EQ(cert.error().Message(), c.error);
    }
  }
}

// An encrypted key fails at once: no pass phrase is asked for on the
// terminal, where the load would wait for an answer.
TEST(SignerTest, EncryptedKeyAsksNothingOnTheTerminal) {
  testing::KeyPair kp = testing::MakeKeyPair();
  std::string key = EncryptedKey(kp.key_pem, "prod-1");
  // The lambda gives 0 only for the expected refusal. A load that succeeds or fails with another
  // message gives 1 and is caught by the exit_status check, while a load that waits for input is
  // caught by `ended`.
  base::testing::TerminalRun r = base::testing::RunOnTerminal([&] {
    auto cert = LoadCertificate(kp.cert_pem, key);
    return !cert.ok() && cert.error().Message() == "sts: no private key in the PEM data" ? 0 : 1;
  });
  EXPECT_TRUE(r.ended) << "still waiting, the terminal shows: " << r.screen;
  EXPECT_EQ(r.screen, "");
  EXPECT_EQ(r.exit_status, 0);
}

TEST(SignerTest, KeyMustBeRSA) {
  // A chain without a key: PrivateKey stays null, so the signer has a certificate but nothing to
  // sign with. Both entry points must report that, each with its own text.
  Certificate no_key{.Chain = {"der"}};
  Signer s(no_key, std::nullopt, "", "");
  RequestSecurityToken r = BearerRequest();
  RequestSecurityTokenBody body;
  body.Req = &r;
  auto env = s.Sign(soap::Envelope{nullptr, &body});
  ASSERT_FALSE(env.ok());
  EXPECT_EQ(env.error().Message(), "sts: rsa.PrivateKey is required");
  http::Request req{.method = "GET", .url = "https://h/x"};
  base::Error err = s.SignRequest(req);
  EXPECT_EQ(err.Message(), "sts: rsa.PrivateKey is required to sign http.Request");
  // A refused request is left as it was, with no half-made authorization header.
  EXPECT_TRUE(req.headers.empty());
}

TEST(SignerTest, SignRequestWithoutKeyGivesOnlyTheToken) {
  Signer s(std::nullopt, std::nullopt, "", "<t/>");
  // The request already carries an authorization header. One header remaining afterwards, with the
  // new value, shows that the old one is replaced and not joined by a second.
  http::Request req{.method = "GET", .url = "https://h/x", .headers = {{"authorization", "old"}}};
  ASSERT_FALSE(s.SignRequest(req));
  ASSERT_EQ(req.headers.size(), 1u);
  std::string v = req.headers[0].value;
  ASSERT_TRUE(v.starts_with("SIGN token=\"")) << v;
  // Parameters are separated by ", ", so its absence means that the token stands alone, without
  // nonce, bodyhash or signature.
  EXPECT_EQ(v.find(", "), std::string::npos);
  // The token travels gzipped at the default level, then in base64.
  auto zipped = base::StdEncoding.Decode(Between(v, "token=\"", "\""));
  ASSERT_TRUE(zipped.ok());
  EXPECT_EQ(*zipped, *base::Gzip("<t/>"));
  EXPECT_EQ(*base::Gunzip(*zipped), "<t/>");
}

TEST(SignerTest, SignRequestSignsLineHostPortAndBody) {
  testing::KeyPair kp = testing::MakeKeyPair();
  auto cert = LoadCertificate(kp.cert_pem, kp.key_pem);
  ASSERT_TRUE(cert.ok());
  Signer s(*cert, std::nullopt, "", "<t/>");
  enum Body { kNone, kHeld, kStreamed };  // a streamed body cannot be read twice: it counts as empty
  // Expected signing inputs for each URL. The host is lowercased and an IPv6 address keeps its
  // brackets. A URL that names no port is signed with 80, for https too.
  struct Case {
    std::string url, host, port;
    Body body;
  } cases[] = {
      {"https://[FE80::AB]:8443/a%20b?q=1", "[fe80::ab]", "8443", kHeld},
      {"https://Host.Example/p", "host.example", "80", kNone},
      {"http://10.0.0.1:81/", "10.0.0.1", "81", kHeld},
      {"http://10.0.0.1:81/s", "10.0.0.1", "81", kStreamed},
  };
  std::set<std::string> nonces;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.url);
    http::Request req{.method = "POST", .url = c.url};
    if (c.body == kHeld) req.body = "payload";
    // A reader that reports the end at once. What matters is that body_reader is set while the
    // body string is not.
    if (c.body == kStreamed) req.body_reader = [](char*, size_t) { return base::Result<size_t>(size_t{0}); };
    ASSERT_FALSE(s.SignRequest(req));
    ASSERT_EQ(req.headers.size(), 1u);
    std::string v = req.headers[0].value;
    std::string nonce = Between(v, "nonce=\"", "\"");
    nonces.insert(nonce);
    EXPECT_TRUE(std::regex_match(nonce, std::regex("[0-9]+:[0-9]+"))) << nonce;
    EXPECT_NE(v.find("signature_alg=\"RSA-SHA256\""), std::string::npos);
    // Both the absent and the streamed body are signed as the digest of zero bytes.
    std::string body = c.body == kHeld ? "payload" : "";
    unsigned char sum[32];
    EVP_Digest(body.data(), body.size(), sum, nullptr, EVP_sha256(), nullptr);
    std::string digest(reinterpret_cast<char*>(sum), 32);
    EXPECT_EQ(Between(v, "bodyhash=\"", "\""), base::StdEncoding.Encode(digest));
    // The signed path is percent-decoded and has no query: "/a%20b?q=1" becomes "/a b". The other
    // URLs have a single path segment, so the text from the last slash is the whole path: "/p",
    // "/" and "/s".
    std::string path = c.url.find("a%20b") != std::string::npos ? "/a b" : c.url.substr(c.url.rfind('/'));
    // Rebuilds the signed message, one field per line with a newline after the last. The second
    // case gives nonce, POST, /p, host.example, 80, digest. The digest goes in as its 32 raw
    // bytes, whereas the header carries it in base64.
    std::string msg = nonce + "\nPOST\n" + path + "\n" + c.host + "\n" + c.port + "\n" + digest + "\n";
    auto sig = base::StdEncoding.Decode(Between(v, "signature=\"", "\""));
    ASSERT_TRUE(sig.ok());
    EVP_MD_CTX* md = EVP_MD_CTX_new();
    // The private key object also holds the public half, so it can verify. With no further setting
    // OpenSSL uses PKCS#1 v1.5 padding for RSA, so a PSS signature would fail.
    ASSERT_EQ(EVP_DigestVerifyInit(md, nullptr, EVP_sha256(), nullptr, cert->PrivateKey.get()), 1);
    EXPECT_EQ(EVP_DigestVerify(md, reinterpret_cast<const unsigned char*>(sig->data()), sig->size(),
                               reinterpret_cast<const unsigned char*>(msg.data()), msg.size()),
              1);
    EVP_MD_CTX_free(md);
  }
  // One nonce for each of the four requests, none repeated although they are signed in quick
  // succession.
  EXPECT_EQ(nonces.size(), 4u);
}

}  // namespace
}  // namespace tarn25::sts
