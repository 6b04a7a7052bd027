/*
 * Presents a security token in two ways: as a WS-Security header on a SOAP envelope and as an
 * Authorization header on an HTTP request. Sign chooses by the type of the envelope's body which
 * token goes into the header and which text is digested, then RSA-signs a SignedInfo holding the
 * digests of timestamp and body. SignRequest compresses the token and, with a certificate, signs a
 * newline-separated summary of the request. Both take the time from the signer's clock and the key
 * from its certificate, and neither changes the signer. In Sign the order matters: what is
 * digested must be final before the digest is taken, and SignedInfo must be complete before it is
 * signed.
 */
#include "tarn25/sts/signer.h"

#include <openssl/err.h>
#include <openssl/evp.h>
#include <openssl/pem.h>
#include <openssl/sha.h>
#include <openssl/x509.h>

#include <cctype>
#include <cinttypes>
#include <cstdio>
#include <cstdlib>

#include "base/base64.h"
#include "base/format.h"
#include "base/gzip.h"
#include "base/host_port.h"
#include "base/random.h"
#include "base/strings.h"
#include "base/url.h"
#include "tarn25/methods/methods.h"
#include "tarn25/sts/client.h"
#include "tarn25/sts/internal/security.h"
#include "xml/marshal.h"

namespace tarn25::sts {

namespace sec = sts::internal;

namespace {

// False for no certificate, for a certificate without a key and for a key of another type. The
// tests run in that order, so the key is not looked at until it is known to exist.
bool HoldsRSAKey(const std::optional<sts::Certificate>& c) {
  return c && c->PrivateKey && EVP_PKEY_base_id(c->PrivateKey.get()) == EVP_PKEY_RSA;
}

// PKCS#1 v1.5 signature over the SHA-256 of the data, the OpenSSL default for an RSA key when no
// padding is set. The first EVP_DigestSign has no output buffer and just reports the room needed,
// 256 bytes for a 2048-bit key; the second writes the signature.
base::Result<std::string> RSASign(EVP_PKEY* key, std::string_view data) {
  std::unique_ptr<EVP_MD_CTX, decltype(&EVP_MD_CTX_free)> md(EVP_MD_CTX_new(), EVP_MD_CTX_free);
  size_t len = 0;
  if (!md || EVP_DigestSignInit(md.get(), nullptr, EVP_sha256(), nullptr, key) != 1 ||
      EVP_DigestSign(md.get(), nullptr, &len, reinterpret_cast<const unsigned char*>(data.data()), data.size()) != 1) {
    return base::Error("sts: RSA signing failed");
  }
  std::string sig(len, '\0');
  if (EVP_DigestSign(md.get(), reinterpret_cast<unsigned char*>(sig.data()), &len,
                     reinterpret_cast<const unsigned char*>(data.data()), data.size()) != 1) {
    return base::Error("sts: RSA signing failed");
  }
  // The first length was an upper bound; the second call stored the real one in len.
  sig.resize(len);
  return sig;
}

// Returns the 32 raw bytes, not hex; SignRequest signs them raw and sends them in base64.
std::string SHA256Raw(std::string_view data) {
  std::string sum(SHA256_DIGEST_LENGTH, '\0');
  SHA256(reinterpret_cast<const unsigned char*>(data.data()), data.size(), reinterpret_cast<unsigned char*>(sum.data()));
  return sum;
}

// The "ID" attribute of the assertion's root element.
base::Result<std::string> ReadAssertionID(std::string_view token) {
  sts::AssertionID a;
  if (base::Error err = xml::Unmarshal(token, &a)) return err;
  return a.ID;
}

// Points the signature at the assertion in the same header by its ID, for the cases where no
// certificate is sent.
sec::KeyInfo TokenReference(std::string id) {
  sec::KeyInfo k{.Name = "ds:KeyInfo"};
  k.SecurityTokenReference = sec::SecurityTokenReference{
      .WSSE11 = std::string(sec::kWSSE11Namespace),
      .TokenType = std::string(sec::kSAMLTokenType),
      .KeyIdentifier = sec::KeyIdentifier{.ValueType = std::string(sec::kSAMLID), .ID = std::move(id)}};
  return k;
}

// Writes the body element already in canonical form, because the same text is digested: namespace
// declarations come first, in prefix order, then the attribute. The content is inserted without
// escaping, so it must be finished XML.
std::string SoapBody(std::string_view id, std::string_view content) {
  std::string out = "<soap:Body xmlns:soap=\"";
  out.append(soap::kEnvelopeNamespace).append("\"");
  sec::AppendCanonicalAttr(&out, "xmlns:wsu", sec::kWSUNamespace);
  sec::AppendCanonicalAttr(&out, "wsu:Id", id);
  out.append(">").append(content).append("</soap:Body>");
  return out;
}

// A pass-phrase source that has none: an encrypted key does not load, where
// the library's own default would prompt on the terminal.
int NoPassphrase(char*, int, int, void*) { return -1; }

}  // namespace

std::string NewID() {
  unsigned char b[16];
  base::MustRandomBytes(b, sizeof b);  // without randomness no identifier is safe to hand out
  // These two lines set the UUID's version and variant bits and leave the rest random: 0xff
  // becomes 0x4f in byte 6 and 0xbf in byte 8. The leading underscore in the format is needed
  // because an XML ID may not begin with a digit.
  b[6] = static_cast<unsigned char>((b[6] & 0x0f) | 0x40);
  b[8] = static_cast<unsigned char>((b[8] & 0x3f) | 0x80);
  char s[40];
  std::snprintf(s, sizeof s, "_%02x%02x%02x%02x-%02x%02x-%02x%02x-%02x%02x-%02x%02x%02x%02x%02x%02x", b[0], b[1], b[2],
                b[3], b[4], b[5], b[6], b[7], b[8], b[9], b[10], b[11], b[12], b[13], b[14], b[15]);
  return s;
}

std::chrono::system_clock::time_point Now(base::Clock& clock) {
  base::Time t = clock.Now();
  return std::chrono::system_clock::time_point(std::chrono::duration_cast<std::chrono::system_clock::duration>(
      std::chrono::seconds(t.Unix()) + std::chrono::nanoseconds(t.Nanosecond())));
}

std::string FormatTime(std::chrono::system_clock::time_point t) {
  auto ns = std::chrono::duration_cast<std::chrono::nanoseconds>(t.time_since_epoch()).count();
  return base::Time::Unix(0, ns).FormatRFC3339Fixed(3);
}

base::Result<std::chrono::system_clock::time_point> ParseTime(std::string_view s) {
  // "YYYY-MM-DDTHH:MM:SS.mmmZ", 24 characters.
  static constexpr std::string_view kShape = "dddd-dd-ddTdd:dd:dd.dddZ";
  // The length is compared first, which keeps the index into kShape in range; the loop then stops
  // at the first character that does not fit.
  bool ok = s.size() == kShape.size();
  for (size_t i = 0; ok && i < s.size(); i++) {
    ok = kShape[i] == 'd' ? std::isdigit(static_cast<unsigned char>(s[i])) != 0 : s[i] == kShape[i];
  }
  if (!ok) return base::Errorf("parsing time %q: not in the form 2006-01-02T15:04:05.000Z", s);
  // The shape is right, so only a field out of its range (a 13th month, a
  // 30th of February) fails here.
  base::Result<base::Time> t = base::ParseRFC3339(s);
  if (!t.ok()) return base::Errorf("parsing time %q: out of range", s);
  // The clock counts nanoseconds: a time outside about 1677 to 2262 would
  // overflow it.
  using std::chrono::duration_cast;
  using std::chrono::milliseconds;
  using Clock = std::chrono::system_clock;
  // The casts round toward zero, so both limits lie inside the clock's range and the conversion
  // back cannot overflow. With a 64-bit nanosecond clock kLast is 9223372036854 ms.
  constexpr int64_t kFirst = duration_cast<milliseconds>(Clock::duration::min()).count();
  constexpr int64_t kLast = duration_cast<milliseconds>(Clock::duration::max()).count();
  int64_t ms = t->UnixMilli();
  if (ms < kFirst || ms > kLast) return base::Errorf("parsing time %q: out of range", s);
  return Clock::time_point(milliseconds(ms));
}

base::Result<Certificate> LoadCertificate(std::string_view cert_pem, std::string_view key_pem) {
  // The certificates are read until a read fails, which leaves an error in
  // the thread's queue; none is left for a later caller to take as its own.
  struct ClearErrors {
    ~ClearErrors() { ERR_clear_error(); }
  } clear_errors;
  Certificate c;
  std::unique_ptr<BIO, decltype(&BIO_free)> cb(BIO_new_mem_buf(cert_pem.data(), static_cast<int>(cert_pem.size())),
                                              BIO_free);
  // Certificates keep their order in the PEM text, and Sign sends the first one, so the leaf must
  // come first. With a null buffer i2d_X509 allocates the DER itself, which is why it is released
  // with OPENSSL_free after the copy.
  while (X509* x = PEM_read_bio_X509(cb.get(), nullptr, nullptr, nullptr)) {
    unsigned char* der = nullptr;
    int n = i2d_X509(x, &der);
    X509_free(x);
    if (n <= 0) return base::Error("sts: encoding a certificate failed");
    c.Chain.emplace_back(reinterpret_cast<char*>(der), static_cast<size_t>(n));
    OPENSSL_free(der);
  }
  if (c.Chain.empty()) return base::Error("sts: no certificate in the PEM data");
  std::unique_ptr<BIO, decltype(&BIO_free)> kb(BIO_new_mem_buf(key_pem.data(), static_cast<int>(key_pem.size())),
                                              BIO_free);
  // A key of any type loads here; that it is RSA is checked when something is signed.
  EVP_PKEY* key = PEM_read_bio_PrivateKey(kb.get(), nullptr, NoPassphrase, nullptr);
  if (key == nullptr) return base::Error("sts: no private key in the PEM data");
  // Copies of the certificate, such as the one NewRequest makes, share this key, and the last of
  // them frees it.
  c.PrivateKey = std::shared_ptr<EVP_PKEY>(key, EVP_PKEY_free);
  return c;
}

Signer::Signer(std::optional<sts::Certificate> cert, std::optional<Userinfo> user, std::string key_id,
               std::string token)
    : Token(std::move(token)), Certificate(std::move(cert)), user_(std::move(user)), key_id_(std::move(key_id)) {}

TokenRequest Signer::NewRequest() const {
  return TokenRequest{.Userinfo = user_, .Certificate = Certificate, .Token = Token, .KeyID = key_id_};
}

base::Result<std::string> Signer::Sign(const soap::Envelope& env) const {
  // A certificate without a usable key is an error, not a reason to send the envelope unsigned.
  // Past this line with_key is true exactly when there is a certificate.
  if (Certificate && !HoldsRSAKey(Certificate)) return base::Error("sts: rsa.PrivateKey is required");
  bool with_key = HoldsRSAKey(Certificate);

  // Read once, so that Expires is exactly one minute after Created.
  auto now = Now(*clock_);
  sec::Security security;
  security.Timestamp.ID = NewID();
  security.Timestamp.Created = FormatTime(now);
  security.Timestamp.Expires = FormatTime(now + std::chrono::minutes(1));

  sec::KeyInfo key_info{.Name = "ds:KeyInfo"};
  // The text that is digested and the text that is sent. An empty transport means that the
  // canonical text is sent as well.
  std::string canonical, transport;
  const auto* token_body = dynamic_cast<const RequestToken*>(env.Body);
  // Three cases: a token login and any other API call carry the assertion, while a token request
  // identifies its caller by certificate, assertion or user name. A null body fails both casts and
  // lands in the last case.
  if (const auto* login = dynamic_cast<const methods::LoginByTokenBody*>(env.Body); login != nullptr) {
    security.Assertion = Token;
    if (with_key) {
      BASE_ASSIGN_OR_RETURN(std::string id, ReadAssertionID(Token));
      key_info = TokenReference(std::move(id));
      if (login->Req == nullptr) return base::Error("sts: LoginByToken without a request");
      BASE_ASSIGN_OR_RETURN(canonical, xml::Marshal(*login->Req));
    }
  } else if (token_body != nullptr && token_body->RequestSecurityToken() != nullptr) {
    const RequestSecurityToken& r = *token_body->RequestSecurityToken();
    if (with_key) {
      // The digest covers the C14N text while the String text travels. The receiver canonicalises
      // what it gets, so both must describe the same XML or the signature will not verify.
      canonical = C14N(r);
      transport = String(r);
      const std::vector<std::string>& chain = Certificate->Chain;
      // With no chain to send, the assertion itself has to identify the key.
      if (chain.empty()) {
        security.Assertion = Token;
        BASE_ASSIGN_OR_RETURN(std::string id, ReadAssertionID(Token));
        key_info = TokenReference(std::move(id));
      } else {
        sec::BinarySecurityToken bst{.ID = NewID(), .Value = base::StdEncoding.Encode(chain.front())};
        // The URI is "#" followed by the ID of the token element, so the reference has to be built
        // before bst is moved away below.
        key_info.SecurityTokenReference = sec::SecurityTokenReference{
            .Reference = sec::SecurityReference{.URI = "#" + bst.ID, .ValueType = std::string(sec::kX509v3)}};
        security.BinarySecurityToken = std::move(bst);
      }
    }
    // Added with or without a key; an empty user name counts as none.
    if (user_ && !user_->Username.empty()) {
      security.UsernameToken = sec::UsernameToken{.Username = user_->Username, .Password = user_->Password};
    }
  } else {
    security.Assertion = Token;
    if (with_key) {
      BASE_ASSIGN_OR_RETURN(std::string id, ReadAssertionID(Token));
      key_info = TokenReference(std::move(id));
      const auto* own = dynamic_cast<const methods::CanonicalBody*>(env.Body);
      if (own == nullptr) return base::Error("sts: the request body has no canonical form to sign");
      canonical = own->C14N();
    }
  }

  // Unsigned envelopes end here: no body text is passed, so WriteEnvelope works from env alone.
  if (!with_key) {
    std::string header = security.Marshal();
    return soap::WriteEnvelope(env, {.security = header, .replace_invalid_text = true});
  }

  // One ID serves the digested body, the sent body and the signature's reference; a second NewID
  // call would break the link between them.
  std::string body_id = NewID();
  std::string canonical_body = SoapBody(body_id, canonical);
  std::string transport_body = transport.empty() ? canonical_body : SoapBody(body_id, transport);

  sec::Signature sig{.Name = "ds:Signature", .NS = std::string(sec::kDSNamespace), .ID = key_id_};
  sig.SignedInfo.Name = "ds:SignedInfo";
  sig.SignedInfo.NS = std::string(sec::kDSNamespace);
  sig.SignedInfo.CanonicalizationMethod = {.Name = "ds:CanonicalizationMethod", .Algorithm = std::string(sec::kExcC14N)};
  sig.SignedInfo.SignatureMethod = {.Name = "ds:SignatureMethod", .Algorithm = std::string(sec::kRSASHA256)};
  // The timestamp is digested as it stands now and written later by Marshal, so its fields must
  // not change after this line.
  sig.SignedInfo.Reference.push_back(sec::NewReference(security.Timestamp.ID, security.Timestamp.C14N()));
  sig.SignedInfo.Reference.push_back(sec::NewReference(body_id, canonical_body));
  sig.KeyInfo = std::move(key_info);
  // The signature covers the canonical SignedInfo, and through its references the two digests. A
  // change to SignedInfo after this point would invalidate it.
  BASE_ASSIGN_OR_RETURN(std::string value, RSASign(Certificate->PrivateKey.get(), sig.SignedInfo.C14N()));
  sig.SignatureValue = {.Name = "ds:SignatureValue", .Value = base::StdEncoding.Encode(value)};
  security.Signature = std::move(sig);

  std::string header = security.Marshal();
  return soap::WriteEnvelope(
      env, {.security = header, .body = transport_body, .prefix = "soap", .replace_invalid_text = true});
}

namespace {

// Replaces the library's error with one of two fixed messages, telling a failed initialisation
// from a failed compression.
base::Result<std::string> Gzip(std::string_view data) {
  base::Result<std::string> out = base::Gzip(data);
  if (out.ok()) return out;
  if (out.error().Is(base::GzipInitFailed())) return base::Error("zip token: deflate initialisation failed");
  return base::Error("zip token: deflate failed");
}

}  // namespace

// Headers are touched in the last steps alone, so a request that fails to sign is left as it was.
// Without a certificate the header carries just the token.
base::Error Signer::SignRequest(http::Request& req) const {
  std::vector<std::string> pairs;
  // Values are quoted without escaping, which works because they are base64, a fixed name, or
  // digits with a colon.
  auto add = [&](std::string_view k, std::string_view v) { pairs.push_back(base::Sprintf("%s=\"%s\"", k, v)); };
  BASE_ASSIGN_OR_RETURN(std::string zipped, Gzip(Token));
  add("token", base::StdEncoding.Encode(zipped));

  if (Certificate) {
    // The nonce comes from the cryptographic generator: a predictable one
    // would let a captured signature be replayed with a guessed nonce.
    uint64_t r = 0;
    if (base::Error err = base::RandomBytes(&r, sizeof r)) return base::Wrap(err, "sts");
    // Clearing the top bit keeps the number from turning negative in the signed cast; a nonce
    // looks like "1700000000000:42".
    r &= 0x7fffffffffffffffULL;
    auto ms = std::chrono::duration_cast<std::chrono::milliseconds>(Now(*clock_).time_since_epoch()).count();
    std::string nonce = base::Sprintf("%d:%d", static_cast<int64_t>(ms), static_cast<int64_t>(r));

    // A body held in the request is its own fresh copy; one streamed from a
    // reader cannot be read again and counts as empty.
    std::string body_digest = SHA256Raw(req.body_reader ? std::string_view() : std::string_view(req.body));

    base::Result<base::URL> u = base::URL::Parse(req.url);
    if (!u.ok()) return base::Errorf("sts: parsing http.Request URL: %w", u.error());
    // "80" whenever the URL writes no port, https too.
    std::string port = u->Port().empty() ? "80" : u->Port();
    std::string host = base::ToLowerASCII(base::BracketHost(u->Hostname()));

    // Each field ends with a newline, the last one too, and the digest goes in as raw bytes. The
    // receiver must rebuild this text byte for byte, hence the lower-case host and the explicit
    // port.
    std::string msg = nonce + "\n" + req.method + "\n" + u->path + "\n" + host + "\n" + port + "\n" + body_digest + "\n";
    if (!HoldsRSAKey(Certificate)) return base::Error("sts: rsa.PrivateKey is required to sign http.Request");
    BASE_ASSIGN_OR_RETURN(std::string sig, RSASign(Certificate->PrivateKey.get(), msg));
    add("signature_alg", "RSA-SHA256");
    add("signature", base::StdEncoding.Encode(sig));
    add("nonce", nonce);
    add("bodyhash", base::StdEncoding.Encode(body_digest));
  }

  std::string value = "SIGN ";
  for (size_t i = 0; i < pairs.size(); i++) value.append(i ? ", " : "").append(pairs[i]);
  // Earlier Authorization headers go first, in any letter case, so exactly one remains and signing
  // a request again replaces the old value.
  std::erase_if(req.headers, [](const http::Header& h) { return base::EqualFoldASCII(h.name, "Authorization"); });
  req.headers.push_back({"Authorization", std::move(value)});
  return {};
}

}  // namespace tarn25::sts
