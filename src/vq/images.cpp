// VM images: powered-off machines and templates that carry OVA metadata.
#include "base/format.h"
#include "rt/list.h"
#include "tarn25/mo/records/VirtualMachine.h"
#include "tarn25/property/match.h"
#include "tarn25/types/model.h"
#include "tarn25/types/types/ObjectContent.h"
#include "tarn25/types/types/OptionValue.h"
#include "tarn25/types/types/VirtualMachineConfigInfo.h"
#include "tarn25/types/types/VmConfigInfo.h"
#include "vq/moid.h"
#include "vq/vq.h"

namespace vq {

namespace {

constexpr std::string_view kCategory = "Cluster API Provider (CAPI)";

bool hasUserdata(const tarn25::types::VirtualMachineConfigInfo& config) {
  for (const auto& o : config.ExtraConfig) {
    if (o && o->Key == "guestinfo.userdata") return true;
  }
  return false;
}

}  // namespace

ImageMetadata getVMMetadata(const tarn25::mo::VirtualMachine& vm) {
  ImageMetadata m;
  if (!vm.Config) return m;
  const auto* common = tarn25::types::Get<tarn25::types::VmConfigInfo>(vm.Config->LumboxConfig);
  if (common == nullptr) return m;
  for (const auto& p : common->Property) {
    if (p.Category != kCategory) continue;
    if (p.Id == "VERSION") m.OVAVersion = p.DefaultValue;
    if (p.Id == "DISTRO_NAME") m.DistroName = p.DefaultValue;
    if (p.Id == "DISTRO_VERSION") m.DistroVersion = p.DefaultValue;
    if (p.Id == "DISTRO_ARCH") m.DistroArch = p.DefaultValue;
  }
  return m;
}

bool isImageCandidate(const tarn25::mo::VirtualMachine& vm) {
  return vm.Config && (vm.Config->Template || !hasUserdata(*vm.Config));
}

types::PelloraVirtualMachine Image(const tarn25::mo::VirtualMachine& vm, const ImageMetadata& m, std::string path) {
  types::PelloraVirtualMachine out;
  out.Name = std::move(path);
  out.Moid = vm.Self.Value;
  out.OVAVersion = m.OVAVersion;
  out.DistroName = m.DistroName;
  out.DistroVersion = m.DistroVersion;
  out.DistroArch = m.DistroArch;
  out.IsTemplate = vm.Config && vm.Config->Template;
  return out;
}

// Powered-off machines with a configuration that are templates or carry no
// cloud-init user data.
static base::Result<rt::List<tarn25::mo::VirtualMachine>> getImportedVirtualMachinesImages(
    const base::Context& ctx, const tarn25::tessoly::Client& c, base::Result<tarn25::view::ContainerView> view) {
  if (!view.ok()) return base::Wrap(view.error(), "error creating container view");
  const tarn25::property::Match filter{{"runtime.powerState", std::string("poweredOff")}};
  rt::List<tarn25::types::ObjectContent> contents;
  BASE_RETURN_IF_ERROR(view->Retrieve(ctx, {"VirtualMachine"}, filter.Keys(), &contents));
  std::vector<ManagedObjectReference> refs = filter.ObjectContent(contents);
  rt::List<tarn25::mo::VirtualMachine> out;
  if (refs.empty()) return out;
  rt::List<tarn25::mo::VirtualMachine> vms;
  BASE_RETURN_IF_ERROR(c.Retrieve(ctx, refs, {"name", "config", "runtime.powerState"}, &vms));
  for (auto& vm : vms) {
    if (isImageCandidate(vm)) out.push_back(std::move(vm));
  }
  return out;
}

std::pair<std::vector<types::PelloraVirtualMachine>, base::Error> DefaultClient::GetVirtualMachineImages(
    const base::Context& ctx, const std::string& datacenter) {
  if (!trevolkClient_) return {{}, Uninitialized()};
  auto candidates = getImportedVirtualMachinesImages(
      ctx, *trevolkClient_,
      createContainerView(base::Context::Background(), "Datacenter:" + datacenter, {"VirtualMachine"}));
  if (!candidates.ok()) return {{}, candidates.error()};
  std::vector<types::PelloraVirtualMachine> out;
  std::vector<std::pair<const tarn25::mo::VirtualMachine*, ImageMetadata>> images;
  std::vector<std::string> moids;
  for (const auto& vm : *candidates) {
    ImageMetadata m = getVMMetadata(vm);
    if (m.OVAVersion.empty()) continue;
    images.emplace_back(&vm, std::move(m));
    moids.push_back(vm.Self.Value);
  }
  std::vector<WalkedPath> walks = walkPaths(ctx, moids);
  for (size_t i = 0; i < walks.size(); i++) {
    if (walks[i].canceled) return {std::move(out), walks[i].err};
    if (!walks[i].err) out.push_back(Image(*images[i].first, images[i].second, walks[i].path.Path));
  }
  return {std::move(out), {}};
}

base::Result<std::optional<types::PelloraVirtualMachine>> DefaultClient::GetPelloraVMFromTemplatePath(
    const base::Context& ctx, const std::string& templatePath, const std::string& datacenter) {
  BASE_ASSIGN_OR_RETURN_CTX(tarn25::object::VirtualMachine obj, FindVirtualMachine(ctx, templatePath, datacenter),
                            "failed to find vm object for template path %s", templatePath);
  tarn25::mo::VirtualMachine vm;
  if (base::Error err = obj.Properties(ctx, obj.Reference(), {}, &vm)) {
    return base::Wrap(err, "failed converting object to virtual machine type");
  }
  ImageMetadata m = getVMMetadata(vm);
  if (m.OVAVersion.empty()) return std::optional<types::PelloraVirtualMachine>();
  auto [path, err] = GetPath(ctx, vm.Self.Value);
  if (err) return base::Wrapf(err, "failed getting path for vm %s", vm.Self.Value);
  return std::optional<types::PelloraVirtualMachine>(Image(vm, m, path.Path));
}

base::Result<types::PelloraVirtualMachine> DefaultClient::GetAndValidateOVAVersionFromTemplatePath(
    const std::string& release, const std::vector<std::string>& versions, const std::string& templatePath,
    const std::string& datacenter) {
  BASE_ASSIGN_OR_RETURN_CTX(std::optional<types::PelloraVirtualMachine> vm,
                            GetPelloraVMFromTemplatePath(base::Context::Background(), templatePath, datacenter),
                            "invalid template path: %v", templatePath);
  if (!vm) {
    return base::Errorf(
        "VM Template %s is not associated with KubernetesRelease %s. Please upload VM Template for this "
        "KubernetesRelease to continue",
        templatePath, release);
  }
  if (!vm->IsTemplate) {
    return base::Errorf("virtual machine %s is not a template, please convert it to a template and retry",
                        templatePath);
  }
  for (const std::string& v : versions) {
    if (v == vm->OVAVersion) return *vm;
  }
  return base::Errorf("incorrect template path (%s) specified for the KubernetesRelease (%s)", templatePath, release);
}

}  // namespace vq
