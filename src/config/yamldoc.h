// The one place where the configuration readers meet the YAML library: the
// first document of a YAML text as a JSON document value.
#pragma once

#include <optional>
#include <string_view>

#include "base/result.h"
#include "json/value.h"

namespace config::internal {

enum class Scalars {
  // Scalars resolve as YAML 1.1 does (an unquoted yes is true).
  kResolved,
  // The reading of the configuration records: scalars keep their text as
  // written (an unquoted yes stays "yes", a key on stays "on"; ~, null and an
  // empty value are null), except where the records hold values of any kind
  // or booleans (a context's "additionalMetadata" and
  // "clusterOpts.isManagementCluster"), which resolve as YAML 1.1 does.
  kAsWritten,
};

// The first document of `text`, or no value when the text holds none (empty,
// only blanks or comments). A key that appears twice in one mapping is an
// error.
base::Result<std::optional<json::Value>> DecodeYAMLDocument(std::string_view text,
                                                            Scalars scalars = Scalars::kResolved);

}  // namespace config::internal
