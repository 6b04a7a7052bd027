// Completing a virtual machine's configuration change with disk controllers.
#pragma once

#include <span>

#include "base/error.h"
#include "tarn25/types/types.h"

namespace tarn25::types {

// Points every disk the change adds, and that names no known controller, at
// a known controller with a free slot or at a controller the change then
// adds (a PCI controller first when the machine has none). `existing` are
// the machine's current devices. Keys of added devices go below the
// smallest key among the change's devices. Fails with "no controllers
// available" when every family is full; what was added before stays.
base::Error EnsureDisksHaveControllers(VirtualMachineConfigSpec* spec, std::span<const BaseVirtualDevice> existing);

}  // namespace tarn25::types
