// References for the tests of this folder (records are not aggregates).
#pragma once

#include <string>
#include <utility>

#include "tarn25/types/types/ManagedObjectReference.h"

namespace tarn25::mo {

inline types::ManagedObjectReference Ref(std::string type, std::string value) {
  types::ManagedObjectReference r;
  r.Type = std::move(type);
  r.Value = std::move(value);
  return r;
}

}  // namespace tarn25::mo
