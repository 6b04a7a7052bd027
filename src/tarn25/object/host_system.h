// The wrapper of a hypervisor host.
#pragma once

#include "tarn25/object/object.h"

namespace tarn25::object {

class HostSystem : public Common {
 public:
  using Common::Common;
};

TARN25_OBJECT_NEW(HostSystem)

}  // namespace tarn25::object
