// Inventory object wrappers: a server object's reference, the API client it
// talks through and, when known, its inventory path.
//
//   object::Folder root = object::NewRootFolder(api);          // path "/"
//   BASE_ASSIGN_OR_RETURN(auto children, root.Children(ctx));
//   BASE_ASSIGN_OR_RETURN(object::Task t, vm.Destroy(ctx));     // returns at once
//   BASE_RETURN_IF_ERROR(t.Wait(ctx));                         // until it ends
//
// Wrappers are small values holding no server state, cache or lock; they
// may be used from several tasks as far as the client allows.
#pragma once

#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "base/context.h"
#include "base/error.h"
#include "base/result.h"
#include "rt/holders.h"
#include "tarn25/client/client.h"
#include "tarn25/object/lease.h"
#include "tarn25/progress/progress.h"
#include "tarn25/property/collector.h"
#include "tarn25/types/types/ClusterConfigInfoEx.h"
#include "tarn25/types/types/ClusterConfigSpecEx.h"
#include "tarn25/types/types/DistributedVirtualSwitchPortCriteria.h"
#include "tarn25/types/types/DistributedVirtualPort.h"
#include "tarn25/types/types/PlaceVmsXClusterSpec.h"
#include "tarn25/types/types/PlaceVmsXClusterResult.h"
#include "tarn25/types/types/PlacementSpec.h"
#include "tarn25/types/types/PlacementResult.h"
#include "tarn25/types/types/VirtualMachineConfigOptionDescriptor.h"
#include "tarn25/types/types/EnvironmentBrowserConfigOptionQuerySpec.h"
#include "tarn25/types/types/VirtualMachineConfigOption.h"
#include "tarn25/types/types/HostCapability.h"
#include "tarn25/types/types/ConfigTarget.h"
#include "tarn25/types/types/DVSConfigSpec.h"
#include "tarn25/types/types/HalvexDvsLacpGroupSpec.h"
#include "tarn25/types/types/DVPortConfigSpec.h"
#include "tarn25/types/types/DVPortgroupConfigSpec.h"
#include "tarn25/types/types/ComputeResourceConfigSpec.h"
#include "tarn25/types/types/LumboxCloneSpec.h"
#include "tarn25/types/types/LumboxConfigSpec.h"
#include "tarn25/types/types/DVSCreateSpec.h"
#include "tarn25/types/types/HostConnectSpec.h"
#include "tarn25/types/types/LocalizableMessage.h"
#include "tarn25/types/types/LocalizedMethodFault.h"
#include "tarn25/types/types/ManagedObjectReference.h"
#include "tarn25/types/types/OpaqueNetworkSummary.h"
#include "tarn25/types/types/ResourceConfigSpec.h"
#include "tarn25/types/types/TaskInfo.h"
#include "tarn25/types/types/VirtualMachineConfigSpec.h"
#include "tarn25/types/types_fwd.h"

namespace tarn25::object {

using types::ManagedObjectReference;

class Task;
class Datacenter;
class ClusterComputeResource;
class StoragePod;
class ResourcePool;
class HostSystem;
class VirtualApp;
class Datastore;
class VirtualMachine;

// The base of every wrapper.
class Common {
 public:
  Common() = default;
  Common(std::shared_ptr<client::Client> c, ManagedObjectReference r) : c_(std::move(c)), r_(std::move(r)) {}
  virtual ~Common() = default;

  std::string InventoryPath;

  const ManagedObjectReference& Reference() const { return r_; }
  const std::shared_ptr<client::Client>& Client() const { return c_; }
  // The last element of the path ("/" for the root); empty without a path.
  std::string Name() const;
  void SetInventoryPath(std::string p) { InventoryPath = std::move(p); }
  // "Type:Value", then " @ " and the path when there is one.
  std::string String() const;

  // The server-side "name"; empty when the server reports none.
  base::Result<std::string> ObjectName(const base::Context& ctx) const;
  // One retrieval of `paths` of `ref` through the default collector.
  template <class T>
  base::Error Properties(const base::Context& ctx, const ManagedObjectReference& ref,
                         const std::vector<std::string>& paths, T* dst) const {
    return property::DefaultCollector(c_).RetrieveOne(ctx, ref, paths, dst);
  }
  base::Result<Task> Destroy(const base::Context& ctx) const;
  base::Result<Task> Rename(const base::Context& ctx, const std::string& name) const;
  base::Error SetCustomValue(const base::Context& ctx, const std::string& key, const std::string& value) const;

