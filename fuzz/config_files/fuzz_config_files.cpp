// Fuzzes the configuration files a user keeps: one text read as the host
// tool's client configuration (both layouts), as the settings file of the
// cluster operations and as the feature-flag file. Any text reads or fails
// with an error; what reads answers every question about it, each key of the
// settings file reads back as written, and feature flags written out read
// back the same.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <map>
#include <string>
#include <string_view>

#include "base/strings.h"
#include "config/config.h"
#include "config/types.h"
#include "fuzz/check.h"
#include "fuzz/one_line.h"
#include "fuzz/temp_file.h"
#include "yaml/json.h"
#include "zel/zelconfig/features.h"
#include "zel/zelconfig/readerwriter.h"

namespace {

using fuzz::Check;

fuzz::TempFile& File() {
  static auto* f = new fuzz::TempFile(".yaml");
  return *f;
}

void ClientConfig(const std::string& path, bool older) {
  auto doc = config::internal::ReadDocument(path, "failed to construct struct from config data");
  if (!doc.ok()) return;
  auto cfg = config::DecodeClientConfig(*doc, older);
  if (!cfg.ok()) return;
  for (const auto& [type, ctx] : cfg->GetAllActiveContextsMap()) Check(cfg->GetContext(ctx.Name).ok());
  (void)cfg->GetAllActiveContextsList();
  (void)cfg->GetEnvConfigurations();
  (void)cfg->GetAllFeatureFlags();
  (void)cfg->IsConfigFeatureActivated("features.cluster.dual-stack");
  (void)cfg->GetCurrentServer();
  for (const auto& c : cfg->KnownContexts) {
    if (!c) continue;
    Check(cfg->HasContext(c->Name));
    (void)c->IsManagementCluster();
  }
}

// The text of a settings value as the store gives it.
std::string Text(const json::Value& v) {
  if (v.is_string()) return std::string(v.string_value());
  if (v.is_null()) return "";
  if (v.is_number()) return v.number_text();
  return v.ToString();
}

void Settings(const std::string& path, std::string_view text) {
  auto rw = zelconfigreaderwriter::NewReaderWriter();
  base::Error err = rw->Init(path);
  if (err) {
    Check(err.Message().starts_with("Error reading configuration file \"" + path + "\": "));
    return;
  }
  auto doc = yaml::DecodeJSONValue(text);
  Check(doc.ok());
  if (!doc->is_object()) return;
  // Keys match without regard to case; the last of equal keys wins.
  std::map<std::string, const json::Value*> want;
  for (const auto& m : doc->members()) want[base::ToLowerASCII(m.key())] = &m.value;
  for (const auto& [key, value] : want) {
    std::string env = base::ReplaceAll(base::ToUpperASCII(key), "-", "_");
    if (std::getenv(env.c_str()) != nullptr) continue;  // the environment comes first
    auto got = rw->Get(base::ToUpperASCII(key));
    Check(got.ok() && *got == Text(*value));
    auto structured = rw->UnmarshalKey(key);
    Check(structured.ok() && *structured == *value);
  }
  // A value the program sets is read as YAML when asked for its structure.
  rw->Set("CLUSTER_PLAN", std::string(text));
  (void)rw->UnmarshalKey("cluster_plan");
}

void Features(const std::string& path) {
  size_t slash = path.rfind('/');
  auto client = features::New(path.substr(0, slash), path.substr(slash + 1));
  Check(client.ok());
  auto flags = (*client)->GetFeatureFlags();
  if (!flags.ok()) {
    fuzz::CheckOneLine(flags.error(), "");
    return;
  }
  std::map<std::string, std::string> trimmed;
  for (const auto& [k, v] : *flags) trimmed[std::string(base::TrimSpace(k))] = v;
  Check(!(*client)->WriteFeatureFlags(*flags));
  auto back = (*client)->GetFeatureFlags();
  Check(back.ok() && *back == trimmed);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  std::string_view in(reinterpret_cast<const char*>(data), size);
  const std::string& path = File().Write(in);
  ClientConfig(path, false);
  ClientConfig(path, true);
  Settings(path, in);
  File().Write(in);
  Features(path);
  return 0;
}
