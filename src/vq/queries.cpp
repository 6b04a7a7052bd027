// Paths of objects, lookups by path and the plain listings of a datacenter.
#include <set>

#include "base/format.h"
#include "base/strings.h"
#include "rt/list.h"
#include "tarn25/mo/mo.h"
#include "tarn25/mo/records/Folder.h"
#include "tarn25/mo/records/ManagedEntity.h"
#include "tarn25/property/collector.h"
#include "tarn25/types/model.h"
#include "tarn25/types/types/ObjectContent.h"
#include "vq/moid.h"
#include "vq/vq.h"

namespace vq {

namespace {


using Contents = rt::List<tarn25::types::ObjectContent>;

// The contents of a read of `path` alone, cut out of a read of more paths.
Contents onlyPath(const Contents& contents, std::string_view path) {
  Contents out;
  for (const auto& c : contents) {
    tarn25::types::ObjectContent one;
    one.Obj = c.Obj;
    for (const auto& p : c.PropSet) {
      if (p.Name == path) one.PropSet.push_back(p);
    }
    for (const auto& m : c.MissingSet) {
      if (m.Path == path) one.MissingSet.push_back(m);
    }
    out.push_back(std::move(one));
  }
  return out;
}

bool isVMFolder(const tarn25::mo::Folder& f) {
  for (const std::string& t : f.ChildType) {
    if (t == "VirtualMachine") return true;
  }
  return false;
}

std::vector<std::string> vmFolderMoids(const rt::List<tarn25::mo::Folder>& folders) {
  std::vector<std::string> out;
  for (const auto& f : folders) {
    if (isVMFolder(f)) out.push_back(f.Self.Value);
  }
  return out;
}

}  // namespace

// One level of a path walk from a read of "name" and "parent": each taken as a
// read of it alone would give it (the name as ObjectName, the parent as a
// managed-entity record), the name's failure first.
DefaultClient::PathLevel DefaultClient::levelFrom(const Contents& both, const tarn25::object::Common& obj) {
  PathLevel level;
  for (const auto& c : onlyPath(both, "name")) {
    if (c.PropSet.empty()) continue;
    const auto* s = c.PropSet[0].Val.As<std::string>();
    if (s == nullptr) {
      level.err = base::Errorf("%s: name is not text", obj.String());
      return level;
    }
    level.name = *s;
    break;
  }
  tarn25::mo::ManagedEntity entity;
  if (base::Error err = tarn25::mo::LoadObjectContent(onlyPath(both, "parent"), &entity)) {
    level.err = err;
    return level;
  }
  if (entity.Parent) level.parent = entity.Parent->Value;
  return level;
}

DefaultClient::PathLevel DefaultClient::readLevel(const base::Context& ctx, const tarn25::object::Common& obj) {
  Contents both;
  if (base::Error err = obj.Properties(ctx, obj.Reference(), {"name", "parent"}, &both)) {
    PathLevel level;
    level.err = err;
    return level;
  }
  return levelFrom(both, obj);
}

void DefaultClient::prefetchLevels(const base::Context& ctx, std::vector<std::string> moids, PathReads* reads) {
  constexpr size_t kBatch = 1000;
  const auto& api = trevolkClient_->API;
  while (!moids.empty()) {
    std::vector<std::string> next;
    for (size_t at = 0; at < moids.size(); at += kBatch) {
      std::vector<ManagedObjectReference> refs;
      std::map<std::string, std::shared_ptr<tarn25::object::Common>, std::less<>> objs;
      for (size_t i = at; i < std::min(moids.size(), at + kBatch); i++) {
        if (reads->count(moids[i]) || objs.count(moids[i])) continue;
        auto kind = populateGoVQVars(api, moids[i]);
        if (!kind.ok()) continue;
        refs.push_back(kind->Object->Reference());
        objs.emplace(moids[i], kind->Object);
      }
      Contents contents;
      if (refs.empty() || tarn25::property::DefaultCollector(api).Retrieve(ctx, refs, {"name", "parent"}, &contents)) {
        continue;  // each walk reads its levels alone
      }
      for (auto& c : contents) {
        auto obj = objs.find(c.Obj.Value);
        if (obj == objs.end() || !c.MissingSet.empty() || reads->count(c.Obj.Value)) continue;
        Contents one;
        one.push_back(std::move(c));
        PathLevel level = levelFrom(one, *obj->second);
        if (level.err) continue;
        if (level.parent && !reads->count(*level.parent)) next.push_back(*level.parent);
        reads->emplace(obj->first, std::move(level));
      }
    }
    moids = std::move(next);
  }
}

std::pair<InventoryPath, base::Error> DefaultClient::GetPath(const base::Context& ctx, const std::string& moid) {
  PathReads reads;
  return walkPath(ctx, moid, &reads);
}

std::pair<InventoryPath, base::Error> DefaultClient::walkPath(const base::Context& ctx, const std::string& moid,
                                                              PathReads* reads) {
  if (moid.empty()) return {{}, base::Error("a non-empty moid should be passed to GetPath")};
  if (!trevolkClient_) return {{}, Uninitialized()};
  std::vector<std::string> names;  // from the top down, once the walk ends
  InventoryPath out;
  std::string current = moid, defaultFolder;
  std::set<std::string> seen;
  for (;;) {
    // A parent chain that comes back to an object never reaches the root.
    if (!seen.insert(current).second) {
      return {{"", std::move(out.Objects)}, base::Errorf("the parent chain of %s loops at %s", moid, current)};
    }
    auto kind = populateGoVQVars(trevolkClient_->API, current);
    if (!kind.ok()) break;
    auto it = reads->find(current);
    if (it == reads->end()) it = reads->emplace(current, readLevel(ctx, *kind->Object)).first;
    const PathLevel& level = it->second;
    if (level.err) return {{"", std::move(out.Objects)}, level.err};
    names.push_back(level.name);
    if (!level.parent) break;  // the inventory's root folder
    const std::string& parent = *level.parent;
    if (isFolder(current) && isDatacenter(parent)) {
      defaultFolder = current;
    } else if (!isDatacenter(current)) {
      models::PelloraManagementObject o;
      o.Moid = current;
      o.Name = level.name;
      o.ParentMoid = parent;
      o.ResourceType = kind->ResourceType;
      out.Objects.push_back(std::move(o));
    }
    current = parent;
  }
  if (!defaultFolder.empty()) {
    for (auto& o : out.Objects) {
      if (o.ParentMoid == defaultFolder) o.ParentMoid.clear();
    }
  }
  if (names.size() <= 1) return {{"", std::move(out.Objects)}, base::Error("not a valid path")};
  // The top-most name (the root folder's) is no part of a path.
  for (size_t i = names.size() - 1; i-- > 0;) out.Path += "/" + names[i];
  return {std::move(out), {}};
}

std::vector<DefaultClient::WalkedPath> DefaultClient::walkPaths(const base::Context& ctx,
                                                                 const std::vector<std::string>& moids) {
  PathReads reads;  // the walks share the reads of common ancestors
  prefetchLevels(ctx, moids, &reads);
  std::vector<WalkedPath> out;
  out.reserve(moids.size());
  for (const std::string& moid : moids) {
    auto [path, err] = walkPath(ctx, moid, &reads);
    bool canceled = err && ctx.Done();
    out.push_back({moid, std::move(path), std::move(err), canceled});
  }
  return out;
}

base::Result<tarn25::view::ContainerView> DefaultClient::createContainerView(const base::Context& ctx,
                                                                            const std::string& container,
                                                                            const std::vector<std::string>& kinds) {
  if (!trevolkClient_) return Uninitialized();
  const auto& api = trevolkClient_->API;
  ManagedObjectReference ref = api->ServiceContent.RootFolder;
  if (!container.empty() && !tarn25::types::FromString(&ref, container)) {
    return base::Errorf("incorrect managed object reference format for %s", container);
  }
  return tarn25::view::NewManager(api).CreateContainerView(ctx, ref, kinds, true);
}

base::Error DefaultClient::readView(const base::Context& ctx, const std::string& container, const std::string& kind,
                                   const std::vector<std::string>& properties, const rt::Type* dstType, void* dst,
                                   const char* viewError, const char* readError) {
  auto v = createContainerView(base::Context::Background(), container, {kind});
  if (!v.ok()) return base::Wrap(v.error(), viewError);
  if (base::Error err = v->Retrieve(ctx, {kind}, properties, dstType, dst)) return base::Wrap(err, readError);
  return {};
}

base::Result<std::vector<models::PelloraDatacenter>> DefaultClient::GetDatacenters(const base::Context& ctx) {
  if (!trevolkClient_) return Uninitialized();
  BASE_ASSIGN_OR_RETURN_CTX(tarn25::view::ContainerView v, createContainerView(ctx, "", {"Datacenter"}),
                            "error creating datacenter view");
  Contents contents;
  if (base::Error err = v.Retrieve(ctx, {"Datacenter"}, {"name"}, &contents)) {
    return base::Wrap(err, "error retrieving datacenters");
  }
  std::vector<models::PelloraDatacenter> out;
  for (const WalkedPath& w : walkPaths(ctx, ObjectMoids(contents))) {
    if (!w.err) out.push_back(Named<models::PelloraDatacenter>(w.moid, w.path.Path));
  }
  return out;
}

std::vector<std::string> MatchDatacenters(const std::vector<models::PelloraDatacenter>& datacenters,
                                          std::string_view name) {
  if (!name.empty() && name[0] == '*') name.remove_prefix(1);
  std::vector<std::string> out;
  for (const auto& dc : datacenters) {
    if (base::HasSuffix(dc.Name, name)) out.push_back(dc.Moid);
  }
  return out;
}

base::Result<std::string> DefaultClient::GetDataCenterMOID(const base::Context& ctx, const std::string& name) {
  BASE_ASSIGN_OR_RETURN_CTX(std::vector<models::PelloraDatacenter> dcs, GetDatacenters(ctx),
                            "failed to retrieve Data centers");
  std::string text = !name.empty() && name[0] == '*' ? name.substr(1) : name;
  std::vector<std::string> found = MatchDatacenters(dcs, name);
  if (found.size() == 1) return found.back();
  if (found.size() > 1) return base::Errorf("multiple datacenters %s are found", text);
  return base::Errorf("unable to find the datacenter:%v", text);
}

base::Result<std::vector<models::PelloraDatastore>> DefaultClient::GetDatastores(const base::Context& ctx,
                                                                                const std::string& datacenter) {
  if (!trevolkClient_) return Uninitialized();
  Contents contents;
  BASE_RETURN_IF_ERROR(readView(ctx, "Datacenter:" + datacenter, "Datastore", {"name"}, &contents,
                                "error creating container view", "failed to get datastores"));
  std::vector<models::PelloraDatastore> out;
  std::vector<WalkedPath> walks = walkPaths(ctx, ObjectMoids(contents));
  for (size_t i = 0; i < walks.size(); i++) {
    const WalkedPath& w = walks[i];
    out.push_back(Named<models::PelloraDatastore>(w.moid, w.err ? PropertyText(contents[i], "name") : w.path.Path));
  }
  return out;
}

base::Result<std::vector<models::PelloraFolder>> DefaultClient::GetFolders(const base::Context& ctx,
                                                                          const std::string& datacenter) {
  if (!trevolkClient_) return Uninitialized();
  rt::List<tarn25::mo::Folder> folders;
  BASE_RETURN_IF_ERROR(readView(base::Context::Background(), "Datacenter:" + datacenter, "Folder", {"name", "childType"},
                                &folders, "error creating vm folder view", "unable to get folders"));
  std::vector<models::PelloraFolder> out;
  for (const WalkedPath& w : walkPaths(ctx, vmFolderMoids(folders))) {
    if (!w.err) out.push_back(Named<models::PelloraFolder>(w.moid, w.path.Path));
  }
  return out;
}

base::Result<std::vector<models::PelloraResourcePool>> DefaultClient::getResourcePools(const base::Context& ctx,
                                                                                      const std::string& moid,
                                                                                      bool fullPath) {
  if (!trevolkClient_) return Uninitialized();
  std::string container =
      (moid.find("domain") != std::string::npos ? "ClusterComputeResource:" : "Datacenter:") + moid;
  Contents contents;
  BASE_RETURN_IF_ERROR(readView(ctx, container, "ResourcePool", {"name"}, &contents, "error creating container view",
                                "failed to get resource pools"));
  std::vector<models::PelloraResourcePool> out;
  if (!fullPath) {
    for (const auto& c : contents) out.push_back(Named<models::PelloraResourcePool>(c.Obj.Value, PropertyText(c, "name")));
    return out;
  }
  for (const WalkedPath& w : walkPaths(ctx, ObjectMoids(contents))) {
    if (!w.err) out.push_back(Named<models::PelloraResourcePool>(w.moid, w.path.Path));
  }
  return out;
}

base::Result<std::vector<models::PelloraResourcePool>> DefaultClient::GetResourcePools(const base::Context& ctx,
                                                                                      const std::string& moid) {
  return getResourcePools(ctx, moid, true);
}

base::Result<std::vector<models::PelloraVirtualMachine>> DefaultClient::GetVirtualMachines(
    const base::Context& ctx, const std::string& datacenter) {
  if (!trevolkClient_) return Uninitialized();
  Contents contents;
  BASE_RETURN_IF_ERROR(readView(ctx, "Datacenter:" + datacenter, "VirtualMachine", {"name", "config"}, &contents,
                                "error creating container view", "failed to get virtual machines"));
  std::vector<models::PelloraVirtualMachine> out;
  for (const WalkedPath& w : walkPaths(ctx, ObjectMoids(contents))) {
    if (w.err) continue;
    models::PelloraVirtualMachine vm;
    vm.Name = w.path.Path;
    vm.Moid = w.moid;
    out.push_back(std::move(vm));
  }
  return out;
}

base::Result<tarn25::object::ClusterComputeResource> DefaultClient::FindClusterComputeResource(
    const base::Context& ctx, const std::string& datacenter, const std::string& path) {
  BASE_ASSIGN_OR_RETURN(tarn25::find::Finder f, newFinder(ctx, datacenter));
  return f.ClusterComputeResource(ctx, path);
}

base::Result<tarn25::object::Datacenter> DefaultClient::FindDatacenter(const base::Context& ctx,
                                                                      const std::string& datacenter) {
  BASE_ASSIGN_OR_RETURN(tarn25::find::Finder f, newFinder(ctx, datacenter));
  return f.Datacenter(ctx, datacenter);
}

base::Result<std::string> DefaultClient::FindDataCenter(const base::Context& ctx, const std::string& datacenter) {
  if (!trevolkClient_) return Uninitialized();
  tarn25::find::Finder f = tarn25::find::NewFinder(trevolkClient_->API);
  BASE_ASSIGN_OR_RETURN(tarn25::object::Datacenter dc, f.Datacenter(ctx, datacenter));
  return dc.Reference().Value;
}

base::Result<std::string> DefaultClient::FindDatastore(const base::Context& ctx, const std::string& path,
                                                       const std::string& datacenter) {
  BASE_ASSIGN_OR_RETURN(tarn25::find::Finder f, newFinder(ctx, datacenter));
  BASE_ASSIGN_OR_RETURN(tarn25::object::Datastore ds, f.Datastore(ctx, path));
  return ds.Reference().Value;
}

base::Result<std::string> DefaultClient::FindFolder(const base::Context& ctx, const std::string& path,
                                                    const std::string& datacenter) {
  BASE_ASSIGN_OR_RETURN(tarn25::find::Finder f, newFinder(ctx, datacenter));
  BASE_ASSIGN_OR_RETURN(tarn25::object::Folder folder, f.Folder(ctx, path));
  return folder.Reference().Value;
}

base::Result<std::string> DefaultClient::FindNetwork(const base::Context& ctx, const std::string& path,
                                                     const std::string& datacenter) {
  BASE_ASSIGN_OR_RETURN(tarn25::find::Finder f, newFinder(ctx, datacenter));
  BASE_ASSIGN_OR_RETURN(std::shared_ptr<tarn25::object::NetworkReference> n, f.Network(ctx, path));
  return n->Reference().Value;
}

base::Result<std::string> DefaultClient::FindResourcePool(const base::Context& ctx, const std::string& path,
                                                          const std::string& datacenter) {
  BASE_ASSIGN_OR_RETURN(tarn25::find::Finder f, newFinder(ctx, datacenter));
  BASE_ASSIGN_OR_RETURN(tarn25::object::ResourcePool pool, f.ResourcePool(ctx, path));
  return pool.Reference().Value;
}

base::Result<tarn25::object::VirtualMachine> DefaultClient::FindVirtualMachine(const base::Context& ctx,
                                                                              const std::string& path,
                                                                              const std::string& datacenter) {
  BASE_ASSIGN_OR_RETURN(tarn25::find::Finder f, newFinder(ctx, datacenter));
  return f.VirtualMachine(ctx, path);
}

}  // namespace vq
