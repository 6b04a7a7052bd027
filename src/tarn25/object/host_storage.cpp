// The host's storage system.
#include "tarn25/object/host_storage.h"

#include "tarn25/object/object_internal.h"
#include "tarn25/types/types/RetrieveDiskPartitionInfo.h"
#include "tarn25/types/types/RetrieveDiskPartitionInfoResponse.h"
#include "tarn25/types/types/ComputeDiskPartitionInfo.h"
#include "tarn25/types/types/ComputeDiskPartitionInfoResponse.h"
#include "tarn25/types/types/UpdateDiskPartitions.h"
#include "tarn25/types/types/UpdateDiskPartitionsResponse.h"
#include "tarn25/types/types/RescanAllHba.h"
#include "tarn25/types/types/RescanAllHbaResponse.h"
#include "tarn25/types/types/RefreshStorageSystem.h"
#include "tarn25/types/types/RefreshStorageSystemResponse.h"
#include "tarn25/types/types/RescanOrnex.h"
#include "tarn25/types/types/RescanOrnexResponse.h"
#include "tarn25/types/types/MarkAsSsd_Task.h"
#include "tarn25/types/types/MarkAsSsd_TaskResponse.h"
#include "tarn25/types/types/MarkAsNonSsd_Task.h"
#include "tarn25/types/types/MarkAsNonSsd_TaskResponse.h"
#include "tarn25/types/types/MarkAsLocal_Task.h"
#include "tarn25/types/types/MarkAsLocal_TaskResponse.h"
#include "tarn25/types/types/MarkAsNonLocal_Task.h"
#include "tarn25/types/types/MarkAsNonLocal_TaskResponse.h"
#include "tarn25/types/types/AttachScsiLun.h"
#include "tarn25/types/types/AttachScsiLunResponse.h"
#include "tarn25/types/types/QueryUnresolvedOrnexVolume.h"
#include "tarn25/types/types/QueryUnresolvedOrnexVolumeResponse.h"
#include "tarn25/types/types/UnmountOrnexVolume.h"
#include "tarn25/types/types/UnmountOrnexVolumeResponse.h"

namespace tarn25::object {

namespace {

// A marking request: the disk's UUID on the storage system.
template <class Req>
base::Result<Task> Mark(const HostStorageSystem& s, const base::Context& ctx, const std::string& disk_uuid) {
  Req req;
  req.ScsiDiskUuid = disk_uuid;
  return Start(s, ctx, req);
}

}  // namespace

base::Result<types::HostDiskPartitionInfo> HostStorageSystem::RetrieveDiskPartitionInfo(
    const base::Context& ctx, const std::string& device_path) const {
  types::RetrieveDiskPartitionInfo req;
  req.DevicePath = {device_path};
  BASE_ASSIGN_OR_RETURN(auto infos, ReturnedOrEmpty(*this, ctx, req));
  if (infos.empty()) return base::Error("no partition info");
  return infos[0];
}

base::Result<types::HostDiskPartitionInfo> HostStorageSystem::ComputeDiskPartitionInfo(
    const base::Context& ctx, const std::string& device_path, const types::HostDiskPartitionLayout& layout) const {
  types::ComputeDiskPartitionInfo req;
  req.DevicePath = device_path;
  req.Layout = layout;
  return Returned(*this, ctx, req);
}

base::Error HostStorageSystem::UpdateDiskPartitionInfo(const base::Context& ctx, const std::string& device_path,
                                                       const types::HostDiskPartitionSpec& spec) const {
  types::UpdateDiskPartitions req;
  req.DevicePath = device_path;
  req.Spec = spec;
  return Send(*this, ctx, req);
}

base::Error HostStorageSystem::RescanAllHba(const base::Context& ctx) const {
  return Send(*this, ctx, types::RescanAllHba());
}

base::Error HostStorageSystem::Refresh(const base::Context& ctx) const {
  return Send(*this, ctx, types::RefreshStorageSystem());
}

base::Error HostStorageSystem::RescanOrnex(const base::Context& ctx) const {
  return Send(*this, ctx, types::RescanOrnex());
}

base::Result<Task> HostStorageSystem::MarkAsSsd(const base::Context& ctx, const std::string& disk_uuid) const {
  return Mark<types::MarkAsSsd_Task>(*this, ctx, disk_uuid);
}

base::Result<Task> HostStorageSystem::MarkAsNonSsd(const base::Context& ctx, const std::string& disk_uuid) const {
  return Mark<types::MarkAsNonSsd_Task>(*this, ctx, disk_uuid);
}

base::Result<Task> HostStorageSystem::MarkAsLocal(const base::Context& ctx, const std::string& disk_uuid) const {
  return Mark<types::MarkAsLocal_Task>(*this, ctx, disk_uuid);
}

base::Result<Task> HostStorageSystem::MarkAsNonLocal(const base::Context& ctx, const std::string& disk_uuid) const {
  return Mark<types::MarkAsNonLocal_Task>(*this, ctx, disk_uuid);
}

base::Error HostStorageSystem::AttachScsiLun(const base::Context& ctx, const std::string& lun_uuid) const {
  return Send(*this, ctx, With(&types::AttachScsiLun::LunUuid, lun_uuid));
}

base::Result<std::vector<types::HostUnresolvedOrnexVolume>> HostStorageSystem::QueryUnresolvedOrnexVolumes(
    const base::Context& ctx) const {
  return Listed<types::HostUnresolvedOrnexVolume>(*this, ctx, types::QueryUnresolvedOrnexVolume());
}

base::Error HostStorageSystem::UnmountOrnexVolume(const base::Context& ctx, const std::string& volume_uuid) const {
  return Send(*this, ctx, With(&types::UnmountOrnexVolume::OrnexUuid, volume_uuid));
}

}  // namespace tarn25::object
