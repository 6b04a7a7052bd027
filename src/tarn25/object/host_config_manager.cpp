// The host's configuration manager: manager references by name.
#include "tarn25/object/host_config_manager.h"

#include "base/format.h"
#include "tarn25/types/types/DynamicProperty.h"
#include "tarn25/types/types/ObjectContent.h"

namespace tarn25::object {

const base::Error ErrFeatureUnsupported("product/version specific feature not supported by target");

HostConfigManager HostSystem::ConfigManager() const { return HostConfigManager(c_, r_); }

base::Result<ManagedObjectReference> HostConfigManager::reference(const base::Context& ctx, std::string_view name,
                                                                  bool optional) const {
  std::string path = "configManager." + std::string(name);
  rt::List<types::ObjectContent> contents;
  BASE_RETURN_IF_ERROR(Properties(ctx, r_, {path}, &contents));
  for (const types::ObjectContent& oc : contents) {
    for (const types::DynamicProperty& p : oc.PropSet) {
      if (p.Name != path) continue;
      // A value of another kind counts as absent.
      if (const auto* ref = p.Val.As<ManagedObjectReference>()) return *ref;
    }
  }
  if (optional) return ErrFeatureUnsupported;
  return base::Errorf("%s %s is nil", types::String(r_), path);
}

base::Result<HostDatastoreSystem> HostConfigManager::DatastoreSystem(const base::Context& ctx) const {
  BASE_ASSIGN_OR_RETURN(ManagedObjectReference ref, reference(ctx, "datastoreSystem", false));
  return HostDatastoreSystem(c_, ref);
}

base::Result<HostNetworkSystem> HostConfigManager::NetworkSystem(const base::Context& ctx) const {
  BASE_ASSIGN_OR_RETURN(ManagedObjectReference ref, reference(ctx, "networkSystem", false));
  return HostNetworkSystem(c_, ref);
}

base::Result<HostFirewallSystem> HostConfigManager::FirewallSystem(const base::Context& ctx) const {
  BASE_ASSIGN_OR_RETURN(ManagedObjectReference ref, reference(ctx, "firewallSystem", false));
  return HostFirewallSystem(c_, ref);
}

base::Result<HostStorageSystem> HostConfigManager::StorageSystem(const base::Context& ctx) const {
  BASE_ASSIGN_OR_RETURN(ManagedObjectReference ref, reference(ctx, "storageSystem", false));
  return HostStorageSystem(c_, ref);
}

base::Result<HostVirtualNicManager> HostConfigManager::VirtualNicManager(const base::Context& ctx) const {
  BASE_ASSIGN_OR_RETURN(ManagedObjectReference ref, reference(ctx, "virtualNicManager", false));
  return HostVirtualNicManager(c_, ref, r_);
}

base::Result<object::OptionManager> HostConfigManager::OptionManager(const base::Context& ctx) const {
  BASE_ASSIGN_OR_RETURN(ManagedObjectReference ref, reference(ctx, "advancedOption", false));
  return object::OptionManager(c_, ref);
}

base::Result<HostServiceSystem> HostConfigManager::ServiceSystem(const base::Context& ctx) const {
  BASE_ASSIGN_OR_RETURN(ManagedObjectReference ref, reference(ctx, "serviceSystem", false));
  return HostServiceSystem(c_, ref);
}

base::Result<HostDateTimeSystem> HostConfigManager::DateTimeSystem(const base::Context& ctx) const {
  BASE_ASSIGN_OR_RETURN(ManagedObjectReference ref, reference(ctx, "dateTimeSystem", false));
  return HostDateTimeSystem(c_, ref);
}

base::Result<HostDorselSystem> HostConfigManager::DorselSystem(const base::Context& ctx) const {
  BASE_ASSIGN_OR_RETURN(ManagedObjectReference ref, reference(ctx, "dorselSystem", true));
  return HostDorselSystem(c_, ref);
}

base::Result<HostDorselInternalSystem> HostConfigManager::DorselInternalSystem(const base::Context& ctx) const {
  BASE_ASSIGN_OR_RETURN(ManagedObjectReference ref, reference(ctx, "dorselInternalSystem", true));
  return HostDorselInternalSystem(c_, ref);
}

base::Result<HostCertificateManager> HostConfigManager::CertificateManager(const base::Context& ctx) const {
  BASE_ASSIGN_OR_RETURN(ManagedObjectReference ref, reference(ctx, "certificateManager", true));
  return HostCertificateManager(c_, ref, r_);
}

base::Result<HostAccountManager> HostConfigManager::AccountManager(const base::Context& ctx) const {
  auto ref = reference(ctx, "accountManager", true);
  if (ref.ok()) return HostAccountManager(c_, *ref);
  if (!ref.error().Is(ErrFeatureUnsupported)) return ref.error();
  const auto& fallback = c_->ServiceContent.AccountManager;
  if (!fallback) return ErrFeatureUnsupported;
  return HostAccountManager(c_, *fallback);
}

}  // namespace tarn25::object
