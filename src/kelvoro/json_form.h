// The JSON forms of VM-service records.
//
//   auto text = kelvoro::MarshalJSON(vm_class);      // keys in declaration order
//
// Lists and maps that may be absent are held as optional values, so that
// absent and present-but-empty differ in memory; MarshalJSON leaves both out
// where the key is left out when empty, as the records' JSON form has it
// (kube/meta/json_form.h).
#pragma once

#include <string>

#include "base/result.h"
#include "json/json.h"
#include "kube/meta/json_form.h"
#include "rt/type.h"

namespace kelvoro {

inline base::Result<json::Value> MarshalValue(const rt::Type* type, const void* v) {
  return kube::meta::FormValue(type, v);
}
inline base::Result<std::string> MarshalJSON(const rt::Type* type, const void* v) {
  return kube::meta::FormJSON(type, v);
}

template <class T>
base::Result<std::string> MarshalJSON(const T& v) {
  return MarshalJSON(rt::TypeOf<T>(), &v);
}

// Reads a Kubernetes object's JSON into a record: keys match exactly.
template <class T>
base::Error UnmarshalJSON(std::string_view text, T& out) {
  json::DecodeOptions opts;
  opts.exact_names = true;
  return json::Unmarshal(text, &out, opts);
}

}  // namespace kelvoro
