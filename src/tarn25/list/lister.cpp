#include "tarn25/list/lister.h"

#include "base/file.h"
#include "base/format.h"
#include "tarn25/fault/fault.h"
#include "tarn25/mo/mo.h"
#include "tarn25/mo/records/DistributedVirtualPortgroup.h"
#include "tarn25/mo/records/Network.h"
#include "tarn25/mo/records/OpaqueNetwork.h"
#include "tarn25/types/types/ManagedObjectNotFound.h"
#include "tarn25/types/types/ObjectSpec.h"
#include "tarn25/types/types/PropertyFilterSpec.h"
#include "tarn25/types/types/PropertySpec.h"
#include "tarn25/types/types/TraversalSpec.h"

namespace tarn25::list {
namespace {

// One row of the traversal table: how a container kind reaches its children.
struct ChildKind {
  const char* kind;
  std::vector<std::string> paths;  // without All
};
struct Traversal {
  const char* type;
  std::vector<std::string> paths;
  std::vector<ChildKind> kinds;
};

const Traversal& FolderRow() {
  static const Traversal t{"Folder",
                           {"childEntity"},
                           {{"Folder", {"name", "childType"}},
                            {"Datacenter", {"name"}},
                            {"VirtualApp", {"name"}},
                            {"VirtualMachine", {"name"}},
                            {"Network", {"name"}},
                            {"ComputeResource", {"name", "resourcePool"}},
                            {"ClusterComputeResource", {"name", "resourcePool"}},
                            {"Datastore", {"name"}},
                            {"DistributedVirtualSwitch", {"name"}}}};
  return t;
}
const Traversal& DatacenterRow() {
  static const Traversal t{
      "Datacenter", {"vmFolder", "hostFolder", "datastoreFolder", "networkFolder"}, {{"Folder", {"name", "childType"}}}};
  return t;
}
const Traversal& ComputeResourceRow() {
  static const Traversal t{"ComputeResource",
                           {"host", "network", "resourcePool"},
                           {{"HostSystem", {"name"}}, {"Network", {"name"}}, {"ResourcePool", {"name"}}}};
  return t;
}
const Traversal& ResourcePoolRow() {
  static const Traversal t{"ResourcePool", {"resourcePool"}, {{"ResourcePool", {"name"}}}};
  return t;
}
const Traversal& HostSystemRow() {
  static const Traversal t{"HostSystem",
                           {"datastore", "network", "vm"},
                           {{"Datastore", {"name"}}, {"Network", {"name"}}, {"VirtualMachine", {"name"}}}};
  return t;
}
const Traversal& SwitchRow() {
  static const Traversal t{"DistributedVirtualSwitch", {"portgroup"}, {{"DistributedVirtualPortgroup", {"name"}}}};
  return t;
}
const Traversal& VirtualAppRow() {
  static const Traversal t{
      "VirtualApp", {"resourcePool", "vm"}, {{"ResourcePool", {"name"}}, {"VirtualMachine", {"name"}}}};
  return t;
}

base::Result<std::vector<Element>> Run(const base::Context& ctx, const Lister& l, const Traversal& row) {
  types::ObjectSpec os;
  os.Obj = l.Reference;
  os.Skip = true;
  for (const std::string& path : row.paths) {
    types::TraversalSpec ts;
    ts.Type = row.type;
    ts.Path = path;
    ts.Skip = false;
    os.SelectSet.push_back(ts);
  }
  types::PropertyFilterSpec spec;
  spec.PropSet.emplace();
  for (const ChildKind& k : row.kinds) {
    types::PropertySpec ps;
    ps.Type = k.kind;
    if (l.All) {
      ps.All = true;
    } else {
      ps.PathSet = k.paths;
    }
    spec.PropSet->push_back(std::move(ps));
  }
  spec.ObjectSet.emplace().push_back(std::move(os));
  types::RetrieveProperties req;
  req.SpecSet.emplace().push_back(std::move(spec));
  BASE_ASSIGN_OR_RETURN(auto res, l.Collector.RetrieveProperties(ctx, req));
  std::vector<Element> out;
  out.reserve(res.Returnval.size());
  for (const types::ObjectContent& content : res.Returnval) {
    base::Result<rt::Any> record = mo::ObjectContentToType(content);
    if (!record.ok()) {
      // The object went away between the traversal and its conversion.
      if (fault::Is<types::ManagedObjectNotFound>(record.error())) continue;
      return record.error();
    }
    BASE_ASSIGN_OR_RETURN(Element e, ToElement(std::move(*record), l.Prefix));
    out.push_back(std::move(e));
  }
  return out;
}

// The name member the record's kind keeps "name" in; null for other kinds.
const std::string* NameOf(const rt::Any& record) {
  if (auto* n = record.As<mo::Network>()) return &n->Name;
  if (auto* n = record.As<mo::OpaqueNetwork>()) return &n->Name;
  if (auto* n = record.As<mo::DistributedVirtualPortgroup>()) return &n->Name;
  if (const mo::ManagedEntity* me = mo::Entity(record)) return &me->Name;
  return nullptr;
}

}  // namespace

types::ManagedObjectReference Element::Reference() const { return mo::Reference(Object); }

base::Result<std::vector<Element>> Lister::List(const base::Context& ctx) const {
  const std::string& t = Reference.Type;
  if (t == "Folder" || t == "StoragePod") return ListFolder(ctx);
  if (t == "Datacenter") return ListDatacenter(ctx);
  if (t == "ComputeResource" || t == "ClusterComputeResource") return ListComputeResource(ctx);
  if (t == "ResourcePool") return ListResourcePool(ctx);
  if (t == "HostSystem") return ListHostSystem(ctx);
  if (t == "DistributedVirtualSwitch" || t == "HalvexDistributedVirtualSwitch") {
    return ListDistributedVirtualSwitch(ctx);
  }
  if (t == "VirtualApp") return ListVirtualApp(ctx);
  return base::Error("cannot traverse type " + t);
}

base::Result<std::vector<Element>> Lister::ListFolder(const base::Context& ctx) const {
  return Run(ctx, *this, FolderRow());
}
base::Result<std::vector<Element>> Lister::ListDatacenter(const base::Context& ctx) const {
  return Run(ctx, *this, DatacenterRow());
}
base::Result<std::vector<Element>> Lister::ListComputeResource(const base::Context& ctx) const {
  return Run(ctx, *this, ComputeResourceRow());
}
base::Result<std::vector<Element>> Lister::ListResourcePool(const base::Context& ctx) const {
  return Run(ctx, *this, ResourcePoolRow());
}
base::Result<std::vector<Element>> Lister::ListHostSystem(const base::Context& ctx) const {
  return Run(ctx, *this, HostSystemRow());
}
base::Result<std::vector<Element>> Lister::ListDistributedVirtualSwitch(const base::Context& ctx) const {
  return Run(ctx, *this, SwitchRow());
}
base::Result<std::vector<Element>> Lister::ListVirtualApp(const base::Context& ctx) const {
  return Run(ctx, *this, VirtualAppRow());
}

base::Result<Element> ToElement(rt::Any record, std::string_view prefix) {
  const std::string* name = NameOf(record);
  if (name == nullptr) {
    return base::Error("not implemented for type " + (record.has_value() ? std::string(record.type()->name) : std::string()));
  }
  std::string path = prefix.empty() ? base::CleanPath(*name) : base::CleanPath(std::string(prefix) + "/" + *name);
  return Element{std::move(path), std::move(record)};
}

std::vector<std::string> ToParts(std::string_view path) {
  std::string p = base::CleanPath(path);
  if (p == "/") return {};
  if (p[0] != '/' && p[0] != '.') p = "./" + p;
  std::vector<std::string> parts;
  size_t start = 0;
  for (;;) {
    size_t slash = p.find('/', start);
    parts.push_back(p.substr(start, slash == std::string::npos ? std::string::npos : slash - start));
    if (slash == std::string::npos) break;
    start = slash + 1;
  }
  if (!parts.empty() && parts[0].empty()) parts.erase(parts.begin());
  return parts;
}

}  // namespace tarn25::list
