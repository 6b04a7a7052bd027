/*
 * Turns a prerelease identifier list into a set, which sorts it and drops duplicates, and a
 * version selection into trimmed JSON text with a fixed fallback.
 */
#include "packaging/versions.h"

#include "base/strings.h"
#include "kube/meta/json_form.h"

namespace packaging::versions::v1alpha1 {

std::set<std::string> IdentifiersAsMap(const VersionSelectionSemverPrereleases& p) {
  // Items can be absent, and dereferencing an empty optional is undefined, so this test must come
  // first.
  if (!p.Identifiers) return {};
  return {p.Identifiers->begin(), p.Identifiers->end()};
}

std::string Description(const VersionSelection& v) {
  base::Result<std::string> text = kube::meta::FormJSON(v);
  if (!text.ok()) return "?";
  return std::string(base::TrimSpace(*text));
}

}  // namespace packaging::versions::v1alpha1
