// JSON forms of the platform values the VM-service records hold.
#include "kelvoro/platform.h"

#include "json/json.h"

namespace kelvoro::platform {

base::Result<std::string> MarshalJSON(const RawJSON& v) {
  if (v.value.empty()) return std::string("null");
  return v.value;
}

base::Error UnmarshalJSON(RawJSON& v, std::string_view text) {
  v.value.assign(text);
  return {};
}

base::Result<std::string> MarshalJSON(const Quantity& v) {
  return json::Marshal(v.value.empty() ? std::string("0") : v.value);
}

// A quantity is read from its text, or from a bare number as written.
base::Error UnmarshalJSON(Quantity& v, std::string_view text) {
  if (text == "null") {
    v.value.clear();
    return {};
  }
  if (!text.empty() && text.front() != '"') {
    auto num = json::Parse(text);
    if (!num.ok()) return num.error();
    if (!num->is_number()) return base::Error("quantities must match the regular expression '^([+-]?[0-9.]+)([eEinumkKMGTP]*[-+]?[0-9]*)$'");
    v.value = num->number_text();
    return {};
  }
  return json::Unmarshal(text, &v.value);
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
