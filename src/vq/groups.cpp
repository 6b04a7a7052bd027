// Clusters by tag, host and VM groups of clusters, regions and zones from tags.
#include <map>
#include <set>

#include "base/format.h"
#include "rt/list.h"
#include "tarn25/mo/records/ClusterComputeResource.h"
#include "tarn25/mo/records/Datastore.h"
#include "tarn25/mo/records/HostSystem.h"
#include "tarn25/types/types/ClusterHostGroup.h"
#include "tarn25/types/types/ClusterVmGroup.h"
#include "tarn25/types/types/ClusterVmHostRuleInfo.h"
#include "vq/moid.h"
#include "vq/vq.h"

namespace vq {

namespace {

namespace tags = tarn25::lorap::tags;
namespace tt = tarn25::types;


ManagedObjectReference Ref(std::string type, std::string moid) {
  ManagedObjectReference r;
  r.Type = std::move(type);
  r.Value = std::move(moid);
  return r;
}

// The references of one type, rebuilt without the server identifier.
std::vector<ManagedObjectReference> convertMoReferencesToManagedObjectReference(
    const std::vector<ManagedObjectReference>& refs, std::string_view type) {
  std::vector<ManagedObjectReference> out;
  for (const auto& r : refs) {
    if (r.Type == type) out.push_back(Ref(r.Type, r.Value));
  }
  return out;
}

std::vector<std::string> convertManagedObjectReferencesToMoids(const std::vector<ManagedObjectReference>& refs) {
  std::vector<std::string> out;
  for (const auto& r : refs) out.push_back(r.Value);
  return out;
}

bool isContainsMoid(const std::vector<std::string>& moids, const std::vector<std::string>& candidates) {
  for (const auto& c : candidates) {
    for (const auto& m : moids) {
      if (m == c) return true;
    }
  }
  return false;
}

std::vector<tarn25::mo::ClusterComputeResource> getSelectedClusterComputeResource(
    const rt::List<tarn25::mo::ClusterComputeResource>& clusters, const std::vector<ManagedObjectReference>& refs) {
  std::vector<std::string> moids = convertManagedObjectReferencesToMoids(refs);
  std::vector<tarn25::mo::ClusterComputeResource> out;
  for (const auto& c : clusters) {
    if (isContainsMoid(moids, {c.Self.Value})) out.push_back(c);
  }
  return out;
}

std::vector<tarn25::mo::ClusterComputeResource> getSelectedClusterComputeResourceByHostReferences(
    const rt::List<tarn25::mo::ClusterComputeResource>& clusters, const std::vector<ManagedObjectReference>& hosts) {
  std::vector<std::string> moids = convertManagedObjectReferencesToMoids(hosts);
  std::vector<tarn25::mo::ClusterComputeResource> out;
  for (const auto& c : clusters) {
    if (isContainsMoid(moids, convertManagedObjectReferencesToMoids(ToVector(c.Host)))) out.push_back(c);
  }
  return out;
}

template <class Records>
std::vector<ManagedObjectReference> convertToMoReferences(const Records& records) {
  std::vector<ManagedObjectReference> out;
  for (const auto& r : records) out.push_back(r.Self);
  return out;
}

std::vector<ManagedObjectReference> removeRepeatedManagedObjectReferences(
    const std::vector<ManagedObjectReference>& refs) {
  std::map<std::string, ManagedObjectReference> by_moid;
  for (const auto& r : refs) by_moid.emplace(r.Value, r);
  std::vector<ManagedObjectReference> out;
  for (auto& [moid, r] : by_moid) out.push_back(r);
  return out;
}

struct Groups {
  std::vector<tt::ClusterHostGroup> hosts;
  std::vector<tt::ClusterVmGroup> vms;
};

Groups groupBaseClusterGroupInfo(const std::vector<tt::BaseClusterGroupInfo>& groups) {
  Groups out;
  for (const auto& g : groups) {
    if (const auto* h = g.As<tt::ClusterHostGroup>()) out.hosts.push_back(*h);
    if (const auto* v = g.As<tt::ClusterVmGroup>()) out.vms.push_back(*v);
  }
  return out;
}

std::vector<tt::ClusterVmHostRuleInfo> groupClusterRuleInfo(const std::vector<tt::BaseClusterRuleInfo>& rules) {
  std::vector<tt::ClusterVmHostRuleInfo> out;
  for (const auto& r : rules) {
    if (const auto* vh = r.As<tt::ClusterVmHostRuleInfo>()) out.push_back(*vh);
  }
  return out;
}

// Each call reads the configuration anew.
base::Result<tt::ClusterConfigInfoEx> getClusterConfiguration(const base::Context& ctx,
                                                              const std::shared_ptr<tarn25::client::Client>& api,
                                                              const ManagedObjectReference& cluster) {
  auto config = tarn25::object::NewClusterComputeResource(api, cluster).Configuration(ctx);
  if (!config.ok()) {
    return base::Wrapf(config.error(), "failed to get the specified cluster configuration with moid %v", cluster.Value);
  }
  return config;
}

base::Result<std::vector<tt::BaseClusterGroupInfo>> getBaseClusterGroupInfos(
    const base::Context& ctx, const std::shared_ptr<tarn25::client::Client>& api, const ManagedObjectReference& c) {
  BASE_ASSIGN_OR_RETURN(tt::ClusterConfigInfoEx config, getClusterConfiguration(ctx, api, c));
  return std::move(config.Group);
}

base::Result<std::vector<tt::BaseClusterRuleInfo>> getBaseClusterRuleInfos(
    const base::Context& ctx, const std::shared_ptr<tarn25::client::Client>& api, const ManagedObjectReference& c) {
  BASE_ASSIGN_OR_RETURN(tt::ClusterConfigInfoEx config, getClusterConfiguration(ctx, api, c));
  return std::move(config.Rule);
}

base::Result<std::vector<tt::ClusterHostGroup>> getClusterHostGroups(
    const base::Context& ctx, const std::shared_ptr<tarn25::client::Client>& api, const ManagedObjectReference& c) {
  BASE_ASSIGN_OR_RETURN(std::vector<tt::BaseClusterGroupInfo> groups, getBaseClusterGroupInfos(ctx, api, c));
  return hostGroupsOf(groups);
}

base::Result<std::optional<tt::ClusterHostGroup>> getClusterHostGroup(
    const base::Context& ctx, const std::shared_ptr<tarn25::client::Client>& api, const ManagedObjectReference& c,
    const std::string& name) {
  BASE_ASSIGN_OR_RETURN(std::vector<tt::ClusterHostGroup> groups, getClusterHostGroups(ctx, api, c));
  for (auto& g : groups) {
    if (g.Name == name) return std::optional<tt::ClusterHostGroup>(std::move(g));
  }
  return std::optional<tt::ClusterHostGroup>();
}

// The VM groups that a VM-host rule ties to the host group as affine.
base::Result<std::vector<tt::ClusterVmGroup>> getClusterVMGroups(const base::Context& ctx,
                                                                 const std::shared_ptr<tarn25::client::Client>& api,
                                                                 const ManagedObjectReference& c,
                                                                 const std::string& hostGroup) {
  BASE_ASSIGN_OR_RETURN(std::vector<tt::BaseClusterGroupInfo> groups, getBaseClusterGroupInfos(ctx, api, c));
  BASE_ASSIGN_OR_RETURN(std::vector<tt::BaseClusterRuleInfo> rules, getBaseClusterRuleInfos(ctx, api, c));
  return affineVMGroups(groups, rules, hostGroup);
}

bool isTagInList(const std::vector<models::PelloraTag>& tags, const std::string& id) {
  for (const auto& t : tags) {
    if (t.UID == id) return true;
  }
  return false;
}

// Category identifier to the category with its tags; every tag's category
// is read with a request of its own.
base::Result<std::map<std::string, PelloraTagCategory>> getPelloraTagCategoryByTags(
    const base::Context& ctx, tags::Manager& m, const std::vector<tags::Tag>& list) {
  std::map<std::string, PelloraTagCategory> out;
  for (const tags::Tag& t : list) {
    PelloraTagCategory entry = out.count(t.CategoryID) ? out[t.CategoryID] : PelloraTagCategory{};
    auto category = m.GetCategory(ctx, t.CategoryID);
    if (!category.ok()) return base::Wrap(category.error(), "error get tag category with id");
    entry.Name = category->Name;
    entry.UID = category->ID;
    if (!isTagInList(entry.Tags, t.ID)) {
      models::PelloraTag tag;
      tag.Name = t.Name;
      tag.UID = t.ID;
      entry.Tags.push_back(std::move(tag));
    }
    out[t.CategoryID] = std::move(entry);
  }
  return out;
}

// A region or zone record per category.
template <class Record>
base::Result<std::vector<Record>> recordsByTags(const base::Context& ctx, tags::Manager& m,
                                                const std::vector<tags::Tag>& list) {
  BASE_ASSIGN_OR_RETURN_CTX(auto categories, getPelloraTagCategoryByTags(ctx, m, list),
                            "error get tag categories with tags");
  std::vector<Record> out;
  for (auto& [id, c] : categories) {
    Record r;
    r.Name = c.Name;
    r.UID = c.UID;
    auto& tags = r.Tags.emplace();
    for (const auto& t : c.Tags) tags.emplace_back().emplace(t);
    out.push_back(std::move(r));
  }
  return out;
}

}  // namespace

std::vector<tt::ClusterHostGroup> hostGroupsOf(const std::vector<tt::BaseClusterGroupInfo>& groups) {
  return groupBaseClusterGroupInfo(groups).hosts;
}

std::vector<tt::ClusterVmGroup> affineVMGroups(const std::vector<tt::BaseClusterGroupInfo>& groups,
                                               const std::vector<tt::BaseClusterRuleInfo>& rules,
                                               const std::string& hostGroup) {
  std::set<std::string> names;
  for (const auto& r : groupClusterRuleInfo(rules)) {
    if (!r.VmGroupName.empty() && !r.AffineHostGroupName.empty() && r.AffineHostGroupName == hostGroup) {
      names.insert(r.VmGroupName);
    }
  }
  std::vector<tt::ClusterVmGroup> out;
  for (auto& g : groupBaseClusterGroupInfo(groups).vms) {
    if (names.count(g.Name)) out.push_back(std::move(g));
  }
  return out;
}

base::Result<std::vector<models::PelloraCluster>> DefaultClient::GetClusters(const base::Context& ctx,
                                                                            const std::string& datacenter,
                                                                            const std::string& tag) {
  if (!trevolkClient_) return Uninitialized();
  if (tag.empty()) return std::vector<models::PelloraCluster>();
  auto attached = tagManager_->ListAttachedObjects(ctx, tag);
  if (!attached.ok()) return base::Wrap(attached.error(), "error list attached object with tag");
  auto refs = convertMoReferencesToManagedObjectReference(*attached, "ClusterComputeResource");
  rt::List<tarn25::mo::ClusterComputeResource> clusters;
  BASE_RETURN_IF_ERROR(readView(ctx, "Datacenter:" + datacenter, "ClusterComputeResource", {"name"}, &clusters,
                                "error creating container view", "failed to get clusters"));
  std::vector<models::PelloraCluster> out;
  for (const auto& c : getSelectedClusterComputeResource(clusters, refs)) {
    models::PelloraCluster rec;
    rec.Moid = c.Self.Value;
    rec.Name = c.Name;
    auto& pools = rec.ResourcePools.emplace();
    auto listed = getResourcePools(ctx, c.Self.Value, false);
    if (listed.ok()) {
      for (auto& p : *listed) pools.emplace_back().emplace(std::move(p));
    }
    out.push_back(std::move(rec));
  }
  return out;
}

base::Result<std::vector<models::PelloraDatastore>> DefaultClient::GetClusterDatastores(const base::Context& ctx,
                                                                                       const std::string& cluster,
                                                                                       const std::string& hostGroup) {
  if (!trevolkClient_) return Uninitialized();
  const ManagedObjectReference ref = Ref("ClusterComputeResource", cluster);
  tarn25::mo::ClusterComputeResource record;
  if (base::Error err = trevolkClient_->RetrieveOne(ctx, ref, {"datastore"}, &record)) {
    return base::Wrapf(err, "failed to get the specified cluster with moid %v", cluster);
  }
  std::vector<ManagedObjectReference> datastores = ToVector(record.Datastore);
  if (!hostGroup.empty()) {
    BASE_ASSIGN_OR_RETURN(std::optional<tt::ClusterHostGroup> group,
                          getClusterHostGroup(ctx, tarnClient_, ref, hostGroup));
    if (!group || group->Host.empty()) return std::vector<models::PelloraDatastore>();
    rt::List<tarn25::mo::HostSystem> hosts;
    if (base::Error err = trevolkClient_->Retrieve(ctx, ToVector(group->Host), {"datastore"}, &hosts)) {
      return base::Wrapf(err, "failed to get hosts with hostgroup %v", hostGroup);
    }
    std::vector<ManagedObjectReference> all;
    for (const auto& h : hosts) all.insert(all.end(), h.Datastore.begin(), h.Datastore.end());
    datastores = removeRepeatedManagedObjectReferences(all);
  }
  rt::List<tarn25::mo::Datastore> named;
  if (base::Error err = trevolkClient_->Retrieve(ctx, datastores, {"name"}, &named)) {
    return base::Wrapf(err, "failed to get datastores of the specified cluster with moid %v", cluster);
  }
  std::vector<models::PelloraDatastore> out;
  std::vector<std::string> moids;
  for (const auto& d : named) moids.push_back(d.Self.Value);
  std::vector<WalkedPath> walks = walkPaths(ctx, moids);
  for (size_t i = 0; i < walks.size(); i++) {
    out.push_back(Named<models::PelloraDatastore>(walks[i].moid, walks[i].err ? named[i].Name : walks[i].path.Path));
  }
  return out;
}

std::pair<std::vector<models::PelloraHostGroup>, base::Error> DefaultClient::GetPelloraHostGroups(
    const base::Context& ctx, const std::string& datacenter, const std::string& tag) {
  if (!trevolkClient_) return {{}, Uninitialized()};
  auto attached = tagManager_->ListAttachedObjects(ctx, tag);
  if (!attached.ok()) return {{}, base::Wrap(attached.error(), "error list attached object with tag")};
  auto hosts = convertMoReferencesToManagedObjectReference(*attached, "HostSystem");
  rt::List<tarn25::mo::ClusterComputeResource> clusters;
  if (base::Error err = readView(ctx, "Datacenter:" + datacenter, "ClusterComputeResource", {"name", "host"}, &clusters,
                                 "error creating container view", "failed to get clusters")) {
    return {{}, err};
  }
  std::vector<models::PelloraHostGroup> out;
  for (const auto& c : getSelectedClusterComputeResourceByHostReferences(clusters, hosts)) {
    auto groups = getClusterHostGroups(ctx, tarnClient_, c.Self);
    if (!groups.ok()) return {std::move(out), groups.error()};
    for (const auto& g : *groups) out.push_back(OfCluster<models::PelloraHostGroup>(c.Name, c.Self.Value, g.Name));
  }
  return {std::move(out), {}};
}

base::Result<std::vector<models::PelloraVMGroup>> DefaultClient::GetPelloraVMGroups(const base::Context& ctx,
                                                                                   const std::string& cluster,
                                                                                   const std::string& hostGroup) {
  if (!trevolkClient_) return Uninitialized();
  const ManagedObjectReference ref = Ref("ClusterComputeResource", cluster);
  tarn25::mo::ClusterComputeResource record;
  if (base::Error err = trevolkClient_->RetrieveOne(ctx, ref, {"name", "host"}, &record)) {
    return base::Wrapf(err, "failed to get the specified cluster with moid %v", cluster);
  }
  BASE_ASSIGN_OR_RETURN(std::vector<tt::ClusterVmGroup> groups, getClusterVMGroups(ctx, tarnClient_, ref, hostGroup));
  std::vector<models::PelloraVMGroup> out;
  for (const auto& g : groups) out.push_back(OfCluster<models::PelloraVMGroup>(record.Name, cluster, g.Name));
  return out;
}

base::Result<std::vector<models::PelloraRegion>> DefaultClient::GetPelloraRegions(const base::Context& ctx,
                                                                                 const std::string& datacenter) {
  if (!trevolkClient_) return Uninitialized();
  auto attached = tagManager_->GetAttachedTags(ctx, Ref("Datacenter", datacenter));
  if (!attached.ok()) return base::Wrap(attached.error(), "error list tags with datacenter");
  auto regions = recordsByTags<models::PelloraRegion>(ctx, *tagManager_, *attached);
  if (!regions.ok()) return base::Wrap(regions.error(), "error list PelloraRegion with tags");
  return regions;
}

base::Result<std::vector<models::PelloraZone>> DefaultClient::GetPelloraZones(const base::Context& ctx,
                                                                             const std::string& datacenter,
                                                                             const std::string& resourceType) {
  if (!trevolkClient_) return Uninitialized();
  std::vector<ManagedObjectReference> objects;
  const std::string container = "Datacenter:" + datacenter;
  if (resourceType == models::kPelloraAZTypeCluster.value) {
    rt::List<tarn25::mo::ClusterComputeResource> clusters;
    BASE_RETURN_IF_ERROR(readView(ctx, container, "ClusterComputeResource", {"name", "host"}, &clusters,
                                  "error creating container view", "failed to get clusters"));
    objects = convertToMoReferences(clusters);
  } else if (resourceType == models::kPelloraAZTypeHostgroup.value) {
    rt::List<tarn25::mo::HostSystem> hosts;
    BASE_RETURN_IF_ERROR(readView(ctx, container, "HostSystem", {"name"}, &hosts, "error creating container view",
                                  "failed to get host systems"));
    objects = convertToMoReferences(hosts);
  } else {
    return base::Errorf("the input resourceType %v is not supported", resourceType);
  }
  auto zones = [&]() -> base::Result<std::vector<models::PelloraZone>> {
    auto attached = tagManager_->GetAttachedTagsOnObjects(ctx, objects);
    if (!attached.ok()) return base::Wrap(attached.error(), "error list attached tags with object ids");
    std::vector<tags::Tag> all;
    for (const auto& a : *attached) all.insert(all.end(), a.Tags.begin(), a.Tags.end());
    auto grouped = recordsByTags<models::PelloraZone>(ctx, *tagManager_, all);
    if (!grouped.ok()) return base::Wrap(grouped.error(), "error get PelloraZone list with tags");
    return grouped;
  }();
  if (!zones.ok()) {
    return base::Wrapf(zones.error(), "error list pellora zones under datacenter %v with resource type %v",
                       datacenter, resourceType);
  }
  return zones;
}

base::Result<bool> DefaultClient::HasTag(const base::Context& ctx, const ManagedObjectReference& obj,
                                         const std::string& tag) {
  if (!tagManager_) return UninitializedRest();
  BASE_ASSIGN_OR_RETURN(std::vector<tags::Tag> attached, tagManager_->GetAttachedTags(ctx, obj));
  for (const auto& t : attached) {
    if (t.Name == tag) return true;
  }
  return false;
}

}  // namespace vq
