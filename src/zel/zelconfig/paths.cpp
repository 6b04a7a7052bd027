/*
 * Builds the paths by joining fixed names to the directory given to New. The getters for files and
 * subdirectories go through Under, which asks GetZELDirectory for the base, so the check for an
 * empty directory lives in one place. The directory does not change after construction, so calls
 * need no order and repeat the same answer.
 */
#include "zel/zelconfig/paths.h"

#include <initializer_list>
#include <string_view>

#include "base/file.h"

namespace zelconfigpaths {
namespace {

class PathsClient final : public Client {
 public:
  explicit PathsClient(std::string dir) : configDir_(std::move(dir)) {}

  base::Result<std::string> GetClusterClassConfigurationDirectory() override { return Under({"clusterclassconfigs"}); }
  base::Result<std::string> GetClusterConfigurationDirectory() override { return Under({"clusterconfigs"}); }
  base::Result<std::string> GetConfigDefaultsFilePath() override { return Under({"providers", "config_default.yaml"}); }
  base::Result<std::string> GetDefaultClusterConfigPath() override { return Under({"cluster-config.yaml"}); }
  base::Result<std::string> GetLogDirectory() override { return Under({"logs"}); }
  base::Result<std::string> GetMultiAzDirectory() override { return Under({"multi_az"}); }
  // Not the file of GetZELConfigPath: both are named config.yaml, but that one lies directly in
  // the configuration directory.
  base::Result<std::string> GetProvidersConfigFilePath() override { return Under({"providers", "config.yaml"}); }
  base::Result<std::string> GetRuntimeExtensionConfigurationDirectory() override {
    return Under({"runtimeextensionconfigs"});
  }
  base::Result<std::string> GetZELBoMDirectory() override { return Under({"bom"}); }
  base::Result<std::string> GetZELCompatibilityConfigPath() override {
    return Under({"compatibility", "zel-compatibility.yaml"});
  }
  base::Result<std::string> GetZELCompatibilityDirectory() override { return Under({"compatibility"}); }
  // Calls the single getters instead of joining names again, so a renamed subdirectory changes in
  // one place. The first error ends the call, and the tuple order is part of the contract because
  // its members share one type.
  base::Result<std::tuple<std::string, std::string, std::string>> GetZELConfigDirectories() override {
    BASE_ASSIGN_OR_RETURN(std::string dir, GetZELDirectory());
    BASE_ASSIGN_OR_RETURN(std::string bom, GetZELBoMDirectory());
    BASE_ASSIGN_OR_RETURN(std::string providers, GetZELProvidersDirectory());
    return std::make_tuple(dir, bom, providers);
  }
  base::Result<std::string> GetZELConfigPath() override { return Under({"config.yaml"}); }
  base::Result<std::string> GetZELDirectory() override {
    if (configDir_.empty()) return base::Error("zel config directory is empty");
    return configDir_;
  }
  base::Result<std::string> GetZELProvidersCheckSumPath() override {
    return Under({"providers", "providers.sha256sum"});
  }
  base::Result<std::string> GetZELProvidersDirectory() override { return Under({"providers"}); }

 private:
  // Joins from left to right: with "/cfg" and {"providers", "config.yaml"} the path grows to
  // "/cfg/providers" and then "/cfg/providers/config.yaml". The views are used only during the
  // call.
  base::Result<std::string> Under(std::initializer_list<std::string_view> parts) {
    BASE_ASSIGN_OR_RETURN(std::string path, GetZELDirectory());
    for (std::string_view p : parts) path = base::JoinPath(path, p);
    return path;
  }

  std::string configDir_;
};

}  // namespace

// Accepts an empty directory without complaint; the error comes from the getters.
std::shared_ptr<Client> New(std::string configDir) { return std::make_shared<PathsClient>(std::move(configDir)); }

}  // namespace zelconfigpaths
