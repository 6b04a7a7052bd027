// Fuzzes API discovery as a cluster answers it: one document serves as the
// /api and /apis answers and as the resource list of every served group
// version. The groups and resources read from it answer capability queries
// without a crash; a query for what the cluster serves is found, and one
// that is not found gives its reason in the known form.
#include <cstddef>
#include <cstdint>
#include <memory>
#include <set>
#include <string>
#include <string_view>
#include <vector>

#include "base/format.h"
#include "base/strings.h"
#include "capabilities/discovery.h"
#include "fuzz/check.h"
#include "json/json.h"
#include "kube/client.h"
#include "kube/status.h"

namespace {

using fuzz::Check;

// Serves what the document holds; a group version it does not serve is a
// NotFound answer, as from the API server.
class DocumentDiscovery : public capabilities::DiscoveryClient {
 public:
  explicit DocumentDiscovery(const json::Value& doc)
      : groups_(kube::ReadAPIGroups(doc, doc)), resources_(kube::ReadAPIResources(doc)) {}

  base::Result<std::vector<kube::APIGroup>> ServerGroups() override { return groups_; }
  const std::vector<kube::APIGroup>& groups() const { return groups_; }
  const std::vector<kube::APIResource>& resources() const { return resources_; }

  base::Result<capabilities::GroupsAndResources> ServerGroupsAndResources() override {
    capabilities::GroupsAndResources out{.groups = groups_};
    for (const kube::APIGroup& g : groups_) {
      for (const std::string& v : g.versions) {
        BASE_ASSIGN_OR_RETURN(capabilities::APIResourceList list,
                              ServerResourcesForGroupVersion(capabilities::GroupVersionString(g.name, v)));
        out.resources.push_back(std::move(list));
      }
    }
    return out;
  }

  base::Result<capabilities::APIResourceList> ServerResourcesForGroupVersion(std::string_view gv) override {
    for (const kube::APIGroup& g : groups_) {
      for (const std::string& v : g.versions) {
        if (capabilities::GroupVersionString(g.name, v) == gv) {
          return capabilities::APIResourceList{std::string(gv), resources_};
        }
      }
    }
    return kube::StatusErrorFrom(404, base::Sprintf(R"({"kind":"Status","status":"Failure","reason":"NotFound",)"
                                                    R"("code":404,"message":"the server could not find %s"})",
                                                    json::Value(gv).ToString()));
  }

 private:
  std::vector<kube::APIGroup> groups_;
  std::vector<kube::APIResource> resources_;
};

bool Blank(std::string_view s) { return base::TrimSpace(s).empty(); }

void CheckReason(const capabilities::QueryResult& r) {
  if (r.Found) return;
  Check(r.NotFoundReason.starts_with("GVRs=[") && r.NotFoundReason.ends_with("] status=unmatched presence=true"));
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  std::string_view in(reinterpret_cast<const char*>(data), size);
  auto doc = json::Parse(in);
  if (!doc.ok()) return 0;
  auto discovery = std::make_shared<DocumentDiscovery>(*doc);
  const std::vector<kube::APIGroup>& groups = discovery->groups();
  const std::vector<kube::APIResource>& resources = discovery->resources();
  for (const kube::APIGroup& g : groups) {
    Check(g.versions.empty() || g.preferred == g.versions.front());
  }

  auto client = capabilities::NewClusterQueryClient(nullptr, discovery);
  // Groups counted without regard to case: a query finds the first of them.
  std::multiset<std::string> folded;
  for (const kube::APIGroup& g : groups) folded.insert(base::ToLowerASCII(g.name));

  for (size_t i = 0; i < groups.size() && i < 4; ++i) {
    const kube::APIGroup& g = groups[i];
    std::vector<std::shared_ptr<capabilities::QueryTarget>> targets;
    targets.push_back(capabilities::Group("group", g.name));
    bool versions_ok = !g.versions.empty();
    for (const std::string& v : g.versions) versions_ok = versions_ok && !Blank(v);
    if (versions_ok) targets.push_back(capabilities::Group("versions", g.name)->WithVersions(g.versions));
    std::string resource = resources.empty() ? "osimages" : resources.front().name;
    targets.push_back(capabilities::Group("resource", g.name)->WithResource(resource));
    targets.push_back(capabilities::Group("version and resource", g.name)
                          ->WithVersions(g.versions.empty() ? std::vector<std::string>{"v1"} : g.versions)
                          ->WithResource(resource));

    capabilities::ClusterQuery q = client.Query(targets);
    base::Result<bool> all = q.Execute();
    if (!all.ok()) {
      // The message may quote a served name, line breaks and all.
      Check(!all.error().Message().empty());
      continue;
    }
    Check(q.results().size() == targets.size());
    bool every = true;
    for (const auto& [name, r] : q.results()) {
      CheckReason(r);
      every = every && r.Found;
    }
    Check(*all == every);
    // A served group is found; so are its versions, when no other group
    // takes its name first.
    Check(q.results().at("group").Found);
    if (versions_ok && folded.count(base::ToLowerASCII(g.name)) == 1) Check(q.results().at("versions").Found);
  }

  // A repeated name fails before anything runs.
  auto twice = client.Query({capabilities::Group("okr", "run.orrin.halvex.com"),
                             capabilities::Group("okr", "run.orrin.halvex.com")});
  Check(!twice.Execute().ok() && twice.results().empty());
  return 0;
}
