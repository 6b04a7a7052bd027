// The wrapper of a virtual machine.
#pragma once

#include "tarn25/object/object.h"

namespace tarn25::object {

class VirtualMachine : public Common {
 public:
  using Common::Common;
};

TARN25_OBJECT_NEW(VirtualMachine)

}  // namespace tarn25::object
