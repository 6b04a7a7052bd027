// The collector's management-server side on the guest-operations channel:
// the logged-in client of a run, the temporary user with its guest-operations
// role and permission, and the guest communicators over that client.
//
//   bundle::UserAccountOptions opts = bundle::UserAccountOptionsOf(cfg);
//   BASE_ASSIGN_OR_RETURN(int32_t role, bundle::CreateUserAccount(ctx, opts, "jov-...-wc-ns", "jov-...-role-wc-ns", pw));
//   BASE_ASSIGN_OR_RETURN(auto c, bundle::NewTarnClient(ctx, cfg.VqIP, "jov-...-wc-ns@domain", pw, false, ""));
//   bundle::GuestOpsCommunicatorFactory guest = bundle::NewGuestOpsCommunicatorFactory(c, powershell);
//   ... the node collectors log in to their guests through `guest` ...
//   bundle::RemoveUserAccount(ctx, opts, "jov-...-wc-ns", role);
//
// Credentials travel in the login requests only, never in a URL. A user,
// role or permission half made by CreateUserAccount is removed again before
// it returns its error.
//
// Thread-safety: a TarnClient serves every node task at once; the user
// operations run on one task at a time.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <string>

#include "base/context.h"
#include "base/result.h"
#include "bundle/collect/settings.h"
#include "bundle/communicator.h"
#include "bundle/guestops/guestops.h"
#include "tarn25/session/session.h"
#include "tarn25/ssoadmin/ssoadmin.h"
#include "tarn25/tessoly/tessoly.h"

namespace bundle {

// The run's management-API client: the API connection and its session
// manager, kept alive every 10 minutes.
class TarnClient {
 public:
  tarn25::tessoly::Client Client;

  // The guest operations of one machine, retried as guestops says.
  std::shared_ptr<guestops::GuestOperationsManagerWithRetry> GetGuestOperationsManager(
      const tarn25::types::ManagedObjectReference& vm) const;
  // The connection that carries guest file transfers.
  std::shared_ptr<tarn25::soap::Client> Soap() const { return Client.API->SoapClient; }
};

// A client for `url` (its user part is refused), trusting the CA files of
// the path list when given, logged in as `login` when given.
base::Result<tarn25::tessoly::Client> NewClient(const base::Context& ctx, const base::URL& url, bool insecure,
                                                const std::string& ca_files,
                                                const std::optional<tarn25::session::UserInfo>& login);

// The server's SDK address for "host" or "host:port"; anything else (a user
// part, a path) is refused.
base::Result<base::URL> SdkURL(const std::string& address);

// A client logged in as `user` with the keep-alive running: a first login
// proves the credentials and is logged out, then the keep-alive handler is
// put in front and the kept login goes through it. Each step's failure has
// its own message ("unable to create tessoly client ...", "unable to logout
// from Moltrix ...", "unable to login to Moltrix ...").
base::Result<std::shared_ptr<TarnClient>> NewTarnClient(const Context& ctx, const std::string& address,
                                                        const std::string& user, const std::string& password,
                                                        bool insecure, const std::string& ca_files);

// The operator's fresh management-server login as `admin` and single-sign-on
// administration login (through a token of the token service).
struct SsoSession {
  std::shared_ptr<TarnClient> Tarn;
  std::shared_ptr<tarn25::ssoadmin::Client> Sso;
};
base::Result<SsoSession> GetSsoClient(const Context& ctx, const ServerLogin& admin);

// Where CreateUserAccount asks whether to remove a user left by an earlier
// run; the answer is read a line at a time, and an interrupted context or
// the input's end counts as "no".
struct UserPrompt {
  int in_fd = 0;
  int out_fd = 1;
};

// Creates, logged in as the operator of `opts`, the temporary person user
// `user` (no domain, in the domain of `opts`) with `password`, the role
// `role` with the three guest-operation privileges, its permission on the
// root folder and its membership in "ServiceProviderUsers": the role id.
// A user or a role of these names left by an earlier run is removed only
// with the operator's "yes", and the call fails either way. Cancelling
// `ctx` (a termination signal) does not cut the request in flight: its
// answer is awaited for up to 15 seconds, then what was made is removed (a
// role whose id never came is looked up by name) and the call fails.
base::Result<int32_t> CreateUserAccount(const Context& ctx, const UserAccountOptions& opts, const std::string& user,
                                        const std::string& role, const std::string& password,
                                        const UserPrompt& prompt = {});

// Role and permission of `user`@domain; the role id. A permission that
// cannot be set removes the role again.
base::Result<int32_t> GrantPermsToUserAccount(const Context& ctx, const std::shared_ptr<TarnClient>& tarn,
                                              const std::string& user, const std::string& role,
                                              const std::string& domain);

// Removes the permission, the user and the role (a missing permission is
// only a warning).
base::Error RemoveUserAccount(const Context& ctx, const UserAccountOptions& opts, const std::string& user,
                              int32_t role_id);

// The guest client of the machine `vm_id` over `tarn`, logging in to the
// guest as `auth`; it fails only without a client.
base::Result<std::shared_ptr<guestops::VMGuestOpsClientHelperIf>> GuestOpsClient(
    const std::shared_ptr<TarnClient>& tarn, const std::string& vm_id,
    const tarn25::types::NamePasswordAuthentication& auth);

// Guest communicators over GuestOpsClient of `tarn`, which they keep alive;
// Windows nodes run their commands through the program `powershell`.
GuestOpsCommunicatorFactory NewGuestOpsCommunicatorFactory(std::shared_ptr<TarnClient> tarn, std::string powershell);

}  // namespace bundle
