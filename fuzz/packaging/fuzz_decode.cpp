// Decodes arbitrary bytes as one of the package-management messages (the
// first byte picks which); whatever decodes must encode, the encoding must
// decode back to an equal record and encode to the same bytes again.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <vector>

#include "packaging/registry.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  using packaging::pb::MessageType;
  static const std::vector<const MessageType*> types = [] {
    std::vector<const MessageType*> out;
    for (const MessageType* t : packaging::pb::Messages()) {
      if (!t->map_entry) out.push_back(t);
    }
    return out;
  }();
  if (size == 0) return 0;
  const MessageType* t = types[data[0] % types.size()];
  std::span<const uint8_t> in(data + 1, size - 1);
  void* m = t->make();
  void* back = t->make();
  if (t->unmarshal(m, in).ok()) {
    (void)t->text(m);
    base::Result<std::string> bytes = t->marshal(m);
    if (!bytes.ok()) std::abort();
    if (!t->unmarshal(back, packaging::pb::Bytes(*bytes)).ok() || !t->equal(m, back)) std::abort();
    base::Result<std::string> again = t->marshal(back);
    if (!again.ok() || *again != *bytes) std::abort();
  }
  t->destroy(m);
  t->destroy(back);
  return 0;
}