 protected:
  std::shared_ptr<client::Client> c_;
  ManagedObjectReference r_;
};

Common NewCommon(std::shared_ptr<client::Client> c, ManagedObjectReference r);

// A server task, returned at once by every task-starting operation.
class Task : public Common {
 public:
  using Common::Common;

  // Waits on a private collector made (and destroyed) for this call.
  base::Error Wait(const base::Context& ctx) const;
  // The task's final info and its error; progress goes to the sink only
  // when exactly one is given.
  std::pair<std::optional<types::TaskInfo>, base::Error> WaitForResult(
      const base::Context& ctx, const std::vector<std::shared_ptr<progress::Sinker>>& sinks = {}) const;
  // The same on the session's default collector.
  base::Error WaitEx(const base::Context& ctx) const;
  std::pair<std::optional<types::TaskInfo>, base::Error> WaitForResultEx(
      const base::Context& ctx, const std::vector<std::shared_ptr<progress::Sinker>>& sinks = {}) const;

  base::Error Cancel(const base::Context& ctx) const;
  base::Error SetState(const base::Context& ctx, const std::string& state, rt::Any result,
                       const rt::Box<types::LocalizedMethodFault>& fault) const;
  base::Error SetDescription(const base::Context& ctx, const types::LocalizableMessage& description) const;
  base::Error UpdateProgress(const base::Context& ctx, int64_t percent) const;
};

Task NewTask(std::shared_ptr<client::Client> c, ManagedObjectReference r);

// Wrappers of this layer; the reading operations of the folder, datacenter
// and search index.
class Folder : public Common {
 public:
  using Common::Common;
  // The children the server lists, each as its wrapper (no path); a child
  // of a type without a wrapper is skipped.
  base::Result<std::vector<std::shared_ptr<Common>>> Children(const base::Context& ctx) const;

  // Operations that change the inventory; the wrappers built have no path.
  base::Result<Datacenter> CreateDatacenter(const base::Context& ctx, const std::string& name) const;
  base::Result<ClusterComputeResource> CreateCluster(const base::Context& ctx, const std::string& name,
                                                     const types::ClusterConfigSpecEx& spec) const;
  base::Result<Folder> CreateFolder(const base::Context& ctx, const std::string& name) const;
  base::Result<StoragePod> CreateStoragePod(const base::Context& ctx, const std::string& name) const;
  base::Result<Task> MoveInto(const base::Context& ctx, const std::vector<ManagedObjectReference>& list) const;
  // "name" is sent only when not empty, "pool" and "host" when given.
  base::Result<Task> RegisterVM(const base::Context& ctx, const std::string& path, const std::string& name,
                                bool as_template, const ResourcePool* pool, const HostSystem* host) const;
  base::Result<Task> CreateVM(const base::Context& ctx, const types::VirtualMachineConfigSpec& config,
                              const ResourcePool& pool, const HostSystem* host) const;
  // "compResSpec" and "license" are sent only when given.
  base::Result<Task> AddStandaloneHost(const base::Context& ctx, const types::HostConnectSpec& spec,
                                       bool add_connected, const std::optional<std::string>& license,
                                       const types::BaseComputeResourceConfigSpec& comp_res_spec = {}) const;
  base::Result<Task> CreateDVS(const base::Context& ctx, const types::DVSCreateSpec& spec) const;
  base::Result<types::PlaceVmsXClusterResult> PlaceVmsXCluster(const base::Context& ctx,
                                                               const types::PlaceVmsXClusterSpec& spec) const;
};

struct DatacenterFolders {
  Folder VmFolder, HostFolder, DatastoreFolder, NetworkFolder;
};

class Datacenter : public Common {
 public:
  using Common::Common;
  // The four folders, with paths under the datacenter's (or "/" and its name).
  base::Result<DatacenterFolders> Folders(const base::Context& ctx) const;
  // On a management server one multi-machine task; on a single host each
  // machine in turn, waited for (one already on is passed over): no task.
  base::Result<std::optional<Task>> PowerOnVM(const base::Context& ctx, const std::vector<ManagedObjectReference>& vms,
                                              const std::vector<types::BaseOptionValue>& options = {}) const;
};

class SearchIndex : public Common {
 public:
  using Common::Common;
  // The object at the path, with that path; none when nothing is there.
  base::Result<std::shared_ptr<Common>> FindByInventoryPath(const base::Context& ctx, const std::string& path) const;
};

class ResourcePool : public Common {
 public:
  using Common::Common;
  // The owner ("owner") as its wrapper, without a path.
  base::Result<std::shared_ptr<Common>> Owner(const base::Context& ctx) const;

