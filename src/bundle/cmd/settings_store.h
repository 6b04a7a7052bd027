// The collector's settings store: each key's value comes from, first match
// winning, the flag bound to it when given on the command line, the
// environment variable "SUPPORT_BUNDLER_" + the key in capitals (hyphens
// kept; an empty one counts as unset), the YAML configuration file, and last the bound flag's variable as
// it stands (its default, or what the pre-run hook left there). Keys without
// a flag come from the configuration file only.
//
//   bundle::SettingsStore store("SUPPORT_BUNDLER");
//   store.BindFlag("cluster", cmd.Flags().Lookup("cluster"));
//   BASE_RETURN_IF_ERROR(store.ReadConfigFile("/etc/bundler.yaml"));
//   BASE_ASSIGN_OR_RETURN(int batch, store.GetInt("batch-size"));
//
// Thread-safety: used by the command's thread only.
#pragma once

#include <functional>
#include <map>
#include <optional>
#include <string>

#include "base/result.h"
#include "cli/cli.h"

namespace bundle {

class SettingsStore {
 public:
  using Getenv = std::function<std::optional<std::string>(const std::string&)>;
  // `getenv` defaults to the process environment.
  explicit SettingsStore(std::string env_prefix, Getenv getenv = nullptr);

  void BindFlag(const std::string& key, const cli::Flag* flag);
  // Loads a YAML mapping of settings keys; "read config file error %s: %w" on failure.
  base::Error ReadConfigFile(const std::string& path);

  // The key's text by precedence, and where it came from ("flag", the
  // variable's name, "config file", "default"); nothing when no source has it.
  struct Found {
    std::string value;
    std::string source;
  };
  std::optional<Found> Lookup(const std::string& key) const;
  // A configuration-file key compared without regard to case.
  std::optional<std::string> ConfigFold(const std::string& key) const;

  base::Result<std::string> GetString(const std::string& key) const;
  base::Result<bool> GetBool(const std::string& key) const;
  base::Result<int> GetInt(const std::string& key) const;

  std::string EnvName(const std::string& key) const;

 private:
  std::string prefix_;
  Getenv getenv_;
  std::map<std::string, const cli::Flag*> flags_;
  std::map<std::string, std::string> config_;
};

// Switch texts as the usual conversions read them (true/false, 1/0, t/f,
// yes/no, on/off, in any case).
std::optional<bool> ParseSwitch(std::string_view text);

}  // namespace bundle
