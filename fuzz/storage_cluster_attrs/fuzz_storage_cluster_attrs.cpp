// Fuzzes the storage-cluster objects' attribute text as the host answers
// it: any text decodes or fails with one line, the map holding one entry per
// member of the object, also when a member is malformed. What decoded is
// written out again with the exact keys and decodes to the same map without
// error; the datastore path is the end of the object path, or the friendly
// name when nothing is left past the folder.
#include <cstddef>
#include <cstdint>
#include <map>
#include <string>
#include <string_view>

#include "fuzz/check.h"
#include "fuzz/one_line.h"
#include "json/value.h"
#include "tarn25/object/host_storage_cluster.h"

namespace {

using fuzz::Check;
using tarn25::object::DorselObjExtAttrs;
using Attrs = std::map<std::string, DorselObjExtAttrs>;

constexpr std::string_view kFolder = "/ornex/volumes/dorselDatastore/";

bool Same(const DorselObjExtAttrs& a, const DorselObjExtAttrs& b) {
  return a.Type == b.Type && a.Class == b.Class && a.Size == b.Size && a.Path == b.Path && a.Name == b.Name;
}

std::string Written(const Attrs& attrs) {
  json::Value out = json::Value::Object();
  for (const auto& [uuid, a] : attrs) {
    json::Value v = json::Value::Object();
    v["Object type"] = json::Value(a.Type);
    v["Object class"] = json::Value(a.Class);
    v["Object size"] = json::Value(a.Size);
    v["Object path"] = json::Value(a.Path);
    v["User friendly name"] = json::Value(a.Name);
    out[uuid] = std::move(v);
  }
  return out.ToString();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  std::string_view in(reinterpret_cast<const char*>(data), size);
  auto [attrs, err] = tarn25::object::DecodeDorselObjExtAttrs(in);
  if (err) fuzz::CheckOneLine(err, in);

  auto doc = json::Parse(in);
  Check(doc.ok() || err);
  if (doc.ok() && doc->is_object()) {
    Check(attrs.size() == doc->members().size());
    for (const json::Member& m : doc->members()) Check(attrs.count(std::string(m.key())) == 1);
  } else {
    Check(attrs.empty());
    Check(!doc.ok() || doc->is_null() == !err);
  }

  auto [again, again_err] = tarn25::object::DecodeDorselObjExtAttrs(Written(attrs));
  Check(!again_err && again.size() == attrs.size());
  for (const auto& [uuid, a] : attrs) {
    auto it = again.find(uuid);
    Check(it != again.end() && Same(it->second, a));
    std::string path = a.DatastorePath(kFolder);
    Check(path == a.Name || (!path.empty() && a.Path.ends_with(path)));
    if (a.Path.starts_with(kFolder) && a.Path.size() > kFolder.size()) Check(std::string(kFolder) + path == a.Path);
  }
  return 0;
}
