#include "bundle/cmd/settings_store.h"

#include <cstdlib>

#include "base/file.h"
#include "base/format.h"
#include "base/numbers.h"
#include "base/strings.h"
#include "yaml/json.h"

namespace bundle {

SettingsStore::SettingsStore(std::string env_prefix, Getenv getenv)
    : prefix_(std::move(env_prefix)), getenv_(std::move(getenv)) {
  if (!getenv_) {
    getenv_ = [](const std::string& name) -> std::optional<std::string> {
      const char* v = std::getenv(name.c_str());
      if (v == nullptr) return std::nullopt;
      return std::string(v);
    };
  }
}

void SettingsStore::BindFlag(const std::string& key, const cli::Flag* flag) { flags_[key] = flag; }

std::string SettingsStore::EnvName(const std::string& key) const {
  return prefix_ + "_" + base::ToUpperASCII(key);
}

base::Error SettingsStore::ReadConfigFile(const std::string& path) {
  auto text = base::ReadUserFile(path);
  if (!text.ok()) return base::Errorf("read config file error %s: %w", path, text.error());
  yaml::JSONDecodeOptions opts;
  opts.keep_scalar_text = true;
  auto doc = yaml::DecodeJSONValue(*text, opts);
  if (!doc.ok()) return base::Errorf("read config file error %s: %w", path, doc.error());
  if (doc->is_null()) return base::Error();
  if (!doc->is_object()) {
    return base::Errorf("read config file error %s: %w", path,
                        base::Error("the file must hold a mapping of settings keys"));
  }
  for (const auto& m : doc->members()) {
    std::string key(m.key());
    const json::Value& v = m.value;
    if (v.is_string()) {
      config_[key] = std::string(v.string_value());
    } else if (v.is_null()) {
      config_[key] = "";
    } else {
      return base::Errorf("read config file error %s: %w", path,
                          base::Errorf("the value of %q must be a scalar", key));
    }
  }
  return base::Error();
}

std::optional<SettingsStore::Found> SettingsStore::Lookup(const std::string& key) const {
  auto f = flags_.find(key);
  const cli::Flag* flag = f == flags_.end() ? nullptr : f->second;
  if (flag != nullptr && flag->changed) return Found{flag->Value(), "flag --" + key};
  if (flag != nullptr) {
    // An empty variable counts as unset, so it cannot blank out a default.
    if (auto v = getenv_(EnvName(key)); v && !v->empty()) return Found{*v, EnvName(key)};
  }
  if (auto c = config_.find(key); c != config_.end()) return Found{c->second, "config file"};
  if (flag != nullptr) return Found{flag->Value(), "default"};
  return std::nullopt;
}

std::optional<std::string> SettingsStore::ConfigFold(const std::string& key) const {
  for (const auto& [k, v] : config_) {
    if (base::EqualFoldASCII(k, key)) return v;
  }
  return std::nullopt;
}

base::Result<std::string> SettingsStore::GetString(const std::string& key) const {
  auto f = Lookup(key);
  return f ? f->value : std::string();
}

std::optional<bool> ParseSwitch(std::string_view text) {
  std::string t = base::ToLowerASCII(base::TrimSpace(text));
  if (t == "1" || t == "t" || t == "true" || t == "yes" || t == "y" || t == "on") return true;
  if (t == "0" || t == "f" || t == "false" || t == "no" || t == "n" || t == "off") return false;
  return std::nullopt;
}

base::Result<bool> SettingsStore::GetBool(const std::string& key) const {
  auto f = Lookup(key);
  if (!f || f->value.empty()) return false;
  auto b = ParseSwitch(f->value);
  if (!b) return base::Errorf("invalid value %q for %s (from %s): want true or false", f->value, key, f->source);
  return *b;
}

base::Result<int> SettingsStore::GetInt(const std::string& key) const {
  auto f = Lookup(key);
  if (!f || f->value.empty()) return 0;
  std::optional<int64_t> v = base::ParseIntIn(base::TrimSpace(f->value), INT32_MIN, INT32_MAX);
  if (!v) {
    return base::Errorf("invalid value %q for %s (from %s): want a whole number", f->value, key,
                        f->source);
  }
  return static_cast<int>(*v);
}

}  // namespace bundle
