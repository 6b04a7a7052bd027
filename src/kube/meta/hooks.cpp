// JSON forms of meta::Time (the zero time is null) and meta::Duration (the
// empty text is the zero duration, "0s").
#include "kube/meta/v1.h"

#include "json/json.h"

namespace kube::meta {

base::Result<std::string> MarshalJSON(const Time& v) {
  if (v.value.empty()) return std::string("null");
  return json::Marshal(v.value);
}

base::Error UnmarshalJSON(Time& v, std::string_view text) {
  if (text == "null") {
    v.value.clear();
    return {};
  }
  return json::Unmarshal(text, &v.value);
}

base::Result<std::string> MarshalJSON(const Duration& v) {
  return json::Marshal(v.value.empty() ? std::string("0s") : v.value);
}

base::Error UnmarshalJSON(Duration& v, std::string_view text) {
  if (text == "null") return {};
  return json::Unmarshal(text, &v.value);
}

}  // namespace kube::meta
