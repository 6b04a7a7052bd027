// Conversion data of the product's kinds: the content one API version of a
// kind cannot express, kept in an annotation so that a round trip through
// another version keeps it (kube/meta/conversion_data.h). Compact JSON.
//
//   conversion::kData.Marshal(spoke, hub);                  // hub remembers spoke's content
//   auto restored = conversion::kData.Unmarshal(hub, tmp);   // *restored: whether it was there
#pragma once

#include <string_view>

#include "kube/meta/conversion_data.h"

namespace apis::conversion {

inline constexpr std::string_view kDataAnnotation = "run.orrin.halvex.com/conversion-data";
inline constexpr kube::meta::ConversionData kData{.annotation = kDataAnnotation};

}  // namespace apis::conversion
