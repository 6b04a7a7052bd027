// The feature-flag file: one JSON object in "features.json" of the
// configuration directory mapping a feature name to a text. A feature is
// enabled when its name is a member, whatever the value.
#pragma once

#include <map>
#include <memory>
#include <string>

#include "base/result.h"

namespace features {

class Client {
 public:
  virtual ~Client() = default;
  virtual base::Result<std::string> GetFeatureFlag(const std::string& name) = 0;
  virtual base::Result<std::map<std::string, std::string>> GetFeatureFlags() = 0;
  virtual base::Result<bool> IsFeatureFlagEnabled(const std::string& name) = 0;
  // Keys are trimmed; the file is written as one compact object ordered by name.
  virtual base::Error WriteFeatureFlags(const std::map<std::string, std::string>& flags) = 0;
};

// An empty file name becomes "features.json".
base::Result<std::shared_ptr<Client>> New(const std::string& folder, const std::string& fileName);

}  // namespace features
