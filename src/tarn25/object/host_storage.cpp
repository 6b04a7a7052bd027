// The host's storage system.
#include "tarn25/object/host_storage.h"

#include "tarn25/methods/methods.h"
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
template <class Req, class Send>
base::Result<Task> Mark(const std::shared_ptr<client::Client>& c, const ManagedObjectReference& r,
                        const base::Context& ctx, const std::string& disk_uuid, Send send, std::string_view method) {
  Req req;
  req.This = r;
  req.ScsiDiskUuid = disk_uuid;
  return TaskOf(c, send(ctx, *c, req), method);
}

}  // namespace

base::Result<types::HostDiskPartitionInfo> HostStorageSystem::RetrieveDiskPartitionInfo(
    const base::Context& ctx, const std::string& device_path) const {
  types::RetrieveDiskPartitionInfo req;
  req.This = r_;
  req.DevicePath = {device_path};
  BASE_ASSIGN_OR_RETURN(auto res, methods::RetrieveDiskPartitionInfo(ctx, *c_, req));
  if (!res || res->Returnval.empty()) return base::Error("no partition info");
  return res->Returnval[0];
}

base::Result<types::HostDiskPartitionInfo> HostStorageSystem::ComputeDiskPartitionInfo(
    const base::Context& ctx, const std::string& device_path, const types::HostDiskPartitionLayout& layout) const {
  types::ComputeDiskPartitionInfo req;
  req.This = r_;
  req.DevicePath = device_path;
  req.Layout = layout;
  BASE_ASSIGN_OR_RETURN(auto res, methods::ComputeDiskPartitionInfo(ctx, *c_, req));
  if (!res) return base::Error("ComputeDiskPartitionInfo: the reply holds no response");
  return res->Returnval;
}

base::Error HostStorageSystem::UpdateDiskPartitionInfo(const base::Context& ctx, const std::string& device_path,
                                                       const types::HostDiskPartitionSpec& spec) const {
  types::UpdateDiskPartitions req;
  req.This = r_;
  req.DevicePath = device_path;
  req.Spec = spec;
  return Status(methods::UpdateDiskPartitions(ctx, *c_, req));
}

base::Error HostStorageSystem::RescanAllHba(const base::Context& ctx) const {
  return SendThis<types::RescanAllHba>(c_, r_, ctx, methods::RescanAllHba);
}

base::Error HostStorageSystem::Refresh(const base::Context& ctx) const {
  return SendThis<types::RefreshStorageSystem>(c_, r_, ctx, methods::RefreshStorageSystem);
}

base::Error HostStorageSystem::RescanOrnex(const base::Context& ctx) const {
  return SendThis<types::RescanOrnex>(c_, r_, ctx, methods::RescanOrnex);
}

base::Result<Task> HostStorageSystem::MarkAsSsd(const base::Context& ctx, const std::string& disk_uuid) const {
  return Mark<types::MarkAsSsd_Task>(c_, r_, ctx, disk_uuid, methods::MarkAsSsd_Task, "MarkAsSsd_Task");
}

base::Result<Task> HostStorageSystem::MarkAsNonSsd(const base::Context& ctx, const std::string& disk_uuid) const {
  return Mark<types::MarkAsNonSsd_Task>(c_, r_, ctx, disk_uuid, methods::MarkAsNonSsd_Task, "MarkAsNonSsd_Task");
}

base::Result<Task> HostStorageSystem::MarkAsLocal(const base::Context& ctx, const std::string& disk_uuid) const {
  return Mark<types::MarkAsLocal_Task>(c_, r_, ctx, disk_uuid, methods::MarkAsLocal_Task, "MarkAsLocal_Task");
}

base::Result<Task> HostStorageSystem::MarkAsNonLocal(const base::Context& ctx, const std::string& disk_uuid) const {
  return Mark<types::MarkAsNonLocal_Task>(c_, r_, ctx, disk_uuid, methods::MarkAsNonLocal_Task,
                                          "MarkAsNonLocal_Task");
}

base::Error HostStorageSystem::AttachScsiLun(const base::Context& ctx, const std::string& lun_uuid) const {
  return SendOne(c_, r_, ctx, &types::AttachScsiLun::LunUuid, lun_uuid, methods::AttachScsiLun);
}

base::Result<std::vector<types::HostUnresolvedOrnexVolume>> HostStorageSystem::QueryUnresolvedOrnexVolumes(
    const base::Context& ctx) const {
  types::QueryUnresolvedOrnexVolume req;
  req.This = r_;
  BASE_ASSIGN_OR_RETURN(auto res, methods::QueryUnresolvedOrnexVolume(ctx, *c_, req));
  std::vector<types::HostUnresolvedOrnexVolume> out;
  if (res) out.assign(res->Returnval.begin(), res->Returnval.end());
  return out;
}

base::Error HostStorageSystem::UnmountOrnexVolume(const base::Context& ctx, const std::string& volume_uuid) const {
  return SendOne(c_, r_, ctx, &types::UnmountOrnexVolume::OrnexUuid, volume_uuid, methods::UnmountOrnexVolume);
}

}  // namespace tarn25::object
