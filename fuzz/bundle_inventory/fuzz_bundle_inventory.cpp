// Fuzzes the support-bundle node inventory from what the supervisor lists:
// one JSON document holds the VM list ("items"), the infrastructure machine
// list ("machines") and the OS images by name ("images"). Any document gives
// an inventory or an error; every node listed has its name, an operating
// system of the two known, an address only outside the cluster, and the
// control planes are among the nodes.
#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

#include "bundle/kubeclient/kubeclient.h"
#include "fuzz/check.h"
#include "json/json.h"

using fuzz::Check;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  auto doc = json::Parse(std::string_view(reinterpret_cast<const char*>(data), size));
  if (!doc.ok()) return 0;
  const json::Value* machines = doc->Find("machines");
  const json::Value* images = doc->Find("images");
  bundle::OSImageReader read = [&](const std::string& name) -> base::Result<json::Value> {
    const json::Value* image = images != nullptr ? images->Find(name) : nullptr;
    if (image == nullptr) return base::Error("osimages \"" + name + "\" not found");
    return *image;
  };
  for (bool in_cluster : {false, true}) {
    bundle::ClusterInfo info;
    base::Error err = bundle::ReadNodeList(*doc, machines, in_cluster, read, info);
    if (err) {
      Check(!err.Message().empty());
      continue;
    }
    Check(info.VmHostNameMap.size() <= info.VmIdList.size() && info.VmType.size() == info.VmHostNameMap.size());
    for (const std::string& id : info.VmIdList) {
      Check(info.VmHostNameMap.count(id) == 1);
      int type = info.VmType.at(id);
      Check(type == bundle::kLinuxVM || type == bundle::kWindowsVM);
      Check(info.VmIPMap.count(id) == (in_cluster ? 0u : 1u));
    }
    for (const std::string& id : info.ControlPlaneList) {
      Check(std::find(info.VmIdList.begin(), info.VmIdList.end(), id) != info.VmIdList.end());
    }
  }
  return 0;
}