  base::Result<ResourcePool> Create(const base::Context& ctx, const std::string& name,
                                    const types::ResourceConfigSpec& spec) const;
  // A config without an entity is sent as a copy naming this pool.
  base::Error UpdateConfig(const base::Context& ctx, const std::string& name,
                           const std::optional<types::ResourceConfigSpec>& config) const;
  base::Error DestroyChildren(const base::Context& ctx) const;
  base::Result<VirtualApp> CreateLumbox(const base::Context& ctx, const std::string& name,
                                        const types::ResourceConfigSpec& res_spec,
                                        const types::LumboxConfigSpec& config_spec, const Folder* vm_folder) const;
  // The transfer lease of an import into this pool; "folder" and "host" are
  // sent only when given.
  base::Result<nfc::Lease> ImportLumbox(const base::Context& ctx, const types::BaseImportSpec& spec,
                                        const Folder* folder, const HostSystem* host) const;
};
class VirtualApp : public ResourcePool {
 public:
  using ResourcePool::ResourcePool;
  base::Result<Task> PowerOn(const base::Context& ctx) const;
  base::Result<Task> PowerOff(const base::Context& ctx, bool force) const;
  base::Result<Task> Suspend(const base::Context& ctx) const;
  base::Result<Task> CreateChildVM(const base::Context& ctx, const types::VirtualMachineConfigSpec& config,
                                   const HostSystem* host) const;
  // Replaces the pool's UpdateConfig.
  base::Error UpdateConfig(const base::Context& ctx, const types::LumboxConfigSpec& spec) const;
  base::Result<Task> Clone(const base::Context& ctx, const std::string& name, const ManagedObjectReference& target,
                           const types::LumboxCloneSpec& spec) const;
};
class StoragePod : public Folder {
 public:
  using Folder::Folder;
};

class EnvironmentBrowser : public Common {
 public:
  using Common::Common;
  // The configuration queries; "host" and "spec" are sent only when given.
  base::Result<rt::Box<types::ConfigTarget>> QueryConfigTarget(const base::Context& ctx,
                                                              const HostSystem* host) const;
  base::Result<rt::Box<types::HostCapability>> QueryTargetCapabilities(const base::Context& ctx,
                                                                      const HostSystem* host) const;
  base::Result<rt::Box<types::VirtualMachineConfigOption>> QueryConfigOption(
      const base::Context& ctx, const std::optional<types::EnvironmentBrowserConfigOptionQuerySpec>& spec) const;
  base::Result<std::vector<types::VirtualMachineConfigOptionDescriptor>> QueryConfigOptionDescriptor(
      const base::Context& ctx) const;
};

class ComputeResource : public Common {
 public:
  using Common::Common;
  // The hosts, each with the path of this resource joined with its name
  // (two retrievals in all).
  base::Result<std::vector<HostSystem>> Hosts(const base::Context& ctx) const;
  base::Result<std::vector<Datastore>> Datastores(const base::Context& ctx) const;
  base::Result<object::EnvironmentBrowser> EnvironmentBrowser(const base::Context& ctx) const;
  base::Result<object::ResourcePool> ResourcePool(const base::Context& ctx) const;
  base::Result<Task> Reconfigure(const base::Context& ctx, const types::BaseComputeResourceConfigSpec& spec,
                                 bool modify) const;
};
class ClusterComputeResource : public ComputeResource {
 public:
  using ComputeResource::ComputeResource;
  // "configurationEx", which must be a cluster's.
  base::Result<types::ClusterConfigInfoEx> Configuration(const base::Context& ctx) const;
  // "resourcePool" and "license" are sent only when given.
  base::Result<Task> AddHost(const base::Context& ctx, const types::HostConnectSpec& spec, bool as_connected,
                             const std::optional<std::string>& license,
                             const std::optional<ManagedObjectReference>& pool) const;
  base::Result<Task> MoveInto(const base::Context& ctx, const std::vector<HostSystem>& hosts) const;
  base::Result<types::PlacementResult> PlaceVm(const base::Context& ctx, const types::PlacementSpec& spec) const;
};

// What the finder's network lookups give: a wrapper that can back a
// virtual network card.
class NetworkReference {
 public:
  virtual ~NetworkReference() = default;
  virtual base::Result<types::BaseVirtualDeviceBackingInfo> EthernetCardBackingInfo(const base::Context& ctx) const = 0;
  virtual std::string GetInventoryPath() const = 0;
  virtual const ManagedObjectReference& Reference() const = 0;
};

// The part the network wrappers share.
class NetworkCommon : public Common, public NetworkReference {
 public:
  using Common::Common;
  std::string GetInventoryPath() const override { return InventoryPath; }
  const ManagedObjectReference& Reference() const override { return r_; }
};

class Network : public NetworkCommon {
 public:
  using NetworkCommon::NetworkCommon;
  base::Result<types::BaseVirtualDeviceBackingInfo> EthernetCardBackingInfo(const base::Context& ctx) const override;
};
class OpaqueNetwork : public NetworkCommon {
 public:
  using NetworkCommon::NetworkCommon;
  base::Result<types::BaseVirtualDeviceBackingInfo> EthernetCardBackingInfo(const base::Context& ctx) const override;
  // "summary", which must be an opaque network's.
  base::Result<types::OpaqueNetworkSummary> Summary(const base::Context& ctx) const;
};
class DistributedVirtualPortgroup : public NetworkCommon {
 public:
  using NetworkCommon::NetworkCommon;
  base::Result<types::BaseVirtualDeviceBackingInfo> EthernetCardBackingInfo(const base::Context& ctx) const override;
  base::Result<Task> Reconfigure(const base::Context& ctx, const types::DVPortgroupConfigSpec& spec) const;
};
class DistributedVirtualSwitch : public NetworkCommon {
 public:
  using NetworkCommon::NetworkCommon;
  // A switch backs no network card by itself: always an error, no call.
  base::Result<types::BaseVirtualDeviceBackingInfo> EthernetCardBackingInfo(const base::Context& ctx) const override;
  base::Result<Task> Reconfigure(const base::Context& ctx, const types::BaseDVSConfigSpec& spec) const;
  base::Result<Task> AddPortgroup(const base::Context& ctx, const std::vector<types::DVPortgroupConfigSpec>& specs) const;
  base::Result<Task> ReconfigureDVPort(const base::Context& ctx, const std::vector<types::DVPortConfigSpec>& ports) const;
  // "criteria" is sent only when given.
  base::Result<std::vector<types::DistributedVirtualPort>> FetchDVPorts(
      const base::Context& ctx, const std::optional<types::DistributedVirtualSwitchPortCriteria>& criteria) const;
  base::Result<Task> ReconfigureLACP(const base::Context& ctx,
                                     const std::vector<types::HalvexDvsLacpGroupSpec>& groups) const;
};
class HalvexDistributedVirtualSwitch : public DistributedVirtualSwitch {
 public:
  using DistributedVirtualSwitch::DistributedVirtualSwitch;
};

class OptionManager : public Common {
 public:
  using Common::Common;
  // QueryOptions ("name" sent only when not empty).
  base::Result<std::vector<types::BaseOptionValue>> Query(const base::Context& ctx, const std::string& name) const;
  base::Error Update(const base::Context& ctx, const std::vector<types::BaseOptionValue>& values) const;
};

// Constructors on a client and a reference: a new wrapper without a path.
// The host, datastore and virtual-machine wrappers have headers of their own.
#define TARN25_OBJECT_NEW(Name) \
  inline Name New##Name(std::shared_ptr<client::Client> c, ManagedObjectReference r) { return Name(std::move(c), std::move(r)); }
TARN25_OBJECT_NEW(ComputeResource)
TARN25_OBJECT_NEW(ClusterComputeResource)
TARN25_OBJECT_NEW(Datacenter)
TARN25_OBJECT_NEW(DistributedVirtualPortgroup)
TARN25_OBJECT_NEW(DistributedVirtualSwitch)
TARN25_OBJECT_NEW(EnvironmentBrowser)
TARN25_OBJECT_NEW(Folder)
TARN25_OBJECT_NEW(Network)
TARN25_OBJECT_NEW(OpaqueNetwork)
TARN25_OBJECT_NEW(OptionManager)
TARN25_OBJECT_NEW(ResourcePool)
TARN25_OBJECT_NEW(StoragePod)
TARN25_OBJECT_NEW(VirtualApp)

Folder NewRootFolder(std::shared_ptr<client::Client> c);
SearchIndex NewSearchIndex(std::shared_ptr<client::Client> c);

// The wrapper of the reference's type; "Unknown managed entity: <type>" for
// a type without one.
base::Result<std::shared_ptr<Common>> NewReference(std::shared_ptr<client::Client> c, const ManagedObjectReference& r);
// "Type:Value" of a managed-object type, or an identifier whose prefix
// names its type ("vm-42", "domain-c7"); none otherwise.
std::optional<ManagedObjectReference> ReferenceFromString(std::string_view text);

}  // namespace tarn25::object
