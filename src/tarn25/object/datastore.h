// The wrapper of a datastore.
#pragma once

#include <string>

#include "tarn25/object/object.h"

namespace tarn25::object {

class Datastore : public Common {
 public:
  using Common::Common;
  std::string DatacenterPath;
};

TARN25_OBJECT_NEW(Datastore)

}  // namespace tarn25::object
