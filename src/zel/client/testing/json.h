// Parses a JSON text a test wrote itself; a mistake in it fails the test.
#pragma once

#include <gtest/gtest.h>

#include <string_view>

#include "json/value.h"

namespace client::testing {

inline json::Value Parse(std::string_view text) {
  auto v = json::Parse(text);
  EXPECT_TRUE(v.ok()) << text;
  return v.ok() ? *v : json::Value();
}

}  // namespace client::testing
