/*
 * Creates a workload cluster by applying a manifest on the supervisor and, if asked, waits until
 * the new cluster can be used. Control runs one way: CreateCluster checks the name and finds the
 * supervisor's context, CreateCoralloCluster reads and applies the manifest, and
 * waitForClusterCreation does the waits. That last step gets the new cluster's admin kubeconfig
 * through the supervisor, then writes it to a private file from which a second client, for the new
 * cluster itself, is built. A failed step ends the run at once, and its error gains a phrase from
 * the layers it passes through.
 */
#include "zel/client/create.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <mutex>
#include <thread>

#include "base/file.h"
#include "base/format.h"
#include "base/tempfile.h"
#include "log/log.h"
#include "zel/client/client.h"
#include "zel/client/kubeconfig_merge.h"
#include "zel/zelconfig/utils.h"

namespace client {
namespace {

constexpr base::Duration kWorkloadOperationTimeout = 15 * base::Minute;

// A new file for the new cluster's admin credentials in ".kube-zel/tmp": the
// folder is kept 0700 and the file is made 0600 by this run alone, so no
// other user can read it and no earlier file or link is reused. `guard`
// guards it from before it exists.
base::Result<std::string> createPrivateKubeconfigFile(utils::RemoveOnExit& guard) {
  BASE_ASSIGN_OR_RETURN(std::string home, base::HomeDir());
  std::string dir = base::JoinPath(base::JoinPath(home, ".kube-zel"), "tmp");
  BASE_RETURN_IF_ERROR(base::MkdirAll(dir, 0700));
  struct stat st {};
  // lstat looks at the last path component itself, so a symbolic link named tmp fails the
  // directory test below even when it points to a directory.
  if (::lstat(dir.c_str(), &st) != 0) return base::PathError("lstat", dir, errno);
  if (!S_ISDIR(st.st_mode)) return base::Errorf("%s is not a directory", dir);
  // Just the permission bits are compared: a folder already at 0700 skips the chmod, while one
  // found at 0755 is narrowed before any credentials go in.
  if ((st.st_mode & 0777) != 0700 && ::chmod(dir.c_str(), 0700) != 0) return base::PathError("chmod", dir, errno);
  BASE_ASSIGN_OR_RETURN(base::File f, base::CreateTemp(dir, {.prefix = "config_", .length = 8}, 0600, guard));
  return f.path();
}

}  // namespace

base::Result<std::string> GetContentFromInputFile(const std::string& path) {
  auto content = base::ReadUserFile(path);
  if (!content.ok()) return base::Wrap(content.error(), base::Sprintf("error while reading input file %v : ", path));
  return content;
}

// The flag tells whether the request got past the name and context checks, not whether the cluster
// exists: an unreadable manifest still gives true together with an error. options.Kubeconfig is
// overwritten with the supervisor's file and context, which CreateCoralloCluster reads.
std::pair<bool, base::Error> ZelClient::CreateCluster(CreateClusterOptions& options, bool waitForCluster) {
  if (base::Error err = CheckClusterNameFormat(options.ClusterName)) {
    return {false, NewValidationError(1, err.Message(), err)};
  }
  auto rc = GetCurrentRegionContext();
  if (!rc.ok()) return {false, base::Wrap(rc.error(), "cannot get current supervisor cluster context")};
  options.Kubeconfig = types::ClusterKubeConfig{rc->SourceFilePath, rc->ContextName};
  return {true, CreateCoralloCluster(options, waitForCluster)};
}

base::Error ZelClient::CreateCoralloCluster(CreateClusterOptions& options, bool waitForCluster) {
  if (!options.IsInputFileClusterClassBased) return base::Error("the configuration file is not clusterclass based");
  auto manifest = GetContentFromInputFile(options.ClusterConfigFile);
  if (!manifest.ok()) return base::Wrap(manifest.error(), "unable to get cluster configuration");
  // waitForClusterCreation uses the factory without a test of its own, so this one must stay ahead
  // of it.
  if (!o_.clusterClientFactory) return base::Error("unable to get cluster client: no cluster client factory");
  clusterclient::Options opts;
  opts.GetClientInterval = base::Second;
  opts.GetClientTimeout = 3 * base::Second;
  opts.OperationTimeout = o_.timeout;
  opts.clock = o_.clock;
  auto cc = o_.clusterClientFactory->NewClient(options.Kubeconfig.File, options.Kubeconfig.Context, opts);
  if (!cc.ok()) return base::Wrap(cc.error(), "unable to get cluster client");
  if (base::Error err = (*cc)->Apply(*manifest)) return base::Wrap(err, "failed to apply the cluster configuration");
  if (!waitForCluster) return {};
  logging::V(3)->Infof("Waiting for the Kubernetes Cluster service for workload cluster\n");
  if (base::Error err = waitForClusterCreation(**cc, options)) {
    return base::Wrap(err, "failed waiting for workload cluster");
  }
  return {};
}

base::Result<std::string> ZelClient::WaitForClusterInitializedAndGetKubeConfig(clusterclient::Client& cc,
                                                                              const std::string& name,
                                                                              const std::string& ns) {
  if (base::Error err = cc.WaitForClusterInitialized(name, ns)) {
    return base::Wrap(err, "error waiting for cluster to be provisioned (this may take a few minutes)");
  }
  auto kubeconfig = cc.GetKubeConfigForCluster(name, ns, std::nullopt);
  if (!kubeconfig.ok()) {
    return base::Wrap(kubeconfig.error(), base::Sprintf("unable to extract kube config for cluster %s", name));
  }
  return kubeconfig;
}

base::Error ZelClient::WaitForClusterReadyAfterCreate(clusterclient::Client& cc, const std::string& name,
                                                      const std::string& ns) {
  return cc.WaitForClusterReady(name, ns, /*check_replicas=*/true);
}

base::Error ZelClient::waitForClusterCreation(clusterclient::Client& supervisor, const CreateClusterOptions& options) {
  const std::string& name = options.ClusterName;
  const std::string& ns = options.TargetNamespace;
  logging::Infof("waiting for cluster to be initialized...");
  auto admin = WaitForClusterInitializedAndGetKubeConfig(supervisor, name, ns);
  if (!admin.ok()) return base::Wrap(admin.error(), "unable to wait for cluster and get the cluster kubeconfig");
  // Removed on every way out, an interrupting signal included.
  utils::RemoveOnExit guard;
  auto path = createPrivateKubeconfigFile(guard);
  if (!path.ok()) return base::Wrap(path.error(), "unable to save workload cluster kubeconfig to temporary path");
  // The context name that comes back, such as wc-1-admin@wc-1, selects the context of the workload
  // client below.
  auto context = MergeKubeConfigAndSwitchContext(*admin, *path);
  if (!context.ok()) {
    return base::Wrap(context.error(), "unable to save supervisor cluster kubeconfig into qel managed kubeconfig");
  }
  logging::Infof("waiting for cluster nodes to be available...");
  if (base::Error err = WaitForClusterReadyAfterCreate(supervisor, name, ns)) {
    return base::Wrap(err, "unable to wait for cluster nodes to be available");
  }
  auto classBased = supervisor.IsClusterClassBased(name, ns);
  if (!classBased.ok()) {
    return base::Wrap(classBased.error(), "error while checking workload cluster is clusterclass based");
  }
  // A fresh set of options: the new cluster's client gets the fixed 15 minutes, not the o_.timeout
  // given to the supervisor's client, and keeps the default retrieval settings.
  clusterclient::Options opts;
  opts.OperationTimeout = kWorkloadOperationTimeout;
  opts.clock = o_.clock;
  // The client is built from the private file, so guard has to outlive it; being declared earlier,
  // guard is destroyed later. It is built even when the cluster is not class based, so a failure
  // here ends the wait in both cases.
  auto workload = o_.clusterClientFactory->NewClient(*path, *context, opts);
  if (!workload.ok()) return base::Wrap(workload.error(), "unable to create workload cluster client");
  if (*classBased) {
    logging::Infof("waiting for addons core packages installation...");
    if (base::Error err = WaitForAddonsCorePackagesInstallation(supervisor, **workload, name, ns)) {
      return base::Wrap(err, "error waiting for addons to get installed");
    }
  }
  return {};
}

}  // namespace client
