// Conversion data: the content one API version of a kind cannot express,
// kept as JSON in an annotation so that a round trip through another version
// keeps it. Each kinds module names its annotation and how its JSON is
// written and read.
//
//   constexpr kube::meta::ConversionData kData{.annotation = "run.orrin.halvex.com/conversion-data"};
//   kData.Marshal(spoke, hub);                  // hub remembers spoke's content
//   auto restored = kData.Unmarshal(hub, tmp);   // *restored: whether it was there (now gone)
#pragma once

#include <string>
#include <string_view>

#include "base/result.h"
#include "json/json.h"
#include "kube/meta/json_form.h"

namespace kube::meta {

struct ConversionData {
  std::string_view annotation;
  json::Value::WriteOptions write = {};  // compact unless asked otherwise
  bool exact_names = false;              // member names are read with their letter case only

  // The JSON form of `src` (json_form.h) without its top-level "metadata".
  template <class Src>
  base::Result<std::string> Of(const Src& src) const {
    auto doc = FormValue(rt::TypeOf<Src>(), &src);
    if (!doc.ok()) return doc.error();
    doc->Erase("metadata");
    return doc->ToString(write);
  }

  // Writes `src`'s content into `dst`'s annotation, replacing an older one;
  // on error `dst` is unchanged.
  template <class Src, class Dst>
  base::Error Marshal(const Src& src, Dst& dst) const {
    auto text = Of(src);
    if (!text.ok()) return text.error();
    dst.ObjectMeta.Annotations[std::string(annotation)] = std::move(*text);
    return {};
  }

  // Restores the annotation's content into `dst` and removes the annotation
  // from `from`. False without error when there is none; on a decoding
  // error the annotation stays.
  template <class From, class Dst>
  base::Result<bool> Unmarshal(From& from, Dst& dst) const {
    auto& annotations = from.ObjectMeta.Annotations;
    auto it = annotations.find(std::string(annotation));
    if (it == annotations.end()) return false;
    json::DecodeOptions opts;
    opts.exact_names = exact_names;
    if (base::Error err = json::Unmarshal(it->second, &dst, opts)) return err;
    annotations.erase(it);
    return true;
  }
};

}  // namespace kube::meta
