// A virtual machine's devices, disks, boot options and snapshots.
#include <map>

#include "base/format.h"
#include "tarn25/mo/records/VirtualMachine.h"
#include "tarn25/object/datastore.h"
#include "tarn25/object/device_list.h"
#include "tarn25/object/object_internal.h"
#include "tarn25/object/virtual_machine.h"
#include "tarn25/types/types/AttachDisk_Task.h"
#include "tarn25/types/types/AttachDisk_TaskResponse.h"
#include "tarn25/types/types/CreateSnapshot_Task.h"
#include "tarn25/types/types/CreateSnapshot_TaskResponse.h"
#include "tarn25/types/types/DetachDisk_Task.h"
#include "tarn25/types/types/DetachDisk_TaskResponse.h"
#include "tarn25/types/types/ReconfigVM_Task.h"
#include "tarn25/types/types/ReconfigVM_TaskResponse.h"
#include "tarn25/types/types/RemoveAllSnapshots_Task.h"
#include "tarn25/types/types/RemoveAllSnapshots_TaskResponse.h"
#include "tarn25/types/types/RemoveSnapshot_Task.h"
#include "tarn25/types/types/RemoveSnapshot_TaskResponse.h"
#include "tarn25/types/types/RevertToCurrentSnapshot_Task.h"
#include "tarn25/types/types/RevertToCurrentSnapshot_TaskResponse.h"
#include "tarn25/types/types/RevertToSnapshot_Task.h"
#include "tarn25/types/types/RevertToSnapshot_TaskResponse.h"
#include "tarn25/types/types/VirtualHardware.h"
#include "tarn25/types/types/VirtualMachineBootOptions.h"
#include "tarn25/types/types/VirtualMachineConfigInfo.h"
#include "tarn25/types/types/VirtualMachineSnapshotInfo.h"
#include "tarn25/types/types/VirtualMachineSnapshotTree.h"

namespace tarn25::object {
namespace {

// Starts the reconfiguration and waits for its task.
base::Error ReconfigureAndWait(const base::Context& ctx, const VirtualMachine& vm,
                               types::VirtualMachineConfigSpec spec) {
  types::ReconfigVM_Task req;
  req.Spec = std::move(spec);
  BASE_ASSIGN_OR_RETURN(Task task, Start(vm, ctx, req));
  return task.Wait(ctx);
}

base::Error configureDevice(const base::Context& ctx, const VirtualMachine& vm,
                            const types::VirtualDeviceConfigSpecOperation& op,
                            const types::VirtualDeviceConfigSpecFileOperation& file,
                            const std::vector<types::BaseVirtualMachineProfileSpec>& profile,
                            const VirtualDeviceList& devices) {
  types::VirtualMachineConfigSpec spec;
  for (const types::BaseVirtualDevice& d : devices.Records()) {
    types::VirtualDeviceConfigSpec change;
    change.Operation = op;
    change.FileOperation = diskFileOperation(op, file, d);
    change.Device = d;
    change.Profile = profile;
    spec.DeviceChange.emplace_back(std::move(change));
  }
  return ReconfigureAndWait(ctx, vm, std::move(spec));
}

// Every snapshot under each of the texts that name it.
class snapshotMap {
 public:
  void add(const std::string& parent, const rt::List<types::VirtualMachineSnapshotTree>& nodes) {
    for (const types::VirtualMachineSnapshotTree& node : nodes) {
      std::string path = JoinPath(parent, node.Name);
      Put(node.Name, node.Snapshot);
      Put(node.Snapshot.Value, node.Snapshot);
      if (!parent.empty()) Put(path, node.Snapshot);
      add(parent.empty() ? node.Name : path, node.ChildSnapshotList);
    }
  }
  const std::vector<ManagedObjectReference>* Lookup(const std::string& key) const {
    auto it = refs_.find(key);
    return it == refs_.end() ? nullptr : &it->second;
  }

 private:
  // A snapshot counts once under a key, even when two of its texts agree
  // (a name equal to its identifier).
  void Put(const std::string& key, const ManagedObjectReference& ref) {
    auto& list = refs_[key];
    for (const auto& r : list) {
      if (r == ref) return;
    }
    list.push_back(ref);
  }

