// Migration of a plain package install to an addon install.
//
// Everything that can refuse the migration runs before the first change:
// the package install's state, the values and their validation, and that
// neither the new ConfigMap nor the AddonInstall (nor its AddonConfig) is
// there yet. Legacy values are never dropped: without a release to hold
// them in an AddonConfig the migration is refused, and once the workload
// cluster is about to change they are saved to a private file that stays.
#include "base/base64.h"
#include "base/file.h"
#include "base/format.h"
#include "base/strings.h"
#include "kube/conditions.h"
#include "kube/status.h"
#include "log/log.h"
#include "yaml/json.h"
#include "zel/client/addons.h"
#include "zel/client/client.h"
#include "zel/client/machinehealthcheck.h"
#include "zel/zelconfig/utils.h"

namespace client {
namespace {

// Moves a package install from a workload cluster over to an AddonInstall on the supervisor.
// MigratePackageInstall drives it: it gets both clients, composes and checks the values, then
// hands the workload steps to MigratePackageInstallWithClient, which calls back to save the values
// just before its first change. The AddonInstall is created next, and the old install's leftovers
// are cleared last. The steps share one options object whose PkgiNamespace and ConfigFile are
// filled in on the way, so their order matters. Workload objects are handled as plain JSON,
// supervisor objects as typed structs.
const clusterclient::PollOptions kWorkloadPoll{5 * base::Second, 10 * base::Second};
constexpr const char kPackageInstallVersion[] = "packaging.brisko.dev/v1alpha1";

// Builds the smallest object a request needs. Metadata is added only for a name or namespace that
// is not empty, so list kinds and cluster-scoped objects carry no empty fields.
json::Value Obj(std::string_view apiVersion, std::string_view kind, const std::string& name = "",
                const std::string& ns = "") {
  json::Value v = json::Value::Object();
  v.Set("apiVersion", apiVersion);
  v.Set("kind", kind);
  if (!name.empty()) v["metadata"].Set("name", name);
  if (!ns.empty()) v["metadata"].Set("namespace", ns);
  return v;
}

// A path that yields no string reads as empty, so callers cannot tell a missing field from an
// empty one.
std::string Str(const json::Value& v, std::initializer_list<std::string_view> path) {
  return std::string(v.GetString(path).value_or(""));
}

// Builds the Status a Kubernetes server would send for a missing object. CheckPackageInstall
// learns of the absence by filtering a list, which gives no such error, yet
// MigratePackageInstallWithClient relies on kube::IsNotFound to tell "already gone" from a real
// failure.
base::Error NotFoundPackageInstall(const std::string& name) {
  json::Value status = Obj("v1", "Status");
  status.Set("status", "Failure");
  status.Set("message", base::Sprintf("packageinstalls.packaging.brisko.dev %q not found", name));
  status.Set("reason", "NotFound");
  status["details"].Set("name", name);
  status["details"].Set("group", "packaging.brisko.dev");
  status["details"].Set("kind", "packageinstalls");
  status.Set("code", 404);
  return kube::StatusErrorFrom(404, status.ToString());
}

// A missing condition counts as not reconciled, and so do the statuses "False" and "Unknown".
bool Reconciled(const json::Value& pkgi) {
  const json::Value* c = kube::conditions::FindInStatus(pkgi, "ReconcileSucceeded");
  return c != nullptr && c->GetString({"status"}) == "True";
}

// A workload object named in the clean-up, and whether its kind is
// cluster-scoped (no namespace in its path).
struct CreatedResource {
  // Plain pointers: the table in DeletePkgiCreatedResources fills them with string literals, which
  // live as long as the program.
  const char* apiVersion;
  const char* kind;
  std::string name;
  bool clusterScoped;
};

// Deletes one leftover and waits for it to disappear. An object that is not there counts as
// deleted, since an install need not have created every kind in the table.
base::Error deletePkgiResource(clusterclient::Client& wc, const CreatedResource& r, const std::string& ns) {
  // A cluster-scoped kind must be addressed without a namespace; Obj leaves the field out when it
  // gets an empty string. The wait below makes the same choice.
  json::Value obj = Obj(r.apiVersion, r.kind, r.name, r.clusterScoped ? "" : ns);
  if (base::Error err = wc.DeleteResource(obj)) {
    if (kube::IsNotFound(err)) {
      logging::Infof("%s %s under namespace %s has been deleted", r.kind, r.name, ns);
      return {};
    }
    return base::Wrap(err, base::Sprintf("unable to delete %s Resource %s:%s", r.kind, r.name, ns));
  }
  logging::Infof("Waiting for deleting %s %s under namespace %s", r.kind, r.name, ns);
  json::Value gone = Obj(r.apiVersion, r.kind);
  if (base::Error err = wc.WaitForResourceDeletion(gone, r.name, r.clusterScoped ? "" : ns, nullptr, kWorkloadPoll)) {
    logging::Warningf("Failed to delete %s %s under namespace %s. Please delete it manually", r.kind, r.name, ns);
    // Returned without further wrapping: the caller collects it and carries on with the next
    // resource.
    return err;
  }
  logging::Infof("%s %s under namespace %s has been deleted", r.kind, r.name, ns);
  return {};
}

}  // namespace

// The cluster comes first in the name although it is the second parameter: addon "dns" in cluster
// "c1" gives "c1-dns", and getConfigMapName turns that into "c1-dns.app".
std::string getNewAddonPKGIName(const std::string& addon, const std::string& cluster) {
  return base::Sprintf("%s-%s", cluster, addon);
}

std::string getConfigMapName(const std::string& name) { return base::Sprintf("%s.app", name); }

base::Result<std::optional<json::Value>> BytesToApiextensionsJSON(std::string_view bytes) {
  // No bytes means no values, which is a success; bytes that cannot be decoded are an error.
  if (bytes.empty()) return std::optional<json::Value>();
  // Not strict: a repeated key keeps its last value, as the package
  // controller read the same Secret.
  auto j = yaml::DecodeJSONValue(bytes);
  if (!j.ok()) return base::Errorf("failed to convert to JSON: %w", j.error());
  // The decoded YAML is printed as JSON and parsed again, so what is returned has passed the JSON
  // parser as well.
  auto v = json::Parse(j->ToString());
  if (!v.ok()) return base::Errorf("failed to unmarshal into apiextensionsv1.JSON: %w", v.error());
  return std::optional<json::Value>(*v);
}

// The pattern holds a PackageInstall's name and the namespace a server
// answered: in the folder's and the file's names every byte but lower-case
// letters, digits, '-' and '.' becomes '_', so that no '/' leads out of the
// temporary directory and no control reaches a listing.
namespace {
// Works byte by byte and keeps the length: "My/App:1" becomes "_y__pp_1". A character of two UTF-8
// bytes turns into two underscores.
std::string FileNamePart(std::string_view pattern) {
  std::string out(pattern);
  for (char& c : out) {
    if (!((c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '-' || c == '.')) c = '_';
  }
  return out;
}
}  // namespace

// Writes the values into a fresh temporary folder and returns the file's path. Success with an
// empty path means there was nothing to save, so callers must not take every success for a file.
// On success folder and file are left for the caller.
base::Result<std::string> SaveResource(const std::string& pattern, const std::optional<json::Value>& values) {
  if (!values || values->is_null()) {
    logging::Infof("No configuration data provided, skipping save for %s", pattern);
    return std::string();
  }
  const std::string name = FileNamePart(pattern);
  auto dir = base::MkdirTemp("", name + "-");
  if (!dir.ok()) return base::Wrap(dir.error(), "error while creating temp file");
  auto file = utils::CreateTempFile(*dir, name);
  // From here on the folder exists, so both failure paths remove it before they return and leave
  // no partly written values behind.
  if (!file.ok()) {
    (void)base::RemoveAll(*dir);
    return base::Wrap(file.error(), "error while creating temp file");
  }
  // Mode 0600 allows reading and writing by the owner only; the values may come from a Secret.
  if (base::Error err = base::WriteFile(*file, values->ToString(), 0600)) {
    (void)base::RemoveAll(*dir);
    return base::Wrap(err, "error while writing JSON to file");
  }
  return *file;
}

// Lists and filters by name instead of fetching one object, so the caller may leave the namespace
// open and read it from the result. The list is fetched once, without polling.
base::Result<json::Value> ZelClient::CheckPackageInstall(clusterclient::Client& wc, const std::string& name,
                                                         const std::string& ns) {
  json::Value list = Obj(kPackageInstallVersion, "PackageInstallList");
  if (base::Error err = wc.ListResources(list, InNamespace(ns))) {
    return base::Wrap(err, base::Sprintf("failed to list PackageInstalls %s", name));
  }
  std::vector<json::Value> found;
  if (const json::Value* items = list.Find("items")) {
    for (const json::Value& p : items->items()) {
      if (Str(p, {"metadata", "name"}) == name) found.push_back(p);
    }
  }
  if (found.empty()) return NotFoundPackageInstall(name);
  // A name is unique within one namespace, so two hits mean that the list spanned several. The
  // user has to name the namespace then, as picking one could migrate the wrong install.
  if (found.size() > 1) {
    return base::Errorf("%d PackageInstall(s) found with name %s and namespace %s", found.size(), name, ns);
  }
  // Items inside a Kubernetes list commonly lack their own apiVersion and kind; both are set so
  // that the object can stand alone in the later patch.
  found.front().Set("apiVersion", kPackageInstallVersion);
  found.front().Set("kind", "PackageInstall");
  return found.front();
}

// Follows the install's values reference to its Secret and decodes the content. An empty optional
// means the install runs on defaults. Any shape other than one secretRef to a Secret with one key
// is refused, because nothing here merges several sources.
base::Result<std::optional<json::Value>> ZelClient::GetSecretData(clusterclient::Client& wc, const json::Value& pkgi) {
  std::string name = Str(pkgi, {"metadata", "name"}), ns = Str(pkgi, {"metadata", "namespace"});
  const json::Value* values = pkgi.Find({"spec", "values"});
  if (values == nullptr || !values->is_array() || values->empty()) {
    logging::Infof("PackageInstall %s:%s uses the default configuration", name, ns);
    return std::optional<json::Value>();
  }
  if (values->size() > 1) return base::Errorf("expected 1 values reference, found %d", values->size());
  const json::Value* ref = (*values)[0].Find("secretRef");
  if (ref == nullptr || !ref->is_object()) return base::Error("values do not reference a Secret");
  json::Value secret = Obj("v1", "Secret");
  // The reference carries only a name; the Secret is read from the package install's own
  // namespace.
  if (base::Error err = wc.GetResource(secret, Str(*ref, {"name"}), ns, nullptr, std::nullopt)) {
    return base::Wrap(err, "failed to get Secret resource");
  }
  const json::Value* data = secret.Find("data");
  size_t keys = data != nullptr && data->is_object() ? data->size() : 0;
  // The key's name is not looked at, so exactly one key is needed to know which entry holds the
  // values; members()[0] below depends on this test.
  if (keys != 1) return base::Errorf("manually created values Secret has %d keys", keys);
  // The Kubernetes API delivers a Secret's data base64-encoded, so it is decoded before it is
  // parsed as YAML.
  BASE_ASSIGN_OR_RETURN(std::string bytes, base::StdEncoding.Decode(data->members()[0].value.string_value()));
  return BytesToApiextensionsJSON(bytes);
}

base::Result<std::optional<json::Value>> ZelClient::ComposeDataValues(clusterclient::Client& wc, MigratePKGIOptions& o) {
  // A config file replaces the install's values entirely, and the package install is not even
  // read. That is also how a run gets through after the install has been deleted.
  if (!o.ConfigFile.empty()) {
    BASE_ASSIGN_OR_RETURN(json::Value v, composeAddonConfigJSON(o.ConfigFile));
    return std::optional<json::Value>(std::move(v));
  }
  BASE_ASSIGN_OR_RETURN(json::Value pkgi, CheckPackageInstall(wc, o.PkgiName, o.PkgiNamespace));
  logging::Infof("Reading data configurations for PackageInstall %s in namespace %s", o.PkgiName, o.PkgiNamespace);
  // Written back into the caller's options: a namespace left open is known from here on, and the
  // later steps look for the ConfigMap and the leftovers there.
  o.PkgiNamespace = Str(pkgi, {"metadata", "namespace"});
  auto values = GetSecretData(wc, pkgi);
  if (!values.ok()) {
    return base::Wrap(values.error(), "failed to get PackageInstall configurations. Please use -f to run migrate command");
  }
  if (!*values) {
    logging::Infof("No data values for PackageInstall %s:%s. Using default values configuration", o.PkgiName,
                   o.PkgiNamespace);
  }
  return values;
}

base::Result<std::optional<addons::AddonRelease>> ZelClient::ResolveAddonRelease(clusterclient::Client& cc,
                                                                                const MigratePKGIOptions& o) {
  // Neither a version nor a release name is a valid request: it gives success without a release,
  // and the caller decides whether the migration can go on without one.
  if (o.Version.empty() && o.AddonReleaseName.empty()) return std::optional<addons::AddonRelease>();
  auto r = GetAddonReleaseWithClusterClient(cc, o.AddonReleaseName, o.AddonName, o.Version);
  if (!r.ok()) return base::Wrap(r.error(), base::Sprintf("failed to resolve add-on %s", o.AddonName));
  return std::optional<addons::AddonRelease>(*r);
}

base::Error ZelClient::PreCheckDataValues(clusterclient::Client& cc, const addons::AddonRelease* release,
                                          const std::optional<json::Value>& values) {
  // The caller tests for a release before it comes here; the check turns a null pointer into an
  // error instead of a crash.
  if (release == nullptr) return base::Error("addonRelease is nil: cannot perform PreCheckDataValues");
  const auto& ref = release->Spec.AddonConfigDefinitionRef;
  // Without a definition there is nothing to validate against, so the values are refused rather
  // than let through unchecked.
  if (!ref) {
    return base::Errorf("AddonConfigDefinition not found for AddonRelease %s. Please check the addon release is correct",
                        release->ObjectMeta.Name);
  }
  return ValidateCustomAddonConfigWithClient(cc, values, ref->Name, ref->Namespace);
}

// Sets noopDelete, reads it back, and only then deletes. If the patch or the check fails, the
// package install is still there. The function does not wait for the object to disappear.
base::Error ZelClient::NoopDeletePackageInstall(clusterclient::Client& wc, json::Value pkgi) {
  std::string name = Str(pkgi, {"metadata", "name"}), ns = Str(pkgi, {"metadata", "namespace"});
  // A merge patch changes the one field it names and leaves the rest of the spec alone.
  if (base::Error err = wc.PatchResource(pkgi, name, ns, R"({"spec":{"noopDelete":true}})", kube::PatchType::kMerge,
                                         kWorkloadPoll)) {
    return base::Wrap(err, base::Sprintf("unable to patch the packageInstall %s/%s with noopDelete", ns, name));
  }
  if (base::Error err = CheckPackageInstallNoopDelete(wc, name, ns)) {
    return base::Wrap(err, base::Sprintf("failed to validate the packageInstall %s/%s noopDelete field", ns, name));
  }
  json::Value del = Obj(kPackageInstallVersion, "PackageInstall", name, ns);
  if (base::Error err = wc.DeleteResource(del)) {
    return base::Wrap(err, base::Sprintf("failed to delete the packageInstall %s/%s", ns, name));
  }
  return {};
}

base::Error ZelClient::CheckPackageInstallNoopDelete(clusterclient::Client& wc, const std::string& name,
                                                     const std::string& ns) {
  json::Value pkgi = Obj(kPackageInstallVersion, "PackageInstall");
  // Passed to GetResource to judge the fetched object. The kind is tested before the field, so an
  // unexpected object gives a clear type error and not a misleading message about noopDelete.
  auto verify = [&](clusterclient::Object obj) -> base::Error {
    const json::Value* v = obj.As<json::Value>();
    if (v == nullptr || Str(*v, {"kind"}) != "PackageInstall") {
      return base::Errorf("invalid type: %s during verifying the packageInstall noopDelete field", obj.TypeName());
    }
    // An absent field counts as false, so only an explicit true lets the deletion go ahead.
    if (v->GetBool({"spec", "noopDelete"}).value_or(false)) return {};
    return base::Errorf("noopDelete is not set to true for packageInstall %s/%s", ns, name);
  };
  return wc.GetResource(pkgi, name, ns, verify, kWorkloadPoll);
}

// Despite the name nothing is renamed or written: it reads the old ConfigMap and returns a new
// object in memory, which ApplyAppConfigmap creates later. A missing old ConfigMap therefore stops
// the migration while the cluster is still unchanged.
base::Result<json::Value> ZelClient::RenamePKGIAppConfigmap(clusterclient::Client& wc, const MigratePKGIOptions& o) {
  std::string legacyName = getConfigMapName(o.PkgiName);
  json::Value legacy = Obj("v1", "ConfigMap");
  if (base::Error err = wc.GetResource(legacy, legacyName, o.PkgiNamespace, nullptr, kWorkloadPoll)) {
    return base::Wrap(err, base::Sprintf("unable to get the ConfigMap %s under namespace %s", legacyName,
                                         o.PkgiNamespace));
  }
  json::Value cm = Obj("v1", "ConfigMap", getConfigMapName(getNewAddonPKGIName(o.AddonName, o.ClusterName)),
                       kAddonPackageNamespace);
  // Labels and annotations are copied one by one instead of the whole metadata, which would bring
  // along server-set fields such as uid and resourceVersion; Kubernetes refuses to create an
  // object that has a resourceVersion.
  for (std::string_view key : {"labels", "annotations"}) {
    if (const json::Value* v = legacy.Find({"metadata", key})) cm["metadata"].Set(key, *v);
  }
  if (const json::Value* data = legacy.Find("data")) cm.Set("data", *data);
  return cm;
}

// Creates and never overwrites. MigratePackageInstallWithClient has already asked for the name, so
// the "already exists" branch covers a ConfigMap that appeared in between.
base::Error ZelClient::ApplyAppConfigmap(clusterclient::Client& wc, json::Value cm) {
  std::string name = Str(cm, {"metadata", "name"});
  base::Error err = wc.CreateResource(cm, name, kAddonPackageNamespace);
  if (!err) return {};
  if (kube::IsAlreadyExists(err)) {
    return base::Errorf("new ConfigMap %s has existed. Please check it and try to use 'qel addon install'", name);
  }
  return base::Wrap(err, base::Sprintf("failed to apply the new ConfigMap %s under namespace %s", name,
                                       kAddonPackageNamespace));
}

base::Error ZelClient::MigratePackageInstallWithClient(clusterclient::Client& wc, MigratePKGIOptions& o,
                                                       const std::function<base::Error()>& beforeChange) {
  auto pkgi = CheckPackageInstall(wc, o.PkgiName, o.PkgiNamespace);
  // A missing package install is no failure in itself: an earlier run may have deleted it and then
  // stopped. Such a run carries on with the old ConfigMap, which must still be there.
  bool exists = pkgi.ok();
  if (!exists) {
    if (!kube::IsNotFound(pkgi.error())) return pkgi.error();
    // With the object gone, nothing on the server tells which namespace it was in, and the old
    // ConfigMap has to be looked up there.
    if (o.PkgiNamespace.empty()) {
      return base::Errorf("packageInstall %s has been deleted. Please specify --existing-package-install-namespace if "
                          "you want to continue migration",
                          o.PkgiName);
    }
  } else {
    // The server's namespace replaces the given one before anything is derived from it, including
    // the file name used in beforeChange.
    o.PkgiNamespace = Str(*pkgi, {"metadata", "namespace"});
    if (!Reconciled(*pkgi)) {
      return base::Errorf("unable to migrate for packageInstall %s/%s is not in ReconcileSucceeded status",
                          o.PkgiNamespace, o.PkgiName);
    }
  }
  BASE_ASSIGN_OR_RETURN(json::Value cm, RenamePKGIAppConfigmap(wc, o));
  // A new ConfigMap that is already there would stop the migration after
  // the package install is gone; ask before removing it.
  std::string cmName = Str(cm, {"metadata", "name"});
  json::Value probe = Obj("v1", "ConfigMap");
  base::Error present = wc.GetResource(probe, cmName, kAddonPackageNamespace, nullptr, std::nullopt);
  // The sense is reversed here: no error means that the ConfigMap exists, which is the refusal.
  // Only "not found" lets the migration go on; any other error leaves the question open and is
  // returned.
  if (!present) {
    return base::Errorf("new ConfigMap %s has existed. Please check it and try to use 'qel addon install'", cmName);
  }
  if (!kube::IsNotFound(present)) return present;
  // The last step before the cluster changes. An error from the callback ends the migration with
  // the package install untouched.
  if (beforeChange) BASE_RETURN_IF_ERROR(beforeChange());
  // When the install was already gone, pkgi holds an error and no object, so this step has to be
  // skipped.
  if (exists) BASE_RETURN_IF_ERROR(NoopDeletePackageInstall(wc, *pkgi));
  return ApplyAppConfigmap(wc, std::move(cm));
}

// Stops at the first deletion that fails, but passes over ConfigMaps that vanished in the
// meantime. It sends the requests without waiting for the objects to go.
base::Error ZelClient::DeleteConfigMapsByPattern(clusterclient::Client& wc, const std::string& prefix,
                                                 const std::string& ns) {
  json::Value list = Obj("v1", "ConfigMapList");
  if (base::Error err = wc.ListResources(list, InNamespace(ns))) {
    return base::Wrap(err, base::Sprintf("failed to list ConfigMaps contains %s under namespace %s", prefix, ns));
  }
  // A list without items means there is nothing to delete.
  const json::Value* items = list.Find("items");
  if (items == nullptr) return {};
  for (const json::Value& cm : items->items()) {
    std::string name = Str(cm, {"metadata", "name"});
    // A literal prefix: the package install's name is data, never a pattern.
    if (!base::HasPrefix(name, prefix)) continue;
    json::Value del = Obj("v1", "ConfigMap", name, ns);
    base::Error err = wc.DeleteResource(del);
    if (err && !kube::IsNotFound(err)) {
      logging::Warningf("Failed to delete ConfigMap %s under namespace %s. Please delete it manually", name, ns);
      return err;
    }
  }
  return {};
}

// Clears what the old install left behind. Each entry is tried even if an earlier one failed, so
// one stuck object does not keep the others alive.
base::Error ZelClient::DeletePkgiCreatedResources(clusterclient::Client& wc, const std::string& pkgi,
                                                  const std::string& ns) {
  // The names are derived, not looked up: install "dns" in namespace "tools" gives "dns.app",
  // "dns-tools-cluster-role", "dns-tools-cluster-rolebinding", "dns-tools-sa" and
  // "dns-tools-values". The last field marks the two cluster-scoped kinds.
  const CreatedResource resources[] = {
      {"v1", "ConfigMap", getConfigMapName(pkgi), false},
      {"rbac.authorization.k8s.io/v1", "ClusterRole", base::Sprintf("%s-%s-cluster-role", pkgi, ns), true},
      {"rbac.authorization.k8s.io/v1", "ClusterRoleBinding", base::Sprintf("%s-%s-cluster-rolebinding", pkgi, ns), true},
      {"v1", "ServiceAccount", base::Sprintf("%s-%s-sa", pkgi, ns), false},
      {"v1", "Secret", base::Sprintf("%s-%s-values", pkgi, ns), false},
  };
  std::vector<base::Error> failed;
  for (const CreatedResource& r : resources) {
    if (base::Error err = deletePkgiResource(wc, r, ns)) failed.push_back(err);
  }
  // The ends of these names are not known here, so they are found by prefix: for "dns" it is
  // "dns.app-change-", which does not match "dns.app" itself.
  if (base::Error err = DeleteConfigMapsByPattern(wc, getConfigMapName(pkgi) + "-change-", ns)) failed.push_back(err);
  if (failed.empty()) return {};
  // The single causes go to the log only; the returned error is a general request to clean up by
  // hand.
  logging::Error(base::Error::Aggregate(failed), "errors occurred while clearing PackageInstall Created Resources");
  return base::Error("migration finished with errors. Some resources failed to be deleted. Please delete them manually");
}

base::Error ZelClient::MigratePackageInstall(const MigratePKGIOptions& options) {
  // A private copy, because the steps below write the namespace found and the path of the saved
  // file into it.
  MigratePKGIOptions o = options;
  auto cc = getClusterClient();
  if (!cc.ok()) {
    return base::Wrap(cc.error(), base::Sprintf("when migrating installed pkgi %s to addon %s for cluster %s",
                                                o.PkgiName, o.AddonName, o.ClusterName));
  }
  clusterclient::Client& sup = **cc;
  BASE_RETURN_IF_ERROR(sup.SetNamespace(o.Namespace));
  if (auto addon = GetAddonObjectsWithClient(sup, o.AddonName); !addon.ok()) {
    return base::Wrap(addon.error(), base::Sprintf("addon %s does not exist", o.AddonName));
  }
  auto release = ResolveAddonRelease(sup, o);
  if (!release.ok()) return base::Wrap(release.error(), "failed to resolve addon release");
  auto wc = getWorkloadClusterClient(o.ClusterName, o.Namespace);
  if (!wc.ok()) {
    return base::Wrap(wc.error(), base::Sprintf("unable to get clusterclient for cluster %s under namespace %s",
                                                o.ClusterName, o.Namespace));
  }
  clusterclient::Client& work = *wc->client;
  // Noted now because save later puts its own path into o.ConfigFile, after which an empty field
  // no longer tells where the values came from.
  bool legacyValues = o.ConfigFile.empty();
  auto values = ComposeDataValues(work, o);
  if (!values.ok()) return base::Wrap(values.error(), "failed to compose addon data values");
  // Values can be missing in two ways, as an empty optional or as a JSON null, and both count as
  // none.
  bool hasValues = values->has_value() && !(*values)->is_null();
  // Points into the local release, which lives to the end of the function; null stands for "no
  // release given".
  const addons::AddonRelease* rel = *release ? &**release : nullptr;
  if (rel == nullptr) {
    logging::Warningf("Warning: Data values are not validated because neither --version nor --addon-release-name "
                      "was specified\n");
    // Only values read from the old Secret are refused here. Values from the user's own file go on
    // without validation, and that file remains with the user.
    if (legacyValues && hasValues) {
      return base::Errorf("PackageInstall %s has configuration values that only an AddonConfig of a known release "
                          "keeps. Please specify --version or --addon-release-name",
                          o.PkgiName);
    }
  } else if (hasValues) {
    if (base::Error err = PreCheckDataValues(sup, rel, *values)) {
      return base::Wrap(err, base::Sprintf("failed during pre-check of data values for addon %s", rel->ObjectMeta.Name));
    }
  } else {
    logging::Infof("No configuration values found — skipping pre-check validation for PackageInstall %s", o.PkgiName);
  }
  // Supervisor side, before the workload cluster changes.
  if (auto cluster = findCluster(sup, o.ClusterName, o.Namespace); !cluster.ok()) {
    return base::Wrap(cluster.error(),
                      base::Sprintf("failed to get cluster %s under namespace %s", o.ClusterName, o.Namespace));
  }
  std::string installName = getAddonInstallName(o.AddonName, o.ClusterName);
  addons::AddonInstall existing;
  base::Error present = sup.GetResource(existing, installName, o.Namespace, nullptr, std::nullopt);
  // As with the ConfigMap, success of the lookup is the refusal, and an error other than "not
  // found" ends the run because it proves nothing either way.
  if (!present) return base::Errorf("AddonInstall %s already exists under namespace %s", installName, o.Namespace);
  if (!kube::IsNotFound(present)) return present;

  // The legacy values are saved once nothing can refuse the migration
  // before its first change. From there on a failed run may leave them
  // nowhere else (the package install and its Secret go), so the file
  // stays, on success too, and every failure names it for the next run.
  std::string saved;
  // Runs as the beforeChange callback. It holds o by reference, so the file name contains the
  // namespace that MigratePackageInstallWithClient has just confirmed. With a config file given by
  // the user there is nothing to save.
  auto save = [&]() -> base::Error {
    if (!legacyValues) return {};
    if (!hasValues) {
      logging::Infof("Skipping config file save — no configuration data to persist for PackageInstall %s", o.PkgiName);
      return {};
    }
    auto path = SaveResource(base::Sprintf("%s-%s-config", o.PkgiName, o.PkgiNamespace), *values);
    if (!path.ok()) {
      return base::Wrap(path.error(), base::Sprintf("failed to save configurations for PackageInstall %s", o.PkgiName));
    }
    saved = *path;
    logging::Infof("Configurations for PackageInstall %s saved to %s", o.PkgiName, saved);
    // The saved file now takes the place of a user's config file in the options handed to the
    // AddonInstall.
    o.ConfigFile = saved;
    return {};
  };
  // Adds the file's path to an error. Success, and errors from before the file was written, pass
  // through unchanged.
  auto naming = [&](base::Error err) {
    if (!err || saved.empty()) return err;
    return base::Wrap(err, base::Sprintf("values of PackageInstall %s kept in %s", o.PkgiName, saved));
  };
  if (base::Error err = MigratePackageInstallWithClient(work, o, save)) return naming(err);
  // Filled by position. The release name comes from the resolved release, so a run that gave only
  // a version still passes on the exact release that was validated.
  CreateAddonInstallOptions install{o.AddonName, o.Version, rel ? rel->ObjectMeta.Name : "", "", "",
                                    o.ClusterName, o.Namespace, o.ConfigFile};
  // The values written are the ones checked above, not a second read of the file.
  if (base::Error err = CreateAddonInstallWithValues(sup, std::move(install), hasValues ? &**values : nullptr)) {
    return naming(err);
  }
  // The new install is in place by now. A failure here still makes the command return an error,
  // but it concerns leftovers only.
  return naming(DeletePkgiCreatedResources(work, o.PkgiName, o.PkgiNamespace));
}

}  // namespace client
