// The inventory finder: inventory paths, shell-style patterns, bare names
// and managed-object ids turned into typed wrappers.
//
//   find::Finder f = find::NewFinder(api);          // the only datacenter becomes current
//   BASE_ASSIGN_OR_RETURN(object::VirtualMachine vm, f.VirtualMachine(ctx, "web-01"));
//   vm.InventoryPath;                               // "/DC1/vm/web-01"
//   f.VirtualMachineList(ctx, "/DC1/vm/...");       // the whole subtree
//
// An argument holding "/" is walked along its path, one listing per
// component (list mode); any other name is searched for below the current
// datacenter's folder of the lookup's kind (search mode), or below the root
// for a name that begins with "/". TESSOLY_FINDER_LIST_MODE=true in the
// client's settings puts every lookup into list mode. Nothing found and several found where
// one is asked for are told apart by the error's payload (find/error.h).
//
// Thread-safety: a Finder serves one task at a time; distinct finders on one
// client are independent.
#pragma once

#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "base/context.h"
#include "base/result.h"
#include "tarn25/client/client.h"
#include "tarn25/find/error.h"
#include "tarn25/list/lister.h"
#include "tarn25/object/datastore.h"
#include "tarn25/object/host_system.h"
#include "tarn25/object/object.h"
#include "tarn25/object/virtual_machine.h"
#include "tarn25/property/collector.h"

namespace tarn25::find {

// The inventory path of any object, from its ancestry.
base::Result<std::string> InventoryPath(const base::Context& ctx, const std::shared_ptr<client::Client>& c,
                                        const types::ManagedObjectReference& ref);

class Finder {
 public:
  Finder(std::shared_ptr<client::Client> c, bool all);

  void SetDatacenter(object::Datacenter dc);

  base::Result<std::vector<object::Datacenter>> DatacenterList(const base::Context& ctx, const std::string& path);
  base::Result<std::vector<object::Datastore>> DatastoreList(const base::Context& ctx, const std::string& path);
  base::Result<std::vector<object::ClusterComputeResource>> ClusterComputeResourceList(const base::Context& ctx,
                                                                                     const std::string& path);
  base::Result<std::vector<std::shared_ptr<object::NetworkReference>>> NetworkList(const base::Context& ctx,
                                                                                  const std::string& path);
  base::Result<std::vector<object::ResourcePool>> ResourcePoolList(const base::Context& ctx, const std::string& path);
  base::Result<std::vector<object::VirtualMachine>> VirtualMachineList(const base::Context& ctx,
                                                                      const std::string& path);
  base::Result<std::vector<object::Folder>> FolderList(const base::Context& ctx, const std::string& path);

  base::Result<object::Datacenter> Datacenter(const base::Context& ctx, const std::string& path);
  base::Result<object::Datastore> Datastore(const base::Context& ctx, const std::string& path);
  base::Result<object::ClusterComputeResource> ClusterComputeResource(const base::Context& ctx,
                                                                     const std::string& path);
  base::Result<std::shared_ptr<object::NetworkReference>> Network(const base::Context& ctx, const std::string& path);
  base::Result<object::ResourcePool> ResourcePool(const base::Context& ctx, const std::string& path);
  base::Result<object::VirtualMachine> VirtualMachine(const base::Context& ctx, const std::string& path);
  base::Result<object::Folder> Folder(const base::Context& ctx, const std::string& path);

  // The only datacenter of the inventory.
  base::Result<object::Datacenter> DefaultDatacenter(const base::Context& ctx);
  // The matching elements themselves; every kind when `kinds` is empty.
  base::Result<std::vector<list::Element>> ManagedObjectList(const base::Context& ctx, const std::string& path,
                                                             const std::vector<std::string>& kinds = {});

  // What a lookup asks of the walk.
  struct Spec {
    std::function<base::Result<types::ManagedObjectReference>(const base::Context&)> Relative;
    std::optional<bool> ListMode;
    bool Contents = false;
    std::vector<std::string> Parents, Include, Nested, ChildType;
  };

 private:
  base::Result<std::vector<list::Element>> Find(const base::Context& ctx, Spec s, const std::string& arg);
  base::Result<std::vector<list::Element>> ListWalk(const base::Context& ctx, const Spec& s,
                                                    const list::Element& e, std::vector<std::string> parts);
  base::Error SearchWalk(const base::Context& ctx, const Spec& s, const list::Element& e,
                         const std::vector<std::string>& parts, std::vector<list::Element>* out);
  bool RootShortcut(const base::Context& ctx, list::Element* start, const std::vector<std::string>& parts);
  Spec FolderSpec(const std::vector<std::string>& include = {});

  base::Result<object::Datacenter> CurrentDatacenter() const;
  base::Result<object::DatacenterFolders> Folders(const base::Context& ctx);
  // The folder getters as a Spec's Relative.
  std::function<base::Result<types::ManagedObjectReference>(const base::Context&)> InFolder(
      object::Folder object::DatacenterFolders::*folder);
  base::Result<std::vector<std::shared_ptr<object::NetworkReference>>> NetworkById(const base::Context& ctx,
                                                                                  const std::string& id);

  std::shared_ptr<client::Client> client_;
  struct {
    property::Collector Collector;
    bool All = false;
  } r_;
  std::optional<object::Datacenter> dc_;
  object::SearchIndex si_;
  std::optional<object::DatacenterFolders> folders_;
};

// A finder on the client. Exactly one flag sets `All`; with no flag at all
// the only datacenter (when there is one) becomes current.
Finder NewFinder(std::shared_ptr<client::Client> c, std::initializer_list<bool> flags = {});

}  // namespace tarn25::find
