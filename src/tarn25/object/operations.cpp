// The operations that change the inventory: one server method each on the
// wrapper's own reference; task-starting ones return the Task at once.
#include "tarn25/methods/methods.h"
#include "tarn25/object/object.h"
#include "tarn25/object/object_internal.h"
#include "tarn25/types/types/CreateClusterEx.h"
#include "tarn25/types/types/CreateClusterExResponse.h"
#include "tarn25/types/types/CreateDatacenter.h"
#include "tarn25/types/types/CreateDatacenterResponse.h"
#include "tarn25/types/types/CreateFolder.h"
#include "tarn25/types/types/CreateFolderResponse.h"
#include "tarn25/types/types/CreateResourcePool.h"
#include "tarn25/types/types/CreateResourcePoolResponse.h"
#include "tarn25/types/types/CreateStoragePod.h"
#include "tarn25/types/types/CreateStoragePodResponse.h"
#include "tarn25/types/types/CreateVM_Task.h"
#include "tarn25/types/types/CreateVM_TaskResponse.h"
#include "tarn25/types/types/DestroyChildren.h"
#include "tarn25/types/types/DestroyChildrenResponse.h"
#include "tarn25/types/types/MoveIntoFolder_Task.h"
#include "tarn25/types/types/MoveIntoFolder_TaskResponse.h"
#include "tarn25/types/types/PowerOffLumbox_Task.h"
#include "tarn25/types/types/PowerOffLumbox_TaskResponse.h"
#include "tarn25/types/types/PowerOnLumbox_Task.h"
#include "tarn25/types/types/PowerOnLumbox_TaskResponse.h"
#include "tarn25/types/types/RegisterVM_Task.h"
#include "tarn25/types/types/RegisterVM_TaskResponse.h"
#include "tarn25/types/types/SuspendLumbox_Task.h"
#include "tarn25/types/types/SuspendLumbox_TaskResponse.h"
#include "tarn25/types/types/UpdateConfig.h"
#include "tarn25/types/types/UpdateConfigResponse.h"

namespace tarn25::object {
namespace {

// A wrapper on the reference a create method returned.
template <class W, class Res>
base::Result<W> Created(const std::shared_ptr<client::Client>& c, base::Result<rt::Box<Res>> res,
                        std::string_view method) {
  if (!res.ok()) return res.error();
  if (!*res) return base::Errorf("%s: the reply holds no response", method);
  return W(c, (*res)->Returnval);
}

}  // namespace

base::Result<std::optional<Datacenter>> Folder::CreateDatacenter(const base::Context& ctx,
                                                                 const std::string& name) const {
  types::CreateDatacenter req;
  req.This = r_;
  req.Name = name;
  BASE_ASSIGN_OR_RETURN(auto res, methods::CreateDatacenter(ctx, *c_, req));
  if (!res) return std::optional<Datacenter>();
  return std::optional<Datacenter>(Datacenter(c_, res->Returnval));
}

base::Result<std::optional<ClusterComputeResource>> Folder::CreateCluster(const base::Context& ctx,
                                                                          const std::string& name,
                                                                          const types::ClusterConfigSpecEx& spec) const {
  types::CreateClusterEx req;
  req.This = r_;
  req.Name = name;
  req.Spec = spec;
  BASE_ASSIGN_OR_RETURN(auto res, methods::CreateClusterEx(ctx, *c_, req));
  if (!res) return std::optional<ClusterComputeResource>();
  return std::optional<ClusterComputeResource>(ClusterComputeResource(c_, res->Returnval));
}

base::Result<Folder> Folder::CreateFolder(const base::Context& ctx, const std::string& name) const {
  types::CreateFolder req;
  req.This = r_;
  req.Name = name;
  return Created<Folder>(c_, methods::CreateFolder(ctx, *c_, req), "CreateFolder");
}

base::Result<StoragePod> Folder::CreateStoragePod(const base::Context& ctx, const std::string& name) const {
  types::CreateStoragePod req;
  req.This = r_;
  req.Name = name;
  return Created<StoragePod>(c_, methods::CreateStoragePod(ctx, *c_, req), "CreateStoragePod");
}

base::Result<Task> Folder::MoveInto(const base::Context& ctx, const std::vector<ManagedObjectReference>& list) const {
  types::MoveIntoFolder_Task req;
  req.This = r_;
  req.List.emplace();
  for (const ManagedObjectReference& r : list) req.List->push_back(r);
  return TaskOf(c_, methods::MoveIntoFolder_Task(ctx, *c_, req), "MoveIntoFolder_Task");
}

base::Result<Task> Folder::RegisterVM(const base::Context& ctx, const std::string& path, const std::string& name,
                                      bool as_template, const ResourcePool* pool, const HostSystem* host) const {
  types::RegisterVM_Task req;
  req.This = r_;
  req.Path = path;
  req.Name = name;
  req.AsTemplate = as_template;
  if (pool != nullptr) req.Pool = pool->Reference();
  if (host != nullptr) req.Host = host->Reference();
  return TaskOf(c_, methods::RegisterVM_Task(ctx, *c_, req), "RegisterVM_Task");
}

base::Result<Task> Folder::CreateVM(const base::Context& ctx, const types::VirtualMachineConfigSpec& config,
                                    const ResourcePool& pool, const HostSystem* host) const {
  types::CreateVM_Task req;
  req.This = r_;
  req.Config = config;
  req.Pool = pool.Reference();
  if (host != nullptr) req.Host = host->Reference();
  return TaskOf(c_, methods::CreateVM_Task(ctx, *c_, req), "CreateVM_Task");
}

base::Result<ResourcePool> ResourcePool::Create(const base::Context& ctx, const std::string& name,
                                                const types::ResourceConfigSpec& spec) const {
  types::CreateResourcePool req;
  req.This = r_;
  req.Name = name;
  req.Spec = spec;
  return Created<ResourcePool>(c_, methods::CreateResourcePool(ctx, *c_, req), "CreateResourcePool");
}

base::Error ResourcePool::UpdateConfig(const base::Context& ctx, const std::string& name,
                                       const std::optional<types::ResourceConfigSpec>& config) const {
  types::UpdateConfig req;
  req.This = r_;
  req.Name = name;
  if (config) {
    req.Config = *config;  // a copy: the caller's spec stays as it was
    if (!req.Config->Entity) req.Config->Entity = r_;
  }
  return Status(methods::UpdateConfig(ctx, *c_, req));
}

base::Error ResourcePool::DestroyChildren(const base::Context& ctx) const {
  types::DestroyChildren req;
  req.This = r_;
  return Status(methods::DestroyChildren(ctx, *c_, req));
}

base::Result<Task> VirtualApp::PowerOn(const base::Context& ctx) const {
  types::PowerOnLumbox_Task req;
  req.This = r_;
  return TaskOf(c_, methods::PowerOnLumbox_Task(ctx, *c_, req), "PowerOnLumbox_Task");
}

base::Result<Task> VirtualApp::PowerOff(const base::Context& ctx, bool force) const {
  types::PowerOffLumbox_Task req;
  req.This = r_;
  req.Force = force;
  return TaskOf(c_, methods::PowerOffLumbox_Task(ctx, *c_, req), "PowerOffLumbox_Task");
}

base::Result<Task> VirtualApp::Suspend(const base::Context& ctx) const {
  types::SuspendLumbox_Task req;
  req.This = r_;
  return TaskOf(c_, methods::SuspendLumbox_Task(ctx, *c_, req), "SuspendLumbox_Task");
}

}  // namespace tarn25::object
