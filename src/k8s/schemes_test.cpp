#include "k8s/schemes.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace k8s {
namespace {

TEST(Schemes, EveryGroupVersionRegistersItsKindsAndLists) {
  struct Case {
    kube::AddToSchemeFunc add;
    std::string group, version;
    std::vector<std::string> kinds;
  } cases[] = {
      {core::v1::AddToScheme, "", "v1", {"ConfigMap", "Namespace", "Node", "Secret"}},
      {apps::v1::AddToScheme, "apps", "v1", {"DaemonSet", "Deployment", "ReplicaSet", "StatefulSet"}},
      {batch::v1::AddToScheme, "batch", "v1", {"CronJob", "Job"}},
      {apiextensions::v1::AddToScheme, "apiextensions.k8s.io", "v1", {"CustomResourceDefinition"}},
      {rbac::v1::AddToScheme, "rbac.authorization.k8s.io", "v1", {"ClusterRole", "ClusterRoleBinding", "Role", "RoleBinding"}},
  };
  for (const Case& k : cases) {
    SCOPED_TRACE(k.group);
    kube::Scheme scheme;
    ASSERT_FALSE(k.add(scheme));
    for (const std::string& kind : k.kinds) {
      EXPECT_TRUE(scheme.Recognizes({k.group, k.version, kind})) << kind;
      EXPECT_TRUE(scheme.IsListKind({k.group, k.version, kind + "List"})) << kind;
    }
    // The standard kinds come with every group version.
    EXPECT_TRUE(scheme.Recognizes({k.group, k.version, "DeleteOptions"}));
  }
}

}  // namespace
}  // namespace k8s
