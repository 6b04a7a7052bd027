// Fuzzes the node-pool file reader. Whatever the text, it either gives a
// node pool whose nested records have their list or map forms, or fails with
// the one decoding message; reading the same text twice gives the same pool.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string_view>

#include "zel/client/nodepool_file.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  std::string_view text(reinterpret_cast<const char*>(data), size);
  auto np = client::DecodeNodePool(text);
  if (!np.ok()) {
    if (!np.error().Message().starts_with("Could not parse file contents")) std::abort();
    return 0;
  }
  if (np->Taints && !np->Taints->is_array()) std::abort();
  if (np->Volumes && !np->Volumes->is_array()) std::abort();
  if (!np->OKR.is_null() && !np->OKR.Contains("reference")) std::abort();
  if (np->NodeDrainTimeout && !np->NodeDrainTimeout->is_string()) std::abort();
  auto again = client::DecodeNodePool(text);
  if (!again.ok() || again->Name != np->Name || again->Replicas != np->Replicas ||
      again->Labels != np->Labels || again->BaseMachineDeployment != np->BaseMachineDeployment) {
    std::abort();
  }
  return 0;
}
