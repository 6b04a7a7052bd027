// A host's directory of manager objects: every manager wrapper of the host
// is opened here, from the host's property "configManager".
//
//   object::HostConfigManager m = host.ConfigManager();        // no request
//   BASE_ASSIGN_OR_RETURN(auto ns, m.NetworkSystem(ctx));     // one retrieval
//   auto dorsel = m.DorselSystem(ctx);
//   if (!dorsel.ok() && dorsel.error().Is(object::ErrFeatureUnsupported)) ...
//
// The manager's reference is the host's own, so the operations of Common
// act on the host.
#pragma once

#include <string>

#include "tarn25/object/host_certificate.h"
#include "tarn25/object/host_datastore_system.h"
#include "tarn25/object/host_network.h"
#include "tarn25/object/host_services.h"
#include "tarn25/object/host_storage.h"
#include "tarn25/object/host_storage_cluster.h"
#include "tarn25/object/object.h"

namespace tarn25::object {

// What an optional manager gives on a host that has none. One value made at
// program start; recognise it with Error::Is, never by its text.
extern const base::Error ErrFeatureUnsupported;

class HostConfigManager : public Common {
 public:
  using Common::Common;

  // Mandatory managers: "<host> configManager.<name> is nil" when missing.
  base::Result<HostDatastoreSystem> DatastoreSystem(const base::Context& ctx) const;
  base::Result<HostNetworkSystem> NetworkSystem(const base::Context& ctx) const;
  base::Result<HostFirewallSystem> FirewallSystem(const base::Context& ctx) const;
  base::Result<HostStorageSystem> StorageSystem(const base::Context& ctx) const;
  base::Result<HostVirtualNicManager> VirtualNicManager(const base::Context& ctx) const;
  base::Result<object::OptionManager> OptionManager(const base::Context& ctx) const;
  base::Result<HostServiceSystem> ServiceSystem(const base::Context& ctx) const;
  base::Result<HostDateTimeSystem> DateTimeSystem(const base::Context& ctx) const;

  // Optional managers: ErrFeatureUnsupported when missing.
  base::Result<HostDorselSystem> DorselSystem(const base::Context& ctx) const;
  base::Result<HostDorselInternalSystem> DorselInternalSystem(const base::Context& ctx) const;
  base::Result<HostCertificateManager> CertificateManager(const base::Context& ctx) const;
  // Falls back to the account manager of the client's service content.
  base::Result<HostAccountManager> AccountManager(const base::Context& ctx) const;

 private:
  base::Result<ManagedObjectReference> reference(const base::Context& ctx, std::string_view name,
                                                 bool optional) const;
};

TARN25_OBJECT_NEW(HostConfigManager)

}  // namespace tarn25::object
