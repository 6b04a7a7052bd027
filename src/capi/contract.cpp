/*
 * Finds the API version a custom kind should be read at and fetches objects through it.
 * GetObjectFromContractVersionedRef asks GetContractAPIVersion for a "group/version"; that maps
 * the kind to its resource, reads the resource's definition from the server and passes its
 * contract label to LatestContractVersion. Nothing is kept between calls, so each lookup reads the
 * definition again.
 */
#include "capi/contract.h"

#include "base/format.h"
#include "capi/core_v1beta2/ContractVersionedObjectReference.h"
#include "kube/object.h"
#include "kube/status.h"

namespace capi {

std::string LatestContractVersion(std::string_view label_value) {
  // Scans from the right and steps over empty pieces: for "v1beta1_v1beta2_" the first pass finds
  // the underscore at 15 with nothing after it, the second finds the one at 7 and returns the 7
  // characters from 8, "v1beta2".
  size_t end = label_value.size();
  while (end > 0) {
    size_t start = label_value.rfind('_', end - 1);
    size_t from = start == std::string_view::npos ? 0 : start + 1;
    if (from < end) return std::string(label_value.substr(from, end - from));
    if (start == std::string_view::npos) break;
    end = start;
  }
  return {};
}

base::Result<std::string> GetContractAPIVersion(const base::Context& ctx, kube::Client& client,
                                                std::string_view group, std::string_view kind,
                                                std::string_view contract) {
  BASE_ASSIGN_OR_RETURN(kube::Mapping m, client.mapper().Map(ctx, group, kind));
  std::string crd_name = m.resource.resource + "." + std::string(group);
  kube::GroupVersionResource crds{"apiextensions.k8s.io", "v1", "customresourcedefinitions"};
  base::Result<json::Value> crd = client.Get(ctx, crds, "", crd_name, "CustomResourceDefinition");
  if (!crd.ok()) {
    // Only a missing definition falls back to the mapped version; other read errors are returned
    // with the definition's name.
    if (kube::IsNotFound(crd.error())) return m.kind.GroupVersion();
    return base::Wrap(crd.error(), base::Sprintf("failed to get CustomResourceDefinition %q", crd_name));
  }
  std::string label = "cluster.x-k8s.io/" + std::string(contract);
  std::string version = LatestContractVersion(kube::obj::Label(*crd, label));
  if (version.empty()) {
    return base::Errorf("cannot find any versions matching contract %q for CRD %v as contract version label(s) are either missing or empty",
                        contract, crd_name);
  }
  return std::string(group) + "/" + version;
}

base::Result<json::Value> GetObjectFromContractVersionedRef(const base::Context& ctx, kube::Client& client,
                                                            const core::v1beta2::ContractVersionedObjectReference& ref,
                                                            std::string_view ns) {
  BASE_ASSIGN_OR_RETURN(std::string api_version, GetContractAPIVersion(ctx, client, ref.APIGroup, ref.Kind));
  return client.GetObject(ctx, api_version, ref.Kind, ns, ref.Name);
}

}  // namespace capi
