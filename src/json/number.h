// Internal number helpers. Not part of the library's interface.
#pragma once

#include <cstdint>
#include <string_view>

namespace json::internal {

// Parses a JSON number literal as the nearest float64. Literals too small for
// float64 give (signed) zero; false when the literal is beyond its range.
// Other text is read as the C library reads it, whole or not at all.
bool ParseFloat64(std::string_view s, double& out);

// Scans the number literal at p (a '-' or a digit) and converts it as
// ParseFloat64 does, its digits taken as the number grammar reads them
// (ScanNumberParts in scan_tables.h). Returns a pointer past it, or nullptr
// when it breaks the grammar; `in_range` is false when the literal is beyond
// the float64 range.
const uint8_t* ScanFloat64(const uint8_t* p, const uint8_t* end, double& out, bool& in_range);

}  // namespace json::internal
