/*
 * Reads the API groups and resources a server offers and uses them to turn a kind into the
 * resource name that requests need. The Read functions turn JSON replies into structs. Discovery
 * fetches those replies and keeps the parsed results in groups_ and resources_, both guarded by
 * mu_, until Invalidate. RESTMapper walks the groups, then the resources of their versions, until
 * a kind matches. When nothing matches, it drops the caches and searches once more before it
 * reports an error.
 */
#include "base/format.h"
#include "kube/client.h"

namespace kube {

namespace {

std::vector<std::string> Strings(const json::Value* list) {
  std::vector<std::string> out;
  if (list != nullptr) {
    for (const json::Value& v : list->items()) out.emplace_back(v.string_value());
  }
  return out;
}

}  // namespace

// Puts the core group from /api first, then the named groups from /apis in the server's order. The
// core group appears only when it lists a version, and its first version becomes the preferred
// one.
std::vector<APIGroup> ReadAPIGroups(const json::Value& core, const json::Value& apis) {
  std::vector<APIGroup> groups;
  APIGroup legacy;
  legacy.versions = Strings(core.Find("versions"));
  if (!legacy.versions.empty()) {
    legacy.preferred = legacy.versions.front();
    groups.push_back(std::move(legacy));
  }
  if (const json::Value* list = apis.Find("groups")) {
    for (const json::Value& g : list->items()) {
      APIGroup group;
      group.name = std::string(g.GetString({"name"}).value_or(""));
      group.preferred = std::string(g.GetString({"preferredVersion", "version"}).value_or(""));
      // The preferred version goes to the front and is skipped when the list is read, so it
      // appears once and Search tries it first. With preferred v2 and listed v1, v2, the result is
      // v2, v1.
      if (!group.preferred.empty()) group.versions.push_back(group.preferred);
      if (const json::Value* vs = g.Find("versions")) {
        for (const json::Value& v : vs->items()) {
          std::string ver(v.GetString({"version"}).value_or(""));
          if (!ver.empty() && ver != group.preferred) group.versions.push_back(ver);
        }
      }
      // Without a preferred version from the server, the first listed one takes its place. A group
      // with no versions at all is still returned.
      if (group.preferred.empty() && !group.versions.empty()) group.preferred = group.versions.front();
      groups.push_back(std::move(group));
    }
  }
  return groups;
}

// Missing text fields become empty and a missing namespaced flag becomes false. Subresources are
// kept here; Search is what filters them out.
std::vector<APIResource> ReadAPIResources(const json::Value& list) {
  std::vector<APIResource> out;
  if (const json::Value* rs = list.Find("resources")) {
    for (const json::Value& r : rs->items()) {
      APIResource a;
      a.name = std::string(r.GetString({"name"}).value_or(""));
      a.singular_name = std::string(r.GetString({"singularName"}).value_or(""));
      a.kind = std::string(r.GetString({"kind"}).value_or(""));
      a.namespaced = r.GetBool({"namespaced"}).value_or(false);
      a.verbs = Strings(r.Find("verbs"));
      a.short_names = Strings(r.Find("shortNames"));
      out.push_back(std::move(a));
    }
  }
  return out;
}

// Not cached: each call sends a request.
base::Result<json::Value> Discovery::ServerVersion(const base::Context& ctx) {
  return rest_->DoJSON(ctx, {.path = "/version"});
}

base::Result<std::vector<APIGroup>> Discovery::Groups(const base::Context& ctx) {
  {
    // The lock covers just the lookup and later the store, not the requests, so a slow server does
    // not block other callers. Two callers that both find the cache empty each fetch.
    std::lock_guard lock(mu_);
    if (groups_) return *groups_;
  }
  BASE_ASSIGN_OR_RETURN(json::Value core, rest_->DoJSON(ctx, {.path = "/api"}));
  BASE_ASSIGN_OR_RETURN(json::Value apis, rest_->DoJSON(ctx, {.path = "/apis"}));
  std::vector<APIGroup> groups = ReadAPIGroups(core, apis);
  std::lock_guard lock(mu_);
  // Reached only when both requests succeeded, so a failure leaves nothing cached and the next
  // call asks again.
  groups_ = groups;
  return groups;
}

base::Result<std::vector<APIResource>> Discovery::Resources(const base::Context& ctx, std::string_view group_version) {
  {
    std::lock_guard lock(mu_);
    if (auto it = resources_.find(group_version); it != resources_.end()) return it->second;
  }
  // A group version that cannot be made into a path fails here, before a request is sent.
  BASE_ASSIGN_OR_RETURN(std::string path, GroupVersionPath(group_version));
  BASE_ASSIGN_OR_RETURN(json::Value list, rest_->DoJSON(ctx, {.path = std::move(path)}));
  std::vector<APIResource> out = ReadAPIResources(list);
  std::lock_guard lock(mu_);
  resources_[std::string(group_version)] = out;
  return out;
}

// Clears both caches under one lock, so that groups and resources are read afresh together.
void Discovery::Invalidate() {
  std::lock_guard lock(mu_);
  groups_.reset();
  resources_.clear();
}

base::Result<std::optional<Mapping>> RESTMapper::Search(const base::Context& ctx, std::string_view group,
                                                         std::string_view kind, std::string_view version) {
  BASE_ASSIGN_OR_RETURN(std::vector<APIGroup> groups, discovery_.Groups(ctx));
  for (const APIGroup& g : groups) {
    if (g.name != group) continue;
    std::vector<std::string> versions = g.versions;
    // A requested version replaces the group's list, so it is tried even when the group does not
    // advertise it.
    if (!version.empty()) versions = {std::string(version)};
    for (const std::string& v : versions) {
      GroupVersionResource gvr{g.name, v, ""};
      auto resources = discovery_.Resources(ctx, gvr.GroupVersion());
      if (!resources.ok()) {
        // A version the server does not serve just moves the search on. Other errors end it, since
        // they say nothing about whether the kind exists.
        if (IsNotFound(resources.error())) continue;
        return resources.error();
      }
      for (const APIResource& r : *resources) {
        // Subresources have a slash in their name and can share the parent's kind: pods/status is
        // also a Pod. Skipping them makes Pod map to pods.
        if (r.kind != kind || r.name.find('/') != std::string::npos) continue;
        gvr.resource = r.name;
        return std::optional<Mapping>(Mapping{gvr, {g.name, v, std::string(kind)}, r.namespaced});
      }
    }
  }
  // An empty optional means the search worked but found nothing, which Map treats differently from
  // an error.
  return std::optional<Mapping>();
}

base::Result<Mapping> RESTMapper::Map(const base::Context& ctx, std::string_view group, std::string_view kind,
                                      std::string_view version) {
  // At most two searches run. An error from Search returns at once, without the second try.
  for (int attempt = 0; attempt < 2; ++attempt) {
    BASE_ASSIGN_OR_RETURN(std::optional<Mapping> m, Search(ctx, group, kind, version));
    if (m) return *m;
    // The kind may have been registered since discovery ran (a new CRD).
    if (attempt == 0) discovery_.Invalidate();
  }
  // The payload carries the group, version and kind, so a caller can recognise this failure
  // without reading the text.
  auto p = std::make_shared<NoKindMatchError>();
  p->kind = {std::string(group), std::string(version), std::string(kind)};
  std::string text = version.empty()
                         ? base::Sprintf("no matches for kind %q in group %q", kind, group)
                         : base::Sprintf("no matches for kind %q in version %q", kind, p->kind.GroupVersion());
  return base::Error(text).WithPayload(p);
}

}  // namespace kube
