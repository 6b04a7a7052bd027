// The emulated supervisor (tests/fakes/supervisor) as a child process of a
// test, stopped when this goes out of scope.
#pragma once

#include <sys/types.h>

#include <string>
#include <vector>

#include "base/result.h"

namespace client::testing {

class EmulatedSupervisor {
 public:
  EmulatedSupervisor() = default;
  ~EmulatedSupervisor();
  EmulatedSupervisor(const EmulatedSupervisor&) = delete;
  EmulatedSupervisor& operator=(const EmulatedSupervisor&) = delete;

  // Starts it with `args` (after --kubeconfig), its log in `dir`, and waits
  // for its kubeconfig.
  base::Error Start(const std::string& dir, const std::vector<std::string>& args);
  const std::string& kubeconfig() const { return kubeconfig_; }

 private:
  pid_t pid_ = -1;
  std::string kubeconfig_;
};

}  // namespace client::testing
