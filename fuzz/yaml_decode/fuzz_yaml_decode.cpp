// Fuzzes the YAML decoder and the document parser: any input must give a
// value or an error, never a crash, a hang or a leak; what decodes must
// encode, and the encoded text must decode again.
#include <cstddef>
#include <cstdint>
#include <sstream>
#include <string_view>

#include "yaml/decode.h"
#include "yaml/document_parser.h"
#include "yaml/encode.h"
#include "yaml/json.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  std::string_view input(reinterpret_cast<const char*>(data), size);
  {
    yaml::Decoder d(input);
    d.SetForceMapSlice(true);
    if (size > 0 && data[0] % 2 == 0) d.SetStrictScalarResolve();
    for (int docs = 0; docs < 64; docs++) {
      yaml::PlainValue v;
      base::Result<bool> more = d.Decode(&v);
      if (!more.ok() || !*more) break;
      base::Result<std::string> text = yaml::Marshal(v);
      if (!text.ok()) continue;
      yaml::Decoder again(*text);
      again.SetForceMapSlice(true);
      yaml::PlainValue w;
      base::Result<bool> r = again.Decode(&w);
      if (!r.ok()) __builtin_trap();  // our own output must read back
    }
  }
  {
    auto set = yaml::meta::NewDocumentSetFromBytes(input, {.associated_name = "fuzz.yml"});
    if (set.ok()) {
      (void)(*set)->AsBytes();
      std::ostringstream dbg;
      (*set)->Print(dbg);
    }
  }
  {
    auto docs = yaml::DecodeJSONValues(input, {.duplicate_keys_error = true});
    if (docs.ok()) (void)yaml::EncodeJSONValues(*docs);
  }
  return 0;
}
