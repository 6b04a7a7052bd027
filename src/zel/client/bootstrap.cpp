// The core-package waits at the end of a create.
#include <mutex>
#include <thread>

#include "base/format.h"
#include "base/strings.h"
#include "log/log.h"
#include "zel/client/client.h"
#include "zel/client/create.h"

namespace client {

base::Result<json::Value> GetClusterBootstrap(clusterclient::Resources& cc, const std::string& clusterName,
                                              const std::string& ns) {
  logging::V(3)->Infof("getting ClusterBootstrap object for cluster: %v", clusterName);
  json::Value bootstrap = json::Value::Object();
  bootstrap.Set("apiVersion", "run.orrin.halvex.com/v1alpha3");
  bootstrap.Set("kind", "ClusterBootstrap");
  if (base::Error err = cc.GetResource(bootstrap, clusterName, ns, nullptr,
                                       clusterclient::PollOptions{5 * base::Second, 25 * base::Minute})) {
    return base::Wrap(err, base::Sprintf("error while getting ClusterBootstrap object for workload cluster: %v",
                                         clusterName));
  }
  return bootstrap;
}

bool isPackageExists(const json::Value* ref) {
  if (ref == nullptr || !ref->is_object()) return false;
  const json::Value* from = ref->Find("valuesFrom");
  if (from == nullptr || !from->is_object()) return false;
  const json::Value* provider = from->Find("providerRef");
  return provider != nullptr && !provider->is_null();
}

std::string GeneratePackageInstallName(const std::string& clusterName, const std::string& refName) {
  std::string first = refName.substr(0, refName.find('.'));
  return base::Sprintf("%s-%s", clusterName, first);
}

base::Result<PackageToWait> getPackage(clusterclient::Resources& cc, const std::string& name, const std::string& ns,
                                       const std::string& clusterName) {
  BASE_ASSIGN_OR_RETURN(json::Value pkg, cc.GetPackage(name, ns));
  std::string refName(pkg.GetString({"spec", "refName"}).value_or(""));
  return PackageToWait{GeneratePackageInstallName(clusterName, refName), ns};
}

base::Result<std::vector<PackageToWait>> GetCorePackagesFromClusterBootstrap(clusterclient::Client& supervisor,
                                                                             clusterclient::Client& workload,
                                                                             const json::Value& bootstrap,
                                                                             const std::string& packageNs,
                                                                             const std::string& clusterName) {
  std::vector<PackageToWait> out;
  const json::Value* spec = bootstrap.Find("spec");
  auto member = [&](const char* key) -> const json::Value* { return spec ? spec->Find(key) : nullptr; };
  auto refName = [](const json::Value& ref) { return std::string(ref.GetString({"refName"}).value_or("")); };
  std::string bootstrapNs(bootstrap.GetString({"metadata", "namespace"}).value_or(""));
  if (const json::Value* dorv = member("dorv"); isPackageExists(dorv)) {
    BASE_ASSIGN_OR_RETURN(PackageToWait p, getPackage(supervisor, refName(*dorv), bootstrapNs, clusterName));
    out.push_back(std::move(p));
  }
  for (const char* key : {"cni", "csi", "cpi"}) {
    const json::Value* ref = member(key);
    if (!isPackageExists(ref)) continue;
    BASE_ASSIGN_OR_RETURN(PackageToWait p, getPackage(workload, refName(*ref), packageNs, clusterName));
    out.push_back(std::move(p));
  }
  if (const json::Value* extra = member("additionalPackages"); extra != nullptr && extra->is_array()) {
    for (const json::Value& ref : extra->items()) {
      BASE_ASSIGN_OR_RETURN(PackageToWait p, getPackage(workload, refName(ref), packageNs, clusterName));
      out.push_back(std::move(p));
    }
  }
  return out;
}

base::Error WaitForPackagesInstallation(clusterclient::Client& cc, const std::vector<PackageToWait>& packages,
                                        base::Duration timeout) {
  std::mutex mu;
  base::Error first;
  bool failed = false;
  std::vector<std::thread> tasks;
  tasks.reserve(packages.size());
  for (const PackageToWait& p : packages) {
    logging::V(3)->Warningf("waiting for package: '%s'", p.Name);
    tasks.emplace_back([&cc, &mu, &first, &failed, p, timeout] {
      base::Error err = cc.WaitForPackageInstall(p.Name, p.Namespace, timeout);
      if (err) {
        logging::V(3)->Warningf("failure while waiting for package: '%s' in namespace: '%s'", p.Name, p.Namespace);
        std::lock_guard<std::mutex> lock(mu);
        if (!failed) {
          failed = true;
          first = err;
        }
        return;
      }
      logging::Infof("successfully reconciled package: '%s' in namespace: '%s'", p.Name, p.Namespace);
    });
  }
  for (std::thread& t : tasks) t.join();
  if (failed) return base::Wrap(first, "failure while waiting for packages to be installed");
  return {};
}

base::Error MonitorAddonsCorePackageInstallation(clusterclient::Client& supervisor, clusterclient::Client& workload,
                                                 const std::vector<PackageToWait>& packages, base::Duration timeout) {
  if (packages.empty()) return {};
  std::vector<PackageToWait> onSupervisor, onWorkload;
  for (const PackageToWait& p : packages) {
    (p.Name.find("dorv-controller") != std::string::npos ? onSupervisor : onWorkload).push_back(p);
  }
  BASE_RETURN_IF_ERROR(WaitForPackagesInstallation(supervisor, onSupervisor, timeout));
  return WaitForPackagesInstallation(workload, onWorkload, timeout);
}

base::Duration ZelClient::getPackageInstallTimeoutFromConfig() {
  auto rw = ZELConfigReaderWriter();
  if (!rw) return {};
  auto text = rw->Get("PACKAGE_INSTALL_TIMEOUT");
  if (!text.ok() || text->empty()) return {};
  auto d = base::ParseDuration(*text);
  if (!d.ok()) {
    logging::Infof("Unable to parse '%s: %v'", "PACKAGE_INSTALL_TIMEOUT", *text);
    return {};
  }
  return *d;
}

base::Error ZelClient::WaitForAddonsCorePackagesInstallation(clusterclient::Client& supervisor,
                                                             clusterclient::Client& workload,
                                                             const std::string& clusterName, const std::string& ns) {
  BASE_ASSIGN_OR_RETURN(json::Value bootstrap, GetClusterBootstrap(supervisor, clusterName, ns));
  BASE_ASSIGN_OR_RETURN(std::vector<PackageToWait> packages,
                        GetCorePackagesFromClusterBootstrap(supervisor, workload, bootstrap,
                                                            kCorePackagesNamespace, clusterName));
  return MonitorAddonsCorePackageInstallation(supervisor, workload, packages, getPackageInstallTimeoutFromConfig());
}

}  // namespace client
