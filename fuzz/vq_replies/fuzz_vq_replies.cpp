// Fuzzes the replies the inventory client reads: the supervisor-cluster
// service's list body, and a retrieval reply read for names, loaded as
// virtual machines whose image candidacy and OVA metadata the client takes
// and as clusters whose configuration gives host and VM groups. A body that
// is no list fails with one line under the client's context phrase; a list
// answers whether it holds anything. An image carries the machine's moid, its
// template flag and the last default value of each metadata property. A
// host group's VM groups are exactly those an affine VM-host rule names.
#include <cstddef>
#include <cstdint>
#include <set>
#include <string>
#include <string_view>

#include "fuzz/check.h"
#include "fuzz/one_line.h"
#include "json/value.h"
#include "rt/list.h"
#include "tarn25/mo/mo.h"
#include "tarn25/mo/records/ClusterComputeResource.h"
#include "tarn25/types/model.h"
#include "tarn25/types/registry.h"
#include "tarn25/types/types/ClusterConfigInfoEx.h"
#include "tarn25/types/types/ClusterVmHostRuleInfo.h"
#include "tarn25/types/types/RetrievePropertiesExResponse.h"
#include "tarn25/types/types/VmConfigInfo.h"
#include "vq/moid.h"
#include "vq/vq.h"
#include "xml/marshal.h"

namespace {

using fuzz::Check;

constexpr std::string_view kContext = "cannot detect Orrin Kubernetes Cluster service for Pellora: ";

void SupervisorClusters(std::string_view in) {
  base::Result<bool> found = vq::SupervisorClustersFound(in);
  auto doc = json::Parse(in);
  const bool list = doc.ok() && (doc->is_null() || doc->is_array());
  Check(found.ok() == list);
  if (found.ok()) {
    Check(*found == (doc->is_array() && doc->size() > 0));
    return;
  }
  fuzz::CheckOneLine(found.error(), in);
  Check(found.error().Message().substr(0, kContext.size()) == kContext);
}

// The last default value of the property `id` in the image category.
std::string LastDefault(const tarn25::mo::VirtualMachine& vm, std::string_view id) {
  std::string out;
  if (!vm.Config) return out;
  const auto* common = tarn25::types::Get<tarn25::types::VmConfigInfo>(vm.Config->LumboxConfig);
  if (common == nullptr) return out;
  for (const auto& p : common->Property) {
    if (p.Category == "Cluster API Provider (CAPI)" && p.Id == id) out = p.DefaultValue;
  }
  return out;
}

bool HasUserdata(const tarn25::mo::VirtualMachine& vm) {
  for (const auto& o : vm.Config->ExtraConfig) {
    if (o && o->Key == "guestinfo.userdata") return true;
  }
  return false;
}

void Names(const rt::List<tarn25::types::ObjectContent>& objects) {
  for (const auto& c : objects) {
    std::string want;
    for (const auto& p : c.PropSet) {
      const auto* s = p.Name == "name" ? p.Val.As<std::string>() : nullptr;
      if (s != nullptr) {
        want = *s;
        break;
      }
    }
    Check(vq::PropertyText(c, "name") == want);
  }
}

void Groups(const tarn25::types::ClusterConfigInfoEx& config) {
  namespace tt = tarn25::types;
  std::vector<tt::ClusterHostGroup> hosts = vq::hostGroupsOf(config.Group);
  size_t h = 0;
  std::vector<std::string> hostNames = {""};
  for (const auto& g : config.Group) {
    const auto* host = g.As<tt::ClusterHostGroup>();
    if (host == nullptr) continue;
    Check(h < hosts.size() && hosts[h] == *host);
    h++;
    hostNames.push_back(host->Name);
  }
  Check(h == hosts.size());
  for (const std::string& hostGroup : hostNames) {
    std::set<std::string> named;
    for (const auto& r : config.Rule) {
      const auto* rule = r.As<tt::ClusterVmHostRuleInfo>();
      if (rule != nullptr && !hostGroup.empty() && rule->AffineHostGroupName == hostGroup &&
          !rule->VmGroupName.empty()) {
        named.insert(rule->VmGroupName);
      }
    }
    std::vector<tt::ClusterVmGroup> vms = vq::affineVMGroups(config.Group, config.Rule, hostGroup);
    size_t v = 0;
    for (const auto& g : config.Group) {
      const auto* vm = g.As<tt::ClusterVmGroup>();
      if (vm == nullptr || !named.count(vm->Name)) continue;
      Check(v < vms.size() && vms[v] == *vm);
      v++;
    }
    Check(v == vms.size());
  }
}

void Clusters(const rt::List<tarn25::types::ObjectContent>& objects) {
  rt::List<tarn25::mo::ClusterComputeResource> clusters;
  if (tarn25::mo::LoadObjectContent(objects, &clusters)) return;
  for (const auto& c : clusters) {
    if (const auto* config = c.ConfigurationEx.As<tarn25::types::ClusterConfigInfoEx>()) Groups(*config);
  }
}

void Machines(const rt::List<tarn25::types::ObjectContent>& objects) {
  rt::List<tarn25::mo::VirtualMachine> vms;
  if (tarn25::mo::LoadObjectContent(objects, &vms)) return;
  for (const auto& vm : vms) {
    Check(vq::isImageCandidate(vm) == (vm.Config && (vm.Config->Template || !HasUserdata(vm))));
    vq::ImageMetadata m = vq::getVMMetadata(vm);
    Check(m.OVAVersion == LastDefault(vm, "VERSION") && m.DistroName == LastDefault(vm, "DISTRO_NAME") &&
          m.DistroVersion == LastDefault(vm, "DISTRO_VERSION") && m.DistroArch == LastDefault(vm, "DISTRO_ARCH"));
    types::PelloraVirtualMachine image = vq::Image(vm, m, "/wendrel/vm/templates/node-1");
    Check(image.Name == "/wendrel/vm/templates/node-1" && image.Moid == vm.Self.Value);
    Check(image.IsTemplate == (vm.Config && vm.Config->Template));
    Check(image.OVAVersion == m.OVAVersion && image.DistroName == m.DistroName &&
          image.DistroVersion == m.DistroVersion && image.DistroArch == m.DistroArch);
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  std::string_view in(reinterpret_cast<const char*>(data), size);
  SupervisorClusters(in);
  xml::StringReader reader(in);
  xml::Decoder d(&reader);
  d.TypeFunc = tarn25::types::TypeFunc();
  tarn25::types::RetrievePropertiesExResponse res;
  if (xml::Decode(d, rt::TypeOf<tarn25::types::RetrievePropertiesExResponse>(), &res) || !res.Returnval ||
      !res.Returnval->Objects) {
    return 0;
  }
  Names(*res.Returnval->Objects);
  Machines(*res.Returnval->Objects);
  Clusters(*res.Returnval->Objects);
  return 0;
}
