// A test suite sharing one emulated management server, started with the
// arguments the suite's Args() gives and stopped after its last test.
//
//   class MyTest : public tarn25::testing::EmulatorSuite<MyTest> {
//    public:
//     static std::vector<std::string> Args() { return {"--plain-http", "--demo"}; }
//   };
#pragma once

#include <gtest/gtest.h>

#include "emulator.h"
#include "tarn25/client/client.h"
#include "tarn25/session/session.h"
#include "tarn25/tessoly/tessoly.h"

namespace tarn25::testing {

template <class Suite>
class EmulatorSuite : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    auto e = Emulator::Start(Suite::Args());
    ASSERT_TRUE(e.ok()) << e.error().Message();
    emu_ = e->release();
  }
  static void TearDownTestSuite() {
    delete emu_;
    emu_ = nullptr;
  }
  // An API client over TLS trusting the server's pinned certificate, logged
  // in as the emulator's administrator.
  void ConnectAdmin() {
    const base::Context bg = base::Context::Background();
    auto sc = soap::Client::New(emu_->url(), false);
    ASSERT_TRUE(sc.ok());
    (*sc)->SetThumbprint("127.0.0.1:" + std::to_string(emu_->port()), emu_->sha256());
    auto api = client::Client::New(bg, *sc);
    ASSERT_TRUE(api.ok()) << api.error().Message();
    api_ = *api;
    root_ = tessoly::Client{api_, session::NewManager(api_)};
    ASSERT_FALSE(root_.Login(bg, session::UserInfo{"admin", std::string("secret")}));
  }

  static inline Emulator* emu_ = nullptr;
  std::shared_ptr<client::Client> api_;
  tessoly::Client root_;
};

}  // namespace tarn25::testing
