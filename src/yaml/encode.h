// The YAML encoder: writes one value as one YAML document (block style).
//
//   base::Result<std::string> text = yaml::Marshal(value);
//
// Mapping keys of a MapSlice keep their order; unordered maps are written in
// natural key order. Texts are quoted only when they would read back as
// something else. Ordered maps and document nodes must be converted first
// (meta::ConvertToLowYAML); handing one over is misuse (yaml::Misuse).
#pragma once

#include <string>

#include "base/result.h"
#include "yaml/value.h"

namespace yaml {

struct EncodeOptions {
  int indent = 2;  // 2 to 9 blanks per level
  bool compact_sequence_items = false;  // "- key: v" with the further keys under "key"
};

base::Result<std::string> Marshal(const PlainValue& v, const EncodeOptions& opts = {});

}  // namespace yaml
