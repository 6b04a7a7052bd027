// Networks under names unique in their list, and the compute-resource tree.
#include <map>
#include <unordered_map>

#include "base/format.h"
#include "rt/list.h"
#include "tarn25/find/error.h"
#include "tarn25/mo/records/DistributedVirtualPortgroup.h"
#include "tarn25/types/types/ObjectContent.h"
#include "vq/moid.h"
#include "vq/vq.h"

namespace vq {

namespace {

// A name's first occurrence stores false, every later one true: after the
// walk a name maps to true when it occurs at least twice.
std::map<std::string, bool> GetDuplicateNetworks(const std::vector<models::PelloraNetwork>& networks) {
  std::map<std::string, bool> out;
  for (const auto& n : networks) {
    auto [it, fresh] = out.emplace(n.Name, false);
    if (!fresh) it->second = true;
  }
  return out;
}

bool isDuplicate(const std::map<std::string, bool>& table, const std::string& name) {
  auto it = table.find(name);
  return it != table.end() && it->second;
}

void changeNetworkNameToMoid(models::PelloraNetwork& n) {
  n.DisplayName = n.Name + "(" + n.Moid + ")";
  n.Name = n.Moid;
}

// The switch's name, read through the port group's configuration.
base::Result<std::string> getVirtualSwitchName(const base::Context& ctx,
                                               const std::shared_ptr<tarn25::client::Client>& api,
                                               const tarn25::mo::DistributedVirtualPortgroup& pg) {
  if (!pg.Config.DistributedVirtualSwitch) return base::Error("the port group names no switch");
  BASE_ASSIGN_OR_RETURN(MoidKind sw, populateGoVQVars(api, pg.Config.DistributedVirtualSwitch->Value));
  return sw.Object->ObjectName(ctx);
}

// The current name up to its last "/", then the switch's and the port group's names.
base::Result<std::string> getNetworkNameWithVirtualSwitch(const base::Context& ctx,
                                                          const std::shared_ptr<tarn25::client::Client>& api,
                                                          const std::string& current, const MoidKind& pg) {
  tarn25::mo::DistributedVirtualPortgroup record;
  BASE_RETURN_IF_ERROR(pg.Object->Properties(ctx, pg.Object->Reference(), {"config"}, &record));
  BASE_ASSIGN_OR_RETURN(std::string name, pg.Object->ObjectName(ctx));
  BASE_ASSIGN_OR_RETURN(std::string sw, getVirtualSwitchName(ctx, api, record));
  size_t slash = current.rfind('/');
  // A plain name (its path was unreadable) has no parent part to keep.
  if (slash == std::string::npos) return base::Error("the network has no path");
  return current.substr(0, slash) + "/" + sw + "/" + name;
}

}  // namespace

base::Result<std::vector<models::PelloraNetwork>> DefaultClient::GetNetworks(const base::Context& ctx,
                                                                            const std::string& datacenter) {
  if (!trevolkClient_) return Uninitialized();
  rt::List<tarn25::types::ObjectContent> contents;
  BASE_RETURN_IF_ERROR(readView(ctx, "Datacenter:" + datacenter, "Network", {"name"}, &contents,
                                "error creating container view", "failed to get networks"));
  std::vector<models::PelloraNetwork> out;
  std::vector<WalkedPath> walks = walkPaths(ctx, ObjectMoids(contents));
  for (size_t i = 0; i < walks.size(); i++) {
    models::PelloraNetwork n;
    n.Moid = contents[i].Obj.Type + ":" + walks[i].moid;
    n.Name = walks[i].err ? PropertyText(contents[i], "name") : walks[i].path.Path;
    n.DisplayName = n.Name;
    out.push_back(std::move(n));
  }
  const std::map<std::string, bool> dups = GetDuplicateNetworks(out);
  for (auto& n : out) {
    // Every member of a group of equal names, the first one too.
    if (!isDuplicate(dups, n.Name)) continue;
    auto kind = populateGoVQVars(trevolkClient_->API, n.Moid.substr(n.Moid.find(':') + 1));
    if (!kind.ok() || kind->Type != "DistributedVirtualPortgroup") {
      changeNetworkNameToMoid(n);
      continue;
    }
    auto qualified = getNetworkNameWithVirtualSwitch(ctx, trevolkClient_->API, n.Name, *kind);
    if (!qualified.ok()) {
      changeNetworkNameToMoid(n);
      continue;
    }
    auto found = FindNetwork(ctx, *qualified, "");
    if (!found.ok() && found.error().Find<tarn25::find::MultipleFoundError>()) {
      changeNetworkNameToMoid(n);
      continue;
    }
    n.Name = *qualified;
    n.DisplayName = *qualified;
  }
  return out;
}

base::Result<std::vector<models::PelloraManagementObject>> DefaultClient::GetComputeResources(
    const base::Context& ctx, const std::string& datacenter) {
  if (!trevolkClient_) return Uninitialized();
  rt::List<tarn25::types::ObjectContent> pools;
  BASE_RETURN_IF_ERROR(readView(ctx, "Datacenter:" + datacenter, "ResourcePool", {}, &pools,
                                "error creating container view", "failed to get resource pools"));
  std::unordered_map<std::string, models::PelloraManagementObject> byMoid;
  for (const WalkedPath& w : walkPaths(ctx, ObjectMoids(pools))) {
    if (w.err) continue;
    for (const auto& o : w.path.Objects) {
      if (o.Moid == w.moid || !byMoid.count(o.Moid)) byMoid[o.Moid] = o;
    }
    byMoid[w.moid].Path = w.path.Path;
  }
  // Root pools give way to their cluster or stand-alone host.
  std::unordered_map<std::string, std::string> rootParent;
  for (const auto& [moid, o] : byMoid) {
    if (isClusterComputeResource(o.ParentMoid) || isHostComputeResource(o.ParentMoid)) rootParent[moid] = o.ParentMoid;
  }
  for (const auto& [root, parent] : rootParent) {
    const std::string& rootPath = byMoid[root].Path;
    size_t slash = rootPath.rfind('/');
    if (byMoid.count(parent)) byMoid[parent].Path = slash == std::string::npos ? "" : rootPath.substr(0, slash);
    byMoid.erase(root);
  }
  std::vector<models::PelloraManagementObject> out;
  for (auto& [moid, o] : byMoid) {
    auto it = rootParent.find(o.ParentMoid);
    if (it != rootParent.end()) o.ParentMoid = it->second;
    out.push_back(std::move(o));
  }
  return out;
}

}  // namespace vq
