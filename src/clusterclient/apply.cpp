// Manifests applied through the kubectl executable, with an argument vector.
#include <fcntl.h>
#include <stdlib.h>
#include <unistd.h>

#include <cerrno>

#include "base/environment.h"
#include "base/file.h"
#include "base/format.h"
#include "base/process.h"
#include "base/tempfile.h"
#include "clusterclient/client_internal.h"
#include "log/log.h"

namespace clusterclient {
namespace {

constexpr base::Duration kApplyInterval = 5 * base::Second;
constexpr base::Duration kApplyTimeout = 30 * base::Second;

bool KeepAppliedYAML() { return base::EnvSet("ZEL_KEEP_APPLIED_YAML"); }

// Removed before the guard lets go of it, so no signal finds it unguarded.
void RemoveAppliedFile(base::File& f, base::RemoveOnExit& guard) {
  std::string path = f.path();
  (void)f.Close();
  if (KeepAppliedYAML()) {
    guard.Dismiss();
    logging::Infof("Applied yaml saved at %s", path);
    return;
  }
  if (base::Error err = base::Remove(path)) logging::Infof("Unable to remove file %s, Error: %s", path, err.Message());
  guard.Dismiss();
}

}  // namespace

base::Error ClientImpl::KubectlApplyFile(std::string_view path, bool recursive, std::string_view ns) {
  base::Command cmd{.program = "kubectl", .args = {"apply"}};
  if (!kubeConfigPath_.empty()) cmd.args.insert(cmd.args.end(), {"--kubeconfig", kubeConfigPath_});
  if (!currentContext_.empty()) cmd.args.insert(cmd.args.end(), {"--context", currentContext_});
  if (recursive) cmd.args.push_back("--recursive");
  if (!ns.empty()) cmd.args.insert(cmd.args.end(), {"--namespace", std::string(ns)});
  cmd.args.insert(cmd.args.end(), {"-f", std::string(path)});
  cmd.stderr_mode = base::Output::kToStdout;
  base::Result<base::ProcessResult> r = base::Run(cmd);
  if (!r.ok()) return base::Wrap(r.error(), base::Sprintf("kubectl apply failed, output: %s", ""));
  if (base::Error e = r->Err()) return base::Wrap(e, base::Sprintf("kubectl apply failed, output: %s", r->out));
  return {};
}

base::Error ClientImpl::KubectlApply(std::string_view yaml) {
  // Readable and writable by the user only, created exclusively, and removed
  // by an interrupting signal from before it exists.
  base::RemoveOnExit guard;
  base::Result<base::File> f = base::CreateTemp("", {.prefix = "kubeapply-"}, 0600, guard);
  if (!f.ok()) return base::Wrap(f.error(), "unable to create temp file");
  base::Error result;
  if (base::Error err = f->Write(yaml)) {
    result = base::Wrap(err, "unable to write temp file");
  } else {
    result = KubectlApplyFile(f->path(), false, "");
  }
  RemoveAppliedFile(*f, guard);
  return result;
}

base::Error ClientImpl::Apply(std::string_view yaml) {
  base::Result<std::any> r =
      poller().PollImmediateWithGetter(kApplyInterval, kApplyTimeout, [&](const base::Context&, std::any&) { return KubectlApply(yaml); });
  return r.ok() ? base::Error() : r.error();
}

base::Error ClientImpl::ApplyFile(std::string_view path) {
  base::Result<std::any> r = poller().PollImmediateWithGetter(kApplyInterval, kApplyTimeout, [&](const base::Context&, std::any&) {
    return KubectlApplyFile(path, false, "");
  });
  return r.ok() ? base::Error() : r.error();
}

base::Error ClientImpl::ApplyFileRecursively(std::string_view path, std::string_view ns) {
  base::Result<std::any> r = poller().PollImmediateWithGetter(kApplyInterval, kApplyTimeout, [&](const base::Context&, std::any&) {
    return KubectlApplyFile(path, true, ns);
  });
  return r.ok() ? base::Error() : r.error();
}

}  // namespace clusterclient
