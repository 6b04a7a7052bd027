// The older client configuration in ".config/orrin" under the home
// directory ("config.yaml", "config-ng.yaml" and ".config-metadata.yaml"),
// read only for its feature flags. Each file is read under its own lock
// (".orrin.lock", which also holds ".orrin-config-ng.lock";
// ".orrin-config-ng.lock"; ".orrin-metadata.lock"). Nothing is written.
#pragma once

#include <memory>
#include <string>

#include "base/result.h"
#include "config/types.h"

namespace config::older {

base::Result<std::string> LocalDir();
base::Result<std::string> ClientConfigPath();
base::Result<std::string> ClientConfigNextGenPath();
base::Result<std::string> CfgMetadataFilePath();

void AcquireOrrinConfigLock();
void ReleaseOrrinConfigLock();
void AcquireOrrinConfigNextGenLock();
void ReleaseOrrinConfigNextGenLock();
void AcquireOrrinMetadataLock();
void ReleaseOrrinMetadataLock();

base::Result<bool> IsConfigMetadataSettingsEnabled(const std::string& key);
base::Result<bool> UseUnifiedConfig();

// The merged (or, in unified mode, next-generation) configuration.
base::Result<ClientConfig> GetClientConfig();

// Asks whether a feature ("features.<plugin>.<feature>") is on.
class FeatureFlagClient {
 public:
  virtual ~FeatureFlagClient() = default;
  virtual base::Result<bool> IsConfigFeatureActivated(const std::string& path) = 0;
};
// The client over one read of the older configuration.
std::unique_ptr<FeatureFlagClient> NewFeatureFlagClient(ClientConfig cfg);

}  // namespace config::older
