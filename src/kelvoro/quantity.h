// Whole bytes of a resource quantity ("4Gi", "1.5G", "2e3", "100m").
//
//   auto bytes = kelvoro::platform::Bytes(cls.Spec.Hardware.Memory);  // rounded up
#pragma once

#include <cstdint>

#include "base/result.h"
#include "kelvoro/platform_fwd.h"

namespace kelvoro::platform {

// The quantity's value as a whole number, the next one up when it has a
// fraction; the zero (empty) quantity is 0. Fails on text that is not a
// quantity or a value beyond int64.
base::Result<int64_t> Bytes(const Quantity& q);

}  // namespace kelvoro::platform
