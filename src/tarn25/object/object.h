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
#include "tarn25/progress/progress.h"
#include "tarn25/property/collector.h"
#include "tarn25/types/types/LocalizableMessage.h"
#include "tarn25/types/types/LocalizedMethodFault.h"
#include "tarn25/types/types/ManagedObjectReference.h"
#include "tarn25/types/types/TaskInfo.h"

namespace tarn25::object {

using types::ManagedObjectReference;

class Task;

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
};

struct DatacenterFolders {
  Folder VmFolder, HostFolder, DatastoreFolder, NetworkFolder;
};

class Datacenter : public Common {
 public:
  using Common::Common;
  // The four folders, with paths under the datacenter's (or "/" and its name).
  base::Result<DatacenterFolders> Folders(const base::Context& ctx) const;
};

class SearchIndex : public Common {
 public:
  using Common::Common;
  // The object at the path, with that path; none when nothing is there.
  base::Result<std::shared_ptr<Common>> FindByInventoryPath(const base::Context& ctx, const std::string& path) const;
};

// The other wrapper kinds that references are chosen into.
#define TARN25_OBJECT_WRAPPER(Name, Base) \
  class Name : public Base {              \
   public:                                \
    using Base::Base;                     \
  };
TARN25_OBJECT_WRAPPER(ComputeResource, Common)
TARN25_OBJECT_WRAPPER(ClusterComputeResource, ComputeResource)
TARN25_OBJECT_WRAPPER(DistributedVirtualPortgroup, Common)
TARN25_OBJECT_WRAPPER(DistributedVirtualSwitch, Common)
TARN25_OBJECT_WRAPPER(HalvexDistributedVirtualSwitch, DistributedVirtualSwitch)
TARN25_OBJECT_WRAPPER(Network, Common)
TARN25_OBJECT_WRAPPER(OpaqueNetwork, Common)
TARN25_OBJECT_WRAPPER(ResourcePool, Common)
TARN25_OBJECT_WRAPPER(StoragePod, Folder)
TARN25_OBJECT_WRAPPER(VirtualApp, ResourcePool)
TARN25_OBJECT_WRAPPER(HostSystem, Common)
TARN25_OBJECT_WRAPPER(Datastore, Common)
TARN25_OBJECT_WRAPPER(VirtualMachine, Common)
#undef TARN25_OBJECT_WRAPPER

Folder NewRootFolder(std::shared_ptr<client::Client> c);
SearchIndex NewSearchIndex(std::shared_ptr<client::Client> c);

// The wrapper of the reference's type; "Unknown managed entity: <type>" for
// a type without one.
base::Result<std::shared_ptr<Common>> NewReference(std::shared_ptr<client::Client> c, const ManagedObjectReference& r);
// "Type:Value" of a managed-object type, or an identifier whose prefix
// names its type ("vm-42", "domain-c7"); none otherwise.
std::optional<ManagedObjectReference> ReferenceFromString(std::string_view text);

}  // namespace tarn25::object
