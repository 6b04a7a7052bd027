#include "bundle/communicator.h"

#include "base/strings.h"

namespace bundle {

std::string escapePathForLinux(std::string_view s) {
  return base::ReplaceAll(s, "'", "'\"'\"'");
}

std::string escapeWindowsPathForPowerShell(std::string_view s) {
  return base::ReplaceAll(base::ReplaceAll(s, "\\", "\\\\"), "'", "''");
}

}  // namespace bundle
