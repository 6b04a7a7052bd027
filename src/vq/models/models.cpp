#include "vq/models/models.h"

#include <algorithm>

#include "base/format.h"
#include "json/value.h"

namespace vq::models {

namespace {

// A JSON array of strings, parsed once.
std::vector<std::string> Parse(std::string_view array) {
  std::vector<std::string> out;
  auto v = json::Parse(array);
  if (v.ok()) {
    for (size_t i = 0; i < v->size(); i++) out.emplace_back((*v)[i].string_value());
  }
  return out;
}

bool OneOf(const std::string& v, const std::vector<std::string>& allowed) {
  return std::find(allowed.begin(), allowed.end(), v) != allowed.end();
}

std::string List(const std::vector<std::string>& allowed) {
  std::string out = "[";
  for (size_t i = 0; i < allowed.size(); i++) out += (i ? " " : "") + allowed[i];
  return out + "]";
}

base::Error Failed(std::string_view name, std::string_view in, std::string message) {
  auto p = std::make_shared<ValidationError>();
  p->Name = name;
  p->In = in;
  p->Message = message;
  return base::Error(std::move(message)).WithPayload(std::move(p));
}

}  // namespace

const std::vector<std::string>& PelloraAZTypeEnum() {
  static const std::vector<std::string> v = Parse(R"(["none","cluster","hostgroup"])");
  return v;
}
const std::vector<std::string>& ResourceTypeEnum() {
  static const std::vector<std::string> v =
      Parse(R"(["datacenter","cluster","hostgroup","folder","respool","vm","datastore","host","network"])");
  return v;
}
const std::vector<std::string>& IdentityManagementTypeEnum() {
  static const std::vector<std::string> v = Parse(R"(["oidc","ldap","none"])");
  return v;
}
const std::vector<std::string>& AvailabilityZoneTypeEnum() {
  static const std::vector<std::string> v = Parse(R"(["none","cluster","hostgroup"])");
  return v;
}

base::Error Required(std::string_view name, std::string_view in) {
  return Failed(name, in, base::Sprintf("%s in %s is required", name, in));
}

base::Error EnumFail(std::string_view name, std::string_view in, const std::vector<std::string>& allowed) {
  return Failed(name, in, base::Sprintf("%s in %s should be one of %s", name, in, List(allowed)));
}

base::Error Composite(std::vector<base::Error> errors) {
  if (errors.empty()) return {};
  std::string text = "validation failure list:";
  for (const base::Error& e : errors) text += "\n" + e.Message();
  auto p = std::make_shared<CompositeError>();
  p->Errors = std::move(errors);
  return base::Error(std::move(text)).WithPayload(std::move(p));
}

base::Error Validate(const PelloraAZType& v, const Formats*) {
  if (OneOf(v.value, PelloraAZTypeEnum())) return {};
  return EnumFail("", "body", PelloraAZTypeEnum());
}

base::Error Validate(const PelloraVirtualMachine& v, const Formats*) {
  std::vector<base::Error> errs;
  if (!v.IsTemplate.has_value()) errs.push_back(Required("isTemplate", "body"));
  // OSInfo has no rules of its own.
  return Composite(std::move(errs));
}

base::Error Validate(const PelloraManagementObject& v, const Formats*) {
  std::vector<base::Error> errs;
  if (!v.ResourceType.empty() && !OneOf(v.ResourceType, ResourceTypeEnum())) {
    errs.push_back(EnumFail("resourceType", "body", ResourceTypeEnum()));
  }
  return Composite(std::move(errs));
}

// The entries of these lists have no rules, so the records always pass.
base::Error Validate(const PelloraCluster&, const Formats*) { return {}; }
base::Error Validate(const PelloraRegion&, const Formats*) { return {}; }
base::Error Validate(const PelloraZone&, const Formats*) { return {}; }

}  // namespace vq::models
