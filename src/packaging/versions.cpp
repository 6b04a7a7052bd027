#include "packaging/versions.h"

#include "base/strings.h"
#include "json/json.h"

namespace packaging::versions::v1alpha1 {

std::set<std::string> IdentifiersAsMap(const VersionSelectionSemverPrereleases& p) {
  if (!p.Identifiers) return {};
  return {p.Identifiers->begin(), p.Identifiers->end()};
}

std::string Description(const VersionSelection& v) {
  base::Result<std::string> text = json::Marshal(v, {.escape_html = false});
  if (!text.ok()) return "?";
  return std::string(base::TrimSpace(*text));
}

}  // namespace packaging::versions::v1alpha1
