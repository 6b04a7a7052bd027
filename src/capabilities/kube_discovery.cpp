// The queries' discovery client over the Kubernetes client's discovery.
#include "capabilities/discovery.h"

namespace capabilities {

namespace {

// Adapts the client's discovery to the interface the queries use. The interface methods take no
// context, so the one given at construction serves each call.
class KubeDiscoveryClient : public DiscoveryClient {
 public:
  KubeDiscoveryClient(std::shared_ptr<kube::Client> client, base::Context ctx)
      : client_(std::move(client)), ctx_(std::move(ctx)) {}

  base::Result<std::vector<kube::APIGroup>> ServerGroups() override { return client_->discovery().Groups(ctx_); }

  base::Result<GroupsAndResources> ServerGroupsAndResources() override {
    GroupsAndResources out;
    // The macro returns early on an error, so no resource list is asked for when the groups cannot
    // be had.
    BASE_ASSIGN_OR_RETURN(out.groups, ServerGroups());
    for (const kube::APIGroup& g : out.groups) {
      for (const std::string& v : g.versions) {
        // One request per version of each group. A single failure discards the lists gathered so
        // far, so callers never see a partial answer.
        BASE_ASSIGN_OR_RETURN(APIResourceList list, ServerResourcesForGroupVersion(GroupVersionString(g.name, v)));
        out.resources.push_back(std::move(list));
      }
    }
    return out;
  }

  base::Result<APIResourceList> ServerResourcesForGroupVersion(std::string_view group_version) override {
    BASE_ASSIGN_OR_RETURN(std::vector<kube::APIResource> resources,
                          client_->discovery().Resources(ctx_, group_version));
    // The resources come back without their group and version, which UnmatchedGroupResource needs
    // to tell whose list it is.
    return APIResourceList{std::string(group_version), std::move(resources)};
  }

 private:
  std::shared_ptr<kube::Client> client_;
  base::Context ctx_;
};

}  // namespace

std::shared_ptr<DiscoveryClient> NewKubeDiscoveryClient(std::shared_ptr<kube::Client> client, base::Context ctx) {
  return std::make_shared<KubeDiscoveryClient>(std::move(client), std::move(ctx));
}

}  // namespace capabilities
