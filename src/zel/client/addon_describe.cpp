// Available-addon description, default values and values validation.
#include "base/format.h"
#include "base/strings.h"
#include "yaml/json.h"
#include "zel/client/addons.h"
#include "zel/client/client.h"
#include "zel/schema/schema.h"

namespace client {
namespace {

// The definition's schema document, or null when it has none.
const json::Value* SchemaOf(const addons::AddonConfigDefinition& def) {
  const json::Value* v = def.Spec.Schema.OpenAPIV3Schema.As<json::Value>();
  return v != nullptr && !v->is_null() ? v : nullptr;
}

base::Error NoSchema(const std::string& ns, const std::string& name) {
  return base::Errorf("AddonConfigDefinition %s/%s has no schema", ns, name);
}

// Splits after dropping one trailing line break.
std::vector<std::string_view> Lines(const std::string& text) {
  std::string_view t = text;
  if (!t.empty() && t.back() == '\n') t.remove_suffix(1);
  return base::Split(t, "\n");
}

}  // namespace

std::string removeEmptyMaps(const std::string& text) {
  std::string out;
  for (std::string_view line : Lines(text)) {
    size_t at = line.find(": {}");
    if (at == std::string_view::npos) {
      out.append(line);
    } else {
      out.append(line.substr(0, at)).append(":").append(line.substr(at + 4));
    }
    out += "\n";
  }
  return out;
}

std::string commentDefaultValues(const std::string& text) {
  std::string out;
  for (std::string_view line : Lines(text)) out += base::Sprintf("# %s\n", line);
  return out;
}

base::Result<std::string> DefaultValues(const std::string& schemaYAML) {
  if (schemaYAML.empty()) return std::string();
  BASE_ASSIGN_OR_RETURN(json::Value doc, yaml::DecodeJSONValue(schemaYAML));
  BASE_ASSIGN_OR_RETURN(schema::SchemaPtr s, schema::Parse(doc));
  BASE_RETURN_IF_ERROR(schema::CheckStructural(*s));
  if (s->properties.empty()) return std::string();
  json::Value values = json::Value::Object();
  schema::SchemaDefault(values, s.get());
  BASE_ASSIGN_OR_RETURN(std::string text, yaml::EncodeJSONValue(values, {.indent = 2, .sort_keys = true}));
  return commentDefaultValues(removeEmptyMaps(text));
}

base::Result<std::string> DescribeAddonConfigDefWithClient(clusterclient::Resources& cc, const std::string& name,
                                                           const std::string& ns) {
  addons::AddonConfigDefinition def;
  if (base::Error err = cc.GetResource(def, name, ns, nullptr, std::nullopt)) {
    return base::Wrap(err, base::Sprintf("when getting AddonConfigDefinition with name %s", name));
  }
  const json::Value* doc = SchemaOf(def);
  if (doc == nullptr) return NoSchema(ns, name);
  BASE_ASSIGN_OR_RETURN(std::string serialized, yaml::EncodeJSONValue(*doc));
  BASE_ASSIGN_OR_RETURN(std::string out, DefaultValues(serialized));
  if (out.empty()) return base::Error("no user configurable values");
  return out;
}

base::Result<AvalAddonDescription> DescribeAddonConfigWithClient(clusterclient::Resources& cc,
                                                                 const addons::AddonRelease& release) {
  const auto& ref = release.Spec.AddonConfigDefinitionRef;
  if (!ref) return base::Error("can not get default config values for the addon");
  auto doc = DescribeAddonConfigDefWithClient(cc, ref->Name, ref->Namespace);
  if (!doc.ok()) {
    return base::Wrap(doc.error(), base::Sprintf("when getting the AddonConfigDefinition %s under namespace %s",
                                                 ref->Name, ref->Namespace));
  }
  return AvalAddonDescription{release, *doc};
}

base::Result<AvalAddonDescription> DescribeAddonReleaseWithClient(clusterclient::Resources& cc, const std::string& name,
                                                                  const std::string& version,
                                                                  const std::string& releaseName, bool exportSchema) {
  addons::AddonRelease r;
  if (base::Error err = cc.GetResource(r, releaseName, kAddonPublicNamespace, nullptr, std::nullopt)) {
    return base::Wrap(err, base::Sprintf("when getting the addonRelease with name %s", releaseName));
  }
  BASE_RETURN_IF_ERROR(CheckReleaseMatches(r, name, version));
  if (exportSchema) return DescribeAddonConfigWithClient(cc, r);
  return AvalAddonDescription{r, ""};
}

base::Result<AvalAddonDescription> DescribeAvalAddonWithClient(clusterclient::Resources& cc, const std::string& name,
                                                               const std::string& version, bool exportSchema) {
  addons::AddonReleaseList list;
  if (base::Error err = cc.ListResources(list, InNamespace(kAddonPublicNamespace))) {
    return base::Wrap(err, "when getting all the available addons");
  }
  if (list.Items) {
    for (const addons::AddonRelease& r : *list.Items) {
      if (r.Spec.AddonRef.Name != name || r.Spec.Version != version) continue;
      if (exportSchema) return DescribeAddonConfigWithClient(cc, r);
      return AvalAddonDescription{r, ""};
    }
  }
  return base::Errorf("can not get the addon %s with version %s", name, version);
}

base::Result<AvalAddonDescription> ZelClient::DescribeAvalAddon(const DescribeAvalAddonOptions& o) {
  auto cc = getClusterClient();
  if (!cc.ok()) {
    return base::Wrap(cc.error(),
                      base::Sprintf("unable to get cluster client while getting the available addon %s details", o.Name));
  }
  if (!o.AddonReleaseName.empty()) {
    return DescribeAddonReleaseWithClient(**cc, o.Name, o.Version, o.AddonReleaseName, o.ExportConfigSchema);
  }
  return DescribeAvalAddonWithClient(**cc, o.Name, o.Version, o.ExportConfigSchema);
}

base::Error ValidateAgainstSchema(const std::optional<json::Value>& values, const json::Value* openAPIV3Schema) {
  if (openAPIV3Schema == nullptr) return base::Error("schema is nil or incomplete");
  auto s = schema::Parse(*openAPIV3Schema);
  if (!s.ok()) return base::Wrap(s.error(), "failed to create schema validator");
  json::Value value = values && !values->is_null() ? *values : json::Value::Object();
  base::Error err = schema::Validate(value, **s);
  if (err) return base::Errorf("validation failed: %w", err);
  return {};
}

base::Error ValidateCustomAddonConfigWithClient(clusterclient::Resources& cc, const std::optional<json::Value>& values,
                                                const std::string& definition, const std::string& ns) {
  addons::AddonConfigDefinition def;
  if (base::Error err = cc.GetResource(def, definition, ns, nullptr, std::nullopt)) {
    return base::Wrap(err, base::Sprintf("failed to get AddonConfigDefinition %q in namespace %q", definition, ns));
  }
  const json::Value* doc = SchemaOf(def);
  if (doc == nullptr) return NoSchema(ns, definition);
  return ValidateAgainstSchema(values, doc);
}

}  // namespace client
