// Fuzzes the kubeconfig merge: the input is two kubeconfigs separated by a
// line "---8<---". Whatever they hold, merging the second into the first
// keeps every named entry of the first, gives every entry of the second, and
// merging the second once more changes nothing.
#include <cstddef>
#include <cstdint>
#include <set>
#include <string>
#include <string_view>

#include "kube/kubeconfig.h"
#include "zel/client/kubeconfig_merge.h"

namespace {

std::set<std::string> Entries(const kube::Kubeconfig& cfg) {
  std::set<std::string> out;
  for (const auto& n : cfg.ClusterNames()) out.insert("cluster/" + n);
  for (const auto& n : cfg.UserNames()) out.insert("user/" + n);
  for (const auto& n : cfg.ContextNames()) out.insert("context/" + n);
  return out;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  std::string_view input(reinterpret_cast<const char*>(data), size);
  size_t cut = input.find("\n---8<---\n");
  if (cut == std::string_view::npos) return 0;
  auto into = kube::Kubeconfig::Parse(input.substr(0, cut));
  auto from = kube::Kubeconfig::Parse(input.substr(cut + 10));
  if (!into.ok() || !from.ok()) return 0;
  kube::Kubeconfig merged = *into;
  client::MergeKubeconfigInto(merged, *from);
  std::set<std::string> have = Entries(merged);
  for (const auto& e : Entries(*into)) {
    if (!have.count(e)) __builtin_trap();
  }
  for (const auto& e : Entries(*from)) {
    if (!have.count(e)) __builtin_trap();
  }
  kube::Kubeconfig twice = merged;
  client::MergeKubeconfigInto(twice, *from);
  if (!(twice.doc() == merged.doc())) __builtin_trap();
  return 0;
}
