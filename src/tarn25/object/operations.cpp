// The operations that change the inventory: one server method each on the
// wrapper's own reference; task-starting ones return the Task at once.
#include "tarn25/methods/methods.h"
#include "tarn25/object/datastore.h"
#include "tarn25/object/host_system.h"
#include "tarn25/object/object.h"
#include "tarn25/object/virtual_machine.h"
#include "tarn25/object/object_internal.h"
#include "tarn25/types/types/AddHost_Task.h"
#include "tarn25/types/types/AddHost_TaskResponse.h"
#include "tarn25/types/types/MoveInto_Task.h"
#include "tarn25/types/types/MoveInto_TaskResponse.h"
#include "tarn25/types/types/ReconfigureComputeResource_Task.h"
#include "tarn25/types/types/ReconfigureComputeResource_TaskResponse.h"
#include "tarn25/types/types/PowerOnMultiVM_Task.h"
#include "tarn25/types/types/PowerOnMultiVM_TaskResponse.h"
#include "tarn25/types/types/ReconfigureDVPortgroup_Task.h"
#include "tarn25/types/types/ReconfigureDVPortgroup_TaskResponse.h"
#include "tarn25/types/types/ReconfigureDvs_Task.h"
#include "tarn25/types/types/ReconfigureDvs_TaskResponse.h"
#include "tarn25/types/types/AddDVPortgroup_Task.h"
#include "tarn25/types/types/AddDVPortgroup_TaskResponse.h"
#include "tarn25/types/types/ReconfigureDVPort_Task.h"
#include "tarn25/types/types/ReconfigureDVPort_TaskResponse.h"
#include "tarn25/types/types/UpdateDVSLacpGroupConfig_Task.h"
#include "tarn25/types/types/UpdateDVSLacpGroupConfig_TaskResponse.h"
#include "tarn25/types/types/AddStandaloneHost_Task.h"
#include "tarn25/types/types/AddStandaloneHost_TaskResponse.h"
#include "tarn25/types/types/CreateDVS_Task.h"
#include "tarn25/types/types/CreateDVS_TaskResponse.h"
#include "tarn25/types/types/CreateLumbox.h"
#include "tarn25/types/types/CreateLumboxResponse.h"
#include "tarn25/types/types/ImportLumbox.h"
#include "tarn25/types/types/ImportLumboxResponse.h"
#include "tarn25/types/types/CreateChildVM_Task.h"
#include "tarn25/types/types/CreateChildVM_TaskResponse.h"
#include "tarn25/types/types/UpdateLumboxConfig.h"
#include "tarn25/types/types/UpdateLumboxConfigResponse.h"
#include "tarn25/types/types/CloneLumbox_Task.h"
#include "tarn25/types/types/CloneLumbox_TaskResponse.h"
#include "tarn25/types/types/PlaceVm.h"
#include "tarn25/types/types/PlaceVmResponse.h"
#include "tarn25/types/types/FetchDVPorts.h"
#include "tarn25/types/types/FetchDVPortsResponse.h"
#include "tarn25/types/types/QueryConfigTarget.h"
#include "tarn25/types/types/QueryConfigTargetResponse.h"
#include "tarn25/types/types/QueryTargetCapabilities.h"
#include "tarn25/types/types/QueryTargetCapabilitiesResponse.h"
#include "tarn25/types/types/QueryConfigOptionEx.h"
#include "tarn25/types/types/QueryConfigOptionExResponse.h"
#include "tarn25/types/types/QueryConfigOptionDescriptor.h"
#include "tarn25/types/types/QueryConfigOptionDescriptorResponse.h"
#include "tarn25/types/types/PlaceVmsXCluster.h"
#include "tarn25/types/types/PlaceVmsXClusterResponse.h"
#include "tarn25/types/types/CreateClusterEx.h"
#include "tarn25/fault/fault.h"
#include "tarn25/types/types/InvalidPowerState.h"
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

base::Result<Task> Folder::AddStandaloneHost(const base::Context& ctx, const types::HostConnectSpec& spec,
                                             bool add_connected, const std::optional<std::string>& license,
                                             const types::BaseComputeResourceConfigSpec& comp_res_spec) const {
  types::AddStandaloneHost_Task req;
  req.This = r_;
  req.Spec = spec;
  req.CompResSpec = comp_res_spec;
  req.AddConnected = add_connected;
  if (license) req.License = *license;
  return TaskOf(c_, methods::AddStandaloneHost_Task(ctx, *c_, req), "AddStandaloneHost_Task");
}

base::Result<Task> Folder::CreateDVS(const base::Context& ctx, const types::DVSCreateSpec& spec) const {
  types::CreateDVS_Task req;
  req.This = r_;
  req.Spec = spec;
  return TaskOf(c_, methods::CreateDVS_Task(ctx, *c_, req), "CreateDVS_Task");
}

