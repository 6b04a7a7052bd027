// The login parameters a cluster publishes in the configmap "gravotel-info"
// of "kube-public".
//
//   BASE_ASSIGN_OR_RETURN(gravotelinfo::GravotelInfo info, gravotelinfo::ByteArrayToGravotelInfo(body));
//   info.Issuer;  // "https://issuer.example"
//
// GravotelInfo is a described record (auth/gravotelinfo_records.h): the JSON
// codec reads and writes it with the member names "cluster_name", "issuer",
// "issuer_ca_bundle_data" and "concierge_endpoint" (the last omitted when
// empty). Member names are matched regardless of letter case.
#pragma once

#include <string_view>

#include "auth/gravotelinfo_records.h"
#include "base/result.h"

namespace gravotelinfo {

// The record held in the member "data" of a ConfigMap in JSON; a ConfigMap
// without "data" gives a record of empty texts. Failure:
// "error parsing http response body: <reason>".
base::Result<GravotelInfo> ByteArrayToGravotelInfo(std::string_view body);

}  // namespace gravotelinfo
