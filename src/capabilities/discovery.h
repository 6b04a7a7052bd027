// Capability queries: does a cluster serve given API groups, versions and
// resources?
//
//   auto client = capabilities::NewClusterQueryClient(kube_client, capabilities::NewKubeDiscoveryClient(kube_client));
//   auto okr = capabilities::Group("okr", "run.orrin.halvex.com")->WithVersions({"v1alpha3"})->WithResource("osimages");
//   capabilities::ClusterQuery q = client.Query({okr});
//   BASE_ASSIGN_OR_RETURN(bool all, q.Execute());
//   if (!all) log(q.results().at("okr").NotFoundReason);
//       // "GVRs=[run.orrin.halvex.com/v1alpha3, Resource=osimages] status=unmatched presence=true"
//
// Group names and versions match regardless of letter case; resource names
// match exactly. A target without versions matches any version; without a
// resource, any resource.
//
// Thread-safety: everything runs on the caller's thread. A target or query
// must not run on two threads at once, since a run overwrites what it found.
#pragma once

#include <map>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/context.h"
#include "base/result.h"
#include "kube/client.h"

namespace capabilities {

struct APIResourceList {
  std::string group_version;  // "v1" or "group/version"
  std::vector<kube::APIResource> resources;
};

struct GroupsAndResources {
  std::vector<kube::APIGroup> groups;
  std::vector<APIResourceList> resources;
};

// What the queries ask of a cluster's discovery API.
class DiscoveryClient {
 public:
  virtual ~DiscoveryClient() = default;
  virtual base::Result<std::vector<kube::APIGroup>> ServerGroups() = 0;
  // Every served group and the resource list of each of its versions.
  virtual base::Result<GroupsAndResources> ServerGroupsAndResources() = 0;
  // The resources of "v1" or "group/version"; an unserved one is a NotFound error.
  virtual base::Result<APIResourceList> ServerResourcesForGroupVersion(std::string_view group_version) = 0;
};

// The discovery client of a Kubernetes client (answers cached by it).
std::shared_ptr<DiscoveryClient> NewKubeDiscoveryClient(std::shared_ptr<kube::Client> client,
                                                         base::Context ctx = base::Context::Background());

struct clusterQueryClientConfig {
  std::shared_ptr<kube::Client> dynamicClient;  // carried along, not used by the queries
  std::shared_ptr<DiscoveryClient> discoveryClient;
};

class QueryTarget {
 public:
  virtual ~QueryTarget() = default;
  virtual std::string Name() const = 0;
  // Why the last run found the target missing.
  virtual std::string Reason() const = 0;
  // Found or not; `config` may be null (an error).
  virtual base::Result<bool> Run(const clusterQueryClientConfig* config) = 0;
};

// A group with optional versions and an optional resource.
class QueryGVR : public QueryTarget, public std::enable_shared_from_this<QueryGVR> {
 public:
  QueryGVR(std::string name, std::string group) : name_(std::move(name)), group_(std::move(group)) {}

  // Replaces the versions; none leaves them absent (any version).
  std::shared_ptr<QueryGVR> WithVersions(std::vector<std::string> versions = {});
  std::shared_ptr<QueryGVR> WithResource(std::string resource);

  std::string Name() const override { return name_; }
  // "GVRs=[...] status=unmatched presence=true"
  std::string Reason() const override;
  base::Result<bool> Run(const clusterQueryClientConfig* config) override;

  const std::vector<std::string>& unmatchedGVRs() const { return unmatchedGVRs_; }

 private:
  base::Error Validate(const clusterQueryClientConfig* config) const;
  base::Result<std::string> UnmatchedGroupResource(DiscoveryClient& dc) const;
  base::Result<std::vector<std::string>> UnmatchedGroupVersions(DiscoveryClient& dc) const;
  base::Result<std::vector<std::string>> UnmatchedGroupVersionResources(DiscoveryClient& dc) const;

  std::string name_;
  std::string group_;
  std::optional<std::string> resource_;
  std::optional<std::vector<std::string>> versions_;
  std::vector<std::string> unmatchedGVRs_;
};

// A new target of that name and group, with no versions and no resource.
std::shared_ptr<QueryGVR> Group(std::string name, std::string group);

struct QueryResult {
  bool Found = false;
  std::string NotFoundReason{};
};
using Results = std::map<std::string, QueryResult>;

class ClusterQuery {
 public:
  ClusterQuery(std::vector<std::shared_ptr<QueryTarget>> targets, clusterQueryClientConfig config)
      : targets_(std::move(targets)), config_(std::move(config)) {}
  // Runs the targets in order; true when every one was found. A run error
  // stops at once; results of the targets before it remain.
  base::Result<bool> Execute();
  const Results& results() const { return results_; }

 private:
  std::vector<std::shared_ptr<QueryTarget>> targets_;
  clusterQueryClientConfig config_;
  Results results_;
};

class ClusterQueryClient {
 public:
  explicit ClusterQueryClient(clusterQueryClientConfig config) : config_(std::move(config)) {}
  ClusterQuery Query(std::vector<std::shared_ptr<QueryTarget>> targets) const {
    return ClusterQuery(std::move(targets), config_);
  }

 private:
  clusterQueryClientConfig config_;
};

ClusterQueryClient NewClusterQueryClient(std::shared_ptr<kube::Client> dynamicClient,
                                         std::shared_ptr<DiscoveryClient> discoveryClient);

// "group/version, Resource=resource", empty parts left empty.
std::string GVRString(std::string_view group, std::string_view version, std::string_view resource);
// "group/version", or the version alone for the core group.
std::string GroupVersionString(std::string_view group, std::string_view version);

}  // namespace capabilities
