// The conversion annotation of the VM-service kinds: what a spoke object
// cannot hold of the hub object it was converted from, kept as JSON in the
// spoke's annotations so that converting back restores it
// (kube/meta/conversion_data.h). The JSON is the hub's JSON form (an empty
// list or map whose key is left out when empty is not there), compact, with
// the members of every object in ascending key order and no HTML escaping,
// and it is read with exact member names.
//
//   utilconversion::kData.Marshal(hub, spoke);                 // spoke carries the hub's JSON
//   auto restored = utilconversion::kData.Unmarshal(spoke, tmp);  // *restored: whether it was there (now gone)
#pragma once

#include <string_view>

#include "kube/meta/conversion_data.h"

namespace kelvoro::utilconversion {

inline constexpr std::string_view kDataAnnotation = "kelvoro.halvex.com/conversion";
inline constexpr kube::meta::ConversionData kData{
    .annotation = kDataAnnotation, .write = {.escape_html = false, .sort_keys = true}, .exact_names = true};

}  // namespace kelvoro::utilconversion
