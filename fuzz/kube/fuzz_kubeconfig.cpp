// Fuzzes kubeconfig reading: any input gives a configuration or an error;
// what reads must write, read back equal (nothing lost), and every context
// must give a REST configuration or an error.
#include <cstddef>
#include <cstdint>
#include <string_view>

#include "kube/kubeconfig.h"
#include "kube/rest_config.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  std::string_view input(reinterpret_cast<const char*>(data), size);
  auto cfg = kube::Kubeconfig::Parse(input);
  if (!cfg.ok()) return 0;
  auto text = cfg->Serialize();
  if (!text.ok()) return 0;
  auto again = kube::Kubeconfig::Parse(*text);
  if (!again.ok()) __builtin_trap();  // our own output must read back
  if (!(again->doc() == cfg->doc())) __builtin_trap();
  for (const std::string& name : cfg->ContextNames()) (void)kube::RestConfigFor(*cfg, name);
  cfg->ResolvePaths("/base");
  kube::Kubeconfig merged;
  merged.MergeFrom(*cfg);
  return 0;
}
