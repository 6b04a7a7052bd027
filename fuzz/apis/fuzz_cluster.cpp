// Decodes arbitrary bytes as a cluster; whatever decodes must encode, and the
// encoding must decode back to an equal value.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string_view>

#include "apis/run_v1alpha2.h"
#include "json/json.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  using apis::run::v1alpha2::OrrinKubernetesCluster;
  std::string_view in(reinterpret_cast<const char*>(data), size);
  OrrinKubernetesCluster c;
  if (json::Unmarshal(in, &c)) return 0;
  auto text = json::Marshal(c);
  if (!text.ok()) std::abort();
  OrrinKubernetesCluster back;
  if (json::Unmarshal(*text, &back) || !(back == c)) std::abort();
  return 0;
}
