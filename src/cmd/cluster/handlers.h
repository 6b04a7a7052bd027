// Handlers of the cluster commands.
#pragma once

#include "cli/cli.h"
#include "cmd/cluster/options.h"

namespace cluster {

// The returned function keeps a pointer into `o` and reads it when the command runs, so the
// options must outlive it and must not move.
cli::RunFunc CreateHandler(Options& o);
cli::RunFunc ListHandler(Options& o);
cli::RunFunc DeleteHandler(Options& o);
cli::RunFunc UpgradeHandler(Options& o);
cli::RunFunc ScaleHandler(Options& o);
cli::RunFunc MhcGetHandler(Options& o, bool control_plane);
cli::RunFunc MhcSetHandler(Options& o, bool control_plane);
// On top of the shared steps this writes a default match label into the options if none was given,
// chosen by control_plane.
cli::RunFunc MhcDeleteHandler(Options& o, bool control_plane);
cli::RunFunc KubeconfigGetHandler(Options& o);
cli::RunFunc GetHandler(Options& o);
cli::RunFunc AvailableUpgradesGetHandler(Options& o);
cli::RunFunc NodePoolListHandler(Options& o);
cli::RunFunc NodePoolSetHandler(Options& o);
cli::RunFunc NodePoolDeleteHandler(Options& o);
cli::RunFunc RegisterHandler(Options& o);
cli::RunFunc SupportBundleCreateHandler(CreateFlags& b);
cli::RunFunc SupportBundlerPreRun(Options& o);

}  // namespace cluster
