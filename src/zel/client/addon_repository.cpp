// Addon repositories and repository installs.
#include "base/format.h"
#include "json/decode.h"
#include "log/log.h"
#include "yaml/json.h"
#include "zel/client/addons.h"
#include "zel/client/client.h"
#include "zel/client/create.h"

namespace client {
namespace {

const clusterclient::PollOptions kRepoPoll{10 * base::Second, 300 * base::Second};

}  // namespace

bool CheckDefaultAddonRepository(const addons::AddonRepositoryInstall& ri) {
  return ri.ObjectMeta.Name == kDefaultRepoInstallName && ri.ObjectMeta.Labels.count(kDefaultRepoInstallLabel) > 0;
}

base::Result<addons::AddonRepository> DescribeAddonRepositoryWithClient(clusterclient::Resources& cc,
                                                                        const std::string& name) {
  addons::AddonRepository r;
  if (base::Error err = cc.GetResource(r, name, kAddonPublicNamespace, nullptr, std::nullopt)) {
    return base::Wrap(err, base::Sprintf("unable to get AddonRepository with name %s", name));
  }
  return r;
}

base::Result<addons::AddonRepositoryInstall> DescribeInstalledRepoWithClient(clusterclient::Resources& cc,
                                                                             const std::string& name) {
  addons::AddonRepositoryInstall ri;
  if (base::Error err = cc.GetResource(ri, name, kAddonPublicNamespace, nullptr, std::nullopt)) {
    return base::Wrap(err, base::Sprintf("when getting defaultAddonRepositoryInstall with name %s", name));
  }
  return ri;
}

base::Result<addons::AddonRepository> ZelClient::DescribeAddonRepository(const DescribeAddonRepositoryOptions& o) {
  auto cc = getClusterClient();
  if (!cc.ok()) return base::Wrap(cc.error(), base::Sprintf("when getting addonRepository with name %s", o.Name));
  return DescribeAddonRepositoryWithClient(**cc, o.Name);
}

base::Result<addons::AddonRepositoryInstall> ZelClient::DescribeInstalledRepo(const DescribeInstalledRepoOptions& o) {
  auto cc = getClusterClient();
  if (!cc.ok()) return base::Wrap(cc.error(), "unable to get cluster client while getting the installed addon repository");
  return DescribeInstalledRepoWithClient(**cc, o.Name);
}

base::Error ZelClient::RegisterAddonRepository(const RegisterRepositoryOptions& o) {
  auto cc = getClusterClient();
  if (!cc.ok()) {
    return base::Wrap(cc.error(), base::Sprintf("unable to get cluster client while registering add-on repository "
                                                "%s under namespace %s",
                                                o.Name, o.Namespace));
  }
  auto text = GetContentFromInputFile(o.ConfigFile);
  if (!text.ok()) return base::Wrap(text.error(), "unable to get add-on repository configuration");
  BASE_ASSIGN_OR_RETURN(std::vector<json::Value> docs, yaml::DecodeJSONValues(*text));
  addons::AddonRepository repo;
  if (!docs.empty()) BASE_RETURN_IF_ERROR(json::UnmarshalValue(docs.front(), &repo));
  if (base::Error err = (*cc)->CreateResource(repo, repo.ObjectMeta.Name, repo.ObjectMeta.Namespace)) {
    return base::Wrap(err, base::Sprintf("failed to register the add-on repository %s", repo.ObjectMeta.Name));
  }
  addons::AddonRepository back;
  if (base::Error err = (*cc)->GetResource(back, o.Name, o.Namespace, nullptr, kRepoPoll)) {
    return base::Wrap(err, base::Sprintf("unable to get the AddonRepository %s under namespace %s", o.Name, o.Namespace));
  }
  return {};
}

base::Error ZelClient::DeleteAddonRepository(const DeleteAddonRepositoryOptions& o) {
  auto cc = getClusterClient();
  if (!cc.ok()) {
    return base::Wrap(cc.error(), base::Sprintf("unable to get cluster client while deleting AddonRepository %s", o.Name));
  }
  logging::V(9)->Infof("Deleting AddonRepository %s", o.Name);
  addons::AddonRepository r;
  r.ObjectMeta.Name = o.Name;
  r.ObjectMeta.Namespace = kAddonPublicNamespace;
  if (base::Error err = (*cc)->DeleteResource(r)) {
    return base::Wrap(err, base::Sprintf("failed to delete AddonRepository %s under namespace %s", o.Name,
                                         kAddonPublicNamespace));
  }
  logging::Infof("Waiting for deleting AddonRepository %s under namespace %s", o.Name, kAddonPublicNamespace);
  addons::AddonRepository gone;
  base::Error err = (*cc)->WaitForResourceDeletion(gone, o.Name, kAddonPublicNamespace, nullptr, kRepoPoll);
  if (err) logging::Infof("Failed to delete AddonRepository %s under namespace %s", o.Name, kAddonPublicNamespace);
  return err;
}

base::Error ZelClient::UpdateRepositoryInstall(const UpdateRepositoryInstallOptions& o) {
  auto cc = getClusterClient();
  if (!cc.ok()) {
    return base::Wrap(cc.error(),
                      base::Sprintf("unable to get cluster client while updating add-on repository install %s", o.Name));
  }
  logging::V(9)->Infof("Checking AddonRepository %s exists\n", o.RepositoryName);
  auto repo = DescribeAddonRepositoryWithClient(**cc, o.RepositoryName);
  if (!repo.ok()) {
    return base::Wrap(repo.error(), base::Sprintf("the add-on repository %s doesn't exist", o.RepositoryName));
  }
  auto ri = DescribeInstalledRepoWithClient(**cc, o.Name);
  if (!ri.ok()) return base::Wrap(ri.error(), base::Sprintf("when getting the installed add-on repository %s", o.Name));
  if (CheckDefaultAddonRepository(*ri)) ri->ObjectMeta.Annotations[kSkipManagedRepoUpdateAnnotation] = "";
  ri->Spec.AddonRepositoryRef.Name = repo->ObjectMeta.Name;
  ri->Spec.AddonRepositoryRef.Namespace = repo->ObjectMeta.Namespace;
  return (*cc)->UpdateResource(*ri, ri->ObjectMeta.Name, ri->ObjectMeta.Namespace);
}

base::Error ZelClient::ResetRepositoryInstall(const ResetRepositoryInstallOptions& o) {
  auto cc = getClusterClient();
  if (!cc.ok()) {
    return base::Wrap(cc.error(),
                      base::Sprintf("unable to get cluster client while resetting AddonRepositoryInstall %s", o.Name));
  }
  auto ri = DescribeInstalledRepoWithClient(**cc, o.Name);
  if (!ri.ok()) return base::Wrap(ri.error(), base::Sprintf("when getting the AddonRepositoryInstall %s", o.Name));
  if (!CheckDefaultAddonRepository(*ri)) {
    return base::Errorf("the AddonRepositoryInstall %s is not for standard packages. Reset is not supported", o.Name);
  }
  if (ri->ObjectMeta.Annotations.erase(kSkipManagedRepoUpdateAnnotation) == 0) {
    return base::Errorf("the AddonRepositoryInstall %s has been default settings. Reset is no need", o.Name);
  }
  return (*cc)->UpdateResource(*ri, ri->ObjectMeta.Name, ri->ObjectMeta.Namespace);
}

}  // namespace client
