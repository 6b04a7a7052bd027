// Data values given from outside the template files: YAML files, environment
// variables under a prefix and key=value texts, each turned into an overlay
// data-values document in a fixed order of precedence.
//
//   DataValuesFlags f;
//   f.KVsFromYAML = {"app.replicas=3", "@lib:name=web"};
//   auto r = f.AsOverlays(/*strict=*/false);   // {own library, other libraries}
//
// Order: files, then environment prefixes (plain, YAML), then key=value
// (plain, YAML), then key=file; a later envelope overrides an earlier one.
//
// Thread-safety: the flags are only read; one call at a time per instance.
#pragma once

#include <functional>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "base/result.h"
#include "qiz/workspace/envelope.h"
#include "yaml/document.h"

namespace qiz::workspace {

class DataValuesFlags {
 public:
  std::vector<std::string> EnvFromStrings{};  // [@lib:]PREFIX, plain values
  std::vector<std::string> EnvFromYAML{};     // [@lib:]PREFIX, YAML values
  std::vector<std::string> KVsFromStrings{};  // [@lib:]a.b=value
  std::vector<std::string> KVsFromYAML{};     // [@lib:]a.b=yaml
  std::vector<std::string> KVsFromFiles{};    // [@lib:]a.b=path
  std::vector<std::string> FromFiles{};       // [@lib:]path of a YAML file
  bool Inspect = false;
  bool InspectSchema = false;
  // Replace the process environment ("NAME=value") and the file system.
  std::function<std::vector<std::string>()> EnvironFunc{};
  std::function<base::Result<std::string>(const std::string&)> ReadFileFunc{};

  using Envelopes = std::vector<std::shared_ptr<datavalues::Envelope>>;
  // The envelopes for the library being evaluated, then those for others.
  base::Result<std::pair<Envelopes, Envelopes>> AsOverlays(bool strict) const;

 private:
  base::Result<std::string> ReadFile(const std::string& path) const;
  base::Error File(const std::string& arg, bool strict, Envelopes& out) const;
  base::Error Env(const std::string& arg, bool yaml, bool strict, Envelopes& out) const;
  base::Error KV(const std::string& arg, bool yaml, bool strict, Envelopes& out) const;
  base::Error KVFile(const std::string& arg, Envelopes& out) const;
};

// One document of a data-values file.
class DataValuesFile {
 public:
  explicit DataValuesFile(const yaml::meta::Document& doc) : doc_(doc.DeepCopy()) {}
  // A copy prepared for a plain merge.
  base::Result<std::shared_ptr<yaml::meta::Document>> AsOverlay() const;

 private:
  std::shared_ptr<yaml::meta::Document> doc_;
};

}  // namespace qiz::workspace
