// Discriminated JSON ("_typeName"/"_value") decoded through the registry into
// polymorphic slots: no crash, no leak, no runaway memory, and what decodes
// and reads back encodes the same way twice (from the second writing on when
// a generic map held a member named like the type member, which is written
// beside the map's own and not read back).
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <string_view>

#include "tarn25/types/registry.h"
#include "tarn25/types/types.h"

namespace {

template <class T>
bool Decode(std::string_view data, T* out) {
  json::StringReader in(data);
  auto d = tarn25::types::NewJSONDecoder(&in);
  return !d->Decode(out);
}

template <class T>
bool Encode(const T& v, std::string* out) {
  json::StringWriter w(out);
  auto e = tarn25::types::NewJSONEncoder(&w);
  return !e->Encode(v);
}

template <class T>
void RoundTrip(std::string_view data) {
  T first;
  if (!Decode(data, &first)) return;
  std::string text;
  if (!Encode(first, &text)) return;
  T second;
  if (!Decode(text, &second)) return;  // some written names are not resolvable ("[]types.X")
  std::string again;
  if (!Encode(second, &again)) std::abort();
  if (again == text) return;
  T third;
  std::string last;
  if (!Decode(again, &third) || !Encode(third, &last) || last != again) std::abort();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  std::string_view in(reinterpret_cast<const char*>(data), size);
  RoundTrip<tarn25::types::PolyHolder>(in);
  RoundTrip<rt::Any>(in);
  return 0;
}
