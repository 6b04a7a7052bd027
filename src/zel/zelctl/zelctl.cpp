#include "zel/zelctl/zelctl.h"

#include "base/format.h"
#include "log/log.h"

namespace zelctl {
namespace {

void configureLogging(const std::string& logFile, bool quiet, int32_t verbosity, LogChannel channel) {
  if (!logFile.empty()) logging::SetFile(logFile);
  if (channel) logging::SetChannel(std::move(channel));
  logging::QuietMode(quiet);
  logging::SetVerbosity(verbosity);
}

}  // namespace

base::Result<std::unique_ptr<ZELClient>> New(const std::string& /*kubeconfig*/, const std::string& /*kubecontext*/,
                                             const std::string& configDir, const std::string& logFile, bool quiet,
                                             int32_t verbosity, LogChannel logChannel,
                                             std::shared_ptr<ManagerFactory> /*regionManagerFactory*/,
                                             const std::string& /*settingsFile*/) {
  configureLogging(logFile, quiet, verbosity, std::move(logChannel));
  if (configDir.empty()) {
    return base::Error(
        "config directory cannot be empty. Please provide config directory when creating zelctl client");
  }
  return base::Error("the cluster operations are not available yet");
}

}  // namespace zelctl
