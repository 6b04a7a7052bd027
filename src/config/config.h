// The host tool's client configuration: where it is, and the contexts in it.
//
//   auto dir = config::LocalDir();               // $HOME/.config/qel
//   auto ctx = config::GetContext("wc");          // read under ".qel.lock"
//   auto active = config::GetAllActiveContextsMap();
//
// Every read takes the exclusive lock ".qel.lock" beside the configuration
// file (waiting at most 10 minutes) and releases it afterwards; a failure to
// take or release it stops the process with a message and status 1. The
// file is only read, never written. A missing, unreadable or empty file
// reads as a configuration without contexts.
#pragma once

#include <map>
#include <string>
#include <string_view>

#include "base/result.h"
#include "config/types.h"

namespace config {

base::Result<std::string> LocalDir();
base::Result<std::string> ClientConfigPath();
void AcquireQelConfigLock();
void ReleaseQelConfigLock();
base::Result<Context> GetContext(const std::string& name);
base::Result<std::map<ContextType, Context>> GetAllActiveContextsMap();
// The whole record, read under the lock (tests and diagnostics).
base::Result<ClientConfig> ReadClientConfig();

namespace internal {
// The largest configuration file read (16 MiB).
inline constexpr size_t kMaxConfigFileSize = size_t{16} << 20;
// Reads a configuration file into a document: the empty document when the
// file is missing, unreadable, empty or holds no document; an error naming
// the file when it is not a regular file or larger than the limit.
base::Result<json::Value> ReadDocument(const std::string& path, const char* parse_failure);
// "$HOME/.config/<tool>" ($HOME without a trailing "/"); an error naming the
// tool's folder when $HOME is unset or empty.
base::Result<std::string> HomeConfigDir(std::string_view tool);
}  // namespace internal

}  // namespace config
