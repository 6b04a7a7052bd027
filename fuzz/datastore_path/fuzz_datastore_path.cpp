// Fuzz target for the datastore path parser: any text parses or is refused
// without crashing; a refused text leaves the record unchanged, and a parsed
// path written out and read again gives the same members.
#include <cstddef>
#include <cstdint>
#include <string_view>

#include "fuzz/check.h"
#include "tarn25/object/datastore_path.h"

using fuzz::Check;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  std::string_view in(reinterpret_cast<const char*>(data), size);
  tarn25::object::DatastorePath p{"unchanged", "unchanged"};
  if (!p.FromString(in)) {
    Check(p.Datastore == "unchanged" && p.Path == "unchanged");
    return 0;
  }
  Check(p.Datastore.find(']') == std::string::npos);
  tarn25::object::DatastorePath again;
  std::string text = p.String();
  Check(again.FromString(text));
  Check(again.Datastore == p.Datastore && again.Path == p.Path);
  (void)p.IsDOVIK();
  return 0;
}
