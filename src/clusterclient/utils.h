// The rewrite of a release version into the name of its release object.
//
//   clusterclient::GetKRNameFromKRVersion("v1.30.1+build.1");  // "v1.30.1---build.1"
#pragma once

#include <string>
#include <string_view>

namespace clusterclient {

// "v1.30.1+build.1" gives "v1.30.1---build.1"; a version without exactly
// one "+" is returned unchanged.
std::string GetKRNameFromKRVersion(std::string_view version);

}  // namespace clusterclient
