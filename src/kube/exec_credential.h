// Exec credential plug-ins: a program that prints an ExecCredential.
//
//   kube::ExecProvider p(*rest_config.exec);
//   BASE_ASSIGN_OR_RETURN(kube::Credential c, p.Get(ctx));  // runs it, or the cached answer
//
// The program receives KUBERNETES_EXEC_INFO (an ExecCredential with
// spec.interactive and, when asked for, spec.cluster) on top of our
// environment and the configured variables. Its answer is kept until its
// expirationTimestamp (for good when it has none); Invalidate forgets it,
// as after the server refused it. Thread-safe: concurrent callers share one run.
#pragma once

#include <mutex>
#include <optional>
#include <string>
#include <string_view>

#include "base/context.h"
#include "base/result.h"
#include "base/time.h"
#include "kube/rest_config.h"

namespace kube {

struct Credential {
  std::string token;
  std::string cert_data;  // PEM, with key_data
  std::string key_data;
  std::optional<base::Time> expiry;
};

// The plug-in's standard output read as an ExecCredential of cfg's API version.
base::Result<Credential> ParseExecCredential(std::string_view out, const ExecConfig& cfg);

class ExecProvider {
 public:
  explicit ExecProvider(ExecConfig cfg, base::Clock& clock = base::RealClock());

  base::Result<Credential> Get(const base::Context& ctx);
  void Invalidate();

  // Overrides whether standard input counts as a terminal (tests).
  void SetStdinIsTerminal(bool yes) { stdin_terminal_ = yes; }

 private:
  base::Result<Credential> Run(const base::Context& ctx);

  ExecConfig cfg_;
  base::Clock& clock_;
  std::optional<bool> stdin_terminal_;
  std::mutex mu_;
  std::optional<Credential> cached_;
};

}  // namespace kube
