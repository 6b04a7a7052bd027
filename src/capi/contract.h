// Reading an object from a reference that names only its group, kind and
// name: the version comes from the contract labels of the kind's
// custom-resource definition ("cluster.x-k8s.io/v1beta2": "v1beta1_v1beta2"
// means the kind serves that contract at v1beta1 and v1beta2; the last one
// listed is used).
//
//   BASE_ASSIGN_OR_RETURN(json::Value infra,
//       capi::GetObjectFromContractVersionedRef(ctx, client, *cluster.Spec.InfrastructureRef, ns));
#pragma once

#include <string>
#include <string_view>

#include "base/context.h"
#include "base/result.h"
#include "capi/core_v1beta2_fwd.h"
#include "json/value.h"
#include "kube/client.h"

namespace capi {

// The contract this program speaks.
inline constexpr const char kContract[] = "v1beta2";

// The "group/version" to read `kind` of `group` with. A kind served without
// a custom-resource definition (as built-in groups are) takes the group's
// preferred served version.
base::Result<std::string> GetContractAPIVersion(const base::Context& ctx, kube::Client& client,
                                                std::string_view group, std::string_view kind,
                                                std::string_view contract = kContract);

// The referenced object, read in `ns`, as a document.
base::Result<json::Value> GetObjectFromContractVersionedRef(const base::Context& ctx, kube::Client& client,
                                                            const core::v1beta2::ContractVersionedObjectReference& ref,
                                                            std::string_view ns);

// The version chosen from a contract label value ("v1beta1_v1beta2" gives
// "v1beta2"); empty when the value names none.
std::string LatestContractVersion(std::string_view label_value);

}  // namespace capi
