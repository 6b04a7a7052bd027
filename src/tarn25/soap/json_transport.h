// The sentinel errors of the JSON transport, which its messages wrap:
//
//   if (err.Is(soap::InvalidInputError())) ...   // a body of the wrong shape
#pragma once

#include "base/error.h"

namespace tarn25::soap {

const base::Error& InvalidInputError();     // "Invalid input error"
const base::Error& InvalidResponseError();  // "Invalid response"

}  // namespace tarn25::soap
