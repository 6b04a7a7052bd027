/*
 * Reads the older client configuration and hands it out as one decoded ClientConfig.
 * GetClientConfig first asks the metadata file whether unified mode is on, then reads either the
 * next-generation file alone or both files, merges them and decodes the result in older mode. Each
 * read takes its lock, parses and releases before the result is examined, so an error return
 * leaves no lock held. A lock that cannot be taken ends the process instead of coming back as an
 * error.
 */
#include "config/older.h"

#include <cstdlib>

#include "base/strings.h"
#include "config/config.h"
#include "config/lock.h"

namespace config::older {
namespace {

ConfigLock& ConfigFileLock() {
  // The object is never deleted, so it stays usable while other statics are destroyed at exit. The
  // first call builds it, and the language makes that happen once even when threads race.
  static ConfigLock* l = new ConfigLock(
      ".orrin.lock", {"cannot get config path while acquiring lock on orrin config file, reason: %v",
                      "cannot acquire lock for orrin config file, reason: %v",
                      "cannot release lock for orrin config file, reason: %v"});
  return *l;
}
ConfigLock& NextGenLock() {
  static ConfigLock* l = new ConfigLock(
      ".orrin-config-ng.lock",
      {"cannot get config path while acquiring lock on orrin config file, reason: %v",
       "cannot acquire lock for orrin config file, reason: %v",
       "cannot release lock for orrin config file, reason: %v"});
  return *l;
}
ConfigLock& MetadataLock() {
  static ConfigLock* l = new ConfigLock(
      ".orrin-metadata.lock",
      {"cannot get config path while acquiring lock on orrin config metadata file, reason: %v",
       "cannot acquire lock for orrin config metadata file, reason: %v",
       "cannot release lock for orrin config metadata file, reason: %v"});
  return *l;
}

base::Result<std::string> PathFrom(const char* variable, const char* file) {
  // The folder is resolved before the variable is looked at, so a failure here is returned even
  // when the variable names a path.
  BASE_ASSIGN_OR_RETURN(std::string dir, LocalDir());
  // The variable gives the whole file path, not a folder, and is used as it stands.
  if (const char* p = std::getenv(variable)) return std::string(p);
  return dir + "/" + file;
}

base::Result<json::Value> Read(const base::Result<std::string>& path, const char* path_failure,
                               const char* parse_failure) {
  // The path arrives as a Result so that callers can pass a lookup straight in; its failure is
  // reported here, once the lock is already held.
  if (!path.ok()) return base::Wrap(path.error(), path_failure);
  return config::internal::ReadDocument(*path, parse_failure);
}

// Both locks are held during this read, since AcquireOrrinConfigLock takes the next-generation one
// as well. The outcome is kept in a variable so that a failed read also reaches the release.
base::Result<json::Value> ReadConfig() {
  AcquireOrrinConfigLock();
  auto doc = Read(ClientConfigPath(), "getClientConfigNodeNoLock: failed getting client config path",
                  "getClientConfigNodeNoLock: failed to construct struct from config data");
  ReleaseOrrinConfigLock();
  return doc;
}

base::Result<json::Value> ReadNextGen() {
  AcquireOrrinConfigNextGenLock();
  auto doc = Read(ClientConfigNextGenPath(), "failed getting client config path",
                  "failed to construct struct from config ng data");
  ReleaseOrrinConfigNextGenLock();
  return doc;
}

}  // namespace

base::Result<std::string> LocalDir() { return config::internal::HomeConfigDir("orrin"); }
base::Result<std::string> ClientConfigPath() { return PathFrom("ORRIN_CONFIG", "config.yaml"); }
base::Result<std::string> ClientConfigNextGenPath() {
  return PathFrom("ORRIN_CONFIG_NEXT_GEN", "config-ng.yaml");
}
base::Result<std::string> CfgMetadataFilePath() {
  return PathFrom("ORRIN_CONFIG_METADATA", ".config-metadata.yaml");
}

// Code that holds this lock must not take the next-generation lock again. Each acquisition opens
// the lock file anew, so the second one would wait for the first until the limit and then stop the
// process.
void AcquireOrrinConfigLock() {
  ConfigFileLock().Acquire(ClientConfigPath());
  AcquireOrrinConfigNextGenLock();
}
void ReleaseOrrinConfigLock() {
  ConfigFileLock().Release();
  ReleaseOrrinConfigNextGenLock();
}
void AcquireOrrinConfigNextGenLock() { NextGenLock().Acquire(ClientConfigNextGenPath()); }
void ReleaseOrrinConfigNextGenLock() { NextGenLock().Release(); }
void AcquireOrrinMetadataLock() { MetadataLock().Acquire(CfgMetadataFilePath()); }
void ReleaseOrrinMetadataLock() { MetadataLock().Release(); }

// Looks up configMetadata.settings.<key>. A missing level is the error "not found", which lets a
// caller tell an absent setting from one that is off.
base::Result<bool> IsConfigMetadataSettingsEnabled(const std::string& key) {
  AcquireOrrinMetadataLock();
  auto doc = Read(CfgMetadataFilePath(), "failed getting config metadata path",
                  "failed to construct struct from config metadata data");
  ReleaseOrrinMetadataLock();
  if (!doc.ok()) return doc.error();
  if (!doc->is_object() && !doc->is_null())
    return base::Error("failed to convert node to Metadata: yaml: unmarshal errors: cannot unmarshal into types.Metadata");
  if (key.empty()) return base::Error("key cannot be empty");
  const json::Value* meta = doc->Find("configMetadata");
  if (meta == nullptr || meta->is_null()) return base::Error("not found");
  const json::Value* settings = meta->Find("settings");
  if (settings == nullptr || settings->is_null()) return base::Error("not found");
  const json::Value* v = settings->Find(key);
  if (v == nullptr) return base::Error("not found");
  // The value is compared as text without regard to case: true and "TRUE" turn the setting on,
  // while "1" and "yes" leave it off.
  return base::EqualFoldASCII(ValueText(*v), "true");
}

base::Result<bool> UseUnifiedConfig() { return IsConfigMetadataSettingsEnabled("useUnifiedConfig"); }

base::Result<ClientConfig> GetClientConfig() {
  json::Value doc;
  auto unified = UseUnifiedConfig();
  // An error, "not found" included, counts as not unified, so reading both files is the default.
  if (unified.ok() && *unified) {
    BASE_ASSIGN_OR_RETURN(doc, ReadNextGen());
  } else {
    // The two reads follow each other and must not nest: ReadConfig has let go of the
    // next-generation lock by the time ReadNextGen takes it.
    BASE_ASSIGN_OR_RETURN(json::Value cfg, ReadConfig());
    BASE_ASSIGN_OR_RETURN(json::Value ng, ReadNextGen());
    doc = json::Value::Object();
    if (cfg.is_object()) {
      // Other keys of the first file are dropped. A "contexts" there cannot collide with the one
      // in the next-generation file, whereas "servers" in both files is an error below.
      for (const char* key : {"apiVersion", "kind", "metadata", "clientOptions", "servers", "current"})
        if (const json::Value* v = cfg.Find(key)) doc.Set(key, *v);
    }
    if (ng.is_object()) {
      for (const auto& m : ng.members()) {
        // Both files naming one key is a duplicate key of the merged document.
        if (doc.Contains(m.key())) {
          return base::Error(std::string("failed to convert node to ClientConfig: yaml: mapping key \"") +
                             std::string(m.key()) + "\" already defined");
        }
        doc.Set(m.key(), m.value);
      }
    } else if (!ng.is_null()) {
      // A scalar or a list takes the place of the merged document, so that decoding refuses it
      // with an error naming its kind.
      doc = ng;
    }
  }
  auto cfg = DecodeClientConfig(doc, true);
  if (!cfg.ok()) return base::Wrap(cfg.error(), "failed to convert node to ClientConfig");
  return cfg;
}

namespace {
// Answers from the configuration it owns; changes made to the files afterwards are not seen.
class ConfigFeatureFlags final : public FeatureFlagClient {
 public:
  explicit ConfigFeatureFlags(ClientConfig cfg) : cfg_(std::move(cfg)) {}
  base::Result<bool> IsConfigFeatureActivated(const std::string& path) override {
    return cfg_.IsConfigFeatureActivated(path);
  }

 private:
  ClientConfig cfg_;
};
}  // namespace

std::unique_ptr<FeatureFlagClient> NewFeatureFlagClient(ClientConfig cfg) {
  return std::make_unique<ConfigFeatureFlags>(std::move(cfg));
}

}  // namespace config::older
