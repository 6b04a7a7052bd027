// The token signer: a token of the security token service with what is
// needed to present it.
//
//   sts::Client c = ...;                                    // see client.h
//   BASE_ASSIGN_OR_RETURN(std::shared_ptr<sts::Signer> s, c.Issue(ctx, req));
//   auto hctx = soap::WithHeader(ctx, soap::Header{.SecuritySigner = s});
//   base::Error err = sso.RoundTrip(hctx, login_body, login_res);
//
// As a SOAP signer it writes the whole envelope with a WS-Security header:
// a timestamp, the assertion or the caller's certificate, a user-name token
// for token requests, and, when it holds an RSA key, an XML signature over
// the timestamp and the body. SignRequest signs an HTTP request with an
// "Authorization: SIGN ..." header:
//
//   auto rctx = lorap::rest::WithSigner(ctx, s);
//   BASE_RETURN_IF_ERROR(rest->LoginByToken(rctx));
//
// Thread-safety: a signer is not changed by signing; any number of tasks may
// sign with one signer at once.
#pragma once

#include <chrono>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/error.h"
#include "base/result.h"
#include "base/time.h"
#include "http/http.h"
#include "tarn25/lorap/rest/rest.h"
#include "tarn25/soap/soap.h"

typedef struct evp_pkey_st EVP_PKEY;

namespace tarn25::sts {

// User name and password.
struct Userinfo {
  std::string Username{};
  std::string Password{};
};

// A certificate chain (DER, leaf first) with its private key.
struct Certificate {
  std::vector<std::string> Chain{};
  std::shared_ptr<EVP_PKEY> PrivateKey{};  // none: the signer cannot sign
};

// Reads a PEM certificate chain and a PEM private key.
base::Result<Certificate> LoadCertificate(std::string_view cert_pem, std::string_view key_pem);

// The lifetime reported with a token; zero points when none.
struct TokenLifetime {
  std::chrono::system_clock::time_point Created{};
  std::chrono::system_clock::time_point Expires{};
};

struct TokenRequest;

// Signs SOAP envelopes (the round trip's signer) and HTTP requests (the
// automation REST client's, for its token login).
class Signer : public soap::Signer, public lorap::rest::Signer {
 public:
  std::string Token{};  // the SAML assertion as received, unchanged
  std::optional<sts::Certificate> Certificate{};
  TokenLifetime Lifetime{};

  Signer() = default;
  Signer(std::optional<sts::Certificate> cert, std::optional<Userinfo> user, std::string key_id, std::string token);

  // With a key, the body is digested in its canonical form: the API's
  // token login, a token request, or a methods::CanonicalBody (any other
  // body fails).
  base::Result<std::string> Sign(const soap::Envelope& env) const override;
  // Sets the request's "Authorization" header; nothing else changes. A
  // body given by a reader cannot be read twice and counts as empty.
  base::Error SignRequest(http::Request& req) const override;
  // A request carrying this signer's user, certificate, token and key id.
  TokenRequest NewRequest() const;

  const std::string& KeyID() const { return key_id_; }
  const std::optional<Userinfo>& User() const { return user_; }
  // The clock that dates timestamps and nonces (the real one unless set);
  // it must outlive the signer.
  void SetClock(base::Clock* clock) { clock_ = clock; }

 private:
  std::optional<Userinfo> user_{};
  std::string key_id_{};
  base::Clock* clock_ = &base::RealClock();
};

// "_" and a random version-4 UUID in lower case (37 characters), from the
// cryptographic generator.
std::string NewID();

// What the clock reads, in the form the token times are kept in.
std::chrono::system_clock::time_point Now(base::Clock& clock);

// UTC with three fraction digits and "Z": "2026-01-02T03:04:05.678Z".
std::string FormatTime(std::chrono::system_clock::time_point t);
// Reads exactly that form.
base::Result<std::chrono::system_clock::time_point> ParseTime(std::string_view s);

}  // namespace tarn25::sts