  std::map<std::string, std::vector<ManagedObjectReference>> refs_;
};

}  // namespace

base::Result<VirtualDeviceList> VirtualMachine::Device(const base::Context& ctx) const {
  mo::VirtualMachine vm;
  BASE_RETURN_IF_ERROR(Properties(ctx, r_, {"config.hardware.device", "summary.runtime.connectionState"}, &vm));
  if (!vm.Config) {
    return base::Errorf("%s Config is not available, connectionState=%s", types::String(r_),
                        vm.Summary.Runtime.ConnectionState.value);
  }
  return VirtualDeviceList::Of(std::move(vm.Config->Hardware.Device));
}

base::Error VirtualMachine::AddDevice(const base::Context& ctx, const VirtualDeviceList& devices) const {
  return AddDeviceWithProfile(ctx, {}, devices);
}

base::Error VirtualMachine::AddDeviceWithProfile(const base::Context& ctx,
                                                 const std::vector<types::BaseVirtualMachineProfileSpec>& profile,
                                                 const VirtualDeviceList& devices) const {
  return configureDevice(ctx, *this, "add", "create", profile, devices);
}

base::Error VirtualMachine::EditDevice(const base::Context& ctx, const VirtualDeviceList& devices) const {
  return EditDeviceWithProfile(ctx, {}, devices);
}

base::Error VirtualMachine::EditDeviceWithProfile(const base::Context& ctx,
                                                  const std::vector<types::BaseVirtualMachineProfileSpec>& profile,
                                                  const VirtualDeviceList& devices) const {
  return configureDevice(ctx, *this, "edit", "replace", profile, devices);
}

base::Error VirtualMachine::RemoveDevice(const base::Context& ctx, bool keep_files,
                                         const VirtualDeviceList& devices) const {
  return configureDevice(ctx, *this, "remove", keep_files ? "" : "destroy", {}, devices);
}

base::Error VirtualMachine::AttachDisk(const base::Context& ctx, const std::string& id, const Datastore& datastore,
                                       int32_t controller_key, std::optional<int32_t> unit_number) const {
  types::AttachDisk_Task req;
  req.DiskId.Id = id;
  req.Datastore = datastore.Reference();
  req.ControllerKey = controller_key;
  req.UnitNumber = unit_number;
  BASE_ASSIGN_OR_RETURN(Task task, Start(*this, ctx, req));
  return task.Wait(ctx);
}

base::Error VirtualMachine::DetachDisk(const base::Context& ctx, const std::string& id) const {
  types::DetachDisk_Task req;
  req.DiskId.Id = id;
  BASE_ASSIGN_OR_RETURN(Task task, Start(*this, ctx, req));
  return task.Wait(ctx);
}

base::Result<std::optional<types::VirtualMachineBootOptions>> VirtualMachine::BootOptions(
    const base::Context& ctx) const {
  mo::VirtualMachine vm;
  BASE_RETURN_IF_ERROR(Properties(ctx, r_, {"config.bootOptions"}, &vm));
  if (!vm.Config || !vm.Config->BootOptions) return std::optional<types::VirtualMachineBootOptions>();
  return std::optional<types::VirtualMachineBootOptions>(*vm.Config->BootOptions);
}

base::Error VirtualMachine::SetBootOptions(const base::Context& ctx,
                                           const types::VirtualMachineBootOptions& options) const {
  types::VirtualMachineConfigSpec spec;
  spec.BootOptions.emplace(options);
  return ReconfigureAndWait(ctx, *this, std::move(spec));
}

base::Result<Task> VirtualMachine::CreateSnapshot(const base::Context& ctx, const std::string& name,
                                                  const std::string& description, bool memory, bool quiesce) const {
  types::CreateSnapshot_Task req;
  req.Name = name;
  req.Description = description;
  req.Memory = memory;
  req.Quiesce = quiesce;
  return Start(*this, ctx, req);
}

base::Result<Task> VirtualMachine::RemoveAllSnapshot(const base::Context& ctx, std::optional<bool> consolidate) const {
  return Start(*this, ctx, With(&types::RemoveAllSnapshots_Task::Consolidate, consolidate));
}

base::Result<ManagedObjectReference> VirtualMachine::FindSnapshot(const base::Context& ctx,
                                                                 const std::string& name) const {
  mo::VirtualMachine vm;
  BASE_RETURN_IF_ERROR(Properties(ctx, r_, {"snapshot"}, &vm));
  if (!vm.Snapshot || !vm.Snapshot->RootSnapshotList || vm.Snapshot->RootSnapshotList->size() == 0) {
    return base::Error("no snapshots for this VM");
  }
  snapshotMap index;
  index.add("", *vm.Snapshot->RootSnapshotList);
  const std::vector<ManagedObjectReference>* refs = index.Lookup(name);
  if (refs == nullptr || refs->empty()) return base::Errorf("snapshot %q not found", name);
  if (refs->size() > 1) return base::Errorf("%q resolves to %d snapshots", name, refs->size());
  return refs->front();
}

base::Result<Task> VirtualMachine::RemoveSnapshot(const base::Context& ctx, const std::string& name,
                                                  bool remove_children, std::optional<bool> consolidate) const {
  BASE_ASSIGN_OR_RETURN(ManagedObjectReference snapshot, FindSnapshot(ctx, name));
  types::RemoveSnapshot_Task req;
  req.RemoveChildren = remove_children;
  req.Consolidate = consolidate;
  return Start(NewCommon(c_, snapshot), ctx, req);
}

base::Result<Task> VirtualMachine::RevertToCurrentSnapshot(const base::Context& ctx, bool suppress_power_on) const {
  types::RevertToCurrentSnapshot_Task req;
  req.SuppressPowerOn = types::NewBool(suppress_power_on);
  return Start(*this, ctx, req);
}

base::Result<Task> VirtualMachine::RevertToSnapshot(const base::Context& ctx, const std::string& name,
                                                    bool suppress_power_on) const {
  BASE_ASSIGN_OR_RETURN(ManagedObjectReference snapshot, FindSnapshot(ctx, name));
  types::RevertToSnapshot_Task req;
  req.SuppressPowerOn = types::NewBool(suppress_power_on);
  return Start(NewCommon(c_, snapshot), ctx, req);
}

}  // namespace tarn25::object
