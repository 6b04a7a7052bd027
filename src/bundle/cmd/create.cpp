/*
 * Turns the settings of the create command into a BundlerCfg and runs the collection with it.
 * HandleCreate binds the flags to a SettingsStore and loads the config file if one is named;
 * RunCreate then fills the configuration, checks it, asks for passwords that are still empty,
 * opens the run log and calls CreateSupportBundle. Names are checked before any prompt or file,
 * and passwords are registered as log secrets before the log file is set. Most failures come back
 * as errors, but an inaccessible path or an unreadable prompt ends the process with status 1.
 */
#include "bundle/cmd/create.h"

#include "base/exit.h"
#include "base/file.h"
#include "base/format.h"
#include "base/strings.h"
#include "base/terminal.h"
#include "bundle/collect/batch.h"
#include "bundle/collect/names.h"
#include "bundle/log/runlog.h"

namespace bundle {
namespace {

// "2006/01/02 15:04:05 " in local time, the prefix of the set-up failures.
std::string Dated(base::Clock& clock, std::string_view text) {
  // The format ends in a blank, so the text follows the time directly.
  return base::FormatLocal(clock.Now(), "%Y/%m/%d %H:%M:%S ") + std::string(text);
}

// Fails on whatever error Stat gives, not just a missing path, and does not check whether the path
// is a file or a directory. It exits instead of returning an error, so callers have nothing to
// test.
void PathExists(const CreateIO& io, const std::string& path) {
  auto st = base::Stat(path);
  if (!st.ok()) base::Exit(1, Dated(*io.clock, base::Sprintf("error accessing path %s: %v", path, st.error())));
}

// The result of the write is dropped on purpose: these lines are informational, and a closed
// stdout does not stop the run.
void Say(const CreateIO& io, std::string_view line) {
  (void)base::WriteAll(io.out_fd, std::string(line) + "\n", "stdout");
}

// The label goes to prompt_fd, apart from the out_fd that Say uses, so redirected output does not
// swallow the question.
std::string Prompt(const CreateIO& io, std::string_view label, std::string_view failure) {
  // An empty answer is an answer; only a prompt that could not be read fails.
  auto pw = base::ReadPassword(io.in_fd, io.prompt_fd, std::string(label) + ": ");
  if (!pw.ok()) base::Exit(1, Dated(*io.clock, failure));
  return *pw;
}

// Text for the error messages only; IsValidNamespace does the checking, so a change to its rule
// needs a change here too.
constexpr std::string_view kNamespaceRule =
    "use at most 63 lower-case letters, digits and '-', starting and ending with a letter or digit";
// Likewise tied to IsValidClusterName.
constexpr std::string_view kClusterRule =
    "use at most 253 lower-case letters, digits, '-' and '.', starting and ending with a letter or digit, "
    "without '..'";

// The names start the run log's and the archive's file names and go to the
// supervisor, which holds no cluster or namespace of another form: a name
// that is no Kubernetes name is refused before anything is asked or written.
base::Error CheckNames(const BundlerCfg& cfg) {
  // Empty names have been turned away by RunCreate with a message that tells how to supply them,
  // so what fails here is a name of the wrong form.
  if (!IsValidClusterName(cfg.ClusterName)) {
    return base::Errorf("invalid cluster name %q: %s", cfg.ClusterName, kClusterRule);
  }
  if (!IsValidNamespace(cfg.ClusterNamespace)) {
    return base::Errorf("invalid namespace %q: %s", cfg.ClusterNamespace, kNamespaceRule);
  }
  // The control-plane script builds file names from these as root on the
  // node; empty entries are skipped there.
  for (std::string_view ns : base::Split(cfg.AdditionalNsList, ",")) {
    // One bad element refuses the whole list: "kube-system,,default" passes with its gap, while
    // "kube-system,Bad_Name" stops the run and names the second element.
    if (!ns.empty() && !IsValidNamespace(ns)) return base::Errorf("invalid namespace %q in log-ns: %s", ns, kNamespaceRule);
  }
  // kubectl takes these as root on the node; one that looks like an option
  // would be read as one.
  for (std::string_view t : base::Split(cfg.KubectlCommands, ",")) {
    if (!t.empty() && !IsValidResourceType(t)) {
      return base::Errorf("invalid resource type %q in resource-types: use letters, digits, '-' and '.', starting "
                          "and ending with a letter or digit",
                          t);
    }
  }
  // An empty name means none was given, and is left for later code to handle.
  if (!cfg.BundleFileName.empty() && !IsPlainFileName(cfg.BundleFileName)) {
    return base::Errorf("invalid bundle-file-name %q: use a file name without '/', control characters or "
                        "bidirectional controls, in UTF-8",
                        cfg.BundleFileName);
  }
  return base::Error();
}

}  // namespace

std::string DefaultKubeconfig(const Environment& env) {
  // Without a home directory the default is relative, so it resolves against the working
  // directory.
  if (!Environment::Given(env.Home)) return ".kube/config";
  std::string h = *env.Home;
  while (!h.empty() && h.back() == '/') h.pop_back();  // "/" and "/home/u/" join cleanly
  // "/home/u/" gives "/home/u/.kube/config"; "/" is stripped to an empty string and gives
  // "/.kube/config".
  return h + "/.kube/config";
}

// Each long name is also the key under which the setting is looked up in the store, so renaming a
// flag means changing its key in FillBundlerCfg or RunCreate as well. No password has a flag here:
// passwords come from the store's other sources or from a prompt.
void AddCreateFlags(cli::FlagSet& f, CreateFlags* b, const Environment& env) {
  f.String(&b->KubeConfig, "kubeconfig", "k", DefaultKubeconfig(env), "Absolute path to the kubeconfig");
  f.String(&b->OutputDir, "output", "o", "",
           "Absolute path to the directory where the support-bundle will be stored, e.g. "
           "/home/myuser/mybundle");
  f.String(&b->ClusterName, "cluster", "c", "", "Kubernetes cluster to collect support-bundle for");
  f.String(&b->ClusterNamespace, "namespace", "n", "",
           "Supervisor Cluster namespace where the Kubernetes cluster resides");
  f.String(&b->VqIP, "vq", "v", "", "VQ IP or FQDN with optional port (default: 443 for HTTPS).");
  f.String(&b->User, "user", "u", "", "VQ User name");
  f.String(&b->KubectlCommands, "resource-types", "t", "",
           "Comma separated list of Kubernetes resource types (e.g. pvc,pv)");
  f.String(&b->AdditionalNsList, "log-ns", "l", "",
           "Comma separated namespaces list whose logs should be included");
  f.Bool(&b->CollectNodeStats, "node-stats", "s", false,
         "To include the node stats in the support bundle");
  f.Bool(&b->ControlPlaneNodeOnly, "controlplane-node-only", "", false,
         "To collect support bundle only from control plane nodes");
  // RunCreate refuses values below 1, whichever source they come from.
  f.Int(&b->BatchSize, "batch-size", "b", 5,
        "Number of nodes on which parallel collection is triggered");
  f.Bool(&b->InsecureFlag, "insecure", "i", false, "Creates an insecure connection to the VQ");
  f.String(&b->CAFilePath, "ca-certificate", "", "", "Path to the endpoint public certificate file");
  f.Bool(&b->ProgressBar, "progress-bar", "p", false,
         "To progress-bar for support-bundle collection per node");
  f.Bool(&b->Verbose, "verbose", "V", false,
         "Collect additional logs to help debug support-bundle collection failures and print to "
         "stderr");
  f.Bool(&b->SkipCreateUser, "skip-create-user", "", false,
         "Use the provided user to run GuestOps without creating a temporary user");
  f.String(&b->WindowsUserName, "windows-admin-username", "w", "", "Windows vm admin username");
  f.String(&b->WindowsEventHoursAgo, "windows-event-hours-ago", "e", "12",
           "Specify the collection of windows events within a few hours");
  // The default has to equal kChannelGuestOps, or a run without this flag would be refused as
  // having an invalid channel.
  f.String(&b->Channel, "channel", "", "guestops",
           "Communication protocol to use for support bundle collection (guestops, ssh)");
  f.String(&b->ConfigFile, "config", "", "", "Path to the YAML config file");
}

base::Result<std::string> VqAdminDomainName(const std::string& user) {
  size_t at = user.rfind('@');
  if (at == std::string::npos) return base::Error("invalid username format: missing '@' character");
  return user.substr(at + 1);
}

// Copies settings by key through tables of member pointers, so a new text or switch setting takes
// one more row. The first lookup that fails ends the fill and its error is returned. Whether a
// required value is empty is not judged here but in RunCreate.
base::Result<BundlerCfg> FillBundlerCfg(const SettingsStore& store) {
  BundlerCfg c;
  struct Text {
    const char* key;
    std::string BundlerCfg::*field;
  } texts[] = {
      {"cluster", &BundlerCfg::ClusterName},
      {"namespace", &BundlerCfg::ClusterNamespace},
      {"kubeconfig", &BundlerCfg::KubeConfig},
      {"vq", &BundlerCfg::VqIP},
      {"user", &BundlerCfg::User},
      {"password", &BundlerCfg::Password},
      {"domain-name", &BundlerCfg::DomainName},
      {"resource-types", &BundlerCfg::KubectlCommands},
      {"log-ns", &BundlerCfg::AdditionalNsList},
      {"output", &BundlerCfg::OutputDir},
      {"windows-admin-username", &BundlerCfg::WindowsUserName},
      {"windows-admin-password", &BundlerCfg::WindowsPassword},
      {"windows-event-hours-ago", &BundlerCfg::WindowsEventHoursAgo},
      {"ca-certificate", &BundlerCfg::CAFilePath},
      {"bundle-file-name", &BundlerCfg::BundleFileName},
      {"channel", &BundlerCfg::Channel},
  };
  for (const Text& t : texts) {
    // The pointer picks the field of c that belongs to this key; the row for "cluster", for
    // example, writes c.ClusterName.
    BASE_ASSIGN_OR_RETURN(c.*t.field, store.GetString(t.key));
  }
  struct Switch {
    const char* key;
    bool BundlerCfg::*field;
  } switches[] = {
      {"node-stats", &BundlerCfg::CollectNodeStats},
      {"controlplane-node-only", &BundlerCfg::ControlPlaneNodeOnly},
      {"insecure", &BundlerCfg::InsecureFlag},
      {"verbose", &BundlerCfg::Verbose},
      {"skip-create-user", &BundlerCfg::SkipCreateUser},
      {"in-cluster", &BundlerCfg::InCluster},
  };
  for (const Switch& s : switches) {
    BASE_ASSIGN_OR_RETURN(c.*s.field, store.GetBool(s.key));
  }
  BASE_ASSIGN_OR_RETURN(c.BatchSize, store.GetInt("batch-size"));
  // This setting is optional and is looked up with ConfigFold, not GetBool. When the key is absent
  // the field keeps its default; text that ParseSwitch cannot read is an error and does not count
  // as false.
  if (auto v = store.ConfigFold("SkipCollectWindowsEvent")) {
    auto b = ParseSwitch(*v);
    if (!b) return base::Errorf("invalid value %q for SkipCollectWindowsEvent: want true or false", *v);
    c.SkipCollectWindowsEvent = *b;
  }
  return c;
}

// The order matters: flags are bound first so that the path of the config file can itself come
// from a flag, and the file is loaded before RunCreate reads the other settings.
base::Error HandleCreate(const cli::FlagSet& flags, const DepsFactory& deps, const CreateIO& io) {
  SettingsStore store("SUPPORT_BUNDLER");
  for (const cli::Flag* f : flags.Sorted()) {
    // "help" is a request to the command line and no setting of the run.
    if (f->name != "help") store.BindFlag(f->name, f);
  }
  BASE_ASSIGN_OR_RETURN(std::string config, store.GetString("config"));
  if (!config.empty()) BASE_RETURN_IF_ERROR(store.ReadConfigFile(config));
  return RunCreate(store, deps, io);
}

base::Error RunCreate(const SettingsStore& store, const DepsFactory& deps, const CreateIO& io) {
  // cfg is a copy that the steps below complete with the environment, prompted passwords, domain
  // and start time; the store itself is const and stays as it was.
  BASE_ASSIGN_OR_RETURN(BundlerCfg cfg, FillBundlerCfg(store));
  cfg.Env = io.env;
  BASE_ASSIGN_OR_RETURN(bool progress_bar, store.GetBool("progress-bar"));
  // Set for the process as a whole and not carried in cfg.
  SetProgressDisplay(progress_bar);
  if (cfg.ClusterName.empty()) {
    return base::Error(
        "cluster name is required (provide via --cluster flag, SUPPORT_BUNDLER_CLUSTER env var, or "
        "config file)");
  }
  if (cfg.ClusterNamespace.empty()) {
    return base::Error(
        "namespace is required (provide via --namespace flag, SUPPORT_BUNDLER_NAMESPACE env var, or "
        "config file)");
  }
  if (cfg.OutputDir.empty()) {
    return base::Error(
        "output directory is required (provide via --output flag, SUPPORT_BUNDLER_OUTPUT env var, "
        "or config file)");
  }
  BASE_RETURN_IF_ERROR(CheckNames(cfg));
  // A batch of no nodes could never make progress, so zero and negative sizes are refused up
  // front.
  if (cfg.BatchSize < 1) return base::Errorf("batch size must be at least 1, got %d", cfg.BatchSize);
  // Covers passwords that came from the settings. Those typed at a prompt are registered
  // separately as soon as they are read, so both kinds are known before the run log gets its first
  // line.
  runlog::AddSecret(cfg.Password);
  runlog::AddSecret(cfg.WindowsPassword);

  // With in-cluster authentication the kubeconfig is neither required nor looked at, so a default
  // path that does not exist does no harm.
  if (cfg.InCluster) {
    Say(io, "Using in-cluster ServiceAccount authentication");
  } else {
    if (cfg.KubeConfig.empty()) {
      return base::Error(
          "kubeconfig is required (provide via --kubeconfig flag, SUPPORT_BUNDLER_KUBECONFIG env "
          "var, config file, or use --in-cluster)");
    }
    Say(io, "Using kubeconfig authentication");
    PathExists(io, cfg.KubeConfig);
  }

  if (cfg.Channel == kChannelGuestOps) {
    if (cfg.Password.empty()) {
      // Asked only when no source supplied the password, so a run with it set in the settings
      // needs no terminal for this.
      cfg.Password = Prompt(io, "VQPassword", "Unable to get VQ password");
      runlog::AddSecret(cfg.Password);
    }
    // The Windows password matters only together with a Windows user name; without one there is no
    // prompt.
    if (!cfg.WindowsUserName.empty() && cfg.WindowsPassword.empty()) {
      cfg.WindowsPassword = Prompt(io, "WindowsAdminPassword", "Unable to get Windows password");
      runlog::AddSecret(cfg.WindowsPassword);
    }
    auto domain = VqAdminDomainName(cfg.User);
    if (!domain.ok()) {
      return base::Errorf("failed to verify VQ admin domain name for user %s: %w", cfg.User,
                          domain.error());
    }
    // Replaces whatever "domain-name" held in the settings: on this channel the domain always
    // follows from the user name.
    cfg.DomainName = *domain;
  } else if (cfg.Channel == kChannelSSH) {
    // Completes the three messages below, each of which puts the offending flag in front. The
    // tests run in turn, so with several such settings only the first is reported.
    const char* tail = " parameter is not allowed when --channel is 'ssh'. This parameter is only needed for 'guestops' channel";
    if (cfg.InsecureFlag) return base::Error(std::string("--insecure (-i)") + tail);
    if (!cfg.User.empty()) return base::Error(std::string("--user (-u)") + tail);
    if (!cfg.VqIP.empty()) return base::Error(std::string("--vq (-v)") + tail);
  } else {
    // The comparison is exact, so "SSH" is refused just like an unknown word.
    return base::Errorf("invalid channel value: %s. Must be '%s' or '%s'", cfg.Channel,
                        kChannelGuestOps, kChannelSSH);
  }

  // Must come before the run log is set up, as the log file is created in this directory.
  PathExists(io, cfg.OutputDir);

  // One time for the run: its log and its archive carry the same TIME.
  cfg.Started = io.clock->Now();
  // Needs cfg.Started, set just above. The time goes in as whole Unix seconds, and the rest of the
  // name comes from cfg.
  std::string base_name = RunBaseName(cfg, cfg.Started->Unix());
  // The run log is part of what a run leaves behind: without it the run stops.
  BASE_RETURN_IF_ERROR(runlog::SetFilePath(base::JoinPath(cfg.OutputDir, base_name + ".log")));
  (void)InitializeDebugIfNeeded(cfg.Verbose, cfg.Env, *io.clock);
  // The dependencies are built only now, so a run refused by one of the checks above never creates
  // them.
  if (base::Error e = CreateSupportBundle(deps(cfg.Env), cfg)) {
    // One entry, ended by the line's own end: no line break inside its text.
    runlog::Log(runlog::Level::kFatal, "Unable to collect the support bundle: " + e.Message());
    // Returned as well as logged, so the caller still learns that the run failed.
    return e;
  }
  // Names the output directory, not the archive file itself.
  runlog::Infof("Successfully created support-bundle at %s", cfg.OutputDir);
  return base::Error();
}

}  // namespace bundle
