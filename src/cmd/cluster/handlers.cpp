/*
 * Makes the functions that the cluster commands run. Most come from CommonPath, which finds the
 * active context, settles the namespace and then calls createZELClient; an error at one step ends
 * the command before the next. The factories run before the command does, so they keep pointers
 * into the options and read the values only when the command runs.
 */
#include "cmd/cluster/handlers.h"

#include "config/config.h"
#include "config/contexthelpers.h"

namespace cluster {
namespace {

// The workload-cluster operations are built in a later step; until then the
// commands stop where they would build the facade.
base::Error FacadeUnavailable(const cli::Command& cmd) {
  return base::Error("the \"" + cmd.CommandPath() +
                     "\" command is not available yet: the cluster operations are not part of "
                     "this build");
}

// The cluster configuration directory: the local configuration directory
// joined with "zel".
base::Result<std::string> getConfigDir() {
  BASE_ASSIGN_OR_RETURN(std::string dir, config::LocalDir());
  return dir + "/zel";
}

// Builds the facade for the context's supervisor cluster (kubeconfig path
// and kube context) with the configuration directory and the --log-file value.
base::Error createZELClient(const cli::Command& cmd, const config::Context& ctx) {
  (void)ctx;
  // The directory is looked up even though nothing uses it yet, so a failure to find it is
  // reported in place of the "not available" error.
  BASE_ASSIGN_OR_RETURN(std::string dir, getConfigDir());
  (void)dir;
  return FacadeUnavailable(cmd);
}

// Active context, namespace rule, facade.
cli::RunFunc CommonPath(std::string* namespace_, const bool* all_namespaces = nullptr) {
  // The pointers are captured by value, but what they point to is read at the call, after the
  // factory has returned.
  return [namespace_, all_namespaces](cli::Command& cmd, const cli::Args&) -> base::Error {
    BASE_ASSIGN_OR_RETURN(config::Context ctx, contexthelpers::GetActiveContext());
    if (namespace_ != nullptr) {
      // Without an all_namespaces pointer the flag counts as false; ListHandler is the one caller
      // that passes it. The namespace is handed over as a pointer so that the call can fill it in.
      BASE_RETURN_IF_ERROR(contexthelpers::validateAndSetNamespace(
          ctx, namespace_, all_namespaces != nullptr && *all_namespaces));
    }
    return createZELClient(cmd, ctx);
  };
}

}  // namespace

cli::RunFunc CreateHandler(Options& o) { return CommonPath(&o.create.namespace_); }
cli::RunFunc ListHandler(Options& o) { return CommonPath(&o.list.namespace_, &o.list.all_namespaces); }
cli::RunFunc DeleteHandler(Options& o) { return CommonPath(&o.del.namespace_); }
cli::RunFunc UpgradeHandler(Options& o) { return CommonPath(&o.upgrade.namespace_); }
cli::RunFunc ScaleHandler(Options& o) { return CommonPath(&o.scale.namespace_); }
cli::RunFunc MhcGetHandler(Options& o, bool control_plane) {
  return CommonPath(control_plane ? &o.cp_get.namespace_ : &o.node_get.namespace_);
}
cli::RunFunc MhcSetHandler(Options& o, bool control_plane) {
  return CommonPath(control_plane ? &o.cp_set.namespace_ : &o.node_set.namespace_);
}
cli::RunFunc MhcDeleteHandler(Options& o, bool control_plane) {
  // The same choice between control plane and node pool as in the two handlers above, but the
  // whole option set is kept because the label is needed too.
  MhcDeleteOptions* opt = control_plane ? &o.cp_delete : &o.node_delete;
  auto path = CommonPath(&opt->namespace_);
  return [opt, control_plane, path](cli::Command& cmd, const cli::Args& args) {
    // The default is filled in at run time, since an empty label means "not given" only then. It
    // must come before path, which does the rest of the command; a label that was given stays as
    // it is.
    if (opt->match_label.empty())
      opt->match_label = control_plane ? "cluster.x-k8s.io/control-plane" : "node-pool";
    return path(cmd, args);
  };
}
cli::RunFunc KubeconfigGetHandler(Options& o) { return CommonPath(&o.kubeconfig_get.namespace_); }
cli::RunFunc GetHandler(Options& o) { return CommonPath(&o.get.namespace_); }
// Reads the active context; the cluster client and the namespace rule come
// with the cluster operations.
cli::RunFunc AvailableUpgradesGetHandler(Options&) {
  return [](cli::Command& cmd, const cli::Args&) -> base::Error {
    BASE_ASSIGN_OR_RETURN(config::Context ctx, contexthelpers::GetActiveContext());
    (void)ctx;
    return FacadeUnavailable(cmd);
  };
}
cli::RunFunc NodePoolListHandler(Options& o) { return CommonPath(&o.np_list.namespace_); }
cli::RunFunc NodePoolSetHandler(Options& o) { return CommonPath(&o.np_set.namespace_); }
cli::RunFunc NodePoolDeleteHandler(Options& o) { return CommonPath(&o.np_delete.namespace_); }
cli::RunFunc RegisterHandler(Options&) {
  return [](cli::Command& cmd, const cli::Args&) -> base::Error {
    BASE_ASSIGN_OR_RETURN(auto contexts, config::GetAllActiveContextsMap());
    if (contexts.empty()) return base::Error("no active contexts");
    // This command takes the context from the map of active contexts under a fixed key, not from
    // GetActiveContext, and it leaves the namespace alone. An empty map and a missing key get
    // different errors.
    auto it = contexts.find("yonderlake");
    if (it == contexts.end()) return base::Error("unable to get wbq context type");
    return createZELClient(cmd, it->second);
  };
}

cli::RunFunc SupportBundleCreateHandler(CreateFlags&) {
  return [](cli::Command&, const cli::Args&) -> base::Error {
    return base::Error(
        "support bundle collection is not available yet: the collector is not part of this build");
  };
}

cli::RunFunc SupportBundlerPreRun(Options& o) {
  std::string* ns = &o.bundle.ClusterNamespace;
  return [ns](cli::Command&, const cli::Args&) -> base::Error {
    auto ctx = contexthelpers::GetActiveContext();
    // Without an active context this returns an empty Error instead of the lookup's own, and the
    // namespace stays unchanged. A failed namespace check, in contrast, is passed on.
    if (!ctx.ok()) return base::Error();
    return contexthelpers::validateAndSetNamespace(*ctx, ns, false);
  };
}

}  // namespace cluster
