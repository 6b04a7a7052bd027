// The library's one way of raising a failure while composing, decoding or
// encoding; the entry points catch it and return its error. It never leaves
// the library.
#pragma once

#include <string>

#include "base/error.h"

namespace yaml::internal {

struct Failure {
  base::Error err;
};

// Raises the error unchanged.
[[noreturn]] inline void Fail(base::Error err) { throw Failure{std::move(err)}; }
// Raises "yaml: " followed by the message.
[[noreturn]] inline void Failf(std::string message) { throw Failure{base::Error("yaml: " + message)}; }

}  // namespace yaml::internal
