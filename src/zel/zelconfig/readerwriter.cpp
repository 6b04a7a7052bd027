/*
 * Resolves settings from two maps, one filled by Set and one by files, with the process
 * environment consulted between them. Both maps are keyed in lower case, so each write and lookup
 * has to fold the key first. Get yields text and UnmarshalKey a structured value, but they repeat
 * the same search order and must be changed together. New initialises a store and wraps it in a
 * Client, whose Cluster API configuration client shares that same store.
 */
#include "zel/zelconfig/readerwriter.h"

#include <cstdlib>

#include "base/file.h"
#include "base/format.h"
#include "base/strings.h"
#include "yaml/json.h"

namespace zelconfigreaderwriter {
namespace {

// "cluster-name" becomes "CLUSTER_NAME". "cluster_name" gives the same variable, though the two
// remain separate keys in the maps.
std::string EnvName(const std::string& key) { return base::ReplaceAll(base::ToUpperASCII(key), "-", "_"); }

// The text form of a file value: scalars as written, structures as JSON.
std::string Text(const json::Value& v) {
  // Strings are taken out first because their JSON form would carry quotes.
  if (v.is_string()) return std::string(v.string_value());
  // A key present with a null value thus reads as empty text, not as a missing key.
  if (v.is_null()) return "";
  if (v.is_number()) return v.number_text();
  return v.ToString();
}

class Store final : public ZELConfigReaderWriter {
 public:
  base::Result<std::string> Get(const std::string& key) override {
    std::string k = base::ToLowerASCII(key);
    if (auto it = set_.find(k); it != set_.end()) return it->second;
    // Read at each call, so a later change of the environment takes effect.
    if (const char* env = std::getenv(EnvName(key).c_str())) return std::string(env);
    if (auto it = file_.find(k); it != file_.end()) return Text(it->second);
    return base::Errorf(
        "Failed to get value for variable %q. Please set the variable value using os env variables or using the "
        "config file",
        key);
  }

  base::Error Init(const std::string& settingsFile) override {
    // Values from Set are dropped too, so Init has to come before them. If reading the file then
    // fails, the store stays empty.
    set_.clear();
    file_.clear();
    if (settingsFile.empty()) return {};
    return MergeInConfig(settingsFile);
  }

  base::Error MergeInConfig(const std::string& file) override {
    // The lambda gives the early returns a single exit, where the file name is added to the error.
    // Keys are stored only after the whole text has decoded, so a failed merge leaves the store as
    // it was.
    auto read = [&]() -> base::Error {
      BASE_ASSIGN_OR_RETURN(std::string text, base::ReadUserFile(file));
      BASE_ASSIGN_OR_RETURN(json::Value doc, yaml::DecodeJSONValue(text));
      if (doc.is_null()) return {};
      if (!doc.is_object()) return base::Error("the settings file does not hold a map of keys");
      // Replaces a key's whole value: a nested map from an earlier file is not merged member by
      // member.
      for (const auto& m : doc.members()) file_[base::ToLowerASCII(m.key())] = m.value;
      return {};
    };
    if (base::Error err = read()) return base::Wrapf(err, "Error reading configuration file %q", file);
    return {};
  }

  void Set(const std::string& key, const std::string& value) override { set_[base::ToLowerASCII(key)] = value; }

  void SetMap(const std::map<std::string, std::string>& values) override {
    for (const auto& [k, v] : values) Set(k, v);
  }

  base::Result<json::Value> UnmarshalKey(const std::string& key) override {
    std::string k = base::ToLowerASCII(key);
    // Set and environment values are plain text and are decoded as YAML here, so "[1, 2]" arrives
    // as a list. File values were decoded when merged.
    if (auto it = set_.find(k); it != set_.end()) return yaml::DecodeJSONValue(it->second);
    if (const char* env = std::getenv(EnvName(key).c_str())) return yaml::DecodeJSONValue(env);
    if (auto it = file_.find(k); it != file_.end()) return it->second;
    // An unknown key gives a null value without an error, unlike in Get.
    return json::Value();
  }

 private:
  std::map<std::string, std::string> set_;
  std::map<std::string, json::Value> file_;
};

}  // namespace

std::shared_ptr<ZELConfigReaderWriter> NewReaderWriter() { return std::make_shared<Store>(); }

base::Result<std::shared_ptr<Client>> New(const std::string& settingsFile) {
  auto rw = NewReaderWriter();
  if (base::Error err = rw->Init(settingsFile)) return base::Wrap(err, "unable to initialize reader writer");
  return NewWithReaderWriter(std::move(rw));
}

base::Result<std::shared_ptr<Client>> NewWithReaderWriter(std::shared_ptr<ZELConfigReaderWriter> rw) {
  if (!rw) return base::Error("unable to create clusterctl config Client: no reader writer");
  // Copies the pointer because the next line moves it away.
  auto cc = std::make_shared<ClusterCtlConfigClient>(rw);
  return std::make_shared<Client>(std::move(rw), std::move(cc));
}

}  // namespace zelconfigreaderwriter
