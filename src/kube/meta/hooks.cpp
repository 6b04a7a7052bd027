// JSON forms of meta::Time (the zero time is null), meta::Duration (the empty
// text is the zero duration, "0s") and meta::Quantity (the empty text is
// zero, "0"). Each is read into its canonical text and written in it.
#include "json/json.h"
#include "kube/meta/v1.h"
#include "kube/meta/values.h"

namespace kube::meta {
namespace {

base::Error Keep(base::Result<std::string> canonical, std::string& into) {
  if (!canonical.ok()) return json::InvalidValue(canonical.error().Message());
  into = std::move(*canonical);
  return {};
}

// A JSON string literal read into its canonical text; a refusal for any
// other value.
base::Error KeepText(std::string_view json, const char* what,
                     base::Result<std::string> (*canonical)(std::string_view), std::string& into) {
  if (json.empty() || json.front() != '"') return json::InvalidValue(std::string(what) + " is written as a JSON string");
  std::string s;
  if (base::Error err = json::Unmarshal(json, &s)) return err;
  return Keep(canonical(s), into);
}

// A value set in code is written in its canonical form too.
base::Result<std::string> Quoted(base::Result<std::string> canonical) {
  if (!canonical.ok()) return canonical.error();
  return json::Marshal(*canonical);
}

}  // namespace

base::Result<std::string> MarshalJSON(const Time& v) {
  if (v.value.empty()) return std::string("null");
  return Quoted(CanonicalTime(v.value));
}

base::Error UnmarshalJSON(Time& v, std::string_view json) {
  if (json == "null") {
    v.value.clear();
    return {};
  }
  return KeepText(json, "a time", CanonicalTime, v.value);
}

base::Result<std::string> MarshalJSON(const Duration& v) {
  return Quoted(v.value.empty() ? std::string("0s") : CanonicalDuration(v.value));
}

base::Error UnmarshalJSON(Duration& v, std::string_view json) {
  if (json == "null") return {};
  return KeepText(json, "a duration", CanonicalDuration, v.value);
}

base::Result<std::string> MarshalJSON(const Quantity& v) {
  return Quoted(v.value.empty() ? std::string("0") : CanonicalQuantity(v.value));
}

base::Error UnmarshalJSON(Quantity& v, std::string_view json) {
  if (json == "null") {
    v.value.clear();
    return {};
  }
  return Keep(QuantityJSON(json), v.value);
}

}  // namespace kube::meta
