/*
 * Keeps feature flags in a JSON file whose path is fixed when New builds the client. Nothing is
 * cached: both lookups go through GetFeatureFlags, which opens and parses the file again, so a
 * change on disk shows at the next call. A missing or malformed file is therefore an error for the
 * lookups too, not a disabled feature.
 */
#include "zel/zelconfig/features.h"

#include <sys/stat.h>

#include "base/file.h"
#include "base/format.h"
#include "base/strings.h"
#include "json/value.h"

namespace features {
namespace {

class FileClient final : public Client {
 public:
  explicit FileClient(std::string path) : featureFlagConfigPath_(std::move(path)) {}

  base::Result<std::string> GetFeatureFlag(const std::string& name) override {
    BASE_ASSIGN_OR_RETURN(auto flags, GetFeatureFlags());
    auto it = flags.find(name);
    // An absent name is an error here, whereas IsFeatureFlagEnabled answers false for it.
    if (it == flags.end()) return base::Errorf("feature flag %s not set", name);
    return it->second;
  }

  base::Result<std::map<std::string, std::string>> GetFeatureFlags() override {
    BASE_ASSIGN_OR_RETURN_CTX(base::File f, base::Open(featureFlagConfigPath_), "failed to open feature flag file");
    BASE_ASSIGN_OR_RETURN_CTX(std::string text, f.ReadAll(), "failed to read feature flag file");
    auto bad = [](const base::Error& e) { return base::Wrap(e, "failed to unmarshal feature flag json data"); };
    auto doc = json::Parse(text);
    if (!doc.ok()) return bad(doc.error());
    if (!doc->is_object()) return bad(base::Error("json: the file does not hold an object"));
    std::map<std::string, std::string> flags;
    for (const auto& m : doc->members()) {
      // One value that is not a string fails the whole read: with {"a": "1", "b": true} even a
      // lookup of "a" returns an error.
      if (!m.value.is_string()) return bad(base::Errorf("json: the value of %q is not a text", m.key()));
      flags[std::string(m.key())] = std::string(m.value.string_value());
    }
    return flags;
  }

  base::Result<bool> IsFeatureFlagEnabled(const std::string& name) override {
    BASE_ASSIGN_OR_RETURN(auto flags, GetFeatureFlags());
    return flags.count(name) > 0;
  }

  base::Error WriteFeatureFlags(const std::map<std::string, std::string>& flags) override {
    std::map<std::string, std::string> trimmed;
    // Names that become equal by trimming collapse into one, and the later in map order wins: " a"
    // sorts before "a", so the value of "a" is kept. Flags already in the file are not read or
    // merged, so callers must pass the complete set.
    for (const auto& [k, v] : flags) trimmed[std::string(base::TrimSpace(k))] = v;
    json::Value obj = json::Value::Object();
    for (const auto& [k, v] : trimmed) obj.Set(k, json::Value(v));
    // With a umask of 022 the mode comes to 0644.
    BASE_ASSIGN_OR_RETURN_CTX(base::File f, base::Create(featureFlagConfigPath_, 0666 & ~CurrentUmask()),
                              "failed to create feature flag file");
    if (base::Error err = f.Write(obj.ToString())) return base::Wrap(err, "failed to write to feature flag file");
    // The result of closing is passed on, so a failure at that point is not taken for a finished
    // write.
    return f.Close();
  }

 private:
  // umask offers no plain read: it returns the old mask only while setting a new one, hence the
  // second call to put the old one back.
  static mode_t CurrentUmask() {
    mode_t m = umask(0);
    umask(m);
    return m;
  }

  std::string featureFlagConfigPath_;
};

}  // namespace

base::Result<std::shared_ptr<Client>> New(const std::string& folder, const std::string& fileName) {
  if (folder.empty()) return base::Error("featureFlagsConfigFolder connot be empty");
  // Only the file name has a default.
  std::string name = fileName.empty() ? "features.json" : fileName;
  return std::shared_ptr<Client>(std::make_shared<FileClient>(base::JoinPath(folder, name)));
}

}  // namespace features
