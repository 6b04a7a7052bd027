// Pieces shared by the decoders of this library (plain values, JSON values,
// records): scalar resolution of composed nodes, merge keys and the text of
// a type error.
#pragma once

#include <string>
#include <string_view>

#include "yaml/internal/composer.h"
#include "yaml/resolve.h"

namespace yaml::internal {

inline bool IsMerge(const CNode& n) {
  return n.kind == kScalarNode && n.value == "<<" && (n.implicit || n.tag == kMergeTag);
}

// Resolves a scalar node. A quoted or block scalar without tag is a text; a
// !!binary value is decoded (its bytes are the value, same_text cleared).
Resolved ResolveScalar(const CNode& n, ResolveFunc resolve);

// The text of a scalar for a type error: " `text`" cut to 7 bytes and "..."
// when longer than 10 bytes; empty for !!seq and !!map.
std::string TypeErrorValuePart(std::string_view tag, std::string_view text);

}  // namespace yaml::internal
