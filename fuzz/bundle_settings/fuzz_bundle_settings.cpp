// Fuzzes the support-bundle settings file a user writes: any text loads or
// fails with an error naming the file; every key it holds then reads back
// as its text, and as a switch or a whole number or a one-line error.
#include <cerrno>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <map>
#include <string>
#include <string_view>

#include "base/strings.h"
#include "bundle/cmd/settings_store.h"
#include "fuzz/check.h"
#include "fuzz/one_line.h"
#include "fuzz/temp_file.h"
#include "yaml/json.h"

namespace {

using fuzz::Check;

fuzz::TempFile& File() {
  static auto* f = new fuzz::TempFile(".yaml");
  return *f;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  std::string_view in(reinterpret_cast<const char*>(data), size);
  std::optional<bool> sw = bundle::ParseSwitch(in);
  if (sw) Check(!base::TrimSpace(in).empty());

  const std::string& path = File().Write(in);
  bundle::SettingsStore store("SUPPORT_BUNDLER", [](const std::string&) { return std::optional<std::string>(); });
  base::Error err = store.ReadConfigFile(path);
  if (err) {
    Check(err.Message().starts_with("read config file error " + path + ": "));
    return 0;
  }
  auto doc = yaml::DecodeJSONValue(in, {.keep_scalar_text = true});
  Check(doc.ok());
  if (!doc->is_object()) return 0;
  std::map<std::string, std::string> want;  // a later key of the same name wins
  for (const auto& m : doc->members()) want[std::string(m.key())] = std::string(m.value.string_value());
  for (const auto& m : doc->members()) {
    std::string key(m.key());
    auto text = store.GetString(key);
    Check(text.ok());
    Check(*text == want[key]);
    Check(store.ConfigFold(key).has_value());
    auto b = store.GetBool(key);
    if (b.ok()) {
      Check(text->empty() || bundle::ParseSwitch(*text) == *b);
    } else {
      fuzz::CheckOneLine(b.error(), key);  // the key is named as written
    }
    auto n = store.GetInt(key);
    if (n.ok()) {
      std::string t(base::TrimSpace(*text));
      Check(text->empty() ? *n == 0 : std::strtoll(t.c_str(), nullptr, 10) == *n);
    } else {
      fuzz::CheckOneLine(n.error(), key);
    }
  }
  return 0;
}