base::Result<std::optional<Task>> Datacenter::PowerOnVM(const base::Context& ctx,
                                                        const std::vector<ManagedObjectReference>& vms,
                                                        const std::vector<types::BaseOptionValue>& options) const {
  if (c_->IsVQ()) {
    types::PowerOnMultiVM_Task req;
    req.This = r_;
    req.Vm.emplace();
    for (const ManagedObjectReference& vm : vms) req.Vm->push_back(vm);
    req.Option = options;
    BASE_ASSIGN_OR_RETURN(Task t, TaskOf(c_, methods::PowerOnMultiVM_Task(ctx, *c_, req), "PowerOnMultiVM_Task"));
    return std::optional<Task>(std::move(t));
  }
  for (const ManagedObjectReference& vm : vms) {
    BASE_ASSIGN_OR_RETURN(Task t, NewVirtualMachine(c_, vm).PowerOn(ctx));
    base::Error err = t.Wait(ctx);
    // A machine that is on already is no failure here.
    if (err && !fault::Is<types::InvalidPowerState>(err)) return err;
  }
  return std::optional<Task>();
}

base::Result<VirtualApp> ResourcePool::CreateLumbox(const base::Context& ctx, const std::string& name,
                                                    const types::ResourceConfigSpec& res_spec,
                                                    const types::LumboxConfigSpec& config_spec,
                                                    const Folder* vm_folder) const {
  types::CreateLumbox req;
  req.This = r_;
  req.Name = name;
  req.ResSpec = res_spec;
  req.ConfigSpec = config_spec;
  if (vm_folder != nullptr) req.VmFolder = vm_folder->Reference();
  return Created<VirtualApp>(c_, methods::CreateLumbox(ctx, *c_, req), "CreateLumbox");
}

base::Result<nfc::Lease> ResourcePool::ImportLumbox(const base::Context& ctx, const types::BaseImportSpec& spec,
                                                    const Folder* folder, const HostSystem* host) const {
  types::ImportLumbox req;
  req.This = r_;
  req.Spec = spec;
  if (folder != nullptr) req.Folder = folder->Reference();
  if (host != nullptr) req.Host = host->Reference();
  BASE_ASSIGN_OR_RETURN(auto res, methods::ImportLumbox(ctx, *c_, req));
  if (!res) return base::Errorf("ImportLumbox: the reply holds no response");
  return nfc::NewLease(c_, res->Returnval);
}

base::Result<Task> VirtualApp::CreateChildVM(const base::Context& ctx, const types::VirtualMachineConfigSpec& config,
                                             const HostSystem* host) const {
  types::CreateChildVM_Task req;
  req.This = r_;
  req.Config = config;
  if (host != nullptr) req.Host = host->Reference();
  return TaskOf(c_, methods::CreateChildVM_Task(ctx, *c_, req), "CreateChildVM_Task");
}

base::Error VirtualApp::UpdateConfig(const base::Context& ctx, const types::LumboxConfigSpec& spec) const {
  types::UpdateLumboxConfig req;
  req.This = r_;
  req.Spec = spec;
  return Status(methods::UpdateLumboxConfig(ctx, *c_, req));
}

base::Result<Task> VirtualApp::Clone(const base::Context& ctx, const std::string& name,
                                     const ManagedObjectReference& target, const types::LumboxCloneSpec& spec) const {
  types::CloneLumbox_Task req;
  req.This = r_;
  req.Name = name;
  req.Target = target;
  req.Spec = spec;
  return TaskOf(c_, methods::CloneLumbox_Task(ctx, *c_, req), "CloneLumbox_Task");
}

base::Result<Task> ComputeResource::Reconfigure(const base::Context& ctx,
                                                const types::BaseComputeResourceConfigSpec& spec, bool modify) const {
  types::ReconfigureComputeResource_Task req;
  req.This = r_;
  req.Spec = spec;
  req.Modify = modify;
  return TaskOf(c_, methods::ReconfigureComputeResource_Task(ctx, *c_, req), "ReconfigureComputeResource_Task");
}

base::Result<Task> ClusterComputeResource::AddHost(const base::Context& ctx, const types::HostConnectSpec& spec,
                                                   bool as_connected, const std::optional<std::string>& license,
                                                   const std::optional<ManagedObjectReference>& pool) const {
  types::AddHost_Task req;
  req.This = r_;
  req.Spec = spec;
  req.AsConnected = as_connected;
  if (pool) req.ResourcePool = *pool;
  if (license) req.License = *license;
  return TaskOf(c_, methods::AddHost_Task(ctx, *c_, req), "AddHost_Task");
}

base::Result<Task> ClusterComputeResource::MoveInto(const base::Context& ctx,
                                                    const std::vector<HostSystem>& hosts) const {
  types::MoveInto_Task req;
  req.This = r_;
  req.Host.emplace();
  for (const HostSystem& h : hosts) req.Host->push_back(h.Reference());
  return TaskOf(c_, methods::MoveInto_Task(ctx, *c_, req), "MoveInto_Task");
}

base::Result<Task> DistributedVirtualPortgroup::Reconfigure(const base::Context& ctx,
                                                            const types::DVPortgroupConfigSpec& spec) const {
  types::ReconfigureDVPortgroup_Task req;
  req.This = r_;
  req.Spec = spec;
  return TaskOf(c_, methods::ReconfigureDVPortgroup_Task(ctx, *c_, req), "ReconfigureDVPortgroup_Task");
}

