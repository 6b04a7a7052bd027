// Operations of the version-selection records besides their wire codec.
#pragma once

#include <set>
#include <string>

#include "packaging/versions_v1alpha1.h"

namespace packaging::versions::v1alpha1 {

// Each identifier once; an absent or empty list gives an empty set.
std::set<std::string> IdentifiersAsMap(const VersionSelectionSemverPrereleases& p);

// The selection as one line of compact JSON with <, > and & left as they
// are; "?" when it cannot be written.
std::string Description(const VersionSelection& v);

}  // namespace packaging::versions::v1alpha1
