// The internal services' records (the dynamic type manager and the method
// executer), registered in the type registry under their wire names when the
// program starts: a reply naming one by its type attribute decodes into it.
#pragma once

#include "tarn25/internal/records.h"

namespace tarn25::internal {

// The base record's part, as every extension answers it.
inline const DynamicTypeMgrFilterSpec& GetDynamicTypeMgrFilterSpec(const DynamicTypeMgrFilterSpec& s) { return s; }

// Enters the records' wire names into the type registry (done once at start-up).
void RegisterTypes();

}  // namespace tarn25::internal
