// The sentinel errors of the JSON transport, which its messages wrap:
//
//   if (err.Is(soap::InvalidInputError())) ...   // a body of the wrong shape
#pragma once

#include <string>
#include <string_view>

#include "base/error.h"

namespace tarn25::soap {

const base::Error& InvalidInputError();     // "Invalid input error"
const base::Error& InvalidResponseError();  // "Invalid response"

// The error a status 500 answer's JSON body stands for: the SOAP fault of
// namespace `ns` with the typed fault it holds, or why the body does not read.
base::Error JSONFault(std::string_view body, const std::string& ns);

}  // namespace tarn25::soap
