// A host's storage manager: disk partition tables, rescans, solid-state and
// locality marks of disks, logical-unit attachment and the unresolved
// clustered file-system volumes.
//
//   BASE_ASSIGN_OR_RETURN(auto ss, host.ConfigManager().StorageSystem(ctx));
//   BASE_ASSIGN_OR_RETURN(auto info, ss.RetrieveDiskPartitionInfo(ctx, "/ornex/devices/disks/naa.1"));
//
// One request per operation on the manager's reference; the marking
// operations return their task at once.
#pragma once

#include <string>
#include <vector>

#include "tarn25/object/object.h"
#include "tarn25/types/types/HostDiskPartitionInfo.h"
#include "tarn25/types/types/HostDiskPartitionLayout.h"
#include "tarn25/types/types/HostDiskPartitionSpec.h"
#include "tarn25/types/types/HostUnresolvedOrnexVolume.h"

namespace tarn25::object {

class HostStorageSystem : public Common {
 public:
  using Common::Common;

  // The first record the server reports for the device; "no partition
  // info" when it reports none.
  base::Result<types::HostDiskPartitionInfo> RetrieveDiskPartitionInfo(const base::Context& ctx,
                                                                      const std::string& device_path) const;
  // Never sends a partition format.
  base::Result<types::HostDiskPartitionInfo> ComputeDiskPartitionInfo(
      const base::Context& ctx, const std::string& device_path, const types::HostDiskPartitionLayout& layout) const;
  base::Error UpdateDiskPartitionInfo(const base::Context& ctx, const std::string& device_path,
                                      const types::HostDiskPartitionSpec& spec) const;
  base::Error RescanAllHba(const base::Context& ctx) const;
  base::Error Refresh(const base::Context& ctx) const;
  base::Error RescanOrnex(const base::Context& ctx) const;
  base::Result<Task> MarkAsSsd(const base::Context& ctx, const std::string& disk_uuid) const;
  base::Result<Task> MarkAsNonSsd(const base::Context& ctx, const std::string& disk_uuid) const;
  base::Result<Task> MarkAsLocal(const base::Context& ctx, const std::string& disk_uuid) const;
  base::Result<Task> MarkAsNonLocal(const base::Context& ctx, const std::string& disk_uuid) const;
  base::Error AttachScsiLun(const base::Context& ctx, const std::string& lun_uuid) const;
  base::Result<std::vector<types::HostUnresolvedOrnexVolume>> QueryUnresolvedOrnexVolumes(
      const base::Context& ctx) const;
  base::Error UnmountOrnexVolume(const base::Context& ctx, const std::string& volume_uuid) const;
};

TARN25_OBJECT_NEW(HostStorageSystem)

}  // namespace tarn25::object
