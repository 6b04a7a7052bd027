// The wrapper of a host's datastore system, as the host's configuration
// manager hands it out: it creates datastores on the host (a local folder,
// network storage, an Ornex volume on a disk), removes them, lists the disks
// and options for Ornex datastores and resignatures unresolved volumes. One
// request each on the wrapper's own reference; tasks are returned at once.
//
//   BASE_ASSIGN_OR_RETURN(object::Datastore ds, sys.CreateNasDatastore(ctx, spec));   // no inventory path
//
// A small value without state of its own.
#pragma once

#include <string>
#include <vector>

#include "base/context.h"
#include "base/error.h"
#include "base/result.h"
#include "tarn25/object/datastore.h"
#include "tarn25/object/object.h"
#include "tarn25/types/types/HostNasVolumeSpec.h"
#include "tarn25/types/types/HostScsiDisk.h"
#include "tarn25/types/types/OrnexDatastoreCreateSpec.h"
#include "tarn25/types/types/OrnexDatastoreOption.h"

namespace tarn25::object {

class HostDatastoreSystem : public Common {
 public:
  using Common::Common;
  // The new datastores' wrappers have no inventory path.
  base::Result<Datastore> CreateLocalDatastore(const base::Context& ctx, const std::string& name,
                                               const std::string& path) const;
  base::Result<Datastore> CreateNasDatastore(const base::Context& ctx, const types::HostNasVolumeSpec& spec) const;
  base::Result<Datastore> CreateOrnexDatastore(const base::Context& ctx,
                                               const types::OrnexDatastoreCreateSpec& spec) const;
  base::Error Remove(const base::Context& ctx, const Datastore& ds) const;
  base::Result<std::vector<types::HostScsiDisk>> QueryAvailableDisksForOrnex(const base::Context& ctx) const;
  base::Result<std::vector<types::OrnexDatastoreOption>> QueryOrnexDatastoreCreateOptions(
      const base::Context& ctx, const std::string& device_path) const;
  base::Result<Task> ResignatureUnresolvedOrnexVolumes(const base::Context& ctx,
                                                       const std::vector<std::string>& devices) const;
};

TARN25_OBJECT_NEW(HostDatastoreSystem)

}  // namespace tarn25::object
