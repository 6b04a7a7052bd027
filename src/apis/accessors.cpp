#include "apis/accessors.h"

#include "base/format.h"

namespace apis::run::v1alpha2 {

void SetStatus(AddonStatus& status, std::string_view name, std::string_view version) {
  status.Name = std::string(name);
  status.Version = std::string(version);
}

}  // namespace apis::run::v1alpha2

namespace apis::run::v1alpha3 {

int CountFields(const ValuesFrom* values) {
  if (values == nullptr) return 0;
  return int(!values->Inline.empty()) + int(!values->SecretRef.empty()) + int(bool(values->ProviderRef));
}

}  // namespace apis::run::v1alpha3

namespace apis::addons::v1alpha1 {

std::string Key(const TemplateOutputResource& out) {
  if (const auto& s = out.SupervisorNamespaceOutput)
    return base::Sprintf("%s/%s/%s", s->APIVersion, s->Kind, s->Name);
  if (const auto& t = out.TargetClusterOutput)
    return base::Sprintf("%s/%s/%s/%s", t->APIVersion, t->Kind, t->Name, t->Namespace);
  return "";
}

void SetOutputRef(AddonConfig& config, const rt::List<TemplateOutputResource>& outputs) {
  rt::List<TemplateOutputResource> refs;
  for (const TemplateOutputResource& o : outputs) {
    TemplateOutputResource& r = refs.emplace_back();
    r.SupervisorNamespaceOutput = o.SupervisorNamespaceOutput;
    r.TargetClusterOutput = o.TargetClusterOutput;
  }
  config.Status.OutputRef = std::move(refs);
}

}  // namespace apis::addons::v1alpha1
