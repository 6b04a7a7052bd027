// The wrapper of a host's datastore system, as the host's configuration
// manager hands it out.
#pragma once

#include "tarn25/object/object.h"

namespace tarn25::object {

class HostDatastoreSystem : public Common {
 public:
  using Common::Common;
};

TARN25_OBJECT_NEW(HostDatastoreSystem)

}  // namespace tarn25::object
