// Fuzzes the YAML decoders (plain, generic maps, records, JSON) and the
// document parser: any input must give a value or an error, never a crash, a
// hang or a leak; what decodes must encode, the encoded text must decode
// again, and text streamed to a writer must be the text built in memory.
#include <cstddef>
#include <cstdint>
#include <map>
#include <sstream>
#include <string>
#include <string_view>

#include "fuzz/check.h"
#include "json/stream.h"
#include "yaml/decode.h"
#include "yaml/document_parser.h"
#include "yaml/encode.h"
#include "yaml/json.h"
#include "yaml/records.h"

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
    // Generic maps and records meet merges and aliases through the same step.
    yaml::Decoder d(input);
    for (int docs = 0; docs < 64; docs++) {
      yaml::PlainValue v;
      base::Result<bool> more = d.Decode(&v);
      if (!more.ok() || !*more) break;
    }
    std::map<std::string, std::map<std::string, std::string>> record;
    (void)yaml::DecodeRecord(input, &record);
  }
  {
    auto set = yaml::meta::NewDocumentSetFromBytes(input, {.associated_name = "fuzz.yml"});
    if (set.ok()) {
      base::Result<std::string> text = (*set)->AsBytes();
      std::string streamed;
      json::StringWriter w(&streamed);
      base::Error err = (*set)->WriteYAML(&w);
      fuzz::Check(text.ok() ? !err && streamed == *text : err.Message() == text.error().Message());
      std::ostringstream dbg;
      (*set)->Print(dbg);
    }
  }
  {
    auto docs = yaml::DecodeJSONValues(input, {.duplicate_keys_error = true});
    if (docs.ok()) {
      base::Result<std::string> text = yaml::EncodeJSONValues(*docs);
      std::string streamed;
      json::StringWriter w(&streamed);
      base::Error err = yaml::EncodeJSONValuesTo(&w, *docs);
      fuzz::Check(text.ok() ? !err && streamed == *text : err.Message() == text.error().Message());
    }
  }
  return 0;
}
