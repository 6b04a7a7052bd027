// A host's storage-cluster managers: the system that holds the host's
// storage-cluster configuration (whose port list the virtual NIC manager
// rewrites for the "dorsel" NIC type), and the internal system that lists,
// describes and deletes storage-cluster objects.
//
//   BASE_ASSIGN_OR_RETURN(auto in, host.ConfigManager().DorselInternalSystem(ctx));
//   auto [attrs, err] = in.GetDorselObjExtAttrs(ctx, {uuid});
//   std::string path = attrs[uuid].DatastorePath("/ornex/volumes/dorselDatastore/");
//
// Both are opened as optional managers: a host without them gives
// ErrFeatureUnsupported (host_config_manager.h).
#pragma once

#include <map>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "tarn25/object/object.h"
#include "tarn25/types/types/DorselHostConfigInfo.h"
#include "tarn25/types/types/HostDorselInternalSystemDeleteDorselObjectsResult.h"

namespace tarn25::object {

class HostVirtualNicManager;

class HostDorselSystem : public Common {
 public:
  using Common::Common;
  // UpdateDorsel_Task with the configuration as given; not awaited.
  base::Result<Task> Update(const base::Context& ctx, const types::DorselHostConfigInfo& config) const;

 private:
  friend class HostVirtualNicManager;
  // Reads the port list, drops every port of `device`, appends one when
  // `add`, writes the list back and waits for the update task.
  base::Error updateVnic(const base::Context& ctx, const std::string& device, bool add) const;
};

// The extended attributes of one storage-cluster object.
struct DorselObjExtAttrs {
  std::string Type;   // "Object type"
  std::string Class;  // "Object class"
  std::string Size;   // "Object size"
  std::string Path;   // "Object path"
  std::string Name;   // "User friendly name"

  // The path past the directory's length in bytes (the leading bytes are
  // not compared), the whole path when it is shorter; Name when that is empty.
  std::string DatastorePath(std::string_view dir) const;
};

// Decodes a JSON object of UUID to attributes: member names match exactly,
// else without regard to case; other members are ignored. A malformed
// answer gives the error with what was decoded before it.
std::pair<std::map<std::string, DorselObjExtAttrs>, base::Error> DecodeDorselObjExtAttrs(std::string_view text);

class HostDorselInternalSystem : public Common {
 public:
  using Common::Common;
  // "uuids" is left out when empty, "limit" always sent, "version" left out when 0.
  base::Result<std::vector<std::string>> QueryDorselObjectUuidsByFilter(const base::Context& ctx,
                                                                        const std::vector<std::string>& uuids,
                                                                        int32_t limit, int32_t version) const;
  // The map with the decoder's error (see DecodeDorselObjExtAttrs); a
  // failed request gives no map.
  std::pair<std::map<std::string, DorselObjExtAttrs>, base::Error> GetDorselObjExtAttrs(
      const base::Context& ctx, const std::vector<std::string>& uuids) const;
  base::Result<std::vector<types::HostDorselInternalSystemDeleteDorselObjectsResult>> DeleteDorselObjects(
      const base::Context& ctx, const std::vector<std::string>& uuids, std::optional<bool> force) const;
};

TARN25_OBJECT_NEW(HostDorselSystem)
TARN25_OBJECT_NEW(HostDorselInternalSystem)

}  // namespace tarn25::object
