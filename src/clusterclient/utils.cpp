/*
 * Splits a version at "+" and rejoins it with "---" when that gives exactly two parts; "a+b+c"
 * gives three and passes through.
 */
#include "clusterclient/utils.h"

#include "base/strings.h"

namespace clusterclient {

std::string GetKRNameFromKRVersion(std::string_view version) {
  std::vector<std::string_view> parts = base::Split(version, "+");
  if (parts.size() == 2) return std::string(parts[0]) + "---" + std::string(parts[1]);
  return std::string(version);
}

}  // namespace clusterclient
