/*
 * Runs each of the five AddToScheme functions through one shared registration check, pairing it
 * with the group, version and kinds expected of it.
 */
#include "k8s/schemes.h"

#include <gtest/gtest.h>

#include "kube/testing/schemes.h"

namespace k8s {
namespace {

TEST(Schemes, EveryGroupVersionRegistersItsKindsAndLists) {
  // A kind newly added to a version's registration needs its name in that version's row here.
  const kube::testing::Registration cases[] = {
      {core::v1::AddToScheme, "", "v1", {"ConfigMap", "Namespace", "Node", "Secret"}},
      {apps::v1::AddToScheme, "apps", "v1", {"DaemonSet", "Deployment", "ReplicaSet", "StatefulSet"}},
      {batch::v1::AddToScheme, "batch", "v1", {"CronJob", "Job"}},
      {apiextensions::v1::AddToScheme, "apiextensions.k8s.io", "v1", {"CustomResourceDefinition"}},
      {rbac::v1::AddToScheme, "rbac.authorization.k8s.io", "v1", {"ClusterRole", "ClusterRoleBinding", "Role", "RoleBinding"}},
  };
  for (const auto& c : cases) kube::testing::ExpectRegistered(c);
}

}  // namespace
}  // namespace k8s
