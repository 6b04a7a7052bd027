// Registration of generated kinds in a Kubernetes scheme, and the API
// machinery's standard kinds every group version carries.
//
//   kube::Scheme scheme;
//   base::Error err = kube::meta::AddKinds(scheme, kAppsScheme);  // a generated kind table
//   err = kube::meta::AddStandardKinds(scheme, "example.test", "v1");
#pragma once

#include <string_view>

#include "base/error.h"
#include "kube/scheme.h"
#include "rt/scheme.h"

namespace kube::meta {

// The kinds of every group version of `table`, each followed by its list
// kind, then the standard kinds of that group version.
base::Error AddKinds(kube::Scheme& scheme, const rt::SchemeTable& table);

// WatchEvent and the list, get, create, update, patch and delete options.
base::Error AddStandardKinds(kube::Scheme& scheme, std::string_view group, std::string_view version);

}  // namespace kube::meta
