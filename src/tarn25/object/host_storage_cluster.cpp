// The host's storage-cluster systems.
#include "tarn25/object/host_storage_cluster.h"

#include "base/format.h"
#include "base/strings.h"
#include "json/value.h"
#include "tarn25/methods/methods.h"
#include "tarn25/mo/records/HostDorselSystem.h"
#include "tarn25/object/object_internal.h"
#include "tarn25/types/types/DorselHostConfigInfoNetworkInfo.h"
#include "tarn25/types/types/DorselHostConfigInfoNetworkInfoPortConfig.h"
#include "tarn25/types/types/UpdateDorsel_Task.h"
#include "tarn25/types/types/UpdateDorsel_TaskResponse.h"
#include "tarn25/types/types/QueryDorselObjectUuidsByFilter.h"
#include "tarn25/types/types/QueryDorselObjectUuidsByFilterResponse.h"
#include "tarn25/types/types/GetDorselObjExtAttrs.h"
#include "tarn25/types/types/GetDorselObjExtAttrsResponse.h"
#include "tarn25/types/types/DeleteDorselObjects.h"
#include "tarn25/types/types/DeleteDorselObjectsResponse.h"

namespace tarn25::object {

base::Result<Task> HostDorselSystem::Update(const base::Context& ctx, const types::DorselHostConfigInfo& config) const {
  return Start(*this, ctx, With(&types::UpdateDorsel_Task::Config, config));
}

base::Error HostDorselSystem::updateVnic(const base::Context& ctx, const std::string& device, bool add) const {
  mo::HostDorselSystem ds;
  BASE_RETURN_IF_ERROR(Properties(ctx, r_, {"config.networkInfo.port"}, &ds));
  types::DorselHostConfigInfo config = ds.Config;
  rt::List<types::DorselHostConfigInfoNetworkInfoPortConfig> ports;
  if (config.NetworkInfo) {
    for (const auto& p : config.NetworkInfo->Port) {
      if (p.Device != device) ports.push_back(p);
    }
  }
  if (add) {
    types::DorselHostConfigInfoNetworkInfoPortConfig p;
    p.Device = device;
    ports.push_back(std::move(p));
  }
  if (!config.NetworkInfo) config.NetworkInfo.emplace();
  config.NetworkInfo->Port = std::move(ports);
  BASE_ASSIGN_OR_RETURN(Task t, Update(ctx, config));
  return t.WaitForResult(ctx).second;
}

std::string DorselObjExtAttrs::DatastorePath(std::string_view dir) const {
  std::string out = Path.size() >= dir.size() ? Path.substr(dir.size()) : Path;
  return out.empty() ? Name : out;
}

namespace {

struct AttrKey {
  std::string_view key;
  std::string DorselObjExtAttrs::*member;
};
constexpr AttrKey kAttrKeys[] = {
    {"Object type", &DorselObjExtAttrs::Type}, {"Object class", &DorselObjExtAttrs::Class},
    {"Object size", &DorselObjExtAttrs::Size}, {"Object path", &DorselObjExtAttrs::Path},
    {"User friendly name", &DorselObjExtAttrs::Name},
};

const char* KindName(const json::Value& v) {
  switch (v.kind()) {
    case json::Kind::kBool: return "bool";
    case json::Kind::kNumber: return "number";
    case json::Kind::kString: return "string";
    case json::Kind::kArray: return "array";
    case json::Kind::kObject: return "object";
    default: return "null";
  }
}

// The member the key names: an exact match first, then one without case.
const AttrKey* KeyFor(std::string_view name) {
  for (const AttrKey& k : kAttrKeys) {
    if (k.key == name) return &k;
  }
  for (const AttrKey& k : kAttrKeys) {
    if (base::EqualFoldASCII(k.key, name)) return &k;
  }
  return nullptr;
}

}  // namespace

std::pair<std::map<std::string, DorselObjExtAttrs>, base::Error> DecodeDorselObjExtAttrs(std::string_view text) {
  std::map<std::string, DorselObjExtAttrs> out;
  auto doc = json::Parse(text);
  if (!doc.ok()) return {std::move(out), doc.error()};
  if (doc->is_null()) return {std::move(out), base::Error()};
  if (!doc->is_object()) {
    return {std::move(out), base::Errorf("json: cannot unmarshal %s into a map of object attributes", KindName(*doc))};
  }
  // Like the platform's decoder: a mismatch is remembered and the rest
  // still decoded; the first one is the error.
  base::Error first;
  for (const json::Member& m : doc->members()) {
    DorselObjExtAttrs& attrs = out[std::string(m.key())];
    if (m.value.is_null()) continue;
    if (!m.value.is_object()) {
      if (!first) first = base::Errorf("json: cannot unmarshal %s into the attributes of %q", KindName(m.value), m.key());
      continue;
    }
    for (const json::Member& f : m.value.members()) {
      const AttrKey* k = KeyFor(f.key());
      if (k == nullptr || f.value.is_null()) continue;
      if (!f.value.is_string()) {
        if (!first) first = base::Errorf("json: cannot unmarshal %s into the text %q of %q", KindName(f.value), k->key, m.key());
        continue;
      }
      attrs.*(k->member) = std::string(f.value.string_value());
    }
  }
  return {std::move(out), first};
}

base::Result<std::vector<std::string>> HostDorselInternalSystem::QueryDorselObjectUuidsByFilter(
    const base::Context& ctx, const std::vector<std::string>& uuids, int32_t limit, int32_t version) const {
  types::QueryDorselObjectUuidsByFilter req;
  req.Uuids = uuids;
  req.Limit = limit;
  req.Version = version;
  return ReturnedOrEmpty(*this, ctx, req);
}

std::pair<std::map<std::string, DorselObjExtAttrs>, base::Error> HostDorselInternalSystem::GetDorselObjExtAttrs(
    const base::Context& ctx, const std::vector<std::string>& uuids) const {
  types::GetDorselObjExtAttrs req;
  req.Uuids = uuids;
  auto res = Reply(*this, ctx, req);
  if (!res.ok()) return {{}, res.error()};
  return DecodeDorselObjExtAttrs(*res ? (*res)->Returnval : std::string());
}

base::Result<std::vector<types::HostDorselInternalSystemDeleteDorselObjectsResult>>
HostDorselInternalSystem::DeleteDorselObjects(const base::Context& ctx, const std::vector<std::string>& uuids,
                                              std::optional<bool> force) const {
  types::DeleteDorselObjects req;
  req.Uuids = uuids;
  req.Force = force;
  BASE_ASSIGN_OR_RETURN(auto results, ReturnedOrEmpty(*this, ctx, req));
  std::vector<types::HostDorselInternalSystemDeleteDorselObjectsResult> out;
  if (results) out.assign(results->begin(), results->end());
  return out;
}

}  // namespace tarn25::object
