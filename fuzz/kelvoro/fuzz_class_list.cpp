// Decodes arbitrary bytes as a VirtualMachineClassList, as the cluster
// client reads one; whatever decodes must encode, and from then on encoding
// and decoding must be stable (raw JSON values are written compact, so the
// first encoding may differ from the input), and conversion to the hub and
// back must give the list again.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string_view>

#include "kelvoro/conversions.h"
#include "kelvoro/json_form.h"
#include "kelvoro/v1alpha2.h"
#include "kelvoro/v1alpha5.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  namespace v2 = kelvoro::v1alpha2;
  std::string_view in(reinterpret_cast<const char*>(data), size);
  v2::VirtualMachineClassList first;
  if (kelvoro::UnmarshalJSON(in, first)) return 0;
  auto text = json::Marshal(first);
  if (!text.ok()) std::abort();
  v2::VirtualMachineClassList second;
  if (kelvoro::UnmarshalJSON(*text, second)) std::abort();
  auto again = json::Marshal(second);
  if (!again.ok() || *again != *text) std::abort();
  kelvoro::v1alpha5::VirtualMachineClassList hub;
  v2::VirtualMachineClassList back;
  if (v2::ConvertTo(second, hub) || v2::ConvertFrom(back, hub)) std::abort();
  back.Kind = second.Kind;
  back.APIVersion = second.APIVersion;
  if (back.Items) {
    for (size_t i = 0; i < back.Items->size(); ++i) {
      (*back.Items)[i].Kind = (*second.Items)[i].Kind;
      (*back.Items)[i].APIVersion = (*second.Items)[i].APIVersion;
    }
  }
  if (!(back == second)) std::abort();
  return 0;
}
