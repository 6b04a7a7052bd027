// A virtual machine's reported configuration turned into the change that
// creates the same machine from scratch.
#pragma once

#include "tarn25/types/types.h"

namespace tarn25::types {

// Every member the spec shares with the info, the hardware moved into the
// spec's own members, and every device, CPU feature mask entry and
// product, property and OVF section as an "add" (devices with the file
// operation "create"). The result owns deep copies: changing it never
// changes `info`.
VirtualMachineConfigSpec ToConfigSpec(const VirtualMachineConfigInfo& info);

}  // namespace tarn25::types
