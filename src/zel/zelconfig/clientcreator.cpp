/*
 * Gathers the clients into one Clients value and returns at the first failing step, so a caller
 * gets either the full set or a wrapped error.
 */
#include "zel/zelconfig/clientcreator.h"

namespace clientcreator {

base::Result<Clients> CreateAllClients(const std::string& configDir,
                                       std::shared_ptr<zelconfigreaderwriter::ZELConfigReaderWriter> rw) {
  Clients out;
  out.zelConfigPathsClient = zelconfigpaths::New(configDir);
  // A store passed in is used as it is, without Init, so values already set in it stay visible.
  auto rwc = rw ? zelconfigreaderwriter::NewWithReaderWriter(std::move(rw)) : zelconfigreaderwriter::New("");
  if (!rwc.ok()) return base::Wrap(rwc.error(), "unable to create zel config Client");
  out.readerWriterConfigClient = *rwc;
  // Needs the store's client from the step above.
  out.clusterCtlClient = std::make_shared<ClusterCtlClient>(ClusterCtlClient{(*rwc)->ClusterConfigClient()});
  // An empty configDir gets past the paths client and is refused here.
  auto ff = features::New(configDir, "");
  if (!ff.ok()) return base::Wrap(ff.error(), "failed to create features client");
  out.featureFlagClient = *ff;
  auto cfg = config::older::GetClientConfig();
  if (!cfg.ok()) return base::Wrap(cfg.error(), "failed to get client config");
  out.clientConfig = std::move(*cfg);
  return out;
}

}  // namespace clientcreator
