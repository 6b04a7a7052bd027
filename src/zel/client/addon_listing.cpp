// Addon and repository listings, and the row helpers they share.
#include "base/format.h"
#include "log/log.h"
#include "zel/client/addons.h"
#include "zel/client/client.h"

namespace client {
namespace {

// Turns lists of addons, repositories, releases and installs into plain rows, and works out the
// status words shown in them. The listing methods share one path: get the cluster client, list one
// kind, copy fields into rows. A failed list call ends the method with an error, while a failed
// extra lookup for one installed addon is logged and shows up as "unknown" or "NotAllowed" in its
// row. Public kinds are read from kAddonPublicNamespace, installed addons from the given or the
// current namespace. InNamespace and GetAddonObjectsWithClient also serve the client's other
// operations.
template <class List>
base::Error ListPublic(clusterclient::Resources& cc, List& list) {
  return cc.ListResources(list, InNamespace(kAddonPublicNamespace));
}

// Returns a reference so that the loops copy nothing; the static empty list gives the absent case
// something that outlives the call. The argument must outlive the loop too, as the local list
// objects below do.
template <class T>
const rt::List<T>& ItemsOf(const std::optional<rt::List<T>>& items) {
  static const rt::List<T> kNone;
  return items ? *items : kNone;
}

}  // namespace

clusterclient::ListOptions InNamespace(const std::string& ns) {
  clusterclient::ListOptions lo;
  lo.Namespace = ns;
  return lo;
}

base::Result<addons::Addon> GetAddonObjectsWithClient(clusterclient::Resources& cc, const std::string& addonName) {
  addons::Addon a;
  if (base::Error err = cc.GetResource(a, addonName, kAddonPublicNamespace, nullptr, std::nullopt)) {
    return base::Wrap(err, base::Sprintf("unable to get the addon object %s", addonName));
  }
  return a;
}

// Text rather than a bool, since DetermineAddonInternal adds a third answer, "unknown". Only the
// exact label value "true" counts: "True", a missing label and a null addon all give "false".
std::string InternalValue(const addons::Addon* addon) {
  if (addon == nullptr) return "false";
  auto it = addon->ObjectMeta.Labels.find(kAddonInternalLabel);
  return it != addon->ObjectMeta.Labels.end() && it->second == "true" ? "true" : "false";
}

std::string DetermineAddonInternal(clusterclient::Resources& cc, const std::string& addonName) {
  auto a = GetAddonObjectsWithClient(cc, addonName);
  // The error stops here, so that one addon that cannot be read does not fail a whole listing.
  if (!a.ok()) {
    logging::Warningf("failed to check internal status for addon %q", addonName);
    return "unknown";
  }
  return InternalValue(&*a);
}

// The first condition of the type wins and its status is passed on unchanged: type "Ready" with
// status "False" gives "False". "NotReady" appears only when no condition of that type exists.
std::string ParseConditions(const rt::List<kube::meta::MetaCondition>& conditions, const std::string& type) {
  for (const kube::meta::MetaCondition& c : conditions) {
    if (c.Type == type) return c.Status;
  }
  logging::Warningf("No condition type %s found in Status", type);
  return "NotReady";
}

std::string GetClusterAddonStatus(const addons::ClusterAddon& ca) {
  // ParseConditions would return the same word for an empty list; the separate test lets the log
  // name the object.
  if (ca.Status.Conditions.empty()) {
    logging::Warningf("no status or conditions found for the ClusterAddon %s under namespace %s", ca.ObjectMeta.Name,
                      ca.ObjectMeta.Namespace);
    return "NotReady";
  }
  return ParseConditions(ca.Status.Conditions, "Ready");
}

std::string GetRepositoryInstallStatus(const addons::AddonRepositoryInstall& ri) {
  if (ri.Status.Conditions.empty()) {
    logging::Warningf("no status or conditions found for the AddonRepositoryInstall %s", ri.ObjectMeta.Name);
    return "NotReady";
  }
  return ParseConditions(ri.Status.Conditions, "Ready");
}

// Runs the selector check that DeleteInstalledAddonWithClusterClient runs, so the listing agrees
// with what deletion would accept. An AddonInstall that cannot be fetched counts as not allowed.
bool DeleteOrUpgradeAllowed(clusterclient::Resources& cc, const addons::ClusterAddon& ca) {
  auto ai = GetAddonInstallByClusterAddon(cc, ca);
  if (!ai.ok()) {
    logging::Warningf("cannot get AddonInstall for ClusterAddon %s under namespace %s", ca.ObjectMeta.Name,
                      ca.ObjectMeta.Namespace);
    return false;
  }
  // The check returns an error that is empty on success, hence the negation.
  return !CheckAddonInstallSelectors(ai->Spec.Clusters, ca.Spec.ClusterName);
}

base::Result<std::vector<AddonObjectInfo>> ZelClient::ListAddonObjects() {
  auto cc = getClusterClient();
  if (!cc.ok()) return base::Wrap(cc.error(), "when listing available addon objects");
  addons::AddonList list;
  if (base::Error err = ListPublic(**cc, list)) {
    return base::Wrap(err, base::Sprintf("unable to get the list of addon objects in the namespace %s",
                                         kAddonPublicNamespace));
  }
  std::vector<AddonObjectInfo> rows;
  for (const addons::Addon& a : ItemsOf(list.Items)) {
    // The braces fill the row by position, so this order must follow the fields of
    // AddonObjectInfo. The labels came with the list, so the internal flag needs no further
    // request.
    rows.push_back({a.ObjectMeta.Name, a.ObjectMeta.Namespace, a.Spec.Description, InternalValue(&a)});
  }
  return rows;
}

base::Result<std::vector<AddonRepositoryInfo>> ZelClient::ListAddonRepositories() {
  auto cc = getClusterClient();
  if (!cc.ok()) return base::Wrap(cc.error(), "when listing addon repositories");
  addons::AddonRepositoryList list;
  if (base::Error err = ListPublic(**cc, list)) return base::Wrap(err, "unable to get list of AddonRepositories");
  std::vector<AddonRepositoryInfo> rows;
  for (const addons::AddonRepository& r : ItemsOf(list.Items)) {
    rows.push_back({r.ObjectMeta.Name, r.ObjectMeta.Namespace, r.Spec.Version, r.Spec.Fetch.BunzelBundle.ImageURL});
  }
  return rows;
}

base::Result<std::vector<AvailableAddonInfo>> ZelClient::ListAvailableAddons(const GetAvailableAddonOptions& o) {
  auto cc = getClusterClient();
  if (!cc.ok()) return base::Wrap(cc.error(), "when listing available addons");
  addons::AddonReleaseList list;
  if (base::Error err = ListPublic(**cc, list)) {
    return base::Wrap(err, base::Sprintf("unable to get the list of available addons in the namespace %s",
                                         kAddonPublicNamespace));
  }
  std::vector<AvailableAddonInfo> rows;
  for (const addons::AddonRelease& r : ItemsOf(list.Items)) {
    // An empty AddonName switches the filter off and keeps releases of every addon.
    if (!o.AddonName.empty() && r.Spec.AddonRef.Name != o.AddonName) continue;
    AvailableAddonInfo row;
    row.AddonName = r.Spec.AddonRef.Name;
    row.Namespace = r.ObjectMeta.Namespace;
    row.Version = r.Spec.Version;
    row.AddonReleaseName = r.ObjectMeta.Name;
    // Package and config definition are optional in a release; without them their columns keep the
    // values of a freshly made row.
    if (r.Spec.Package) {
      row.PackageName = r.Spec.Package->RefName;
      row.PackageVersion = r.Spec.Package->Version;
    }
    if (r.Spec.AddonConfigDefinitionRef) {
      row.AddonConfigDefinitionName = r.Spec.AddonConfigDefinitionRef->Name;
      row.AddonConfigDefinitionNamespace = r.Spec.AddonConfigDefinitionRef->Namespace;
    }
    rows.push_back(std::move(row));
  }
  return rows;
}

base::Result<std::vector<InstalledAddonInfo>> ZelClient::ListInstalledAddons(const ListInstalledAddonOptions& o) {
  auto cc = getClusterClient();
  if (!cc.ok()) return base::Wrap(cc.error(), base::Sprintf("when listing installed addons for cluster %s", o.ClusterName));
  std::string ns = o.Namespace;
  // An empty namespace is replaced by the client's current one before the list call, so the
  // request names the namespace explicitly.
  if (ns.empty()) {
    auto cur = (*cc)->GetCurrentNamespace();
    if (!cur.ok()) return base::Error("failed to get current namespace");
    ns = *cur;
  }
  addons::ClusterAddonList list;
  if (base::Error err = (*cc)->ListResources(list, InNamespace(ns))) {
    return base::Wrap(err, "unable to get the list of installed Addons per cluster");
  }
  std::vector<InstalledAddonInfo> rows;
  for (const addons::ClusterAddon& ca : ItemsOf(list.Items)) {
    // Filtering comes first because each kept row costs up to two more lookups, its AddonInstall
    // and its Addon: ten addons in this cluster can mean twenty lookups.
    if (ca.Spec.ClusterName != o.ClusterName) continue;
    InstalledAddonInfo row;
    row.Name = ca.ObjectMeta.Name;
    row.Namespace = ca.ObjectMeta.Namespace;
    row.AddonName = ca.Spec.AddonRef.Name;
    row.Paused = ca.Spec.Paused;
    row.Ready = GetClusterAddonStatus(ca);
    row.DeleteOrUpgrade = DeleteOrUpgradeAllowed(**cc, ca) ? "Allowed" : "NotAllowed";
    // A ClusterAddon without a release in its status still gets a row, with the release name left
    // as it was made.
    if (ca.Status.ReleaseRef) row.AddonReleaseName = ca.Status.ReleaseRef->Name;
    row.Internal = DetermineAddonInternal(**cc, ca.Spec.AddonRef.Name);
    rows.push_back(std::move(row));
  }
  return rows;
}

base::Result<std::vector<InstalledAddonRepoInfo>> ZelClient::ListInstalledAddonRepos() {
  auto cc = getClusterClient();
  if (!cc.ok()) return base::Wrap(cc.error(), "when listing addon repository installs");
  addons::AddonRepositoryInstallList list;
  if (base::Error err = ListPublic(**cc, list)) {
    return base::Wrap(err, "unable to get the list of installed AddonRepositories");
  }
  std::vector<InstalledAddonRepoInfo> rows;
  for (const addons::AddonRepositoryInstall& ri : ItemsOf(list.Items)) {
    // Positional as well: the third value is the repository referred to, not the name of the
    // install, which comes first.
    rows.push_back({ri.ObjectMeta.Name, ri.ObjectMeta.Namespace, ri.Spec.AddonRepositoryRef.Name,
                    GetRepositoryInstallStatus(ri)});
  }
  return rows;
}

}  // namespace client
