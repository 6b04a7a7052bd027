// The virtual disk manager: the published methods through their request
// wrappers, and the two internal ones through bodies that take the answer
// from either namespace.
#include "tarn25/object/virtual_disk_manager.h"

#include "base/format.h"
#include "tarn25/methods/body.h"
#include "tarn25/methods/methods.h"
#include "tarn25/object/object_internal.h"
#include "tarn25/object/vdisk.h"
#include "tarn25/types/registry.h"
#include "tarn25/types/types/CopyVirtualDisk_Task.h"
#include "tarn25/types/types/CopyVirtualDisk_TaskResponse.h"
#include "tarn25/types/types/CreateVirtualDisk_Task.h"
#include "tarn25/types/types/CreateVirtualDisk_TaskResponse.h"
#include "tarn25/types/types/DeleteVirtualDisk_Task.h"
#include "tarn25/types/types/DeleteVirtualDisk_TaskResponse.h"
#include "tarn25/types/types/ExtendVirtualDisk_Task.h"
#include "tarn25/types/types/ExtendVirtualDisk_TaskResponse.h"
#include "tarn25/types/types/InflateVirtualDisk_Task.h"
#include "tarn25/types/types/InflateVirtualDisk_TaskResponse.h"
#include "tarn25/types/types/MoveVirtualDisk_Task.h"
#include "tarn25/types/types/MoveVirtualDisk_TaskResponse.h"
#include "tarn25/types/types/QueryVirtualDiskUuid.h"
#include "tarn25/types/types/QueryVirtualDiskUuidResponse.h"
#include "tarn25/types/types/ServiceContent.h"
#include "tarn25/types/types/SetVirtualDiskUuid.h"
#include "tarn25/types/types/SetVirtualDiskUuidResponse.h"
#include "tarn25/types/types/ShrinkVirtualDisk_Task.h"
#include "tarn25/types/types/ShrinkVirtualDisk_TaskResponse.h"
#include "tarn25/types/types/TaskInfo.h"

