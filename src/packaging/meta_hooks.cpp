// JSON form of RawExtension: the document's bytes as they are; empty is null.
#include "packaging/meta.h"

namespace packaging::meta {

base::Result<std::string> MarshalJSON(const RawExtension& v) {
  if (v.Raw.empty()) return std::string("null");
  return std::string(v.Raw.begin(), v.Raw.end());
}

base::Error UnmarshalJSON(RawExtension& v, std::string_view text) {
  if (text == "null") {
    v.Raw.clear();
    return {};
  }
  v.Raw.assign(text.begin(), text.end());
  return {};
}

}  // namespace packaging::meta
