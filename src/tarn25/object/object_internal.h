// Helpers shared by the wrappers' sources.
#pragma once

#include <string>
#include <string_view>

#include "base/error.h"
#include "base/result.h"

namespace tarn25::object {

// The error of a call whose result the caller does not read.
template <class R>
base::Error Status(const base::Result<R>& res) {
  return res.ok() ? base::Error() : res.error();
}

// Parts joined with "/", empty ones skipped, then cleaned lexically.
std::string JoinPath(std::string_view a, std::string_view b);

}  // namespace tarn25::object
