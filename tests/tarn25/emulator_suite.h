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
  static inline Emulator* emu_ = nullptr;
};

}  // namespace tarn25::testing
