// The settings store of the workload-cluster operations.
//
//   BASE_ASSIGN_OR_RETURN(auto rwc, zelconfigreaderwriter::New(""));
//   auto rw = rwc->ZELConfigReaderWriter();
//   rw->Set("NAMESPACE", "ns-1");
//   rw->Get("namespace");   // "ns-1": keys match without regard to case
//
// A key's value comes, in this order, from a value set by the program, from
// the environment variable named by the key in upper case with "-" written
// "_" (set but empty counts), and from the settings file when one was read.
//
// Thread-safety: one thread at a time.
#pragma once

#include <map>
#include <memory>
#include <string>

#include "base/result.h"
#include "json/value.h"

namespace zelconfigreaderwriter {

class ZELConfigReaderWriter {
 public:
  virtual ~ZELConfigReaderWriter() = default;
  virtual base::Result<std::string> Get(const std::string& key) = 0;
  // Replaces the store by a fresh one; a non-empty file is read as YAML.
  virtual base::Error Init(const std::string& settingsFile) = 0;
  // Merges the keys of a YAML file into the store.
  virtual base::Error MergeInConfig(const std::string& file) = 0;
  virtual void Set(const std::string& key, const std::string& value) = 0;
  virtual void SetMap(const std::map<std::string, std::string>& values) = 0;
  // The key's structured value, for the caller to decode into its record.
  virtual base::Result<json::Value> UnmarshalKey(const std::string& key) = 0;
};

// A fresh, uninitialised store (environment only).
std::shared_ptr<ZELConfigReaderWriter> NewReaderWriter();

// The Cluster API configuration client: reads its variables through the
// settings store. Kept for the operations that render cluster templates.
class ClusterCtlConfigClient {
 public:
  explicit ClusterCtlConfigClient(std::shared_ptr<ZELConfigReaderWriter> variables)
      : variables_(std::move(variables)) {}
  ZELConfigReaderWriter& Variables() { return *variables_; }

 private:
  std::shared_ptr<ZELConfigReaderWriter> variables_;
};

class Client {
 public:
  Client(std::shared_ptr<zelconfigreaderwriter::ZELConfigReaderWriter> rw, std::shared_ptr<ClusterCtlConfigClient> cc)
      : zelConfigReaderWriter_(std::move(rw)), clusterCtlConfigClient_(std::move(cc)) {}
  std::shared_ptr<ClusterCtlConfigClient> ClusterConfigClient() { return clusterCtlConfigClient_; }
  std::shared_ptr<zelconfigreaderwriter::ZELConfigReaderWriter> ZELConfigReaderWriter() {
    return zelConfigReaderWriter_;
  }

 private:
  std::shared_ptr<zelconfigreaderwriter::ZELConfigReaderWriter> zelConfigReaderWriter_;
  std::shared_ptr<ClusterCtlConfigClient> clusterCtlConfigClient_;
};

// A store initialised with the settings file (empty: none).
base::Result<std::shared_ptr<Client>> New(const std::string& settingsFile);
base::Result<std::shared_ptr<Client>> NewWithReaderWriter(std::shared_ptr<ZELConfigReaderWriter> rw);

}  // namespace zelconfigreaderwriter
