// Builds the object tree of one Cluster API cluster from the objects the API
// server holds: the cluster, its infrastructure and control plane, the
// workers (machine deployments and pools) and the machines with their
// infrastructure and bootstrap objects.
//
//   BASE_ASSIGN_OR_RETURN(tree::ObjectTree t,
//                         tree::Discovery(ctx, *kube_client, "team-a", "prod-1", options));
//
// Only reads. Objects that cannot be read are left out; reading the Cluster
// or listing its Machines, MachinePools, MachineDeployments or MachineSets
// ends the discovery with that error.
#pragma once

#include <memory>
#include <string_view>

#include "base/context.h"
#include "base/result.h"
#include "json/value.h"
#include "tree/tree.h"

namespace kube {
class Client;
}

namespace tree {

// The options of the tree, which also steer what the discovery reads.
struct DiscoverOptions : ObjectTreeOptions {
  ObjectTreeOptions toObjectTreeOptions() const { return *this; }
};

// What the discovery needs of a Kubernetes client: objects by apiVersion,
// kind, namespace and name, and lists by label selector (the list document).
// Get is called from several threads at once (the machines' objects are read
// a few at a time); the first Get of each apiVersion and kind comes alone.
class Reader {
 public:
  virtual ~Reader() = default;
  virtual base::Result<json::Value> Get(const base::Context& ctx, std::string_view api_version, std::string_view kind,
                                        std::string_view ns, std::string_view name) = 0;
  virtual base::Result<json::Value> List(const base::Context& ctx, std::string_view api_version,
                                         std::string_view kind, std::string_view ns,
                                         std::string_view label_selector) = 0;
};

std::unique_ptr<Reader> NewKubeReader(kube::Client& client);

base::Result<ObjectTree> Discovery(const base::Context& ctx, Reader& reader, std::string_view ns,
                                   std::string_view name, const DiscoverOptions& options);
base::Result<ObjectTree> Discovery(const base::Context& ctx, kube::Client& client, std::string_view ns,
                                   std::string_view name, const DiscoverOptions& options);

// Kubernetes-aware version order: "v1" > "v1beta2" > "v1beta1" > "v1alpha1";
// texts that are not such versions sort after them, by text.
int CompareKubeAwareVersions(std::string_view a, std::string_view b);

}  // namespace tree
