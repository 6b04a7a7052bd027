// Whole bytes of a resource quantity ("4Gi", "1.5G", "2e3", "100m").
//
//   auto bytes = kelvoro::platform::Bytes(cls.Spec.Hardware.Memory);  // rounded up
#pragma once

#include <cstdint>

#include "base/result.h"
#include "kube/meta/v1_fwd.h"

namespace kelvoro::platform {

// The VM-service kinds hold the object machinery's quantity.
using Quantity = kube::meta::Quantity;

// The quantity's value as a whole number, the next one up when it has a
// fraction; the zero (empty) quantity is 0. Fails on text that is not a
// quantity, one of no digits, or a value beyond int64, naming the text.
base::Result<int64_t> Bytes(const Quantity& q);

}  // namespace kelvoro::platform
