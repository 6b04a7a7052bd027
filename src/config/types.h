// Records of the host tool's client configuration and the lookups on them.
//
// The readers (config.h, older.h) decode the YAML file into these records;
// nothing here reads a file. Keys the records do not name are ignored; the
// host tool's own settings ("cli", "certs", servers' options) are kept as
// the decoded document values, untouched.
#pragma once

#include <map>
#include <optional>
#include <string>
#include <vector>

#include "base/result.h"
#include "json/value.h"

namespace config {

using ContextType = std::string;
inline constexpr const char* kContextTypeK8s = "kubernetes";
inline constexpr const char* kContextTypeYonderlake = "yonderlake";

struct ClusterServer {
  std::string Endpoint;
  std::string Path;
  std::string Context;
  bool IsManagementCluster = false;  // older configuration only
};

struct Context {
  std::string Name;
  std::string Target;  // older configuration only
  std::string ContextType;
  std::optional<json::Value> GlobalOpts;
  std::optional<ClusterServer> ClusterOpts;
  // Extra data of any YAML kind, in file order.
  json::Value AdditionalMetadata = json::Value::Object();
  bool IsManagementCluster() const;
};

using FeatureMap = std::map<std::string, std::string>;

struct ClientOptions {
  std::optional<std::map<std::string, FeatureMap>> Features;
  std::optional<std::map<std::string, std::string>> Env;
  std::optional<json::Value> CLI;  // older configuration only
};

struct Server {
  std::string Name;
  std::string Type;
  bool IsGlobal() const { return Type == "global"; }
  bool IsManagementCluster() const { return Type == "managementcluster"; }
};

// The context type written like the target ("kubernetes", "kelvast",
// "orrin" map to themselves; any other text is returned unchanged).
inline ContextType ConvertTargetToContextType(const std::string& target) { return target; }

struct ClientConfig {
  std::vector<std::optional<Context>> KnownContexts;  // null entries are kept and skipped
  std::optional<std::map<ContextType, std::string>> CurrentContext;
  std::optional<config::ClientOptions> ClientOptions;
  std::optional<json::Value> CoreCliOptions;
  std::optional<json::Value> Certs;
  // Older configuration only.
  std::vector<std::optional<Server>> KnownServers;
  std::string CurrentServer;
  bool older = false;

  base::Result<Context> GetContext(const std::string& name) const;
  bool HasContext(const std::string& name) const { return GetContext(name).ok(); }
  base::Result<Context> GetActiveContext(const ContextType& type) const;
  // The current context of every supported type that has one.
  std::map<ContextType, Context> GetAllActiveContextsMap() const;
  std::vector<std::string> GetAllActiveContextsList() const;
  base::Error SetActiveContext(const ContextType& type, const std::string& name);
  std::optional<std::map<std::string, std::string>> GetEnvConfigurations() const;
  base::Result<std::map<std::string, FeatureMap>> GetAllFeatureFlags() const;
  bool IsFeatureFlagSet(const std::string& plugin, const std::string& feature) const;
  base::Result<bool> IsConfigFeatureActivated(const std::string& path) const;
  base::Result<Server> GetCurrentServer() const;
  bool HasServer(const std::string& name) const;
  base::Result<Context> GetCurrentContext(const std::string& target) const {
    return GetActiveContext(ConvertTargetToContextType(target));
  }
  std::map<std::string, Context> GetAllCurrentContextsMap() const;
  base::Error SetCurrentContext(const std::string& target, const std::string& name) {
    return SetActiveContext(ConvertTargetToContextType(target), name);
  }
};

struct FeaturePath {
  std::string plugin, feature;
};
base::Result<FeaturePath> SplitFeaturePath(const std::string& path);

// The context types whose current context the commands look for.
const std::vector<ContextType>& SupportedContextTypes();
const std::vector<ContextType>& OlderContextTypes();

// Decodes a document into the records; `older` selects the older runtime's
// layout. A null document gives an empty record.
base::Result<ClientConfig> DecodeClientConfig(const json::Value& doc, bool older);

// The text form of a metadata value ("%v"): a text unchanged.
std::string ValueText(const json::Value& v);

}  // namespace config
