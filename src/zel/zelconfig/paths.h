// Paths inside the cluster configuration directory. Nothing is created or
// inspected on disk; an empty directory fails every path with "zel config
// directory is empty".
#pragma once

#include <memory>
#include <string>
#include <tuple>

#include "base/result.h"

namespace zelconfigpaths {

class Client {
 public:
  virtual ~Client() = default;
  virtual base::Result<std::string> GetClusterClassConfigurationDirectory() = 0;
  virtual base::Result<std::string> GetClusterConfigurationDirectory() = 0;
  virtual base::Result<std::string> GetConfigDefaultsFilePath() = 0;
  virtual base::Result<std::string> GetDefaultClusterConfigPath() = 0;
  virtual base::Result<std::string> GetLogDirectory() = 0;
  virtual base::Result<std::string> GetMultiAzDirectory() = 0;
  virtual base::Result<std::string> GetProvidersConfigFilePath() = 0;
  virtual base::Result<std::string> GetRuntimeExtensionConfigurationDirectory() = 0;
  virtual base::Result<std::string> GetZELBoMDirectory() = 0;
  virtual base::Result<std::string> GetZELCompatibilityConfigPath() = 0;
  virtual base::Result<std::string> GetZELCompatibilityDirectory() = 0;
  // The directory, "bom" and "providers".
  virtual base::Result<std::tuple<std::string, std::string, std::string>> GetZELConfigDirectories() = 0;
  virtual base::Result<std::string> GetZELConfigPath() = 0;
  virtual base::Result<std::string> GetZELDirectory() = 0;
  virtual base::Result<std::string> GetZELProvidersCheckSumPath() = 0;
  virtual base::Result<std::string> GetZELProvidersDirectory() = 0;
};

std::shared_ptr<Client> New(std::string configDir);

}  // namespace zelconfigpaths
