// Records of environment switches, each read once from the process's
// environment through a table of variable names and fields:
//
//   constexpr base::EnvironmentVariable<Settings> kVariables[] = {
//       {"TESSOLY_LOCALE", &Settings::Locale},
//   };
//   Settings s = base::ReadEnvironment(kVariables);
//
// A variable that several modules read has one reader in base: the ones
// below, and HomeDir (base/file.h) for $HOME.
#pragma once

#include <cstddef>
#include <cstdlib>
#include <optional>
#include <string>

namespace base {

// Whether the variable is set and not empty.
bool EnvSet(const char* name);

// The folder for temporary files: $TMPDIR, or /tmp when it is unset or empty.
std::string TempDir();

template <class R>
struct EnvironmentVariable {
  const char* name;
  std::optional<std::string> R::*field;
};

// A record whose fields hold the variables that are set, empty ones too;
// the others stay unset.
template <class R, size_t N>
R ReadEnvironment(const EnvironmentVariable<R> (&table)[N]) {
  R r;
  for (const EnvironmentVariable<R>& v : table) {
    if (const char* value = std::getenv(v.name)) r.*v.field = value;
  }
  return r;
}

}  // namespace base
