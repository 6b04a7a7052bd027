// JSON forms of the platform values the VM-service records hold.
#include "kelvoro/platform.h"

#include "json/json.h"

namespace kelvoro::platform {

base::Result<std::string> MarshalJSON(const RawJSON& v) {
  // Writing nothing would leave a key without a value, so an empty one becomes null.
  if (v.value.empty()) return std::string("null");
  return v.value;
}

base::Error UnmarshalJSON(RawJSON& v, std::string_view text) {
  v.value.assign(text);
  return {};
}

base::Result<std::string> MarshalJSON(const IntOrString& v) {
  // Type 1 selects the text; other values fall through to the number.
  if (v.Type == 1) return json::Marshal(v.StrVal);
  return json::Marshal(v.IntVal);
}

base::Error UnmarshalJSON(IntOrString& v, std::string_view text) {
  if (!text.empty() && text.front() == '"') {
    v.Type = 1;
    // Clears the unused side, so that reading "ssh" over 22 leaves no old number.
    v.IntVal = 0;
    return json::Unmarshal(text, &v.StrVal);
  }
  v.Type = 0;
  v.StrVal.clear();
  return json::Unmarshal(text, &v.IntVal);
}

}  // namespace kelvoro::platform
