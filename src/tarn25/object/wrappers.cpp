// The reading operations of the inventory wrappers, and the choice of
// wrapper by reference type.
#include <map>

#include "base/format.h"
#include "tarn25/mo/mo.h"
#include "tarn25/mo/records/ClusterComputeResource.h"
#include "tarn25/mo/records/ComputeResource.h"
#include "tarn25/mo/records/Datacenter.h"
#include "tarn25/mo/records/DistributedVirtualPortgroup.h"
#include "tarn25/mo/records/DistributedVirtualSwitch.h"
#include "tarn25/mo/records/Folder.h"
#include "tarn25/mo/records/HostSystem.h"
#include "tarn25/mo/records/OpaqueNetwork.h"
#include "tarn25/mo/records/ResourcePool.h"
#include "tarn25/object/datastore.h"
#include "tarn25/object/host_system.h"
#include "tarn25/object/object.h"
#include "tarn25/object/virtual_machine.h"
#include "tarn25/object/object_internal.h"
#include "tarn25/types/types/DVPortgroupConfigInfo.h"
#include "tarn25/types/types/FindByInventoryPath.h"
#include "tarn25/types/types/FindByInventoryPathResponse.h"
#include "tarn25/types/types/OptionValue.h"
#include "tarn25/types/types/QueryOptions.h"
#include "tarn25/types/types/QueryOptionsResponse.h"
#include "tarn25/types/types/UpdateOptions.h"
#include "tarn25/types/types/UpdateOptionsResponse.h"
#include "tarn25/types/types/VirtualEthernetCardDistributedVirtualPortBackingInfo.h"
#include "tarn25/types/types/VirtualEthernetCardNetworkBackingInfo.h"
#include "tarn25/types/types/VirtualEthernetCardOpaqueNetworkBackingInfo.h"

