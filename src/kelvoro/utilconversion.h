// The conversion annotation: what a spoke object cannot hold of the hub
// object it was converted from, kept as JSON in the spoke's annotations so
// that converting back restores it.
//
//   MarshalData(hub, spoke);                 // spoke carries the hub's JSON
//   auto restored = UnmarshalData(spoke, tmp);  // *restored: whether it was there (now gone)
#pragma once

#include <string>
#include <string_view>

#include "base/result.h"
#include "json/json.h"
#include "kelvoro/json_form.h"

namespace kelvoro::utilconversion {

inline constexpr std::string_view kDataAnnotation = "kelvoro.halvex.com/conversion";

// The JSON of `src` without its top-level "metadata": compact, members of
// every object in ascending key order, no HTML escaping.
template <class Src>
base::Result<std::string> DataOf(const Src& src) {
  auto doc = json::MarshalValue(src);
  if (!doc.ok()) return doc.error();
  doc->Erase("metadata");
  return doc->ToString({.escape_html = false, .sort_keys = true});
}

// Writes `src`'s JSON into `dst`'s conversion annotation, replacing an older
// one; on error `dst` is unchanged.
template <class Src, class Dst>
base::Error MarshalData(const Src& src, Dst& dst) {
  auto text = DataOf(src);
  if (!text.ok()) return text.error();
  dst.ObjectMeta.Annotations[std::string(kDataAnnotation)] = std::move(*text);
  return {};
}

// Decodes `from`'s conversion annotation into `dst` and removes it from
// `from`. False without error when there is none; on a decoding error the
// annotation stays.
template <class From, class Dst>
base::Result<bool> UnmarshalData(From& from, Dst& dst) {
  auto& annotations = from.ObjectMeta.Annotations;
  auto it = annotations.find(std::string(kDataAnnotation));
  if (it == annotations.end()) return false;
  if (base::Error err = UnmarshalJSON(it->second, dst)) return err;
  annotations.erase(it);
  return true;
}

}  // namespace kelvoro::utilconversion
