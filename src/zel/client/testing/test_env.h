// Scoped test helpers: a temporary folder and an environment variable, both
// put back when the scope ends.
#pragma once

#include <cstdlib>
#include <optional>
#include <string>

#include "base/file.h"

namespace client::testing {

struct TempDir {
  TempDir() : path(*base::MkdirTemp("", "zel-test")) {}
  ~TempDir() { (void)base::RemoveAll(path); }
  TempDir(const TempDir&) = delete;
  TempDir& operator=(const TempDir&) = delete;
  std::string path;
};

// Writes "supervisor.yaml" into `dir`: the cluster "sup" behind the current
// context "sup-ctx", whose namespace is team-a. Answers the file's path.
inline std::string WriteSupervisorKubeconfig(const std::string& dir) {
  std::string file = base::JoinPath(dir, "supervisor.yaml");
  base::Error err = base::WriteFile(file, R"(current-context: sup-ctx
clusters:
- name: sup
  cluster: {server: "https://sup:6443"}
contexts:
- name: sup-ctx
  context: {cluster: sup, namespace: team-a}
)",
                                    0600);
  return err ? std::string() : file;
}

// Sets (or, with nullptr, unsets) a variable for one scope.
class ScopedEnv {
 public:
  ScopedEnv(const char* name, const char* value) : name_(name) {
    if (const char* old = std::getenv(name)) old_ = old;
    if (value != nullptr) {
      setenv(name, value, 1);
    } else {
      unsetenv(name);
    }
  }
  ScopedEnv(const char* name, const std::string& value) : ScopedEnv(name, value.c_str()) {}
  ~ScopedEnv() {
    if (old_) {
      setenv(name_, old_->c_str(), 1);
    } else {
      unsetenv(name_);
    }
  }
  ScopedEnv(const ScopedEnv&) = delete;
  ScopedEnv& operator=(const ScopedEnv&) = delete;

 private:
  const char* name_;
  std::optional<std::string> old_;
};

}  // namespace client::testing
