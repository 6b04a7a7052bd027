// Conversion data: the content one API version of a kind cannot express,
// kept in an annotation so that a round trip through another version keeps it.
//
//   MarshalData(spoke, hub);                  // hub remembers spoke's content
//   auto restored = UnmarshalData(hub, tmp);   // *restored: whether it was there
#pragma once

#include <string>
#include <string_view>

#include "base/result.h"
#include "json/json.h"

namespace apis::conversion {

inline constexpr std::string_view kDataAnnotation = "run.orrin.halvex.com/conversion-data";

// The compact JSON of `src` without its top-level "metadata".
template <class Src>
base::Result<std::string> DataOf(const Src& src) {
  auto doc = json::MarshalValue(src);
  if (!doc.ok()) return doc.error();
  doc->Erase("metadata");
  return doc->ToString();
}

// Writes `src`'s content into `dst`'s conversion-data annotation; on error
// `dst` is unchanged.
template <class Src, class Dst>
base::Error MarshalData(const Src& src, Dst& dst) {
  auto text = DataOf(src);
  if (!text.ok()) return text.error();
  dst.ObjectMeta.Annotations[std::string(kDataAnnotation)] = std::move(*text);
  return {};
}

// Restores the annotation's content into `dst` and removes the annotation
// from `from`. False without error when there is none; on a decoding error
// the annotation stays.
template <class From, class Dst>
base::Result<bool> UnmarshalData(From& from, Dst& dst) {
  auto& annotations = from.ObjectMeta.Annotations;
  auto it = annotations.find(std::string(kDataAnnotation));
  if (it == annotations.end()) return false;
  if (base::Error err = json::Unmarshal(it->second, &dst)) return err;
  annotations.erase(it);
  return true;
}

}  // namespace apis::conversion
