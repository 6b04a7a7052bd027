/*
 * Answers whether a cluster serves the groups, versions and resources asked for. A query first
 * checks that its target names differ, then runs the targets one after another against one shared
 * config. A target validates its own settings, picks one of three discovery lookups by whether
 * versions and a resource were set, and keeps a string for what is not served. An empty list of
 * such strings means found, while a failed discovery call comes back as an error and not as "not
 * found".
 */
#include "capabilities/discovery.h"

#include <set>

#include "base/format.h"
#include "base/strings.h"
#include "kube/status.h"

namespace capabilities {

namespace {

struct GroupVersion {
  std::string group;
  std::string version;
};

// "v1" is the core group's; "g/v" a named group's; more slashes do not parse.
base::Result<GroupVersion> ParseGroupVersion(std::string_view gv) {
  // Both forms give an empty group, which is also how the core group is spelled.
  if (gv.empty() || gv == "/") return GroupVersion{};
  std::vector<std::string_view> parts = base::Split(gv, "/");
  if (parts.size() == 1) return GroupVersion{"", std::string(parts[0])};
  if (parts.size() == 2) return GroupVersion{std::string(parts[0]), std::string(parts[1])};
  return base::Errorf("unexpected GroupVersion string: %v", gv);
}

bool Blank(std::string_view s) { return base::TrimSpace(s).empty(); }

}  // namespace

std::string GVRString(std::string_view group, std::string_view version, std::string_view resource) {
  return base::Sprintf("%s/%s, Resource=%s", group, version, resource);
}

std::string GroupVersionString(std::string_view group, std::string_view version) {
  return group.empty() ? std::string(version) : base::Sprintf("%s/%s", group, version);
}

// The target must live in a shared_ptr from the start, because the With... methods return
// shared_from_this(), which throws on an object that no shared_ptr owns.
std::shared_ptr<QueryGVR> Group(std::string name, std::string group) {
  return std::make_shared<QueryGVR>(std::move(name), std::move(group));
}

std::shared_ptr<QueryGVR> QueryGVR::WithVersions(std::vector<std::string> versions) {
  // An empty list is stored as absent, so a set versions_ holds at least one entry and Run can
  // choose its lookup by presence alone.
  if (versions.empty()) {
    versions_.reset();
  } else {
    versions_ = std::move(versions);
  }
  return shared_from_this();
}

std::shared_ptr<QueryGVR> QueryGVR::WithResource(std::string resource) {
  // An empty string is stored as set, not as absent; Validate turns it into an error when the
  // target runs.
  resource_ = std::move(resource);
  return shared_from_this();
}

std::string QueryGVR::Reason() const {
  return base::Sprintf("GVRs=%v status=unmatched presence=true", unmatchedGVRs_);
}

base::Error QueryGVR::Validate(const clusterQueryClientConfig* config) const {
  if (config == nullptr) return base::Error("clusterQueryClientConfig must not be nil");
  // Problems are collected, not returned one by one, so a single run reports a bad resource and
  // bad versions together.
  std::vector<base::Error> problems;
  if (resource_ && resource_->empty()) {
    problems.emplace_back("WithResource method must have non-empty string argument; omit method to indicate any resource");
  }
  if (versions_) {
    for (const std::string& v : *versions_) {
      // Whitespace alone counts as blank. One blank entry is enough, so {"", " "} still gives a
      // single message.
      if (Blank(v)) {
        problems.emplace_back(
            "WithVersions method must be comprised of non-empty string argument(s); omit method to indicate any "
            "version");
        break;
      }
    }
  }
  return base::Error::Aggregate(std::move(problems));
}

base::Result<bool> QueryGVR::Run(const clusterQueryClientConfig* config) {
  // Must come first: Validate holds the null check that the dereferences of config below rely on.
  if (base::Error err = Validate(config)) return base::Wrap(err, "failed GroupVersionResource API query validation");
  if (!config->discoveryClient) return base::Error("clusterQueryClientConfig has no discovery client");
  DiscoveryClient& dc = *config->discoveryClient;
  std::vector<std::string> unmatched;
  // The branch also guards the lookups, which dereference versions_ and resource_ unchecked.
  // Versions {"v1"} alone need just the group list; with a resource, the list of each asked
  // version is fetched.
  if (!versions_) {
    base::Result<std::string> gr = UnmatchedGroupResource(dc);
    if (!gr.ok()) return base::Wrap(gr.error(), "failed to discover unmatched GroupResource");
    if (!gr->empty()) unmatched.push_back(*gr);
  } else if (resource_) {
    base::Result<std::vector<std::string>> gvrs = UnmatchedGroupVersionResources(dc);
    if (!gvrs.ok()) return base::Wrap(gvrs.error(), "failed to discover unmatched GroupVersionResources");
    unmatched = std::move(*gvrs);
  } else {
    base::Result<std::vector<std::string>> gvs = UnmatchedGroupVersions(dc);
    if (!gvs.ok()) return base::Wrap(gvs.error(), "failed to discover unmatched GroupVersions");
    unmatched = std::move(*gvs);
  }
  // Reached only when the lookup succeeded, so an error leaves the earlier run's findings in
  // place.
  unmatchedGVRs_ = std::move(unmatched);
  return unmatchedGVRs_.empty();
}

// Returns an empty string for a match. Otherwise one string stands for the whole target, since
// without versions there is nothing to report one by one.
base::Result<std::string> QueryGVR::UnmatchedGroupResource(DiscoveryClient& dc) const {
  base::Result<GroupsAndResources> served = dc.ServerGroupsAndResources();
  if (!served.ok()) return base::Wrap(served.error(), "failed to discover server group and resource");
  for (const kube::APIGroup& g : served->groups) {
    if (!base::EqualFoldASCII(g.name, group_)) continue;
    if (!resource_) return std::string();
    for (const APIResourceList& list : served->resources) {
      base::Result<GroupVersion> gv = ParseGroupVersion(list.group_version);
      // A list that does not parse fails the lookup whichever group it belongs to, because its
      // group cannot be told.
      if (!gv.ok()) return base::Wrapf(gv.error(), "failed to find resource list in %s group", group_);
      if (!base::EqualFoldASCII(gv->group, group_)) continue;
      for (const kube::APIResource& r : list.resources) {
        if (r.name == *resource_) return std::string();
      }
    }
  }
  // Reached when the group is not served and also when none of its versions has the resource. The
  // version stays empty, as in "g/, Resource=r".
  return GVRString(group_, "", resource_.value_or(""));
}

base::Result<std::vector<std::string>> QueryGVR::UnmatchedGroupVersions(DiscoveryClient& dc) const {
  base::Result<std::vector<kube::APIGroup>> groups = dc.ServerGroups();
  if (!groups.ok()) return base::Wrap(groups.error(), "failed to discover server groups");
  // Points into groups, which outlives it. It stays null for an unserved group, and then each
  // asked version is reported.
  const kube::APIGroup* served = nullptr;
  for (const kube::APIGroup& g : *groups) {
    if (base::EqualFoldASCII(g.name, group_)) {
      served = &g;
      break;
    }
  }
  std::vector<std::string> unmatched;
  // Misses keep the order asked: with v1alpha3 served, {"v1alpha3", "v9"} reports just v9.
  for (const std::string& v : *versions_) {
    bool found = false;
    if (served != nullptr) {
      for (const std::string& sv : served->versions) found = found || base::EqualFoldASCII(sv, v);
    }
    if (!found) unmatched.push_back(GVRString(group_, v, resource_.value_or("")));
  }
  return unmatched;
}

base::Result<std::vector<std::string>> QueryGVR::UnmatchedGroupVersionResources(DiscoveryClient& dc) const {
  std::vector<std::string> unmatched;
  for (const std::string& v : *versions_) {
    std::string gv = GroupVersionString(group_, v);
    base::Result<APIResourceList> list = dc.ServerResourcesForGroupVersion(gv);
    if (!list.ok()) {
      const base::Error& err = list.error();
      // An unserved version shows up either as a NotFound status or as a plain error with this
      // text, where %q puts gv in quotes. Both mean unmatched, and the loop goes on with the next
      // version.
      if (kube::IsNotFound(err) || base::Contains(err.Message(), base::Sprintf("GroupVersion %q not found", gv))) {
        unmatched.push_back(GVRString(group_, v, *resource_));
        continue;
      }
      // Other failures end the lookup, so an unreachable server is not mistaken for a missing
      // resource.
      return err;
    }
    bool found = false;
    for (const kube::APIResource& r : list->resources) found = found || r.name == *resource_;
    if (!found) unmatched.push_back(GVRString(group_, v, *resource_));
  }
  return unmatched;
}

base::Result<bool> ClusterQuery::Execute() {
  // Results are keyed by name, so a repeated name would overwrite an earlier result. Checking up
  // front means nothing runs in that case.
  std::set<std::string> names;
  for (const auto& t : targets_) {
    if (!names.insert(t->Name()).second) return base::Error("query target names must be unique");
  }
  bool all = true;
  for (const auto& t : targets_) {
    base::Result<bool> found = t->Run(&config_);
    if (!found.ok()) return found.error();
    if (*found) {
      results_[t->Name()] = QueryResult{.Found = true};
    } else {
      results_[t->Name()] = QueryResult{.Found = false, .NotFoundReason = t->Reason()};
      // The loop carries on after a miss, so later targets still get their result.
      all = false;
    }
  }
  return all;
}

ClusterQueryClient NewClusterQueryClient(std::shared_ptr<kube::Client> dynamicClient,
                                         std::shared_ptr<DiscoveryClient> discoveryClient) {
  return ClusterQueryClient(
      clusterQueryClientConfig{.dynamicClient = std::move(dynamicClient), .discoveryClient = std::move(discoveryClient)});
}

}  // namespace capabilities
