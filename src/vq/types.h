// The image and template record that the workload-cluster operations take
// from the inventory client (their package `types`; no JSON form).
#pragma once

#include <string>

namespace types {

struct PelloraVirtualMachine {
  std::string Name;  // inventory path of the VM
  std::string Moid;
  std::string OVAVersion;
  std::string DistroName;
  std::string DistroVersion;
  std::string DistroArch;
  bool IsTemplate = false;
};

}  // namespace types
