// Fuzzes the client configuration document as the configuration readers
// take it from its file: any text gives its first document or an error on
// one line (the YAML reader's problem lists included); the document
// survives a trip through JSON text; and, as scalars are read as written,
// every scalar outside the subtrees that resolve is a text or null.
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "config/config.h"
#include "fuzz/check.h"
#include "fuzz/one_line.h"
#include "fuzz/temp_file.h"
#include "json/json.h"

namespace {

using fuzz::Check;

// Removed when the process ends.
fuzz::TempFile& File() {
  static fuzz::TempFile f(".yaml");
  return f;
}

// The subtrees that resolve when scalars are read as written.
const std::vector<std::vector<std::string_view>> kResolved = {
    {"contexts", "*", "additionalMetadata"},
    {"contexts", "*", "clusterOpts", "isManagementCluster"},
};

bool Resolved(const std::vector<std::string>& path) {
  for (const auto& r : kResolved) {
    if (r.size() != path.size()) continue;
    bool match = true;
    for (size_t i = 0; i < r.size() && match; ++i) match = r[i] == "*" || r[i] == path[i];
    if (match) return true;
  }
  return false;
}

void AsWritten(const json::Value& v, std::vector<std::string>& path) {
  if (Resolved(path)) return;
  if (v.is_object()) {
    for (const auto& m : v.members()) {
      path.emplace_back(m.key());
      AsWritten(m.value, path);
      path.pop_back();
    }
  } else if (v.is_array()) {
    for (const json::Value& e : v.items()) {
      path.emplace_back("#");
      AsWritten(e, path);
      path.pop_back();
    }
  } else {
    Check(v.is_string() || v.is_null());
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  std::string_view in(reinterpret_cast<const char*>(data), size);
  auto doc = config::internal::ReadDocument(File().Write(in), "failed to construct struct from config data");
  if (!doc.ok()) {
    fuzz::CheckOneLine(doc.error(), in);
    Check(doc.error().Message().find('\n') == std::string::npos);
    return 0;
  }
  // A float whose shortest form is integral reads back as an integer: the
  // texts agree, though the values differ in kind.
  std::string text = doc->ToString();
  auto back = json::Parse(text);
  Check(back.ok() && back->ToString() == text);
  std::vector<std::string> path;
  AsWritten(*doc, path);
  return 0;
}
