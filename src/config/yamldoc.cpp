#include "config/yamldoc.h"

#include "yaml/json.h"

namespace config::internal {

base::Result<std::optional<json::Value>> DecodeYAMLDocument(std::string_view text, Scalars scalars) {
  yaml::JSONDecodeOptions opts{.duplicate_keys_error = true};
  if (scalars == Scalars::kAsWritten) {
    opts.keep_scalar_text = true;
    opts.resolved_paths = {"contexts.*.additionalMetadata", "contexts.*.clusterOpts.isManagementCluster"};
  }
  auto decoded = yaml::DecodeJSONValues(text, opts);
  if (!decoded.ok()) {
    // The reader's lists of problems span lines; the commands print one.
    std::string msg = decoded.error().Message();
    std::string flat;
    for (size_t i = 0; i < msg.size(); ++i) {
      if (msg[i] != '\n') {
        flat += msg[i];
        continue;
      }
      while (i + 1 < msg.size() && msg[i + 1] == ' ') ++i;
      flat += ' ';
    }
    return base::Error(flat, decoded.error());
  }
  std::vector<json::Value> docs = std::move(*decoded);
  if (docs.empty()) return std::optional<json::Value>();
  return std::optional<json::Value>(std::move(docs.front()));
}

}  // namespace config::internal
