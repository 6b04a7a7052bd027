// Test helpers: a throw-away PKI made with the openssl tool, and the small
// HTTPS server of tls_server.py started on loopback.
#pragma once

#include <sys/types.h>

#include <string>
#include <string_view>

#include "base/host_port.h"
#include "base/result.h"

namespace http::testing {

struct Pki {
  std::string dir;
  // PEM texts; the server certificate names localhost, 127.0.0.1 and kube.test.
  std::string ca, server_cert, server_key, client_cert, client_key, other_ca;
  // The same as files in `dir`.
  std::string ca_file, server_cert_file, server_key_file, client_cert_file, client_key_file;
};

// Server certificates that fail ordinary verification, each a pair of files
// in the PKI's folder naming localhost and 127.0.0.1 unless said otherwise.
struct OddCerts {
  std::string self_signed_cert, self_signed_key;  // signed by itself
  std::string wrong_name_cert, wrong_name_key;    // signed by the CA, for other.test only
  std::string expired_cert, expired_key;          // signed by the CA, valid in 2020 only
  // Thumbprint texts as the openssl tool prints them.
  std::string self_signed_sha256, self_signed_sha1, wrong_name_sha256, expired_sha256;
};
base::Result<OddCerts> MakeOddCerts(const Pki& pki);

// Makes the keys and certificates in a new temporary folder, removed when
// the process exits.
base::Result<Pki> MakePki();

// The test HTTPS server; stopped on destruction.
class Server {
 public:
  // `script` (relative to the source tree) takes the same flags as
  // tls_server.py and prints "PORT <n>" and "PROXY <n>" when it listens.
  static base::Result<Server*> Start(const Pki& pki, std::string_view script = "src/http/testing/tls_server.py");
  // The same with another server certificate and key.
  static base::Result<Server*> StartWith(const Pki& pki, const std::string& cert_file, const std::string& key_file,
                                         std::string_view script = "src/http/testing/tls_server.py");
  // The test server listening on another loopback address ("::1").
  static base::Result<Server*> StartOn(const Pki& pki, const std::string& address);
  ~Server();
  int port() const { return port_; }
  // The CONNECT proxy beside it ("http://127.0.0.1:N").
  std::string proxy_url() const { return "http://127.0.0.1:" + std::to_string(proxy_port_); }
  // "https://127.0.0.1:N", or the address it listens on ("https://[::1]:N").
  std::string url() const { return "https://" + base::JoinHostPort(address_, std::to_string(port_)); }

 private:
  static base::Result<Server*> Launch(const Pki& pki, const std::string& cert_file, const std::string& key_file,
                                      std::string_view script, const std::string& address);
  std::string address_ = "127.0.0.1";
  pid_t pid_ = -1;
  int port_ = 0;
  int proxy_port_ = 0;
};

}  // namespace http::testing
