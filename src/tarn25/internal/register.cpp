#include "tarn25/internal/registration.h"
#include "tarn25/types/registry.h"

namespace tarn25::internal {

void RegisterTypes() {
  for (size_t i = 0; i < kTypes.size; i++) {
    const rt::TypeEntry& e = kTypes.entries[i];
    if (e.type->kind == rt::Kind::kStruct) types::Add(e.name, e.type);
  }
}

namespace {
// Registered before main in every program that links this library whole;
// the names are built on the registry's first use.
[[maybe_unused]] const bool kRegistered = (tarn25::types::AddLater(&RegisterTypes), true);
}  // namespace

}  // namespace tarn25::internal
