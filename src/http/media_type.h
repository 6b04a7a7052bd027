// Media types of "Content-Type" values: type "/" subtype, then parameters
// of token "=" (token or quoted string), each after a ";".
//
//   BASE_ASSIGN_OR_RETURN(http::MediaType m, http::ParseMediaType(resp.HeaderValue("Content-Type")));
//   if (m.type == "application/json") ...
//
// Names come back in lower case; parameter values as written (a quoted
// string without its quotes and escapes).
#pragma once

#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "base/result.h"

namespace http {

struct MediaType {
  std::string type;  // "application/json"
  std::vector<std::pair<std::string, std::string>> params;  // in order, names unique
};

// Fails on an empty value, a type without its subtype, a character outside
// a token, a parameter without a name or a value, and a parameter name
// given twice.
base::Result<MediaType> ParseMediaType(std::string_view value);

}  // namespace http
