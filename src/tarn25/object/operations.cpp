// The operations that change the inventory: one server method each on the
// wrapper's own reference; task-starting ones return the Task at once.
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
base::Result<Datacenter> Folder::CreateDatacenter(const base::Context& ctx, const std::string& name) const {
  return Created<Datacenter>(*this, ctx, With(&types::CreateDatacenter::Name, name));
}

base::Result<ClusterComputeResource> Folder::CreateCluster(const base::Context& ctx, const std::string& name,
                                                           const types::ClusterConfigSpecEx& spec) const {
  types::CreateClusterEx req;
  req.Name = name;
  req.Spec = spec;
  return Created<ClusterComputeResource>(*this, ctx, req);
}

base::Result<Folder> Folder::CreateFolder(const base::Context& ctx, const std::string& name) const {
  return Created<Folder>(*this, ctx, With(&types::CreateFolder::Name, name));
}

base::Result<StoragePod> Folder::CreateStoragePod(const base::Context& ctx, const std::string& name) const {
  return Created<StoragePod>(*this, ctx, With(&types::CreateStoragePod::Name, name));
}

base::Result<Task> Folder::MoveInto(const base::Context& ctx, const std::vector<ManagedObjectReference>& list) const {
  types::MoveIntoFolder_Task req;
  req.List.emplace();
  for (const ManagedObjectReference& r : list) req.List->push_back(r);
  return Start(*this, ctx, req);
}

base::Result<Task> Folder::RegisterVM(const base::Context& ctx, const std::string& path, const std::string& name,
                                      bool as_template, const ResourcePool* pool, const HostSystem* host) const {
  types::RegisterVM_Task req;
  req.Path = path;
  req.Name = name;
  req.AsTemplate = as_template;
  if (pool != nullptr) req.Pool = pool->Reference();
  if (host != nullptr) req.Host = host->Reference();
  return Start(*this, ctx, req);
}

base::Result<Task> Folder::CreateVM(const base::Context& ctx, const types::VirtualMachineConfigSpec& config,
                                    const ResourcePool& pool, const HostSystem* host) const {
  types::CreateVM_Task req;
  req.Config = config;
  req.Pool = pool.Reference();
  if (host != nullptr) req.Host = host->Reference();
  return Start(*this, ctx, req);
}

base::Result<ResourcePool> ResourcePool::Create(const base::Context& ctx, const std::string& name,
                                                const types::ResourceConfigSpec& spec) const {
  types::CreateResourcePool req;
  req.Name = name;
  req.Spec = spec;
  return Created<ResourcePool>(*this, ctx, req);
}

base::Error ResourcePool::UpdateConfig(const base::Context& ctx, const std::string& name,
                                       const std::optional<types::ResourceConfigSpec>& config) const {
  types::UpdateConfig req;
  req.Name = name;
  if (config) {
    req.Config = *config;  // a copy: the caller's spec stays as it was
    if (!req.Config->Entity) req.Config->Entity = r_;
  }
  return Send(*this, ctx, req);
}

base::Error ResourcePool::DestroyChildren(const base::Context& ctx) const {
  return Send(*this, ctx, types::DestroyChildren());
}

base::Result<Task> VirtualApp::PowerOn(const base::Context& ctx) const {
  return Start(*this, ctx, types::PowerOnLumbox_Task());
}

base::Result<Task> VirtualApp::PowerOff(const base::Context& ctx, bool force) const {
  return Start(*this, ctx, With(&types::PowerOffLumbox_Task::Force, force));
}

base::Result<Task> VirtualApp::Suspend(const base::Context& ctx) const {
  return Start(*this, ctx, types::SuspendLumbox_Task());
}

base::Result<Task> Folder::AddStandaloneHost(const base::Context& ctx, const types::HostConnectSpec& spec,
                                             bool add_connected, const std::optional<std::string>& license,
                                             const types::BaseComputeResourceConfigSpec& comp_res_spec) const {
  types::AddStandaloneHost_Task req;
  req.Spec = spec;
  req.CompResSpec = comp_res_spec;
  req.AddConnected = add_connected;
  if (license) req.License = *license;
  return Start(*this, ctx, req);
}

