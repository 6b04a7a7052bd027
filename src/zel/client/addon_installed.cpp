// Installed-addon lookup, description and deletion.
#include "base/format.h"
#include "kube/status.h"
#include "log/log.h"
#include "zel/client/addons.h"
#include "zel/client/client.h"
#include "zel/client/machinehealthcheck.h"

namespace client {
namespace {

// Finds, describes and deletes the addon installed in a cluster. A ClusterAddon is picked out of a
// namespace's list by addon and cluster name; its status leads to the AddonInstall behind it, and
// the two together give the AddonConfig name. Deletion checks the AddonInstall's cluster selector
// first, deletes the AddonInstall, waits until it and the ClusterAddon are gone, and only then
// deletes the AddonConfig. The ZelClient methods get the cluster client and set its namespace
// before they call the free functions, which work on whatever client they are handed.
const clusterclient::PollOptions kDeletionPoll{10 * base::Second, 600 * base::Second};

// Matches on the spec's references; the ClusterAddon's own object name plays no part and may
// differ from the addon's name.
bool Belongs(const addons::ClusterAddon& ca, const std::string& addon, const std::string& cluster) {
  return ca.Spec.ClusterName == cluster && ca.Spec.AddonRef.Name == addon;
}

// The request narrows by namespace, the loop by cluster and addon. No match gives an empty vector
// rather than an error, so callers must judge the count themselves.
base::Result<std::vector<addons::ClusterAddon>> Matching(clusterclient::Resources& cc, const std::string& addon,
                                                         const std::string& cluster, const std::string& ns) {
  addons::ClusterAddonList list;
  BASE_RETURN_IF_ERROR(cc.ListResources(list, InNamespace(ns)));
  std::vector<addons::ClusterAddon> out;
  if (list.Items) {
    for (const addons::ClusterAddon& ca : *list.Items) {
      if (Belongs(ca, addon, cluster)) out.push_back(ca);
    }
  }
  return out;
}

// Sends no delete request: the caller must have deleted the object, or deleted something whose
// removal takes it along. The kind text serves the log only, while the template argument decides
// what is waited for. A failed wait is logged here and returned unwrapped.
template <class Kind>
base::Error WaitGone(clusterclient::Client& cc, const char* kind, const std::string& name, const std::string& ns) {
  logging::Infof("Waiting for deleting %s %s under namespace %s", kind, name, ns);
  Kind obj;
  base::Error err = cc.WaitForResourceDeletion(obj, name, ns, nullptr, kDeletionPoll);
  if (err) logging::Infof("Failed to delete %s %s under namespace %s", kind, name, ns);
  return err;
}

}  // namespace

base::Result<addons::ClusterAddon> GetClusterAddonWithClient(clusterclient::Resources& cc, const std::string& addon,
                                                             const std::string& cluster, const std::string& ns) {
  auto found = Matching(cc, addon, cluster, ns);
  if (!found.ok()) return base::Wrap(found.error(), "unable to get the list of ClusterAddons");
  // Zero matches and several matches are both refused, so no caller acts on an arbitrary pick. Two
  // ClusterAddons for the same addon and cluster give "2 ClusterAddons found ...".
  if (found->size() != 1) {
    return base::Errorf("%d ClusterAddons found with addon name %s for cluster %s", found->size(), addon, cluster);
  }
  return found->front();
}

base::Result<addons::ClusterAddon> CheckClusterAddonWithClient(clusterclient::Resources& cc, const std::string& addon,
                                                               const std::string& cluster, const std::string& ns) {
  // The cluster is looked up first so that a wrong cluster name is reported as such and not as a
  // missing addon. The cluster object itself is not used further.
  if (auto c = findCluster(cc, cluster, ns); !c.ok()) {
    return base::Wrap(c.error(), base::Sprintf("failed to get cluster %s under namespace %s", cluster, ns));
  }
  auto ca = GetClusterAddonWithClient(cc, addon, cluster, ns);
  if (!ca.ok()) {
    return base::Wrap(ca.error(), base::Sprintf("clusterAddon for addon %s installed in the cluster %s not found",
                                                addon, cluster));
  }
  return ca;
}

base::Result<addons::AddonInstall> GetAddonInstallWithClusterClient(clusterclient::Resources& cc, const std::string& name,
                                                                    const std::string& ns) {
  logging::V(9)->Infof("Getting AddonInstall with name %s under namespace %s\n", name, ns);
  addons::AddonInstall ai;
  if (base::Error err = cc.GetResource(ai, name, ns, nullptr, std::nullopt)) {
    return base::Wrap(err, base::Sprintf("unable to get AddonInstall with name %s", name));
  }
  return ai;
}

base::Result<addons::AddonInstall> GetAddonInstallByClusterAddon(clusterclient::Resources& cc,
                                                                 const addons::ClusterAddon& ca) {
  const std::string& name = ca.ObjectMeta.Name;
  const std::string& ns = ca.ObjectMeta.Namespace;
  logging::V(9)->Infof("Getting ActiveAddonInstall by clusterAddon %s under namespace %s\n", name, ns);
  // The link to the AddonInstall lives in the status, so a ClusterAddon whose status does not name
  // one yet ends in an error here. The lookup below uses the reference's own namespace, not the
  // ClusterAddon's.
  if (!ca.Status.ActiveAddonInstall) {
    return base::Errorf("No Status.ActiveAddonInstall in the ClusterAddon %s under namespace %s", name, ns);
  }
  return GetAddonInstallWithClusterClient(cc, ca.Status.ActiveAddonInstall->Name,
                                          ca.Status.ActiveAddonInstall->Namespace);
}

// A missing key and a different value both give false. Only MatchLabels is read.
bool labelsMatch(const kube::meta::LabelSelector& selector, const std::string& key, const std::string& value) {
  auto it = selector.MatchLabels.find(key);
  return it != selector.MatchLabels.end() && it->second == value;
}

// Guards deletion, which removes the whole AddonInstall: it passes only with a single selector
// that names this cluster. An empty error means the check passed.
base::Error CheckAddonInstallSelectors(const std::optional<rt::List<addons::ClusterSelector>>& selectors,
                                       const std::string& clusterName) {
  // An absent list counts as zero selectors and is refused like an empty one. The test on n also
  // has to come before front(), which needs an element.
  size_t n = selectors ? selectors->size() : 0;
  if (n != 1) return base::Errorf("%d cluster selectors in the AddonInstall", n);
  const addons::ClusterSelector& s = selectors->front();
  // Further labels beside the cluster name do not fail the check; a missing selector, or one
  // without the cluster name label, does.
  if (!s.Selector || s.Selector->MatchLabels.empty() || !labelsMatch(*s.Selector, kClusterNameLabel, clusterName)) {
    return base::Errorf("the cluster selector cannot identify the unique cluster %s", clusterName);
  }
  return {};
}

// The name in the ClusterAddon's status wins over the AddonInstall's template text, which is
// returned as it stands. An empty result means that no AddonConfig is known, and
// DeleteAddonConfigWithClusterClient then has nothing to do.
std::string GetAddonConfigName(const addons::AddonInstall& ai, const addons::ClusterAddon& ca) {
  logging::V(9)->Infof("Acquiring AddonConfig Name");
  if (ca.Status.AddonConfigName) {
    logging::V(9)->Infof("AddonConfig name is read from ClusterAddon.Status");
    return *ca.Status.AddonConfigName;
  }
  if (ai.Spec.AddonConfigNameTemplate) {
    logging::V(9)->Infof("AddonConfig name is read from AddonInstall.Spec");
    return *ai.Spec.AddonConfigNameTemplate;
  }
  return "";
}

base::Result<std::optional<json::Value>> GetAddonConfig(clusterclient::Resources& cc, const std::string& name,
                                                        const std::string& ns) {
  // An empty name is a success without a value and sends no request, which keeps "no config" apart
  // from "config could not be read".
  if (name.empty()) return std::optional<json::Value>();
  addons::AddonConfig ac;
  if (base::Error err = cc.GetResource(ac, name, ns, nullptr, std::nullopt)) {
    return base::Wrap(err, base::Sprintf("when getting AddonConfig with name %s", name));
  }
  const json::Value* v = ac.Spec.Values.As<json::Value>();
  return v != nullptr ? std::optional<json::Value>(*v) : std::nullopt;
}

base::Result<InstalledAddonDescription> ZelClient::DescribeInstalledAddon(const DescribeInstalledAddonOptions& o) {
  auto cc = getClusterClient();
  if (!cc.ok()) {
    return base::Wrap(cc.error(), base::Sprintf("unable to get cluster client while getting the installed addon %s "
                                                "for cluster %s",
                                                o.AddonName, o.ClusterName));
  }
  std::string ns = o.Namespace;
  BASE_RETURN_IF_ERROR((*cc)->SetNamespace(ns));
  auto found = Matching(**cc, o.AddonName, o.ClusterName, ns);
  if (!found.ok()) return base::Wrap(found.error(), "unable to get the list of installed Addons per cluster");
  if (found->size() != 1) {
    return base::Errorf("%d Addon with name %s found in the cluster %s under namespace %s", found->size(),
                        o.AddonName, o.ClusterName, ns);
  }
  InstalledAddonDescription out{found->front(), std::nullopt};
  // Values stay empty when they were not asked for or the status names no AddonConfig. Unlike
  // deletion, this path does not fall back to the AddonInstall's template.
  if (!o.ExportConfigValues || !out.ClusterAddon.Status.AddonConfigName) return out;
  BASE_ASSIGN_OR_RETURN(out.Values, GetAddonConfig(**cc, *out.ClusterAddon.Status.AddonConfigName, ns));
  return out;
}

base::Error DeleteAddonConfigWithClusterClient(clusterclient::Client& cc, const std::string& name,
                                               const std::string& ns) {
  logging::Infof("Checking and deleting AddonConfig");
  if (name.empty()) return {};
  addons::AddonConfig ac;
  ac.ObjectMeta.Name = name;
  ac.ObjectMeta.Namespace = ns;
  if (base::Error err = cc.DeleteResource(ac)) {
    // An AddonConfig that is already gone is the wanted end state, so deleting it a second time
    // succeeds and skips the wait.
    if (kube::IsNotFound(err)) {
      logging::Infof("AddonConfig %s under namespace %s has been deleted", name, ns);
      return {};
    }
    return base::Wrap(err, base::Sprintf("unable to delete AddonConfig Resource %s:%s", name, ns));
  }
  return WaitGone<addons::AddonConfig>(cc, "AddonConfig", name, ns);
}

base::Error DeleteInstalledAddonWithClusterClient(clusterclient::Client& cc, const InstalledAddonOptions& o) {
  BASE_ASSIGN_OR_RETURN(addons::ClusterAddon ca, CheckClusterAddonWithClient(cc, o.AddonName, o.ClusterName, o.Namespace));
  BASE_ASSIGN_OR_RETURN(addons::AddonInstall ai, GetAddonInstallByClusterAddon(cc, ca));
  if (base::Error err = CheckAddonInstallSelectors(ai.Spec.Clusters, o.ClusterName)) {
    return base::Wrap(err, base::Sprintf("failed to delete the installed addon %s for AddonInstall %s", o.AddonName,
                                         ai.ObjectMeta.Name));
  }
  // Worked out from the copies fetched above, because both objects are gone from the server by the
  // time the name is used.
  std::string configName = GetAddonConfigName(ai, ca);
  logging::V(9)->Infof("Deleting AddonInstall %s under namespace %s", ai.ObjectMeta.Name, ai.ObjectMeta.Namespace);
  BASE_RETURN_IF_ERROR(cc.DeleteResource(ai));
  BASE_RETURN_IF_ERROR(WaitGone<addons::AddonInstall>(cc, "AddonInstall", ai.ObjectMeta.Name, ai.ObjectMeta.Namespace));
  // The ClusterAddon is never deleted here; its removal is expected to follow from the
  // AddonInstall's. If either wait fails, the function returns early and the AddonConfig stays in
  // place.
  BASE_RETURN_IF_ERROR(WaitGone<addons::ClusterAddon>(cc, "ClusterAddon", ca.ObjectMeta.Name, ca.ObjectMeta.Namespace));
  return DeleteAddonConfigWithClusterClient(cc, configName, o.Namespace);
}

base::Error ZelClient::DeleteInstalledAddon(const InstalledAddonOptions& options) {
  auto cc = getClusterClient();
  if (!cc.ok()) {
    return base::Wrap(cc.error(), base::Sprintf("unable to get cluster client while deleting addon %s under "
                                                "namespace %s",
                                                options.AddonName, options.Namespace));
  }
  // The caller's options are const, so SetNamespace gets the copy's namespace, and the deletion
  // then works from that same copy.
  InstalledAddonOptions o = options;
  BASE_RETURN_IF_ERROR((*cc)->SetNamespace(o.Namespace));
  return DeleteInstalledAddonWithClusterClient(**cc, o);
}

}  // namespace client
