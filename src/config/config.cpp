/*
 * Locates the client configuration file and reads contexts from it under a lock. A read takes the
 * lock, turns the file into a generic document, gives the lock back and only then looks at the
 * result, so decoding into a ClientConfig happens with the lock already free.
 * GetAllActiveContextsMap goes through ReadClientConfig, while GetContext does the same steps
 * itself and then searches the decoded list.
 */
#include "config/config.h"

#include <cstdlib>

#include "base/file.h"
#include "config/lock.h"
#include "config/yamldoc.h"

namespace config {
namespace {

// Created on first use and never deleted, so it stays usable even while static objects are
// destroyed at exit.
ConfigLock& QelLock() {
  static ConfigLock* lock = new ConfigLock(
      ".qel.lock", {"cannot get config path while acquiring lock on qel config file, reason: %v",
                    "cannot acquire lock for qel config file, reason: %v",
                    "cannot release lock for qel config file, reason: %v"});
  return *lock;
}

// The caller must hold the lock; nothing here checks that it does.
base::Result<json::Value> ReadUnderLock() {
  BASE_ASSIGN_OR_RETURN_CTX(std::string path, ClientConfigPath(), "failed getting client config path");
  return internal::ReadDocument(path, "failed to construct struct from config data");
}

base::Result<ClientConfig> Convert(const json::Value& doc) {
  auto cfg = DecodeClientConfig(doc, false);
  if (!cfg.ok()) return base::Wrap(cfg.error(), "failed to convert node to ClientConfig");
  return cfg;
}

}  // namespace

namespace internal {

base::Result<json::Value> ReadDocument(const std::string& path, const char* parse_failure) {
  if (path.empty()) return json::Value::Object();
  // Read while the lock is held: a FIFO or a device in the file's place must
  // neither block nor feed the reader without end.
  auto text = base::ReadRegularFile(path, kMaxConfigFileSize);
  // The refusal has to be tested first: the next line turns the remaining read failures into an
  // empty document and would hide this one too.
  if (!text.ok() && text.error().Find<base::FileRefused>()) return text.error();
  if (!text.ok() || text->empty()) return json::Value::Object();
  auto doc = DecodeYAMLDocument(*text, Scalars::kAsWritten);
  // The inner wrap adds the path and the outer one the caller's text, giving "failed to construct
  // struct from config data: <path>: yaml: ...".
  if (!doc.ok()) return base::Wrap(base::Wrap(doc.error(), path), parse_failure);
  if (!doc->has_value()) return json::Value::Object();
  return std::move(**doc);
}

base::Result<std::string> HomeConfigDir(std::string_view tool) {
  base::Result<std::string> home = base::HomeDir();
  if (!home.ok()) return base::Wrap(home.error(), "could not locate local " + std::string(tool) + " dir");
  std::string h = std::move(*home);
  // One trailing slash is removed: /home/u/ and /home/u both give /home/u/.config/qel. The size
  // test leaves a home of just "/" as it is.
  if (h.size() > 1 && h.back() == '/') h.pop_back();
  return h + "/.config/" + std::string(tool);
}

}  // namespace internal

base::Result<std::string> LocalDir() { return internal::HomeConfigDir("qel"); }

base::Result<std::string> ClientConfigPath() {
  // The folder is worked out first, so an unusable HOME is an error even when QEL_CONFIG names the
  // file. A QEL_CONFIG that is set but empty counts as set, and ReadDocument answers its empty
  // path with an empty document.
  BASE_ASSIGN_OR_RETURN(std::string dir, LocalDir());
  if (const char* p = std::getenv("QEL_CONFIG")) return std::string(p);
  return dir + "/config.yaml";
}

void AcquireQelConfigLock() { QelLock().Acquire(ClientConfigPath()); }
void ReleaseQelConfigLock() { QelLock().Release(); }

base::Result<ClientConfig> ReadClientConfig() {
  // No return stands between taking and releasing the lock; the error in doc is looked at only
  // afterwards, so a failed read gives the lock back too.
  AcquireQelConfigLock();
  auto doc = ReadUnderLock();
  ReleaseQelConfigLock();
  if (!doc.ok()) return doc.error();
  return Convert(*doc);
}

base::Result<Context> GetContext(const std::string& name) {
  AcquireQelConfigLock();
  auto doc = ReadUnderLock();
  ReleaseQelConfigLock();
  if (!doc.ok()) return doc.error();
  // Tested after the read, so a file that cannot be parsed is reported in preference to an empty
  // name.
  if (name.empty()) return base::Error("context name cannot be empty");
  BASE_ASSIGN_OR_RETURN(ClientConfig cfg, Convert(*doc));
  // The list can hold null entries, from an item such as "- null", hence the test of c. When two
  // contexts share a name, the first one wins.
  for (const auto& c : cfg.KnownContexts)
    if (c && c->Name == name) return *c;
  return base::Error("context " + name + " not found");
}

base::Result<std::map<ContextType, Context>> GetAllActiveContextsMap() {
  BASE_ASSIGN_OR_RETURN(ClientConfig cfg, ReadClientConfig());
  return cfg.GetAllActiveContextsMap();
}

}  // namespace config
