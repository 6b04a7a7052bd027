// Fuzzes resource quantities as a VM class's hardware gives them ("4Gi",
// "1.5G", "2e3", "100m"): any text gives whole bytes or a one-line error,
// and the bytes written as a binary quantity or a plain integer read back
// as the same bytes. A text read as bytes is a quantity to the canonical
// reading too, and a size's canonical text holds the same bytes.
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

#include "fuzz/check.h"
#include "fuzz/one_line.h"
#include "kelvoro/platform.h"
#include "kelvoro/quantity.h"
#include "kube/meta/values.h"
#include "zel/client/capacity.h"

namespace {

using fuzz::Check;

base::Result<int64_t> Bytes(std::string_view text) {
  kelvoro::platform::Quantity q;
  q.value = std::string(text);
  return kelvoro::platform::Bytes(q);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  std::string_view in(reinterpret_cast<const char*>(data), size);
  auto bytes = Bytes(in);
  if (!bytes.ok()) {
    fuzz::CheckOneLine(bytes.error(), in);
    return 0;
  }
  if (!in.empty()) {
    auto canonical = kube::meta::CanonicalQuantity(in);
    Check(canonical.ok());
    if (in.front() != '-') {
      auto same = Bytes(*canonical);
      Check(same.ok() && *same == *bytes);
    }
  }
  std::string binary = client::FormatBinaryQuantity(*bytes);
  auto again = Bytes(binary);
  Check(again.ok() && *again == *bytes);
  auto plain = Bytes(std::to_string(*bytes));
  Check(plain.ok() && *plain == *bytes);
  return 0;
}