base::Result<Task> DistributedVirtualSwitch::Reconfigure(const base::Context& ctx,
                                                         const types::BaseDVSConfigSpec& spec) const {
  types::ReconfigureDvs_Task req;
  req.This = r_;
  req.Spec = spec;
  return TaskOf(c_, methods::ReconfigureDvs_Task(ctx, *c_, req), "ReconfigureDvs_Task");
}

base::Result<Task> DistributedVirtualSwitch::AddPortgroup(const base::Context& ctx,
                                                          const std::vector<types::DVPortgroupConfigSpec>& specs) const {
  types::AddDVPortgroup_Task req;
  req.This = r_;
  for (const auto& s : specs) req.Spec.push_back(s);
  return TaskOf(c_, methods::AddDVPortgroup_Task(ctx, *c_, req), "AddDVPortgroup_Task");
}

base::Result<Task> DistributedVirtualSwitch::ReconfigureDVPort(const base::Context& ctx,
                                                               const std::vector<types::DVPortConfigSpec>& ports) const {
  types::ReconfigureDVPort_Task req;
  req.This = r_;
  for (const auto& p : ports) req.Port.push_back(p);
  return TaskOf(c_, methods::ReconfigureDVPort_Task(ctx, *c_, req), "ReconfigureDVPort_Task");
}

base::Result<Task> DistributedVirtualSwitch::ReconfigureLACP(
    const base::Context& ctx, const std::vector<types::HalvexDvsLacpGroupSpec>& groups) const {
  types::UpdateDVSLacpGroupConfig_Task req;
  req.This = r_;
  for (const auto& g : groups) req.LacpGroupSpec.push_back(g);
  return TaskOf(c_, methods::UpdateDVSLacpGroupConfig_Task(ctx, *c_, req), "UpdateDVSLacpGroupConfig_Task");
}

base::Result<types::PlacementResult> ClusterComputeResource::PlaceVm(const base::Context& ctx,
                                                                    const types::PlacementSpec& spec) const {
  types::PlaceVm req;
  req.This = r_;
  req.PlacementSpec = spec;
  BASE_ASSIGN_OR_RETURN(auto res, Answer(methods::PlaceVm(ctx, *c_, req), "PlaceVm"));
  return std::move(res.Returnval);
}

base::Result<types::PlaceVmsXClusterResult> Folder::PlaceVmsXCluster(const base::Context& ctx,
                                                                     const types::PlaceVmsXClusterSpec& spec) const {
  types::PlaceVmsXCluster req;
  req.This = r_;
  req.PlacementSpec = spec;
  BASE_ASSIGN_OR_RETURN(auto res, Answer(methods::PlaceVmsXCluster(ctx, *c_, req), "PlaceVmsXCluster"));
  return std::move(res.Returnval);
}

base::Result<std::vector<types::DistributedVirtualPort>> DistributedVirtualSwitch::FetchDVPorts(
    const base::Context& ctx, const std::optional<types::DistributedVirtualSwitchPortCriteria>& criteria) const {
  types::FetchDVPorts req;
  req.This = r_;
  if (criteria) req.Criteria = *criteria;
  return Listed<types::DistributedVirtualPort>(methods::FetchDVPorts(ctx, *c_, req));
}

base::Result<rt::Box<types::ConfigTarget>> EnvironmentBrowser::QueryConfigTarget(const base::Context& ctx,
                                                                                const HostSystem* host) const {
  types::QueryConfigTarget req;
  req.This = r_;
  if (host != nullptr) req.Host = host->Reference();
  return Optional(methods::QueryConfigTarget(ctx, *c_, req));
}

base::Result<rt::Box<types::HostCapability>> EnvironmentBrowser::QueryTargetCapabilities(
    const base::Context& ctx, const HostSystem* host) const {
  types::QueryTargetCapabilities req;
  req.This = r_;
  if (host != nullptr) req.Host = host->Reference();
  return Optional(methods::QueryTargetCapabilities(ctx, *c_, req));
}

base::Result<rt::Box<types::VirtualMachineConfigOption>> EnvironmentBrowser::QueryConfigOption(
    const base::Context& ctx, const std::optional<types::EnvironmentBrowserConfigOptionQuerySpec>& spec) const {
  types::QueryConfigOptionEx req;
  req.This = r_;
  if (spec) req.Spec = *spec;
  return Optional(methods::QueryConfigOptionEx(ctx, *c_, req));
}

base::Result<std::vector<types::VirtualMachineConfigOptionDescriptor>> EnvironmentBrowser::QueryConfigOptionDescriptor(
    const base::Context& ctx) const {
  types::QueryConfigOptionDescriptor req;
  req.This = r_;
  return Listed<types::VirtualMachineConfigOptionDescriptor>(methods::QueryConfigOptionDescriptor(ctx, *c_, req));
}

}  // namespace tarn25::object
