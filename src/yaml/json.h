// YAML and the JSON library's document value (json::Value).
//
//   base::Result<json::Value> v = yaml::DecodeJSONValue(text);        // one document
//   base::Result<std::vector<json::Value>> docs = yaml::DecodeJSONValues(stream);
//   base::Result<std::string> j = yaml::YAMLToJSON(manifest);          // for the API server
//   base::Result<std::string> y = yaml::JSONToYAML(j_text);
//   base::Result<std::string> y2 = yaml::EncodeJSONValue(*v);
//   base::Error err = yaml::EncodeJSONValuesTo(&writer, *docs);      // json::Writer, e.g. stdout
//
// Scalars resolve under YAML 1.1 (yes/no are booleans) unless the options keep
// them as written (JSONDecodeOptions::keep_scalar_text); timestamps stay texts;
// integers keep their full 64-bit value; keys that are not texts are written
// as their text form (1, true, null). YAMLToJSON refuses duplicate keys
// ("yaml: unmarshal errors:\n  line 3: key \"a\" already set in map"); keys
// brought in by merge keys ("<<") never clash with written ones, which win.
#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "base/result.h"
#include "json/stream.h"
#include "json/value.h"
#include "yaml/encode.h"

namespace yaml {

struct JSONDecodeOptions {
  bool duplicate_keys_error = false;  // else a later key replaces an earlier one
  bool strict_scalars = false;        // the strict scalar resolver
  // Scalars as written: every scalar that is not null-like becomes a JSON
  // string holding its source text (yes, 0x10, 1.0, .nan stay texts); ~,
  // null and the empty plain scalar stay JSON null, so that an optional
  // record stays absent and a text reads as empty; !!binary is still decoded.
  // Mapping keys are always their text as written ("on", "~", "1"). For
  // readers whose records hold texts, where resolving would turn an unquoted
  // yes into true.
  bool keep_scalar_text = false;
  // With keep_scalar_text: the subtrees that still resolve (values of any
  // kind, booleans). Each path names mapping keys separated by "."; "*"
  // stands for any key or any sequence item ("contexts.*.additionalMetadata").
  // Keys inside those subtrees stay as written.
  std::vector<std::string_view> resolved_paths = {};
};

// The single document of the text (null for an empty text); a stream of
// several documents is an error.
base::Result<json::Value> DecodeJSONValue(std::string_view text, const JSONDecodeOptions& opts = {});
// Every document of the stream, in order.
base::Result<std::vector<json::Value>> DecodeJSONValues(std::string_view text, const JSONDecodeOptions& opts = {});

// A YAML manifest (one document) as the JSON text the API server receives.
base::Result<std::string> YAMLToJSON(std::string_view yaml_text);
// JSON text as YAML (block style); member order is kept unless sort_keys.
struct JSONToYAMLOptions {
  int indent = 2;
  bool sort_keys = false;
  bool compact_sequence_items = false;  // as in EncodeOptions
};
base::Result<std::string> JSONToYAML(std::string_view json_text, const JSONToYAMLOptions& opts = {});
base::Result<std::string> EncodeJSONValue(const json::Value& v, const JSONToYAMLOptions& opts = {});
// Several values as one YAML stream, separated by "---" lines.
base::Result<std::string> EncodeJSONValues(const std::vector<json::Value>& docs, const JSONToYAMLOptions& opts = {});
// The same stream handed to `out` in pieces as it is written, so that memory
// stays flat however long the text. A failed write returns the writer's error;
// what was written before stays written.
base::Error EncodeJSONValuesTo(json::Writer* out, const std::vector<json::Value>& docs,
                               const JSONToYAMLOptions& opts = {});

}  // namespace yaml
