// The targets' check on errors: a parser's error is a message of one line,
// except where the input itself holds a line break it may quote.
#pragma once

#include <string_view>

#include "base/error.h"
#include "fuzz/check.h"

namespace fuzz {

inline void CheckOneLine(const base::Error& err, std::string_view input) {
  Check(static_cast<bool>(err) && !err.Message().empty());
  if (input.find_first_of("\r\n") == std::string_view::npos) {
    Check(err.Message().find_first_of("\r\n") == std::string_view::npos);
  }
}

}  // namespace fuzz
