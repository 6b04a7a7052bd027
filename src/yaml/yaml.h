// The YAML library: YAML 1.1 streams into values and back.
//
// Layers, bottom up (each header says more):
//   yaml_records.h     reader, scanner, event parser, emitter (events and marks)
//   decode.h           Decoder: one document at a time into PlainValue, with
//                      item lines and comments; Unmarshal
//   encode.h           Marshal: one value as one block-style document
//   resolve.h          what a scalar means (YAML 1.1), strict variant
//   value.h            PlainValue, the dynamically typed value
//   position.h         filepos::Position (file, 1-based line, line text)
//   ordered_map.h      orderedmap::Map, insertion-ordered; Conversion
//   document.h         meta::DocumentSet/Document/Map/MapItem/Array/ArrayItem
//                      with comments, positions, meta and annotations;
//                      conversions to and from plain values; printing
//   document_parser.h  bytes into a DocumentSet (comments attached)
//   json.h             YAML <-> json::Value; YAMLToJSON for Kubernetes objects
//   records.h          YAML <-> records described by rt descriptors
//
// Reading a template or a plain YAML file into the document model:
//
//   auto set = yaml::meta::NewDocumentSetFromBytes(bytes, {.associated_name = "values.yml"});
//   if (!set.ok()) return set.error();          // "yaml: line 3: did not find expected key"
//   for (const auto& doc : (*set)->items) {
//     yaml::PlainValue v = doc->AsInterface();   // ordered maps, lists, scalars
//   }
//   base::Result<std::string> text = (*set)->AsBytes();
//   base::Error err = (*set)->WriteYAML(&writer);  // the same text, streamed to a json::Writer
//
// Kubernetes manifests and configuration:
//
//   base::Result<std::string> body = yaml::YAMLToJSON(manifest);      // duplicate keys refused
//   base::Result<std::vector<json::Value>> objs = yaml::DecodeJSONValues(stream);
//   base::Error err = yaml::DecodeRecord(text, &config);             // rt-described record
//   base::Result<std::string> out = yaml::EncodeRecord(config);
//
// Conventions:
// - Failures that input can cause are returned as base::Error, with the
//   "yaml: " prefix and, where known, "line N: ". Nothing input can cause
//   aborts the process: nesting deeper than 1000 levels and excessive alias
//   expansion ("billion laughs") fail with clear errors.
// - A caller's misuse (a line number below 1, a node handed to the encoder,
//   an unordered map where an ordered one belongs) stops the process (yaml::Misuse, through base::Panic).
//   It marks a programming error; entry points that meet input-made
//   conditions of that kind (duplicate keys when printing) return them.
// - Scalars resolve under YAML 1.1: yes/no/on/off are booleans, 0x1F and
//   017 integers; timestamps stay texts in plain values.
//
// Thread-safety: values and trees are used by one thread at a time; the
// library keeps no shared state except the record field-table cache, which is
// guarded.
#pragma once

#include "yaml/decode.h"
#include "yaml/document.h"
#include "yaml/document_parser.h"
#include "yaml/encode.h"
#include "yaml/json.h"
#include "yaml/ordered_map.h"
#include "yaml/position.h"
#include "yaml/records.h"
#include "yaml/resolve.h"
#include "yaml/value.h"
