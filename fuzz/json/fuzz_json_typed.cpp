// Typed decoding of arbitrary input into described records: no crash, no
// leak, whatever decodes must encode and decode again to the same text, and
// the document encoder must build what the text encoder writes.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <string_view>

#include "json/json.h"
#include "json/json_test.h"

namespace {

template <class T>
void RoundTrip(std::string_view data) {
  T first;
  if (json::Unmarshal(data, &first)) return;
  auto text = json::Marshal(first);
  // The document encoder builds what the text encoder writes, or fails alike.
  auto doc = json::MarshalValue(first);
  if (doc.ok() != text.ok()) std::abort();
  if (!text.ok()) {  // e.g. a float that has no JSON form
    if (doc.error().Message() != text.error().Message()) std::abort();
    return;
  }
  if (doc->ToString() != *text) std::abort();
  T second;
  if (json::Unmarshal(*text, &second)) std::abort();
  auto again = json::Marshal(second);
  if (!again.ok() || *again != *text) std::abort();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  std::string_view in(reinterpret_cast<const char*>(data), size);
  RoundTrip<json_test::Scalars>(in);
  RoundTrip<json_test::Plain>(in);
  RoundTrip<json_test::Quoted>(in);
  RoundTrip<json_test::Outer>(in);
  RoundTrip<json_test::Holder>(in);
  RoundTrip<json_test::Node>(in);
  return 0;
}
