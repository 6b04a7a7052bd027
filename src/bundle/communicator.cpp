#include "bundle/communicator.h"

#include "base/strings.h"

namespace bundle {

std::string EscapePathForLinux(std::string_view s) {
  return base::ReplaceAll(s, "'", "'\"'\"'");
}

std::string EscapeWindowsPathForPowerShell(std::string_view s) {
  return base::ReplaceAll(base::ReplaceAll(s, "\\", "\\\\"), "'", "''");
}

}  // namespace bundle
