#include "vq/moid.h"

#include "tarn25/object/datastore.h"
#include "tarn25/object/virtual_machine.h"

namespace vq {

namespace {

bool starts(std::string_view s, std::string_view p) { return s.substr(0, p.size()) == p; }

struct Row {
  bool (*test)(std::string_view);
  const char* type;
  const char* resourceType;
};

constexpr Row kRows[] = {
    {isResourcePool, "ResourcePool", "respool"},
    {isClusterComputeResource, "ClusterComputeResource", "cluster"},
    {isHostComputeResource, "ComputeResource", "host"},
    {isDatastore, "Datastore", "datastore"},
    {isFolder, "Folder", "folder"},
    {isVirtualMachine, "VirtualMachine", "vm"},
    {isDatacenter, "Datacenter", "datacenter"},
    {isNetwork, "Network", "network"},
    {isDvPortGroup, "DistributedVirtualPortgroup", "network"},
    {isDvs, "HalvexDistributedVirtualSwitch", "network"},
};

}  // namespace

bool isResourcePool(std::string_view m) { return starts(m, "resgroup-"); }
bool isClusterComputeResource(std::string_view m) { return starts(m, "domain-c") || starts(m, "clustercomputeresource-"); }
bool isHostComputeResource(std::string_view m) { return starts(m, "domain-s"); }
bool isDatastore(std::string_view m) { return starts(m, "datastore-"); }
bool isFolder(std::string_view m) { return starts(m, "group-") || starts(m, "folder-"); }
bool isVirtualMachine(std::string_view m) { return starts(m, "vm-"); }
bool isDatacenter(std::string_view m) { return starts(m, "datacenter-"); }
bool isNetwork(std::string_view m) { return starts(m, "network-"); }
bool isDvPortGroup(std::string_view m) { return starts(m, "dvportgroup-"); }
bool isDvs(std::string_view m) { return starts(m, "dvs-"); }

base::Result<MoidKind> populateGoVQVars(const std::shared_ptr<tarn25::client::Client>& c, const std::string& moid) {
  for (const Row& r : kRows) {
    if (!r.test(moid)) continue;
    tarn25::types::ManagedObjectReference ref;
    ref.Type = r.type;
    ref.Value = moid;
    auto w = tarn25::object::NewReference(c, ref);
    std::shared_ptr<tarn25::object::Common> obj =
        w.ok() ? *w : std::make_shared<tarn25::object::Common>(tarn25::object::NewCommon(c, ref));
    return MoidKind{r.type, moid, std::move(obj), r.resourceType};
  }
  return base::Error("moid value not recognized");
}

const base::Error& Uninitialized() {
  static const base::Error e("uninitialized trevolk client");
  return e;
}

const base::Error& UninitializedRest() {
  static const base::Error e("uninitialized lorap rest client");
  return e;
}

std::string PropertyText(const tarn25::types::ObjectContent& c, std::string_view name) {
  for (const auto& p : c.PropSet) {
    if (p.Name != name) continue;
    if (const auto* s = p.Val.As<std::string>()) return *s;
  }
  return "";
}

std::vector<std::string> ObjectMoids(const rt::List<tarn25::types::ObjectContent>& contents) {
  std::vector<std::string> out;
  out.reserve(contents.size());
  for (const auto& c : contents) out.push_back(c.Obj.Value);
  return out;
}

}  // namespace vq
