// Addon installation, release lookup and the readiness waits.
#include "base/file.h"
#include "base/format.h"
#include "json/decode.h"
#include "log/log.h"
#include "yaml/json.h"
#include "zel/client/addons.h"
#include "zel/client/client.h"
#include "zel/client/machinehealthcheck.h"

namespace client {
namespace {

constexpr base::Duration kAddonPollInterval = 10 * base::Second;

// The first condition of the type decides: "True" passes, anything else
// fails with `failed` (name, the condition's message), none fails with
// `waiting` (name).
base::Error ConditionGate(const rt::List<kube::meta::MetaCondition>& conditions, const std::string& type,
                          const std::string& name, std::string_view failed, std::string_view waiting) {
  for (const kube::meta::MetaCondition& c : conditions) {
    if (c.Type != type) continue;
    if (c.Status == "True") return {};
    return base::Errorf(failed, name, c.Message);
  }
  return base::Errorf(waiting, name);
}

template <class Kind>
base::Error WaitFor(clusterclient::Resources& cc, const char* message, const std::string& name, const std::string& ns,
                    base::Duration timeout, clusterclient::PostVerifyrFunc verify) {
  logging::Infof(message, name, ns);
  Kind obj;
  return cc.GetResource(obj, name, ns, std::move(verify), clusterclient::PollOptions{kAddonPollInterval, timeout});
}

}  // namespace

std::string getAddonInstallName(const std::string& addon, const std::string& cluster) {
  return base::Sprintf("%s-%s", addon, cluster);
}

addons::AddonInstall composeAddonInstallObject(const CreateAddonInstallOptions& o, const std::string& releaseName,
                                               const std::string& releaseNamespace) {
  addons::AddonInstall ai;
  ai.ObjectMeta.Name = getAddonInstallName(o.AddonName, o.ClusterName);
  ai.ObjectMeta.Namespace = o.Namespace;
  ai.Spec.AddonRef.Name = o.AddonName;
  addons::ClusterSelector sel;
  sel.Selector.emplace();
  sel.Selector->MatchLabels[kClusterNameLabel] = o.ClusterName;
  ai.Spec.Clusters.emplace().push_back(std::move(sel));
  ai.Spec.CrossNamespaceSelection = "Blocked";
  if (!releaseName.empty()) {
    addons::AddonReleaseFilterRef ref;
    ref.Name = releaseName;
    ref.Namespace = releaseNamespace;
    ai.Spec.ReleaseFilter.emplace().Ref = std::move(ref);
  }
  if (!o.AddonConfigName.empty()) ai.Spec.AddonConfigNameTemplate = o.AddonConfigName;
  return ai;
}

base::Result<json::Value> composeAddonConfigJSON(const std::string& path) {
  auto text = base::ReadUserFile(path);
  if (!text.ok()) return base::Wrap(text.error(), base::Sprintf("could not read addon config from file %s", path));
  auto j = yaml::YAMLToJSON(*text);
  if (!j.ok()) return base::Wrap(j.error(), base::Sprintf("could not convert to json from yaml from file %s", path));
  auto v = json::Parse(*j);
  if (!v.ok()) return base::Wrap(v.error(), base::Sprintf("could not convert to addon config from file %s", path));
  return *v;
}

base::Error CheckReleaseMatches(const addons::AddonRelease& r, const std::string& addonName,
                                const std::string& version) {
  if (!addonName.empty() && r.Spec.AddonRef.Name != addonName) {
    return base::Errorf("the addonRelease %s doesn't match addon name %s", r.ObjectMeta.Name, addonName);
  }
  if (!version.empty() && r.Spec.Version != version) {
    return base::Errorf("the addonRelease %s doesn't match addon version %s", r.ObjectMeta.Name, version);
  }
  return {};
}

base::Result<addons::AddonRelease> GetAddonReleaseWithClusterClient(clusterclient::Resources& cc,
                                                                    const std::string& releaseName,
                                                                    const std::string& addonName,
                                                                    const std::string& version) {
  logging::V(9)->Infof("Getting Release with name %s for addon name %s\n", releaseName, addonName);
  if (!releaseName.empty()) {
    addons::AddonRelease r;
    if (base::Error err = cc.GetResource(r, releaseName, kAddonPublicNamespace, nullptr, std::nullopt)) {
      return base::Wrap(err, base::Sprintf("unable to get AddonRelease with name %s", releaseName));
    }
    BASE_RETURN_IF_ERROR(CheckReleaseMatches(r, addonName, version));
    return r;
  }
  addons::AddonReleaseList list;
  if (base::Error err = cc.ListResources(list, InNamespace(kAddonPublicNamespace))) {
    return base::Wrap(err, "when listing AddonReleases");
  }
  if (list.Items) {
    for (const addons::AddonRelease& r : *list.Items) {
      if (r.Spec.AddonRef.Name == addonName && r.Spec.Version == version) return r;
    }
  }
  return base::Errorf("cannot find addonRelease with addon name %s and version %s", addonName, version);
}

base::Result<std::string> CreateAddonConfigWithClusterClient(clusterclient::Resources& cc,
                                                             const CreateAddonInstallOptions& o) {
  auto values = composeAddonConfigJSON(o.ConfigFile);
  if (!values.ok()) {
    return base::Wrap(values.error(), base::Sprintf("failed to convert config file %s to JSON values", o.ConfigFile));
  }
  return CreateAddonConfigFromValues(cc, o, *values);
}

base::Result<std::string> CreateAddonConfigFromValues(clusterclient::Resources& cc, const CreateAddonInstallOptions& o,
                                                      const json::Value& values) {
  addons::AddonConfig ac;
  ac.ObjectMeta.Name = base::Sprintf("%s-%s", o.ClusterName, o.AddonName);
  ac.ObjectMeta.Namespace = o.Namespace;
  ac.Spec.Values = values;
  const std::string& name = ac.ObjectMeta.Name;
  if (base::Error err = cc.CreateResource(ac, name, o.Namespace)) {
    return base::Wrap(err, base::Sprintf("failed to create AddonConfig %s under namespace %s", name, o.Namespace));
  }
  addons::AddonConfig back;
  if (base::Error err = cc.GetResource(back, name, o.Namespace, nullptr,
                                       clusterclient::PollOptions{kAddonPollInterval, 600 * base::Second})) {
    return base::Wrap(err, base::Sprintf("unable to get the AddonConfig %s under namespace %s", name, o.Namespace));
  }
  return name;
}

base::Error CreateAddonInstallWithClusterClient(clusterclient::Resources& cc, CreateAddonInstallOptions o) {
  return CreateAddonInstallWithValues(cc, std::move(o), nullptr);
}

base::Error CreateAddonInstallWithValues(clusterclient::Resources& cc, CreateAddonInstallOptions o,
                                         const json::Value* values) {
  if (auto cluster = findCluster(cc, o.ClusterName, o.Namespace); !cluster.ok()) {
    return base::Wrap(cluster.error(),
                      base::Sprintf("failed to get cluster %s under namespace %s", o.ClusterName, o.Namespace));
  }
  if (auto addon = GetAddonObjectsWithClient(cc, o.AddonName); !addon.ok()) {
    return base::Wrap(addon.error(), base::Sprintf("addon %s does not exist", o.AddonName));
  }
  std::string releaseName, releaseNamespace;
  if (!o.Version.empty() || !o.AddonReleaseName.empty()) {
    auto release = GetAddonReleaseWithClusterClient(cc, o.AddonReleaseName, o.AddonName, o.Version);
    if (!release.ok()) {
      return base::Wrap(release.error(), base::Sprintf("failed to find AddonRelease %s", o.AddonReleaseName));
    }
    releaseName = release->ObjectMeta.Name;
    releaseNamespace = release->ObjectMeta.Namespace;
    if (values != nullptr || !o.ConfigFile.empty()) {
      auto name = values != nullptr ? CreateAddonConfigFromValues(cc, o, *values)
                                    : CreateAddonConfigWithClusterClient(cc, o);
      if (!name.ok()) return name.error();
      o.AddonConfigName = *name;
    }
  }
  addons::AddonInstall ai = composeAddonInstallObject(o, releaseName, releaseNamespace);
  return cc.CreateResource(ai, ai.ObjectMeta.Name, ai.ObjectMeta.Namespace);
}

base::Error ZelClient::CreateAddonInstall(const CreateAddonInstallOptions& options) {
  auto cc = getClusterClient();
  if (!cc.ok()) {
    return base::Wrap(cc.error(), base::Sprintf("unable to get cluster client while installing addon %s in the "
                                                "cluster %s under namespace %s",
                                                options.AddonName, options.ClusterName, options.Namespace));
  }
  CreateAddonInstallOptions o = options;
  if (base::Error err = (*cc)->SetNamespace(o.Namespace)) return err;
  return CreateAddonInstallWithClusterClient(**cc, std::move(o));
}

base::Error VerifyAddonInstallReconciled(clusterclient::Object obj) {
  auto* ai = obj.As<addons::AddonInstall>();
  if (ai == nullptr) return base::Errorf("invalid type: %s during VerifyAddonInstallReconciled", obj.TypeName());
  return ConditionGate(ai->Status.Conditions, "Reconciled", ai->ObjectMeta.Name,
                       "failed to deploy AddonInstall %s, reason: %s", "waiting for AddonInstall '%s' to be ready");
}

base::Error VerifyClusterAddonReady(clusterclient::Object obj) {
  auto* ca = obj.As<addons::ClusterAddon>();
  if (ca == nullptr) return base::Errorf("invalid type: %s during VerifyClusterAddonReady", obj.TypeName());
  return ConditionGate(ca->Status.Conditions, "Ready", ca->ObjectMeta.Name,
                       "failed to deploy ClusterAddon: %s, reason: %s", "waiting for ClusterAddon '%s' to be ready");
}

base::Error VerifyAddonConfigReady(clusterclient::Object obj) {
  auto* ac = obj.As<addons::AddonConfig>();
  if (ac == nullptr) return base::Errorf("invalid type: %s during VerifyAddonConfigReady", obj.TypeName());
  return ConditionGate(ac->Status.Conditions, "Ready", ac->ObjectMeta.Name,
                       "failed to deploy AddonConfig: %s, reason: %s", "waiting for AddonConfig '%s' to be ready");
}

base::Error WaitForAddonInstall(clusterclient::Resources& cc, const std::string& name, const std::string& ns,
                                base::Duration timeout) {
  return WaitFor<addons::AddonInstall>(cc, "Waiting for AddonInstall name %s:%s Reconciled successfully\n", name, ns,
                                       timeout, VerifyAddonInstallReconciled);
}

base::Error WaitForClusterAddon(clusterclient::Resources& cc, const std::string& name, const std::string& ns,
                                base::Duration timeout) {
  return WaitFor<addons::ClusterAddon>(cc, "Waiting for ClusterAddon name %s:%s to be ready\n", name, ns, timeout,
                                       VerifyClusterAddonReady);
}

base::Error WaitForAddonConfig(clusterclient::Resources& cc, const std::string& name, const std::string& ns,
                               base::Duration timeout) {
  return WaitFor<addons::AddonConfig>(cc, "Waiting for AddonConfig name %s:%s to be ready\n", name, ns, timeout,
                                      VerifyAddonConfigReady);
}

base::Error ZelClient::WaitAddonInstallReady(clusterclient::Client& cc, base::Duration timeout,
                                             const CreateAddonInstallOptions& o) {
  if (base::Error err = WaitForAddonInstall(cc, getAddonInstallName(o.AddonName, o.ClusterName), o.Namespace, timeout)) {
    return base::Wrap(err, "unable to wait for AddonInstall to be ReconcileSucceeded");
  }
  auto ca = CheckClusterAddonWithClient(cc, o.AddonName, o.ClusterName, o.Namespace);
  if (!ca.ok()) return base::Wrap(ca.error(), "unable to find ClusterAddon");
  if (base::Error err = WaitForClusterAddon(cc, ca->ObjectMeta.Name, ca->ObjectMeta.Namespace, timeout)) {
    return base::Wrap(err, "unable to wait for ClusterAddon to be Ready");
  }
  if (ca->Status.AddonConfigName) {
    if (base::Error err = WaitForAddonConfig(cc, *ca->Status.AddonConfigName, ca->ObjectMeta.Namespace, timeout)) {
      return base::Wrap(err, "unable to wait for AddonConfig to be Ready");
    }
  }
  logging::Infof("Addon %s is installed successfully in the cluster %s:%s\n", o.AddonName, o.ClusterName, o.Namespace);
  return {};
}

}  // namespace client
