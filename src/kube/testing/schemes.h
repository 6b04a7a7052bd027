// A check of a group version's registration, for the tests of the kinds
// modules.
//
//   kube::testing::ExpectRegistered({core::v1::AddToScheme, "", "v1", {"Secret"}});
#pragma once

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "kube/scheme.h"

namespace kube::testing {

struct Registration {
  kube::AddToSchemeFunc add;
  std::string group, version;
  std::vector<std::string> kinds;
};

// The function registers each kind with its list kind, and the group
// version's standard kinds.
inline void ExpectRegistered(const Registration& r) {
  SCOPED_TRACE(r.group + "/" + r.version);
  kube::Scheme scheme;
  ASSERT_FALSE(r.add(scheme));
  for (const std::string& kind : r.kinds) {
    EXPECT_TRUE(scheme.Recognizes({r.group, r.version, kind})) << kind;
    EXPECT_TRUE(scheme.IsListKind({r.group, r.version, kind + "List"})) << kind;
  }
  EXPECT_TRUE(scheme.Recognizes({r.group, r.version, "DeleteOptions"}));
}

}  // namespace kube::testing
