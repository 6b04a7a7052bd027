// Path maps: for one record type, the field that each property path reaches.
//
// A path map is built once per record type by walking its descriptor and is
// shared through a cache; the loader reads it to place a property value.
#pragma once

#include <memory>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "base/result.h"
#include "rt/type.h"

namespace tarn25::mo {

// Field numbers from the outer record down to one field.
using IndexPath = std::vector<uint32_t>;

struct TypeInfo {
  const rt::Type* typ = nullptr;
  IndexPath self;  // the Self field; empty when the record has none
  std::unordered_map<std::string, IndexPath> props;
};

// The path map of a record type (a pointer to a record counts as the
// record); "need struct" for anything else. Not cached.
base::Result<TypeInfo> NewTypeInfo(const rt::Type* t);
// The cached path map of a registered managed-object type;
// "unknown type: <name>" when the registry lacks it.
base::Result<std::shared_ptr<const TypeInfo>> TypeInfoFor(std::string_view name);

// The field at an index path inside a record value; null for an empty path.
struct Slot {
  const rt::Type* type = nullptr;
  void* ptr = nullptr;
};
Slot At(const rt::Type* t, void* record, const IndexPath& path);

}  // namespace tarn25::mo