namespace tarn25::object {

base::Error NoResponse(std::string_view method) { return base::Errorf("%s: the reply holds no response", method); }

// Reads the child references in one request and wraps them locally through NewReference, keeping
// the server's order. The children get no inventory path here.
base::Result<std::vector<std::shared_ptr<Common>>> Folder::Children(const base::Context& ctx) const {
  mo::Folder f;
  BASE_RETURN_IF_ERROR(Properties(ctx, r_, {"childEntity"}, &f));
  std::vector<std::shared_ptr<Common>> out;
  for (const ManagedObjectReference& ref : f.ChildEntity) {
    auto w = NewReference(c_, ref);
    // A child whose type has no wrapper is skipped instead of failing the whole listing, so the
    // result can be shorter than childEntity.
    if (w.ok()) out.push_back(*w);
  }
  return out;
}

// One request brings the datacenter's name and the references of its four folders. The folder
// paths are then built from fixed last parts, so the folders themselves are not read.
base::Result<DatacenterFolders> Datacenter::Folders(const base::Context& ctx) const {
  mo::Datacenter dc;
  BASE_RETURN_IF_ERROR(Properties(ctx, r_, {"name", "vmFolder", "hostFolder", "datastoreFolder", "networkFolder"}, &dc));
  DatacenterFolders out{Folder(c_, dc.VmFolder), Folder(c_, dc.HostFolder), Folder(c_, dc.DatastoreFolder),
                        Folder(c_, dc.NetworkFolder)};
  // A path set earlier wins. Without one the datacenter is taken to sit directly under the root:
  // the name "DC1" gives the base "/DC1", to which "vm", "host" and the others are joined.
  std::string base = InventoryPath.empty() ? "/" + dc.Name : InventoryPath;
  out.VmFolder.SetInventoryPath(JoinPath(base, "vm"));
  out.HostFolder.SetInventoryPath(JoinPath(base, "host"));
  out.DatastoreFolder.SetInventoryPath(JoinPath(base, "datastore"));
  out.NetworkFolder.SetInventoryPath(JoinPath(base, "network"));
  return out;
}

// Has three outcomes: an error when the call fails or the found type has no wrapper, a null
// pointer with success when nothing lies at the path, and otherwise a wrapper that carries the
// path.
base::Result<std::shared_ptr<Common>> SearchIndex::FindByInventoryPath(const base::Context& ctx,
                                                                      const std::string& path) const {
  types::FindByInventoryPath req;
  req.InventoryPath = path;
  BASE_ASSIGN_OR_RETURN(rt::Box<ManagedObjectReference> found, ReturnedOrEmpty(*this, ctx, req));
  // Not found is a success here, so callers must test the pointer as well as the result before
  // using it.
  if (!found) return std::shared_ptr<Common>();
  BASE_ASSIGN_OR_RETURN(std::shared_ptr<Common> w, NewReference(c_, *found));
  // The wrapper keeps the path exactly as the caller wrote it; no property is read to build one.
  w->SetInventoryPath(path);
  return w;
}

// Builds the wrapper from the service content the client already holds, without a request. Paths
// of objects below it start from "/".
Folder NewRootFolder(std::shared_ptr<client::Client> c) {
  // The reference is copied out before the client pointer is moved; reading it through c after the
  // move would go through a null pointer.
  ManagedObjectReference root = c->ServiceContent.RootFolder;
  Folder f(std::move(c), std::move(root));
  f.SetInventoryPath("/");
  return f;
}

SearchIndex NewSearchIndex(std::shared_ptr<client::Client> c) {
  const auto& si = c->ServiceContent.SearchIndex;
  // The service content may lack a search index. The wrapper then carries an empty reference, and
  // no error is raised at this point.
  ManagedObjectReference ref = si ? *si : ManagedObjectReference();
  return SearchIndex(std::move(c), std::move(ref));
}

// Picks the wrapper class by the exact text of the reference's type and sends no request.
// Children, FindByInventoryPath and Owner all rely on it, so a type missing from the table is left
// out of the first and is an error in the other two.
base::Result<std::shared_ptr<Common>> NewReference(std::shared_ptr<client::Client> c, const ManagedObjectReference& r) {
  using Make = std::shared_ptr<Common> (*)(std::shared_ptr<client::Client>, const ManagedObjectReference&);
  // Built once, on first use. The W macro makes the key and the class from the same word, so the
  // two cannot drift apart; a new wrapper needs its own entry here.
  static const std::map<std::string, Make, std::less<>> kWrappers = {
#define W(Name) {#Name, [](std::shared_ptr<client::Client> c, const ManagedObjectReference& r) -> std::shared_ptr<Common> { return std::make_shared<Name>(std::move(c), r); }}
      W(Folder), W(StoragePod), W(VirtualApp), W(Datacenter), W(HostSystem), W(ResourcePool), W(Network),
      W(OpaqueNetwork), W(Datastore), W(VirtualMachine), W(ComputeResource), W(ClusterComputeResource),
      W(DistributedVirtualSwitch), W(HalvexDistributedVirtualSwitch), W(DistributedVirtualPortgroup),
#undef W
  };
  auto it = kWrappers.find(r.Type);
  if (it == kWrappers.end()) return base::Error("Unknown managed entity: " + r.Type);
  return it->second(std::move(c), r);
}

// Accepts two forms: "VirtualMachine:vm-42", which names the type, and the bare id "vm-42", whose
// type is derived from its prefix. Both give type VirtualMachine and value "vm-42". Only the text
// is examined, so a result does not mean that the object exists.
std::optional<ManagedObjectReference> ReferenceFromString(std::string_view text) {
  size_t colon = text.find(':');
  // Splits at the first colon, so later colons stay in the value. If the part before it is no
  // known type, the text falls through to the prefix form: "foo:vm-1" has the prefix "foo:vm",
  // which is not in the table, and gives nullopt.
  if (colon != std::string_view::npos && mo::IsManagedObjectType(text.substr(0, colon))) {
    ManagedObjectReference r;
    r.Type = std::string(text.substr(0, colon));
    r.Value = std::string(text.substr(colon + 1));
    return r;
  }
  static const std::map<std::string, std::string, std::less<>> kPrefixTypes = {
      {"datacenter", "Datacenter"}, {"datastore", "Datastore"},   {"domain", "ComputeResource"},
      {"dvportgroup", "DistributedVirtualPortgroup"},             {"dvs", "DistributedVirtualSwitch"},
      {"group", "Folder"},          {"host", "HostSystem"},       {"network", "Network"},
      {"resgroup", "ResourcePool"}, {"vm", "VirtualMachine"},
  };
  // Some prefixes cover two types, told apart by the letter after the dash. "domain-c7" is a
  // ClusterComputeResource, while "domain-s7" stays a ComputeResource.
  static const std::map<std::string, std::pair<std::string, std::string>, std::less<>> kPrefixSubtypes = {
      {"domain", {"c", "ClusterComputeResource"}},
      {"group", {"p", "StoragePod"}},
      {"resgroup", {"v", "VirtualApp"}},
  };
  size_t dash = text.find('-');
  if (dash == std::string_view::npos) return std::nullopt;
  std::string_view prefix = text.substr(0, dash), rest = text.substr(dash + 1);
  auto t = kPrefixTypes.find(prefix);
  if (t == kPrefixTypes.end()) return std::nullopt;
  ManagedObjectReference r;
  r.Type = t->second;
  // The value is the whole id including its prefix, not just the part after the dash.
  r.Value = std::string(text);
  auto sub = kPrefixSubtypes.find(prefix);
  // The letter counts only under its own prefix: "resgroup-v3" becomes a VirtualApp, but
  // "group-v3" remains a Folder because "group" looks for "p".
  if (sub != kPrefixSubtypes.end() && rest.starts_with(sub->second.first)) r.Type = sub->second.second;
  return r;
}

// Takes two requests, one for the host references and one for the names of all those hosts
// together, so the cost does not grow by a request per host.
base::Result<std::vector<HostSystem>> ComputeResource::Hosts(const base::Context& ctx) const {
  mo::ComputeResource cr;
  BASE_RETURN_IF_ERROR(Properties(ctx, r_, {"host"}, &cr));
  std::vector<HostSystem> out;
  // The collector's Retrieve refuses an empty reference list with an error, so a compute resource
  // without hosts must return before reaching it.
  if (cr.Host.empty()) return out;
  rt::List<mo::HostSystem> hosts;
  std::vector<ManagedObjectReference> refs(cr.Host.begin(), cr.Host.end());
  BASE_RETURN_IF_ERROR(property::DefaultCollector(c_).Retrieve(ctx, refs, {"name"}, &hosts));
  for (const mo::HostSystem& h : hosts) {
    // Reference and name come from the same retrieved record, so each path belongs to its host
    // whatever order the server answers in.
    HostSystem w(c_, h.Self);
    w.SetInventoryPath(JoinPath(InventoryPath, h.Name));
    out.push_back(std::move(w));
  }
  return out;
}

// Needs only the references, so one request is enough. The names are not read, and the wrappers
// carry no inventory path.
base::Result<std::vector<Datastore>> ComputeResource::Datastores(const base::Context& ctx) const {
  mo::ComputeResource cr;
  BASE_RETURN_IF_ERROR(Properties(ctx, r_, {"datastore"}, &cr));
  std::vector<Datastore> out;
  for (const ManagedObjectReference& ref : cr.Datastore) out.emplace_back(c_, ref);
  return out;
}

// An unset browser is turned into an error, so a successful result holds a reference the server
// gave. The object:: prefix is needed because the method's name hides the class of the same name
// in this scope.
base::Result<object::EnvironmentBrowser> ComputeResource::EnvironmentBrowser(const base::Context& ctx) const {
  mo::ComputeResource cr;
  BASE_RETURN_IF_ERROR(Properties(ctx, r_, {"environmentBrowser"}, &cr));
  if (!cr.EnvironmentBrowser) return base::Errorf("%s: nil environmentBrowser", types::String(r_));
  return object::EnvironmentBrowser(c_, *cr.EnvironmentBrowser);
}

base::Result<object::ResourcePool> ComputeResource::ResourcePool(const base::Context& ctx) const {
  mo::ComputeResource cr;
  BASE_RETURN_IF_ERROR(Properties(ctx, r_, {"resourcePool"}, &cr));
  // Unset is reported here, before the optional reference is read on the next line.
  if (!cr.ResourcePool) return base::Errorf("%s: resourcePool is not set", types::String(r_));
  return object::ResourcePool(c_, *cr.ResourcePool);
}

// The property can hold different configuration types, so the value is cast and checked. The error
// tells a value of another type, which it names, from one that is not set at all.
base::Result<types::ClusterConfigInfoEx> ClusterComputeResource::Configuration(const base::Context& ctx) const {
  mo::ClusterComputeResource cr;
  BASE_RETURN_IF_ERROR(Properties(ctx, r_, {"configurationEx"}, &cr));
  const auto* cfg = cr.ConfigurationEx.As<types::ClusterConfigInfoEx>();
  if (cfg == nullptr) {
    return base::Errorf("%s: configurationEx is %s, not a cluster configuration", String(),
                        cr.ConfigurationEx ? cr.ConfigurationEx.type()->ShortName() : std::string("unset"));
  }
  // Returns a copy, since cfg points into the local record that ends with this call.
  return *cfg;
}

// The wrapper's class follows the type in the owner reference; a type unknown to NewReference
// makes the call fail.
base::Result<std::shared_ptr<Common>> ResourcePool::Owner(const base::Context& ctx) const {
  mo::ResourcePool rp;
  BASE_RETURN_IF_ERROR(Properties(ctx, r_, {"owner"}, &rp));
  return NewReference(c_, rp.Owner);
}

// A plain network is identified to the card by its name alone, so a failure to get the name fails
// the whole call.
base::Result<types::BaseVirtualDeviceBackingInfo> Network::EthernetCardBackingInfo(const base::Context& ctx) const {
  BASE_ASSIGN_OR_RETURN(std::string name, ObjectName(ctx));
  types::VirtualEthernetCardNetworkBackingInfo b;
  b.DeviceName = name;
  return types::BaseVirtualDeviceBackingInfo(std::move(b));
}

// Summary is a polymorphic field; a value of another type, or none, gives an error that says what
// was found.
base::Result<types::OpaqueNetworkSummary> OpaqueNetwork::Summary(const base::Context& ctx) const {
  mo::OpaqueNetwork n;
  BASE_RETURN_IF_ERROR(Properties(ctx, r_, {"summary"}, &n));
  const auto* s = n.Summary.As<types::OpaqueNetworkSummary>();
  if (s == nullptr) {
    return base::Errorf("%s unsupported network summary type: %s", String(),
                        n.Summary ? n.Summary.type()->ShortName() : std::string("<nil>"));
  }
  return *s;
}

// Uses the id and type from the summary instead of the name, and so fails whenever Summary does.
base::Result<types::BaseVirtualDeviceBackingInfo> OpaqueNetwork::EthernetCardBackingInfo(
    const base::Context& ctx) const {
  BASE_ASSIGN_OR_RETURN(types::OpaqueNetworkSummary s, Summary(ctx));
  types::VirtualEthernetCardOpaqueNetworkBackingInfo b;
  b.OpaqueNetworkId = s.OpaqueNetworkId;
  b.OpaqueNetworkType = s.OpaqueNetworkType;
  return types::BaseVirtualDeviceBackingInfo(std::move(b));
}

// The backing needs the portgroup's key and the uuid of its switch. The uuid lives on the switch
// object, so a second request follows the reference found by the first.
base::Result<types::BaseVirtualDeviceBackingInfo> DistributedVirtualPortgroup::EthernetCardBackingInfo(
    const base::Context& ctx) const {
  mo::DistributedVirtualPortgroup pg;
  BASE_RETURN_IF_ERROR(Properties(ctx, r_, {"key", "config.distributedVirtualSwitch"}, &pg));
  // A missing switch reference is reported as a missing read privilege. Stopping here also keeps
  // the second request from reading an unset reference.
  if (!pg.Config.DistributedVirtualSwitch) {
    return base::Errorf("failed to create EthernetCardBackingInfo for %s: System.Read privilege required for %s",
                        InventoryPath.empty() ? types::String(r_) : InventoryPath,
                        "config.distributedVirtualSwitch");
  }
  mo::DistributedVirtualSwitch dvs;
  // This request is addressed to the switch, not to r_, which is the portgroup.
  BASE_RETURN_IF_ERROR(Properties(ctx, *pg.Config.DistributedVirtualSwitch, {"uuid"}, &dvs));
  types::VirtualEthernetCardDistributedVirtualPortBackingInfo b;
  b.Port.SwitchUuid = dvs.Uuid;
  b.Port.PortgroupKey = pg.Key;
  return types::BaseVirtualDeviceBackingInfo(std::move(b));
}

// A card connects through a portgroup, not the switch itself, so this fails without a request and
// names the object by path when one is set.
base::Result<types::BaseVirtualDeviceBackingInfo> DistributedVirtualSwitch::EthernetCardBackingInfo(
    const base::Context&) const {
  return base::Errorf("type %s (%s) cannot be used for EthernetCardBackingInfo", r_.Type,
                      InventoryPath.empty() ? types::String(r_) : InventoryPath);
}

// The name goes to the server as given, and the matching options come back as a list.
base::Result<std::vector<types::BaseOptionValue>> OptionManager::Query(const base::Context& ctx,
                                                                      const std::string& name) const {
  return ReturnedOrEmpty(*this, ctx, With(&types::QueryOptions::Name, name));
}

// All values travel in a single request, and only success or the error is returned.
base::Error OptionManager::Update(const base::Context& ctx, const std::vector<types::BaseOptionValue>& values) const {
  return Send(*this, ctx, With(&types::UpdateOptions::ChangedValue, values));
}

}  // namespace tarn25::object
