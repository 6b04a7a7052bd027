// The facade's addon operations: confirmation, the cluster's audit log,
// the closing line, sorted listings.
#include <algorithm>
#include <tuple>

#include "base/file.h"
#include "base/format.h"
#include "log/log.h"
#include "yaml/json.h"
#include "zel/zelctl/facade.h"

namespace zelctl {
namespace {

// Ascending by the keys the projection gives, compared as texts.
template <class Row, class Keys>
std::vector<Row> Sorted(std::vector<Row> rows, Keys keys) {
  // std::sort is not stable, so rows with equal keys come out in no fixed order. The projections
  // below return std::tie tuples, which refer into the row; they take the row by reference because
  // a copy would be gone before the comparison.
  std::sort(rows.begin(), rows.end(), [&](const Row& a, const Row& b) { return keys(a) < keys(b); });
  return rows;
}

}  // namespace

// Runs one operation on a cluster's add-ons in a fixed order: open the log, ask, call, report,
// remove the log. BASE_RETURN_IF_ERROR leaves at the first error, so a refusal and a failed call
// both skip the closing line and the removal.
base::Error Facade::addonClusterOperation(const std::string& clusterName, bool skipPrompt,
                                          const std::string& question, const std::function<base::Error()>& call,
                                          const std::string& closing) {
  // Opened before the question, so the log is already there when the user declines.
  openAuditLog(clusterName);
  if (!skipPrompt) BASE_RETURN_IF_ERROR(askForConfirmation(question));
  // A failure keeps the audit file for the user to read.
  BASE_RETURN_IF_ERROR(call());
  // The finished text goes in as an argument and not as the format, so a percent sign in a name is
  // printed as it stands.
  logging::Infof("%s", closing);
  // Only success gets here. After an earlier return the file stays and the logger keeps it as its
  // audit log until another call changes that.
  removeAuditLog(clusterName);
  logging::SetAuditLog("");
  return {};
}

base::Error Facade::InstallAddon(const InstallAddonOptions& o) {
  return addonClusterOperation(
      o.ClusterName, o.SkipPrompt,
      base::Sprintf("Installing addon '%s' for cluster '%s'. Are you sure?", o.AddonName, o.ClusterName),
      [&] {
        // The fields are filled by position, so their order must match the client's struct; the
        // two empty texts hold the places between the release name and the cluster name. The
        // lambda captures o by reference, which holds because it runs before InstallAddon returns.
        return p_.addonClient->CreateAddonInstall(
            {o.AddonName, o.Version, o.AddonReleaseName, "", "", o.ClusterName, o.Namespace, o.ConfigFile});
      },
      base::Sprintf("Addon '%s' is being installed in the cluster %s\n", o.AddonName, o.ClusterName));
}

base::Error Facade::DeleteAddon(const DeleteAddonOptions& o) {
  return addonClusterOperation(
      o.ClusterName, o.SkipPrompt,
      base::Sprintf("Deleting installed addon '%s' for cluster '%s'. Are you sure?", o.AddonName, o.ClusterName),
      [&] { return p_.addonClient->DeleteInstalledAddon({o.AddonName, o.ClusterName, o.Namespace}); },
      base::Sprintf("Addon '%s' installed in the cluster %s has been deleted\n", o.AddonName, o.ClusterName));
}

base::Error Facade::UpdateAddon(const UpdateAddonOptions& o) {
  return addonClusterOperation(
      o.ClusterName, o.SkipPrompt,
      base::Sprintf("Updating installed addon '%s' for cluster '%s'. Are you sure?", o.AddonName, o.ClusterName),
      [&] {
        // Set by name, since the order here differs from the one InstallAddon uses. Empty texts
        // pass through as they are, so it is the client that decides what an update without a
        // version, release name or file means.
        client::UpdateAddonInstallOptions u;
        u.AddonName = o.AddonName;
        u.ClusterName = o.ClusterName;
        u.Namespace = o.Namespace;
        u.UpdateConfigFile = o.ConfigFile;
        u.UpdateVersion = o.Version;
        u.UpdateAddonReleaseName = o.AddonReleaseName;
        u.Force = o.Force;
        return p_.addonClient->UpdateAddonInstall(u);
      },
      base::Sprintf("Addon '%s' in the cluster %s is being updated \n", o.AddonName, o.ClusterName));
}

// Goes through up to three notices in order, each with a question of its own. With neither
// version, release name nor file the user answers three times; with a version and a file, only the
// last question remains.
base::Error Facade::confirmMigration(const MigratePkgiOptions& o) {
  struct Notice {
    bool applies;
    std::string text, question;
  } notices[] = {
      {o.Version.empty() && o.AddonReleaseName.empty(),
       "No --version or --addon-release-name provided. Data values will NOT be validated against any AddonRelease "
       "schema.",
       "\nDo you want to continue without schema validation?"},
      {o.ConfigFile.empty(), "No --config-file specified. Using data values from the legacy PackageInstall resource.",
       "\nDo you want to continue using legacy data values?"},
      {true, base::Sprintf("Migrating the installed PackageInstall '%s' for cluster '%s'.", o.PkgiName, o.ClusterName),
       "\nAre you sure you want to continue?"},
  };
  for (const Notice& n : notices) {
    if (!n.applies) continue;
    if (o.SkipPrompt) {
      // The last notice is told by its address, and only its text gets the closing words about the
      // flag. A notice added to the list has to move the index 2 along with it.
      bool last = &n == &notices[2];
      logging::Infof("%s", last ? base::Sprintf("%s Proceeding automatically (--yes flag set).", n.text) : n.text);
      continue;
    }
    // The first refusal ends the run, so the later notices are not shown.
    BASE_RETURN_IF_ERROR(askForConfirmation(n.text + n.question));
  }
  return {};
}

base::Error Facade::MigratePkgi(const MigratePkgiOptions& o) {
  // Opened here because the questions come before addonClusterOperation, which would open the log
  // only after them.
  openAuditLog(o.ClusterName);
  BASE_RETURN_IF_ERROR(confirmMigration(o));
  // The questions are already answered, so the runner is told to skip its own, and the empty
  // question is not shown.
  return addonClusterOperation(
      o.ClusterName, true, "",
      [&] {
        return p_.addonClient->MigratePackageInstall({o.PkgiName, o.PkgiNamespace, o.AddonName, o.Version,
                                                      o.AddonReleaseName, o.ClusterName, o.Namespace, o.ConfigFile});
      },
      base::Sprintf("PackageInstall '%s' in the cluster %s is being migrated \n", o.PkgiName, o.ClusterName));
}

// Repositories belong to no single cluster, so this and the other repository operations go without
// the audit log, which is kept by cluster name.
base::Error Facade::DeleteAddonRepository(const DeleteAddonRepoOptions& o) {
  if (!o.SkipPrompt) {
    BASE_RETURN_IF_ERROR(askForConfirmation(base::Sprintf("Deleting the add-on repository '%s'. Are you sure?", o.Name)));
  }
  BASE_RETURN_IF_ERROR(p_.addonClient->DeleteAddonRepository({o.Name}));
  logging::Infof("AddonRepository '%s' has been deleted\n", o.Name);
  return {};
}

base::Error Facade::ResetInstallRepo(const ResetInstallRepoOptions& o) {
  if (!o.SkipPrompt) {
    BASE_RETURN_IF_ERROR(askForConfirmation(base::Sprintf(
        "Resetting installed add-on repository '%s' for all JOV Clusters. Are you sure?", o.Name)));
  }
  BASE_RETURN_IF_ERROR(p_.addonClient->ResetRepositoryInstall({o.Name}));
  logging::Infof("AddonRepositoryInstall '%s' is being reset \n", o.Name);
  return {};
}

base::Error Facade::UpdateRepoInstall(const UpdateInstallRepoOptions& o) {
  if (!o.SkipPrompt) {
    BASE_RETURN_IF_ERROR(askForConfirmation(base::Sprintf(
        "Updating installed add-on repository '%s' for all JOV Clusters. Are you sure?", o.Name)));
  }
  // The first name is the install to change, the second the repository it shall point to.
  BASE_RETURN_IF_ERROR(p_.addonClient->UpdateRepositoryInstall({o.Name, o.RepositoryName}));
  logging::Infof("AddonRepositoryInstall '%s' is being updated \n", o.Name);
  return {};
}

// Checks the file before it asks, so the question can show the name and namespace found there and
// a bad file costs the user no answer.
base::Error Facade::RegisterRepository(const RegisterRepositoryOptions& o) {
  if (o.ConfigFile.empty()) return base::Error("ConfigFile cannot be empty");
  auto text = base::ReadUserFile(o.ConfigFile);
  if (!text.ok()) return base::Wrap(text.error(), base::Sprintf("unable to read input file: %s ", o.ConfigFile));
  auto docs = yaml::DecodeJSONValues(*text);
  if (!docs.ok()) return base::Wrap(docs.error(), base::Sprintf("input file %s is not yaml formatted", o.ConfigFile));
  const json::Value* repo = nullptr;
  // Takes the first document of the kind and passes over the others: for a file with the kinds
  // Other and AddonRepository, the second is used. repo points into docs, which must stay alive
  // until the last use of it.
  for (const json::Value& d : *docs) {
    if (d.GetString({"kind"}) == "AddonRepository") {
      repo = &d;
      break;
    }
  }
  // Without a matching document the name is empty too, so one check covers both cases, and past it
  // repo is known to be non-null.
  std::string name(repo != nullptr ? repo->GetString({"metadata", "name"}).value_or("") : "");
  if (name.empty()) return base::Error("the add-on repository Name cannot be empty");
  std::string ns(repo->GetString({"metadata", "namespace"}).value_or(""));
  // A missing namespace reads as empty and is refused as well; no default is filled in.
  if (ns != client::kAddonPublicNamespace) {
    return base::Errorf("the add-on repository Namespace can only be %s", client::kAddonPublicNamespace);
  }
  if (!o.SkipPrompt) {
    BASE_RETURN_IF_ERROR(askForConfirmation(
        base::Sprintf("Registering add-on repository '%s' under namespace '%s'. Are you sure?", name, ns)));
  }
  // The client gets the path of the file and not the document found above, together with the name
  // and namespace that were checked.
  BASE_RETURN_IF_ERROR(p_.addonClient->RegisterAddonRepository({name, ns, o.ConfigFile}));
  logging::Infof("The add-on repository '%s' is registered\n", name);
  return {};
}

base::Result<client::addons::AddonRepository> Facade::DescribeAddonRepo(const DescribeAddonRepositoryOptions& o) {
  return p_.addonClient->DescribeAddonRepository({o.Name});
}

base::Result<client::addons::AddonRepositoryInstall> Facade::DescribeInstalledAddonRepo(
    const DescribeInstalledAddonRepoOptions& o) {
  return p_.addonClient->DescribeInstalledRepo({o.Name});
}

base::Result<client::AvalAddonDescription> Facade::DescribeAvailableAddon(const GetAvailableAddonOptions& o) {
  return p_.addonClient->DescribeAvalAddon({o.Name, o.Version, o.AddonReleaseName, o.ExportConfigSchema});
}

base::Result<client::InstalledAddonDescription> Facade::DescribeInstalledAddon(const GetInstalledAddonOptions& o) {
  return p_.addonClient->DescribeInstalledAddon({o.Name, o.ClusterName, o.Namespace, o.ExportConfigValues});
}

base::Result<std::vector<client::AddonObjectInfo>> Facade::GetAddonObjects() {
  BASE_ASSIGN_OR_RETURN(auto rows, p_.addonClient->ListAddonObjects());
  // Orders by namespace first and by name within it.
  return Sorted(std::move(rows), [](const client::AddonObjectInfo& r) { return std::tie(r.Namespace, r.AddonName); });
}

base::Result<std::vector<client::AddonRepositoryInfo>> Facade::GetAddonRepositories() {
  BASE_ASSIGN_OR_RETURN(auto rows, p_.addonClient->ListAddonRepositories());
  return Sorted(std::move(rows), [](const client::AddonRepositoryInfo& r) { return std::tie(r.Namespace, r.Name); });
}

base::Result<std::vector<client::AvailableAddonInfo>> Facade::GetAvailableAddons(const GetAvailableAddonsOptions& o) {
  BASE_ASSIGN_OR_RETURN(auto rows, p_.addonClient->ListAvailableAddons({o.AddonName}));
  return Sorted(std::move(rows), [](const client::AvailableAddonInfo& r) {
    // Release names are compared as texts, so a1.v10 comes before a1.v2.
    return std::tie(r.AddonReleaseName, r.AddonName, r.Version);
  });
}

base::Result<std::vector<client::InstalledAddonInfo>> Facade::GetInstalledAddons(const ListInstalledAddonOptions& o) {
  BASE_ASSIGN_OR_RETURN(auto rows, p_.addonClient->ListInstalledAddons({o.ClusterName, o.Namespace}));
  // One key is enough, as the rows were asked for one cluster and one namespace. std::tie wraps it
  // so that it refers to the row and copies nothing.
  return Sorted(std::move(rows), [](const client::InstalledAddonInfo& r) { return std::tie(r.AddonName); });
}

base::Result<std::vector<client::InstalledAddonRepoInfo>> Facade::GetInstalledAddonRepos() {
  BASE_ASSIGN_OR_RETURN(auto rows, p_.addonClient->ListInstalledAddonRepos());
  return Sorted(std::move(rows), [](const client::InstalledAddonRepoInfo& r) { return std::tie(r.Namespace, r.Name); });
}

}  // namespace zelctl
