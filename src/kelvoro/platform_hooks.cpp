// JSON forms of the platform values the VM-service records hold.
#include "kelvoro/platform.h"

#include "json/json.h"
#include "kube/meta/values.h"

namespace kelvoro::platform {

base::Result<std::string> MarshalJSON(const RawJSON& v) {
  if (v.value.empty()) return std::string("null");
  return v.value;
}

base::Error UnmarshalJSON(RawJSON& v, std::string_view text) {
  v.value.assign(text);
  return {};
}

// A quantity is held as its canonical text, the zero one empty.
base::Result<std::string> MarshalJSON(const Quantity& v) {
  if (v.value.empty()) return std::string("\"0\"");
  base::Result<std::string> text = kube::meta::CanonicalQuantity(v.value);
  if (!text.ok()) return text.error();
  return json::Marshal(*text);
}

// Read from its text or from a bare number.
base::Error UnmarshalJSON(Quantity& v, std::string_view text) {
  if (text == "null") {
    v.value.clear();
    return {};
  }
  base::Result<std::string> q = kube::meta::QuantityJSON(text);
  if (!q.ok()) return json::InvalidValue(q.error().Message());
  v.value = std::move(*q);
  return {};
}

base::Result<std::string> MarshalJSON(const IntOrString& v) {
  if (v.Type == 1) return json::Marshal(v.StrVal);
  return json::Marshal(v.IntVal);
}

base::Error UnmarshalJSON(IntOrString& v, std::string_view text) {
  if (!text.empty() && text.front() == '"') {
    v.Type = 1;
    v.IntVal = 0;
    return json::Unmarshal(text, &v.StrVal);
  }
  v.Type = 0;
  v.StrVal.clear();
  return json::Unmarshal(text, &v.IntVal);
}

}  // namespace kelvoro::platform
