// Fuzzes the files a user hands the add-on commands: the values file of an
// install, the repository file of "repository create" and the configuration
// a migration reads from a package install. Any text reads or fails with an
// error naming what failed; values read are JSON that writes and reads back
// the same, and a repository that decodes encodes and decodes equal.
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

#include "fuzz/check.h"
#include "fuzz/temp_file.h"
#include "json/json.h"
#include "yaml/json.h"
#include "zel/client/addons.h"

namespace {

using fuzz::Check;

fuzz::TempFile& File() {
  static auto* f = new fuzz::TempFile(".yaml");
  return *f;
}

void SameAfterWriting(const json::Value& v) {
  auto back = json::Parse(v.ToString());
  Check(back.ok() && *back == v);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  std::string_view in(reinterpret_cast<const char*>(data), size);

  const std::string& path = File().Write(in);
  auto values = client::composeAddonConfigJSON(path);
  if (values.ok()) {
    SameAfterWriting(*values);
  } else {
    Check(values.error().Message().find(path) != std::string::npos);
  }

  auto migrated = client::BytesToApiextensionsJSON(in);
  if (migrated.ok()) {
    Check(migrated->has_value() == !in.empty());
    if (*migrated) SameAfterWriting(**migrated);
  } else {
    Check(migrated.error().Message().starts_with("failed to "));
  }

  auto docs = yaml::DecodeJSONValues(in);
  if (docs.ok() && !docs->empty()) {
    client::addons::AddonRepository repo;
    if (!json::UnmarshalValue(docs->front(), &repo)) {
      auto text = json::Marshal(repo);
      Check(text.ok());
      client::addons::AddonRepository again;
      Check(!json::Unmarshal(*text, &again));
      Check(again == repo);
    }
  }
  return 0;
}
