/*
 * Obtains credentials by running a configured program and reading the JSON it prints. Get returns
 * the cached credential while it is still valid; otherwise it calls Run, which finds the program,
 * builds its environment, waits for it and passes its output to ParseExecCredential. Get and
 * Invalidate share cached_ under mu_, and Run is called with that lock held.
 */
#include "kube/exec_credential.h"

#include <unistd.h>

#include <algorithm>

#include "base/format.h"
#include "base/process.h"
#include "base/strings.h"
#include "base/terminal.h"

// POSIX leaves the declaration of environ to the program that uses it.
extern char** environ;

namespace kube {

base::Result<Credential> ParseExecCredential(std::string_view out_text, const ExecConfig& cfg) {
  auto out = json::Parse(out_text);
  if (!out.ok() || !out->is_object()) {
    return base::Error(base::Sprintf("exec: decoding stdout of %s: not an ExecCredential", cfg.command));
  }
  std::string_view got = out->GetString({"apiVersion"}).value_or("");
  // The version must match the configured text exactly; a missing apiVersion counts as empty.
  if (got != cfg.api_version) {
    // The plug-in's text stands as written unless a control character in it
    // would break the message's line; then it is quoted.
    bool control = std::any_of(got.begin(), got.end(), [](char ch) {
      // Without the casts, bytes from 0x80 up would be negative where char is signed and would
      // count as control characters, so plain UTF-8 text would be quoted.
      return static_cast<unsigned char>(ch) < 0x20 || static_cast<unsigned char>(ch) == 0x7f;
    });
    return base::Error(base::Sprintf("exec plugin is configured to use API version %s, plugin returned version %s",
                                     cfg.api_version, control ? base::Quote(got) : std::string(got)));
  }
  const json::Value* status = out->Find("status");
  if (status == nullptr || !status->is_object()) return base::Error("exec plugin didn't return a status field");
  Credential c;
  c.token = std::string(status->GetString({"token"}).value_or(""));
  c.cert_data = std::string(status->GetString({"clientCertificateData"}).value_or(""));
  c.key_data = std::string(status->GetString({"clientKeyData"}).value_or(""));
  // Both empty is fine for a token-only answer, and both set is a usable pair. One without the
  // other is refused, even when a token is present.
  if (c.cert_data.empty() != c.key_data.empty()) {
    return base::Error("exec plugin returned only certificate or key, not both");
  }
  if (c.token.empty() && c.cert_data.empty()) return base::Error("exec plugin didn't return a token or cert/key pair");
  // A missing or empty timestamp leaves expiry unset, which Get reads as valid until Invalidate. A
  // timestamp that does not parse fails the whole credential.
  if (auto exp = status->GetString({"expirationTimestamp"}); exp && !exp->empty()) {
    BASE_ASSIGN_OR_RETURN(base::Time t, base::ParseRFC3339(*exp));
    c.expiry = t;
  }
  return c;
}

ExecProvider::ExecProvider(ExecConfig cfg, base::Clock& clock) : cfg_(std::move(cfg)), clock_(clock) {}

void ExecProvider::Invalidate() {
  // Waits for a run in progress, because Get holds the same lock, and then drops the credential
  // that run stored.
  std::lock_guard lock(mu_);
  cached_.reset();
}

base::Result<Credential> ExecProvider::Get(const base::Context& ctx) {
  // Held while the program runs, so callers that arrive meanwhile wait and then find the new
  // credential in the cache.
  std::lock_guard lock(mu_);
  // The comparison is strict: a credential that expires at 12:00:00 is no longer used at 12:00:00.
  if (cached_ && (!cached_->expiry || clock_.Now().Before(*cached_->expiry))) return *cached_;
  // Cleared before the run, so a failed run leaves the cache empty and the next call tries again.
  cached_.reset();
  BASE_ASSIGN_OR_RETURN(Credential c, Run(ctx));
  cached_ = c;
  return c;
}

base::Result<Credential> ExecProvider::Run(const base::Context& ctx) {
  auto path = base::LookPath(cfg_.command);
  if (!path.ok()) {
    std::string text = base::Sprintf("exec: executable %s not found", cfg_.command);
    if (!cfg_.install_hint.empty()) text += "\n\n" + cfg_.install_hint;
    return base::Error(text, path.error());
  }
  bool terminal = stdin_terminal_.value_or(base::StdinIsTerminal());
  // Stays false for modes other than Always and IfAvailable.
  bool interactive = false;
  if (cfg_.interactive_mode == "Always") {
    if (!terminal) return base::Error("exec plugin cannot support interactive mode: standard input is not a terminal");
    interactive = true;
  } else if (cfg_.interactive_mode == "IfAvailable") {
    interactive = terminal;
  }

  json::Value info = json::Value::Object();
  info.Set("apiVersion", cfg_.api_version);
  info.Set("kind", "ExecCredential");
  // A reference into info, so what is set through it shows up when info is written out below.
  json::Value& spec = info["spec"];
  spec = json::Value::Object();
  spec.Set("interactive", interactive);
  if (cfg_.provide_cluster_info) spec.Set("cluster", cfg_.cluster);

  std::vector<std::string> env;
  for (char** e = environ; e != nullptr && *e != nullptr; ++e) env.emplace_back(*e);
  // Configured variables are added after the inherited ones; a name present in both appears twice
  // in the list.
  for (const auto& [k, v] : cfg_.env) env.push_back(k + "=" + v);
  env.push_back("KUBERNETES_EXEC_INFO=" + info.ToString());

  base::Command cmd{.program = *path, .args = cfg_.args, .env = env};
  // A request's deadline bounds its wait on the server, not the program,
  // which may be waiting for the user to log in; a cancel still ends it.
  const base::Context run = base::Context::WithoutDeadline(ctx);
  // The command holds a pointer, so run must outlive the call to base::Run.
  cmd.context = &run;
  cmd.inherit_stdin = interactive;
  // An interactive program shows its prompts and messages to the user directly. Otherwise its
  // error output is captured, to be added to the failure text.
  cmd.stderr_mode = interactive ? base::Output::kInherit : base::Output::kCapture;
  BASE_ASSIGN_OR_RETURN(base::ProcessResult r, base::Run(cmd));
  // Checked before the exit status, so a cancelled run is reported as the context's error and not
  // as a failure of the program.
  if (r.canceled) return base::Wrap(run.Err(), base::Sprintf("exec: executable %s", cfg_.command));
  if (!r.ok()) {
    // A negative exit code means there is none to show, so the message describes the result's
    // error instead.
    std::string text = r.exit_code >= 0
                           ? base::Sprintf("exec: executable %s failed with exit code %d", cfg_.command, r.exit_code)
                           : base::Sprintf("exec: executable %s failed: %v", cfg_.command, r.Err());
    std::string_view err = base::TrimSpace(r.err);
    if (!err.empty()) text += base::Sprintf(": %s", err);
    return base::Error(text);
  }

  return ParseExecCredential(r.out, cfg_);
}

}  // namespace kube
