// The emulated supervisor (tests/fakes/supervisor) as a child process of a
// test, stopped when this goes out of scope.
#pragma once

#include <sys/types.h>

#include <string>
#include <vector>

#include "base/result.h"

namespace kube::testing {

class EmulatedSupervisor {
 public:
  EmulatedSupervisor() = default;
  // Stops the child, then removes the folder Start made for it.
  ~EmulatedSupervisor();
  EmulatedSupervisor(const EmulatedSupervisor&) = delete;
  EmulatedSupervisor& operator=(const EmulatedSupervisor&) = delete;

  // Starts it with `args` (after --kubeconfig), its kubeconfig and log in
  // `dir` (empty: a new temporary folder), and waits for its kubeconfig,
  // which it writes whole by rename.
  base::Error Start(const std::string& dir, const std::vector<std::string>& args);
  const std::string& kubeconfig() const { return kubeconfig_; }
  const std::string& dir() const { return dir_; }

 private:
  pid_t pid_ = -1;
  std::string dir_, kubeconfig_;
  bool own_dir_ = false;
};

}  // namespace kube::testing