namespace tarn25::object {
namespace {

constexpr std::string_view kInternalNamespace = "urn:internaltarn25";

// The disk-information task names its result by these wire names.
[[maybe_unused]] const bool kRegistered = [] {
  types::Add("ArrayOfVirtualDiskInfo", rt::TypeOf<arrayOfVirtualDiskInfo>());
  types::Add("VirtualDiskInfo", rt::TypeOf<VirtualDiskInfo>());
  return true;
}();

constinit const soap::Method kQueryVirtualDiskInfoMethod = {
    "QueryVirtualDiskInfo_Task", kInternalNamespace, "QueryVirtualDiskInfo_Task", "QueryVirtualDiskInfo_TaskResponse",
    rt::TypeOf<queryVirtualDiskInfoTaskRequest>(), rt::TypeOf<queryVirtualDiskInfoTaskResponse>()};
constinit const soap::Method kCreateChildDiskMethod = {
    "CreateChildDisk_Task", kInternalNamespace, "CreateChildDisk_Task", "CreateChildDisk_TaskResponse",
    rt::TypeOf<createChildDiskTaskRequest>(), rt::TypeOf<createChildDiskTaskResponse>()};

using queryVirtualDiskInfoTaskBody = methods::EitherNamespaceBodyOf<
    queryVirtualDiskInfoTaskRequest, queryVirtualDiskInfoTaskResponse, kQueryVirtualDiskInfoMethod>;
using createChildDiskTaskBody =
    methods::EitherNamespaceBodyOf<createChildDiskTaskRequest, createChildDiskTaskResponse, kCreateChildDiskMethod>;

// One internal round trip; the task reference of its answer.
template <class Body>
base::Result<ManagedObjectReference> internalTask(const base::Context& ctx, client::Client& c,
                                                  const typename Body::RequestType& req) {
  BASE_ASSIGN_OR_RETURN(auto res, methods::Call<Body>(ctx, c, req));
  if (!res) return NoResponse(Body().Describe().name);
  return res->Returnval;
}

// A request on one disk: the manager, the name and the optional datacenter.
template <class Req>
Req OnDisk(const std::string& name, const Datacenter* dc) {
  Req req;
  req.Name = name;
  req.Datacenter = DatacenterMember(dc);
  return req;
}

}  // namespace

base::Result<VirtualDiskManager> NewVirtualDiskManager(std::shared_ptr<client::Client> c) {
  if (!c || !c->ServiceContent.VirtualDiskManager) return base::Error("the server names no virtual disk manager");
  ManagedObjectReference ref = *c->ServiceContent.VirtualDiskManager;
  return VirtualDiskManager(std::move(c), std::move(ref));
}

base::Result<Task> VirtualDiskManager::CopyVirtualDisk(const base::Context& ctx, const std::string& source_name,
                                                       const Datacenter* source_dc, const std::string& dest_name,
                                                       const Datacenter* dest_dc,
                                                       const std::optional<types::VirtualDiskSpec>& dest_spec,
                                                       bool force) const {
  types::CopyVirtualDisk_Task req;
  req.SourceName = source_name;
  req.SourceDatacenter = DatacenterMember(source_dc);
  req.DestName = dest_name;
  req.DestDatacenter = DatacenterMember(dest_dc);
  if (dest_spec) req.DestSpec = *dest_spec;
  req.Force = types::NewBool(force);
  return Start(*this, ctx, req);
}

base::Result<Task> VirtualDiskManager::CreateVirtualDisk(const base::Context& ctx, const std::string& name,
                                                         const Datacenter* dc,
                                                         const types::BaseVirtualDiskSpec& spec) const {
  auto req = OnDisk<types::CreateVirtualDisk_Task>(name, dc);
  req.Spec = spec;
  return Start(*this, ctx, req);
}

base::Result<Task> VirtualDiskManager::ExtendVirtualDisk(const base::Context& ctx, const std::string& name,
                                                         const Datacenter* dc, int64_t new_capacity_kb,
                                                         std::optional<bool> eager_zero) const {
  auto req = OnDisk<types::ExtendVirtualDisk_Task>(name, dc);
  req.NewCapacityKb = new_capacity_kb;
  req.EagerZero = eager_zero;
  return Start(*this, ctx, req);
}

base::Result<Task> VirtualDiskManager::MoveVirtualDisk(const base::Context& ctx, const std::string& source_name,
                                                       const Datacenter* source_dc, const std::string& dest_name,
                                                       const Datacenter* dest_dc, bool force) const {
  types::MoveVirtualDisk_Task req;
  req.SourceName = source_name;
  req.SourceDatacenter = DatacenterMember(source_dc);
  req.DestName = dest_name;
  req.DestDatacenter = DatacenterMember(dest_dc);
  req.Force = types::NewBool(force);
  return Start(*this, ctx, req);
}

base::Result<Task> VirtualDiskManager::DeleteVirtualDisk(const base::Context& ctx, const std::string& name,
                                                         const Datacenter* dc) const {
  return Start(*this, ctx, OnDisk<types::DeleteVirtualDisk_Task>(name, dc));
}

base::Result<Task> VirtualDiskManager::InflateVirtualDisk(const base::Context& ctx, const std::string& name,
                                                          const Datacenter* dc) const {
  return Start(*this, ctx, OnDisk<types::InflateVirtualDisk_Task>(name, dc));
}

base::Result<Task> VirtualDiskManager::ShrinkVirtualDisk(const base::Context& ctx, const std::string& name,
                                                         const Datacenter* dc, std::optional<bool> copy) const {
  auto req = OnDisk<types::ShrinkVirtualDisk_Task>(name, dc);
  req.Copy = copy;
  return Start(*this, ctx, req);
}

base::Result<std::string> VirtualDiskManager::QueryVirtualDiskUuid(const base::Context& ctx, const std::string& name,
                                                                   const Datacenter* dc) const {
  return ReturnedOrEmpty(*this, ctx, OnDisk<types::QueryVirtualDiskUuid>(name, dc));
}

base::Error VirtualDiskManager::SetVirtualDiskUuid(const base::Context& ctx, const std::string& name,
                                                   const Datacenter* dc, const std::string& uuid) const {
  auto req = OnDisk<types::SetVirtualDiskUuid>(name, dc);
  req.Uuid = uuid;
  return Send(*this, ctx, req);
}

base::Result<std::vector<VirtualDiskInfo>> VirtualDiskManager::QueryVirtualDiskInfo(const base::Context& ctx,
                                                                                    const std::string& name,
                                                                                    const Datacenter* dc,
                                                                                    bool include_parents) const {
  queryVirtualDiskInfoTaskRequest req;
  req.This = r_;
  req.Name = name;
  req.Datacenter = DatacenterMember(dc);
  req.IncludeParents = include_parents;
  BASE_ASSIGN_OR_RETURN(ManagedObjectReference task, internalTask<queryVirtualDiskInfoTaskBody>(ctx, *c_, req));
  auto [info, err] = NewTask(c_, task).WaitForResult(ctx);
  if (err) return err;
  const auto* result = info ? info->Result.As<arrayOfVirtualDiskInfo>() : nullptr;
  if (result == nullptr) return base::Error("QueryVirtualDiskInfo_Task: the task's result holds no disk information");
  return std::vector<VirtualDiskInfo>(result->VirtualDiskInfo.begin(), result->VirtualDiskInfo.end());
}

base::Result<Task> VirtualDiskManager::CreateChildDisk(const base::Context& ctx, const std::string& parent_name,
                                                       const Datacenter* parent_dc, const std::string& child_name,
                                                       const Datacenter* child_dc, bool linked_clone) const {
  createChildDiskTaskRequest req;
  req.This = r_;
  req.ChildName = child_name;
  req.ChildDatacenter = DatacenterMember(child_dc);
  req.ParentName = parent_name;
  req.ParentDatacenter = DatacenterMember(parent_dc);
  req.IsLinkedClone = linked_clone;
  BASE_ASSIGN_OR_RETURN(ManagedObjectReference task, internalTask<createChildDiskTaskBody>(ctx, *c_, req));
  return NewTask(c_, task);
}

}  // namespace tarn25::object