base::Result<Task> Folder::CreateDVS(const base::Context& ctx, const types::DVSCreateSpec& spec) const {
  return Start(*this, ctx, With(&types::CreateDVS_Task::Spec, spec));
}

base::Result<std::optional<Task>> Datacenter::PowerOnVM(const base::Context& ctx,
                                                        const std::vector<ManagedObjectReference>& vms,
                                                        const std::vector<types::BaseOptionValue>& options) const {
  if (c_->IsVQ()) {
    types::PowerOnMultiVM_Task req;
    req.Vm.emplace();
    for (const ManagedObjectReference& vm : vms) req.Vm->push_back(vm);
    req.Option = options;
    BASE_ASSIGN_OR_RETURN(Task t, Start(*this, ctx, req));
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
  req.Name = name;
  req.ResSpec = res_spec;
  req.ConfigSpec = config_spec;
  if (vm_folder != nullptr) req.VmFolder = vm_folder->Reference();
  return Created<VirtualApp>(*this, ctx, req);
}

base::Result<nfc::Lease> ResourcePool::ImportLumbox(const base::Context& ctx, const types::BaseImportSpec& spec,
                                                    const Folder* folder, const HostSystem* host) const {
  types::ImportLumbox req;
  req.Spec = spec;
  if (folder != nullptr) req.Folder = folder->Reference();
  if (host != nullptr) req.Host = host->Reference();
  BASE_ASSIGN_OR_RETURN(ManagedObjectReference lease, Returned(*this, ctx, req));
  return nfc::NewLease(c_, std::move(lease));
}

base::Result<Task> VirtualApp::CreateChildVM(const base::Context& ctx, const types::VirtualMachineConfigSpec& config,
                                             const HostSystem* host) const {
  types::CreateChildVM_Task req;
  req.Config = config;
  if (host != nullptr) req.Host = host->Reference();
  return Start(*this, ctx, req);
}

base::Error VirtualApp::UpdateConfig(const base::Context& ctx, const types::LumboxConfigSpec& spec) const {
  return Send(*this, ctx, With(&types::UpdateLumboxConfig::Spec, spec));
}

base::Result<Task> VirtualApp::Clone(const base::Context& ctx, const std::string& name,
                                     const ManagedObjectReference& target, const types::LumboxCloneSpec& spec) const {
  types::CloneLumbox_Task req;
  req.Name = name;
  req.Target = target;
  req.Spec = spec;
  return Start(*this, ctx, req);
}

base::Result<Task> ComputeResource::Reconfigure(const base::Context& ctx,
                                                const types::BaseComputeResourceConfigSpec& spec, bool modify) const {
  types::ReconfigureComputeResource_Task req;
  req.Spec = spec;
  req.Modify = modify;
  return Start(*this, ctx, req);
}

base::Result<Task> ClusterComputeResource::AddHost(const base::Context& ctx, const types::HostConnectSpec& spec,
                                                   bool as_connected, const std::optional<std::string>& license,
                                                   const std::optional<ManagedObjectReference>& pool) const {
  types::AddHost_Task req;
  req.Spec = spec;
  req.AsConnected = as_connected;
  if (pool) req.ResourcePool = *pool;
  if (license) req.License = *license;
  return Start(*this, ctx, req);
}

base::Result<Task> ClusterComputeResource::MoveInto(const base::Context& ctx,
                                                    const std::vector<HostSystem>& hosts) const {
  types::MoveInto_Task req;
  req.Host.emplace();
  for (const HostSystem& h : hosts) req.Host->push_back(h.Reference());
  return Start(*this, ctx, req);
}

base::Result<Task> DistributedVirtualPortgroup::Reconfigure(const base::Context& ctx,
                                                            const types::DVPortgroupConfigSpec& spec) const {
  return Start(*this, ctx, With(&types::ReconfigureDVPortgroup_Task::Spec, spec));
}

base::Result<Task> DistributedVirtualSwitch::Reconfigure(const base::Context& ctx,
                                                         const types::BaseDVSConfigSpec& spec) const {
  return Start(*this, ctx, With(&types::ReconfigureDvs_Task::Spec, spec));
}

base::Result<Task> DistributedVirtualSwitch::AddPortgroup(const base::Context& ctx,
                                                          const std::vector<types::DVPortgroupConfigSpec>& specs) const {
  types::AddDVPortgroup_Task req;
  rt::List<types::DVPortgroupConfigSpec>& list = req.Spec.emplace();
  for (const auto& s : specs) list.push_back(s);
  return Start(*this, ctx, req);
}

base::Result<Task> DistributedVirtualSwitch::ReconfigureDVPort(const base::Context& ctx,
                                                               const std::vector<types::DVPortConfigSpec>& ports) const {
  types::ReconfigureDVPort_Task req;
  rt::List<types::DVPortConfigSpec>& list = req.Port.emplace();
  for (const auto& p : ports) list.push_back(p);
  return Start(*this, ctx, req);
}

base::Result<Task> DistributedVirtualSwitch::ReconfigureLACP(
    const base::Context& ctx, const std::vector<types::HalvexDvsLacpGroupSpec>& groups) const {
  types::UpdateDVSLacpGroupConfig_Task req;
  rt::List<types::HalvexDvsLacpGroupSpec>& list = req.LacpGroupSpec.emplace();
  for (const auto& g : groups) list.push_back(g);
  return Start(*this, ctx, req);
}

base::Result<types::PlacementResult> ClusterComputeResource::PlaceVm(const base::Context& ctx,
                                                                    const types::PlacementSpec& spec) const {
  return Returned(*this, ctx, With(&types::PlaceVm::PlacementSpec, spec));
}

base::Result<types::PlaceVmsXClusterResult> Folder::PlaceVmsXCluster(const base::Context& ctx,
                                                                     const types::PlaceVmsXClusterSpec& spec) const {
  return Returned(*this, ctx, With(&types::PlaceVmsXCluster::PlacementSpec, spec));
}

base::Result<std::vector<types::DistributedVirtualPort>> DistributedVirtualSwitch::FetchDVPorts(
    const base::Context& ctx, const std::optional<types::DistributedVirtualSwitchPortCriteria>& criteria) const {
  types::FetchDVPorts req;
  if (criteria) req.Criteria = *criteria;
  return Listed<types::DistributedVirtualPort>(*this, ctx, req);
}

base::Result<rt::Box<types::ConfigTarget>> EnvironmentBrowser::QueryConfigTarget(const base::Context& ctx,
                                                                                const HostSystem* host) const {
  types::QueryConfigTarget req;
  if (host != nullptr) req.Host = host->Reference();
  return ReturnedOrEmpty(*this, ctx, req);
}

base::Result<rt::Box<types::HostCapability>> EnvironmentBrowser::QueryTargetCapabilities(
    const base::Context& ctx, const HostSystem* host) const {
  types::QueryTargetCapabilities req;
  if (host != nullptr) req.Host = host->Reference();
  return ReturnedOrEmpty(*this, ctx, req);
}

base::Result<rt::Box<types::VirtualMachineConfigOption>> EnvironmentBrowser::QueryConfigOption(
    const base::Context& ctx, const std::optional<types::EnvironmentBrowserConfigOptionQuerySpec>& spec) const {
  types::QueryConfigOptionEx req;
  if (spec) req.Spec = *spec;
  return ReturnedOrEmpty(*this, ctx, req);
}

base::Result<std::vector<types::VirtualMachineConfigOptionDescriptor>> EnvironmentBrowser::QueryConfigOptionDescriptor(
    const base::Context& ctx) const {
  return Listed<types::VirtualMachineConfigOptionDescriptor>(*this, ctx, types::QueryConfigOptionDescriptor());
}

}  // namespace tarn25::object
