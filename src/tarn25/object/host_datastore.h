// A datastore's browser, which searches its folders, and a host's datastore
// system, which creates and removes datastores on the host. Each operation
// is one request on the wrapper's own reference; task-starting ones return
// the Task at once.
//
//   BASE_ASSIGN_OR_RETURN(auto b, ds.Browser(ctx));
//   BASE_ASSIGN_OR_RETURN(object::Task t, b.SearchDatastore(ctx, "[ds1] vm1", &spec));
//   auto [info, err] = t.WaitForResult(ctx);   // info->Result: HostDatastoreBrowserSearchResults
//
// Both are small values without state of their own.
#pragma once

#include <string>
#include <vector>

#include "base/context.h"
#include "base/error.h"
#include "base/result.h"
#include "tarn25/object/datastore.h"
#include "tarn25/object/object.h"
#include "tarn25/types/types/HostDatastoreBrowserSearchSpec.h"
#include "tarn25/types/types/HostNasVolumeSpec.h"
#include "tarn25/types/types/HostScsiDisk.h"
#include "tarn25/types/types/OrnexDatastoreCreateSpec.h"
#include "tarn25/types/types/OrnexDatastoreOption.h"

namespace tarn25::object {

class HostDatastoreBrowser : public Common {
 public:
  using Common::Common;
  // The folder is a datastore path; without a spec none is sent. The task's
  // result is one HostDatastoreBrowserSearchResults.
  base::Result<Task> SearchDatastore(const base::Context& ctx, const std::string& path,
                                     const types::HostDatastoreBrowserSearchSpec* spec) const;
  // The same below the folder; the result is a list of search results.
  base::Result<Task> SearchDatastoreSubFolders(const base::Context& ctx, const std::string& path,
                                               const types::HostDatastoreBrowserSearchSpec* spec) const;
};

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

TARN25_OBJECT_NEW(HostDatastoreBrowser)
TARN25_OBJECT_NEW(HostDatastoreSystem)

}  // namespace tarn25::object
