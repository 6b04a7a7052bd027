// Internal number helpers. Not part of the library's interface.
#pragma once

#include <string_view>

namespace json::internal {

// Parses a JSON number literal as the nearest float64. Literals too small for
// float64 give (signed) zero; false when the literal is beyond its range.
bool ParseFloat64(std::string_view s, double& out);

}  // namespace json::internal
