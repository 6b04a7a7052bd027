// The emulated management server (tests/fakes/management-server), started
// on loopback for a test and stopped with it.
//
//   auto emu = tarn25::testing::Emulator::Start({"--cert", "ca-signed", "--demo"});
//   (*emu)->url();                       // "https://127.0.0.1:PORT/sdk"
//   (*emu)->Control("GET", "/_control/stats");
#pragma once

#include <sys/types.h>

#include <memory>
#include <string>
#include <vector>

#include "base/result.h"
#include "json/value.h"

namespace tarn25::testing {

class Emulator {
 public:
  static base::Result<std::unique_ptr<Emulator>> Start(std::vector<std::string> args);
  ~Emulator();

  int port() const { return port_; }
  std::string url() const;
  // The files beside the port file.
  std::string cert_pem_file() const { return port_file_ + ".pem"; }
  std::string ca_pem_file() const { return port_file_ + ".ca.pem"; }
  const std::string& sha256() const { return sha256_; }
  const std::string& sha1() const { return sha1_; }
  const std::string& dir() const { return dir_; }
  bool plain() const { return plain_; }

  // A request to the control API; its JSON answer.
  base::Result<json::Value> Control(const std::string& method, const std::string& path, const std::string& body = "");
  // How many requests the server has logged so far.
  base::Result<int64_t> RequestCount();

 private:
  Emulator() = default;
  pid_t pid_ = -1;
  int port_ = 0;
  bool plain_ = false;
  std::string dir_, port_file_, token_, sha256_, sha1_;
};

}  // namespace tarn25::testing
