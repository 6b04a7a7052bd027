// Fuzzes the typed views of server answers: any JSON document decoded as a
// platform kind and written back over its own document decodes to the same
// record, and keeps every top-level member the record does not describe.
#include <cstddef>
#include <cstdint>
#include <initializer_list>
#include <string_view>

#include "capi/core_v1beta2.h"
#include "capi/raw.h"

namespace {

template <class T>
void RoundTrip(const json::Value& doc, std::initializer_list<std::string_view> described) {
  base::Result<T> first = capi::Decode<T>(doc);
  if (!first.ok()) return;
  base::Result<json::Value> out = capi::Encode(*first);
  if (!out.ok()) return;  // a value the encoder refuses, such as a bad time text
  base::Result<T> second = capi::Decode<T>(*out);
  if (!second.ok()) __builtin_trap();
  first->Raw = rt::Any();
  second->Raw = rt::Any();
  if (!(*second == *first)) __builtin_trap();
  if (!doc.is_object()) return;
  for (const auto& m : doc.members()) {
    bool known = false;
    for (std::string_view d : described) known = known || d == m.key();
    if (!known && !out->Contains(m.key())) __builtin_trap();
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  base::Result<json::Value> doc = json::Parse(std::string_view(reinterpret_cast<const char*>(data), size));
  if (!doc.ok()) return 0;
  RoundTrip<capi::core::v1beta2::Cluster>(*doc, {"apiVersion", "kind", "metadata", "spec", "status"});
  RoundTrip<capi::core::v1beta2::MachineHealthCheck>(*doc, {"apiVersion", "kind", "metadata", "spec", "status"});
  // List items are written back one by one, each over its own document.
  if (capi::Decode<capi::core::v1beta2::MachineDeploymentList>(*doc).ok()) {
    for (const json::Value& item : (*doc)["items"].items()) {
      RoundTrip<capi::core::v1beta2::MachineDeployment>(item, {"apiVersion", "kind", "metadata", "spec", "status"});
    }
  }
  return 0;
}
