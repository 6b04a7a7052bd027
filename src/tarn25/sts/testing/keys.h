// Keys for tests of the token signer: a fresh RSA key with a self-signed
// certificate, both as PEM.
#pragma once

#include <string>

namespace tarn25::sts::testing {

struct KeyPair {
  std::string cert_pem, key_pem{};
};

KeyPair MakeKeyPair();

}  // namespace tarn25::sts::testing
