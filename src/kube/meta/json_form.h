// The JSON form of Kubernetes records.
//
//   base::Result<std::string> text = kube::meta::FormJSON(package_spec);
//
// Lists and maps that may be absent are held as optional values, so that
// absent and present-but-empty differ in memory and in copies. The typed
// encoder writes a present empty one as [] / {}, as it does any present
// optional value; a record's JSON form leaves it out where its key is left
// out when empty (omitempty), as it does an absent one. Everything else is
// the typed encoder's, without HTML escaping.
#pragma once

#include <string>

#include "base/result.h"
#include "json/json.h"
#include "rt/type.h"

namespace kube::meta {

base::Result<json::Value> FormValue(const rt::Type* type, const void* v);
base::Result<std::string> FormJSON(const rt::Type* type, const void* v);

template <class T>
base::Result<std::string> FormJSON(const T& v) {
  return FormJSON(rt::TypeOf<T>(), &v);
}

}  // namespace kube::meta
