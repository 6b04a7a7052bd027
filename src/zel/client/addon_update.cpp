// Addon update (new values) and upgrade (another release).
#include "base/format.h"
#include "json/encode.h"
#include "log/log.h"
#include "zel/client/addons.h"
#include "zel/client/client.h"

namespace client {

base::Result<addons::ClusterAddon> PreCheckBeforeAddonUpdate(clusterclient::Resources& cc,
                                                             const UpdateAddonInstallOptions& o) {
  BASE_ASSIGN_OR_RETURN(addons::ClusterAddon ca, CheckClusterAddonWithClient(cc, o.AddonName, o.ClusterName, o.Namespace));
  if (!o.UpdateConfigFile.empty()) return ca;
  std::string ready = GetClusterAddonStatus(ca);
  if (ready != "True") {
    if (!o.Force) {
      return base::Errorf("cannot upgrade installed addon %s/%s for its status is Ready:%s", ca.ObjectMeta.Namespace,
                          ca.ObjectMeta.Name, ready);
    }
    logging::Warningf("Force an installed addon %s/%s to upgrade even though its status is Ready:%s",
                      ca.ObjectMeta.Namespace, ca.ObjectMeta.Name, ready);
  }
  return ca;
}

base::Result<addons::AddonConfig> GetAddonConfigWithClusterClient(clusterclient::Resources& cc, const std::string& name,
                                                                  const std::string& ns) {
  logging::Infof("Getting AddonConfig with name %s under namespace %s\n", name, ns);
  addons::AddonConfig ac;
  if (base::Error err = cc.GetResource(ac, name, ns, nullptr, std::nullopt)) {
    return base::Wrap(err, base::Sprintf("unable to get AddonConfig with name %s", name));
  }
  return ac;
}

base::Error UpdateAddonInstallWithClient(clusterclient::Resources& cc, const std::string& configName,
                                         const std::string& ns, const std::string& file) {
  BASE_ASSIGN_OR_RETURN(addons::AddonConfig ac, GetAddonConfigWithClusterClient(cc, configName, ns));
  BASE_ASSIGN_OR_RETURN(json::Value values, composeAddonConfigJSON(file));
  ac.Spec.Values = std::move(values);
  return cc.UpdateResource(ac, ac.ObjectMeta.Name, ac.ObjectMeta.Namespace);
}

base::Error UpgradeAddonInstallWithClient(clusterclient::Resources& cc, const UpdateAddonInstallOptions& o,
                                          const addons::ClusterAddon& ca) {
  auto release = GetAddonReleaseWithClusterClient(cc, o.UpdateAddonReleaseName, o.AddonName, o.UpdateVersion);
  if (!release.ok()) {
    return base::Wrap(release.error(), base::Sprintf("failed to find AddonRelease during addon %s upgrading", o.AddonName));
  }
  BASE_ASSIGN_OR_RETURN(addons::AddonInstall ai, GetAddonInstallByClusterAddon(cc, ca));
  if (base::Error err = CheckAddonInstallSelectors(ai.Spec.Clusters, o.ClusterName)) {
    return base::Wrap(err, base::Sprintf("failed to upgrade the installed addon %s for AddonInstall %s", o.AddonName,
                                         ai.ObjectMeta.Name));
  }
  const std::string& releaseName = release->ObjectMeta.Name;
  const std::string& releaseNamespace = release->ObjectMeta.Namespace;
  addons::AddonInstallSpec spec = ai.Spec;
  addons::AddonReleaseFilterRef ref;
  ref.Name = releaseName;
  ref.Namespace = releaseNamespace;
  if (!spec.ReleaseFilter) {
    logging::V(9)->Infof("Spec.ReleaseFilter is nil and it is upgraded to AddonRelease %s under namespace %s\n",
                         releaseName, releaseNamespace);
    spec.ReleaseFilter.emplace().Ref = ref;
  } else if (spec.ReleaseFilter->Selector) {
    // The release found, not the version asked for: an upgrade by release
    // name alone asks for no version, and an empty label would select none.
    kube::meta::LabelSelector sel;
    sel.MatchLabels[kAddonReleaseVersionLabel] = release->Spec.Version;
    spec.ReleaseFilter->Selector = std::move(sel);
  } else {
    spec.ReleaseFilter->Ref = ref;
  }
  addons::AddonInstall body;
  body.Spec = std::move(spec);
  BASE_ASSIGN_OR_RETURN(std::string patch, json::Marshal(body));
  return cc.PatchResource(ai, ai.ObjectMeta.Name, ai.ObjectMeta.Namespace, patch, kube::PatchType::kMerge, std::nullopt);
}

base::Error ZelClient::UpdateAddonInstall(const UpdateAddonInstallOptions& options) {
  auto cc = getClusterClient();
  if (!cc.ok()) {
    return base::Wrap(cc.error(), base::Sprintf("unable to get cluster client while updating addon %s in the "
                                                "cluster %s under namespace %s",
                                                options.AddonName, options.ClusterName, options.Namespace));
  }
  UpdateAddonInstallOptions o = options;
  BASE_RETURN_IF_ERROR((*cc)->SetNamespace(o.Namespace));
  auto ca = PreCheckBeforeAddonUpdate(**cc, o);
  if (!ca.ok()) {
    return base::Wrap(ca.error(), base::Sprintf("pre-check for update addon %s installed in the cluster %s:%s failed",
                                                o.AddonName, o.ClusterName, o.Namespace));
  }
  if (o.UpdateConfigFile.empty()) return UpgradeAddonInstallWithClient(**cc, o, *ca);
  if (!ca->Status.AddonConfigName) {
    return base::Errorf("Status.AddonConfigName is nil for ClusterAddon %s under namespace %s", ca->ObjectMeta.Name,
                        ca->ObjectMeta.Namespace);
  }
  return UpdateAddonInstallWithClient(**cc, *ca->Status.AddonConfigName, o.Namespace, o.UpdateConfigFile);
}

}  // namespace client
