// Builds the configuration clients of one command in a fixed order: the
// settings paths, the settings store, the Cluster API configuration client,
// the feature-flag file and the older client configuration of the host tool.
#pragma once

#include <memory>
#include <string>

#include "base/result.h"
#include "config/older.h"
#include "zel/zelconfig/features.h"
#include "zel/zelconfig/paths.h"
#include "zel/zelconfig/readerwriter.h"

namespace clientcreator {

// The Cluster API client over the store's configuration client; stored only.
struct ClusterCtlClient {
  std::shared_ptr<zelconfigreaderwriter::ClusterCtlConfigClient> config;
};

struct Clients {
  std::shared_ptr<ClusterCtlClient> clusterCtlClient;
  std::shared_ptr<zelconfigreaderwriter::Client> readerWriterConfigClient;
  std::shared_ptr<features::Client> featureFlagClient;
  std::shared_ptr<zelconfigpaths::Client> zelConfigPathsClient;
  config::ClientConfig clientConfig;
};

// `rw` may be null: a fresh store without a settings file is made.
base::Result<Clients> CreateAllClients(const std::string& configDir,
                                       std::shared_ptr<zelconfigreaderwriter::ZELConfigReaderWriter> rw);

}  // namespace clientcreator
