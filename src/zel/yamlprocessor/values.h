// How a variable's value is handed to the engine as a YAML-typed data value:
// texts that already read as a YAML value go unquoted, the rest quoted.
//
//   FormatDataValue("replicas", "3")     // replicas=3
//   FormatDataValue("name", "Null")      // name="Null"
#pragma once

#include <string>
#include <string_view>

namespace yamlprocessor {

bool nullConvertable(std::string_view s);
bool booleanConvertable(std::string_view s);
// An unsigned 64-bit integer, with an optional 0x, 0o, 0b or leading-0 base
// prefix and underscores between digits.
bool integerConvertable(std::string_view s);
// A 64-bit float (sign, exponent, hexadecimal form, inf and nan words);
// values out of range fail.
bool floatConvertable(std::string_view s);
// Reads as YAML into a value that is neither null nor the empty text.
bool structuredConvertable(std::string_view s);

// "name=value" when the value passes one of the tests above, else
// "name=\"value\"" with backslash escapes.
std::string FormatDataValue(std::string_view name, std::string_view value);

}  // namespace yamlprocessor
