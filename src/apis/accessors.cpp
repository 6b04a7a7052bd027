/*
 * Fills in status fields, counts and encodes value sources, and builds text keys and reference
 * lists for template outputs. The functions hold no shared state and work only on their arguments.
 * Counting and encoding treat an empty inline map differently, so a count of 1 can go with the
 * text "{}".
 */
#include "apis/accessors.h"

#include "base/format.h"
#include "json/json.h"

namespace apis::run::v1alpha2 {

void SetStatus(AddonStatus& status, std::string_view name, std::string_view version) {
  status.Name = std::string(name);
  status.Version = std::string(version);
}

}  // namespace apis::run::v1alpha2

namespace apis::run::v1alpha3 {

int CountFields(const ValuesFrom* values) {
  if (values == nullptr) return 0;
  return int(values->Inline.has_value()) + int(!values->SecretRef.empty()) + int(bool(values->ProviderRef));
}

// Members as the field tags have them, except that a present but empty
// inline map is left out like an absent one.
base::Result<std::string> MarshalJSON(const ValuesFrom& v) {
  std::string out = "{";
  auto add = [&out](std::string_view key, base::Result<std::string> text) -> base::Error {
    if (!text.ok()) return text.error();
    // The text starts as a lone "{", so a size above 1 means a member is already written and a
    // comma is due. With only providerRef set, no comma appears.
    if (out.size() > 1) out += ',';
    out.append("\"").append(key).append("\":").append(*text);
    return {};
  };
  // The encoder escapes the hook's output as its own options say.
  const json::EncodeOptions plain{.escape_html = false};
  if (v.Inline && !v.Inline->empty()) BASE_RETURN_IF_ERROR(add("inline", json::Marshal(*v.Inline, plain)));
  if (!v.SecretRef.empty()) BASE_RETURN_IF_ERROR(add("secretRef", json::Marshal(v.SecretRef, plain)));
  if (v.ProviderRef) BASE_RETURN_IF_ERROR(add("providerRef", json::Marshal(*v.ProviderRef, plain)));
  out += '}';
  return out;
}

}  // namespace apis::run::v1alpha3

namespace apis::addons::v1alpha1 {

std::string Key(const TemplateOutputResource& out) {
  // When both outputs are set, the supervisor one wins and the target is ignored.
  if (const auto& s = out.SupervisorNamespaceOutput)
    return base::Sprintf("%s/%s/%s", s->APIVersion, s->Kind, s->Name);
  if (const auto& t = out.TargetClusterOutput)
    return base::Sprintf("%s/%s/%s/%s", t->APIVersion, t->Kind, t->Name, t->Namespace);
  return "";
}

void SetOutputRef(AddonConfig& config, const rt::List<TemplateOutputResource>& outputs) {
  rt::List<TemplateOutputResource> refs;
  for (const TemplateOutputResource& o : outputs) {
    // Template stays at its default here. The list is completed before it replaces OutputRef, so
    // outputs may be that same list.
    TemplateOutputResource& r = refs.emplace_back();
    r.SupervisorNamespaceOutput = o.SupervisorNamespaceOutput;
    r.TargetClusterOutput = o.TargetClusterOutput;
  }
  config.Status.OutputRef = std::move(refs);
}

}  // namespace apis::addons::v1alpha1
