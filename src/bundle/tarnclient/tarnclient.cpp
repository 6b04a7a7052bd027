#include "bundle/tarnclient/tarnclient.h"

#include <poll.h>
#include <unistd.h>

#include <atomic>
#include <thread>

#include "base/format.h"
#include "base/strings.h"
#include "bundle/guestops/communicator.h"
#include "bundle/log/runlog.h"
#include "tarn25/client/client.h"
#include "tarn25/guest/guest.h"
#include "tarn25/object/authorization.h"
#include "tarn25/fault/fault.h"
#include "tarn25/sts/client.h"
#include "tarn25/types/types/AlreadyExists.h"

namespace bundle {
namespace {

namespace t = tarn25::ssoadmin::types;

constexpr std::string_view kGroup = "ServiceProviderUsers";
const std::vector<std::string> kPrivileges = {"VirtualMachine.GuestOperations.Execute",
                                              "VirtualMachine.GuestOperations.Query",
                                              "VirtualMachine.GuestOperations.Modify"};
constexpr base::Duration kKeepAlive = 10 * base::Minute;

std::string getUserwithDomain(const std::string& user, const std::string& domain) {
  return user + "@" + domain;
}

tarn25::object::AuthorizationManager Authorization(const std::shared_ptr<TarnClient>& c) {
  return tarn25::object::NewAuthorizationManager(c->Client.API);
}

const tarn25::types::ManagedObjectReference& RootFolder(const std::shared_ptr<TarnClient>& c) {
  return c->Client.API->ServiceContent.RootFolder;
}

base::Error RemovePermission(const base::Context& ctx, const std::shared_ptr<TarnClient>& tarn,
                             const std::string& principal) {
  return Authorization(tarn).RemoveEntityPermission(ctx, RootFolder(tarn), principal, false);
}

// One word from the prompt's input; none at its end or once `ctx` is done.
std::optional<std::string> ReadWord(const base::Context& ctx, int fd) {
  std::string line;
  for (;;) {
    if (ctx.Done()) return std::nullopt;
    struct pollfd p = {fd, POLLIN, 0};
    int r = poll(&p, 1, 100);
    if (r < 0 && errno != EINTR) return std::nullopt;
    if (r <= 0) continue;
    char c;
    ssize_t n = read(fd, &c, 1);
    if (n <= 0) {
      if (line.empty()) return std::nullopt;
      break;
    }
    if (c == '\n') break;
    line += c;
  }
  return std::string(base::TrimSpace(line));
}

void Say(int fd, std::string_view text) {
  while (!text.empty()) {
    ssize_t n = write(fd, text.data(), text.size());
    if (n <= 0) return;
    text.remove_prefix(static_cast<size_t>(n));
  }
}

// The run's context without its cancellation: undoing work goes on after a
// termination signal cancelled the work itself.
Context Uncancelled(const Context& ctx) {
  Context c = ctx;
  c.cancel = base::Context::Background();
  return c;
}

// One answer of "yes" or "no" to `question`, asked again while the answer
// is anything else; none once the input ends or `ctx` is done.
std::optional<bool> AskYesNo(const base::Context& ctx, const UserPrompt& prompt, std::string_view question) {
  Say(prompt.out_fd, question);
  std::optional<std::string> answer = ReadWord(ctx, prompt.in_fd);
  while (answer && *answer != "yes" && *answer != "no") {
    Say(prompt.out_fd, "Enter Valid Input (yes/no): ");
    answer = ReadWord(ctx, prompt.in_fd);
  }
  if (!answer) {
    Say(prompt.out_fd, "\n");
    return std::nullopt;
  }
  return *answer == "yes";
}

// A user left by an earlier run: removed with the operator's consent; the
// run stops either way.
base::Error HandleExistingUser(const Context& ctx, const UserAccountOptions& opts, const SsoSession& s,
                               const std::string& user, const std::string& role, const UserPrompt& prompt) {
  runlog::GenerateLogs(
      "Cannot invoke simultaneous bundle collection for the same cluster, Exiting! \n"
      "WARNING: There may be a case where clean up failed and user account still exists.\n");
  std::optional<bool> yes = AskYesNo(
      ctx.cancel, prompt, "Do you want to delete the user account (yes/no)? If No is typed, the CLI will simply exit: ");
  if (yes.value_or(false)) {
    runlog::Debug("Initiating clean up for user %s with role %s", user, role);
    runlog::GenerateLogs("Invoking clean up...");
    runlog::Debug("Initiating role list retrieval process for user: %s with role: %s", user, role);
    auto roles = Authorization(s.Tarn).RoleList(ctx.cancel);
    if (!roles.ok()) {
      runlog::Debug("Error retrieving role list for user '%s' with role '%s': %v", user, role, roles.error());
      return base::Errorf(
          "failed to retrieve role list for user '%s' with role '%s'. Manual cleanup may be required. err: %v",
          user, role, roles.error());
    }
    auto found = roles->ByName(role);
    // Without the role there is none to remove; the user and its permission still go.
    int32_t id = found ? found->RoleId : 0;
    runlog::Infof("Role list retrieved successfully, removing user account '%s' with role '%s'", user, role);
    if (base::Error e = RemoveUserAccount(ctx, opts, user, id)) {
      runlog::Infof("Error during user cleanup for '%s' with role '%s': %v", user, role, e);
      return base::Errorf(
          "error during cleanup for user '%s' with role '%s'.\n Manual cleanup may be required. Note that the "
          "user and role should be cleaned up together",
          user, role);
    }
    runlog::GenerateLogs("Clean up done successfully!");
  }
  return base::Errorf(
      "the bundle collection was interrupted due to the presence of user account '%s' and role '%s'. Please "
      "ensure both the user account and role are deleted and then re-execute the process",
      user, role);
}

// A role of this command's name left by an earlier run (its user is gone):
// the same consent and removal as for a left-over user; the run stops
// either way.
base::Error HandleExistingRole(const Context& ctx, const SsoSession& s, const std::string& role,
                               const UserPrompt& prompt) {
  runlog::GenerateLogs(
      "Cannot invoke simultaneous bundle collection for the same cluster, Exiting! \n"
      "WARNING: There may be a case where clean up failed and role " + role + " still exists.\n");
  std::optional<bool> yes =
      AskYesNo(ctx.cancel, prompt, "Do you want to delete the role (yes/no)? If No is typed, the CLI will simply exit: ");
  if (yes.value_or(false)) {
    runlog::GenerateLogs("Invoking clean up...");
    auto am = Authorization(s.Tarn);
    auto roles = am.RoleList(ctx.cancel);
    base::Error e = roles.ok() ? base::Error() : roles.error();
    if (roles.ok()) {
      if (auto found = roles->ByName(role)) e = am.RemoveRole(ctx.cancel, found->RoleId, false);
    }
    if (e) {
      runlog::Infof("Error during role cleanup for '%s': %v", role, e);
      return base::Errorf("error during cleanup of role '%s'.\n Manual cleanup may be required. err: %v", role, e);
    }
    runlog::GenerateLogs("Clean up done successfully!");
  }
  return base::Errorf(
      "the bundle collection was interrupted due to the presence of role '%s'. Please ensure the role is deleted "
      "and then re-execute the process",
      role);
}

// How long the user set-up waits, after a termination signal, for the
// answer to the request in flight: the server carries on with a request
// whose connection is cut, so only its answer tells what it made.
constexpr base::Duration kAnswerWait = 15 * base::Second;
// How long undoing the set-up may take.
constexpr base::Duration kUndoLimit = 30 * base::Second;

// The context of the set-up's requests: independent of the caller's, which
// a termination signal cancels, and cut off only kAnswerWait after that.
class InFlightRequests {
 public:
  explicit InFlightRequests(const base::Context& stop)
      : calls_(base::Context::WithCancel(base::Context::Background())), wake_(base::Context::WithCancel(stop)) {
    watcher_ = std::thread([stop, calls = calls_, wake = wake_, cut = cut_] {
      (void)base::Wait(wake, 1000 * base::Hour);
      if (!stop.Done()) return;  // the set-up ended first
      if (base::Wait(calls, kAnswerWait)) return;
      *cut = true;
      calls.Cancel();
    });
  }
  ~InFlightRequests() {
    calls_.Cancel();
    wake_.Cancel();
    watcher_.join();
  }
  const base::Context& ctx() const { return calls_; }
  // A request was cut off before its answer came.
  bool Cut() const { return *cut_; }

 private:
  base::Context calls_, wake_;
  std::shared_ptr<std::atomic<bool>> cut_ = std::make_shared<std::atomic<bool>>(false);
  std::thread watcher_;
};

// What of the temporary user the server may hold; each is removed by name
// when its id is not known.
struct MadeSoFar {
  bool user = false;
  bool role = false;
  int32_t role_id = 0;  // 0: look the role up by name
  bool permission = false;
};

// What `made` names, for the line that says what an interrupt takes back;
// empty when nothing was made.
std::string MadeText(const std::string& domain, const std::string& user, const std::string& role,
                     const MadeSoFar& made) {
  std::vector<std::string> parts;
  if (made.permission) parts.push_back("the permission of " + getUserwithDomain(user, domain));
  if (made.user) parts.push_back("user " + user);
  if (made.role) parts.push_back("role " + role);
  if (parts.size() < 2) return base::Join(parts, "");
  std::string last = parts.back();
  parts.pop_back();
  return base::Join(parts, ", ") + " and " + last;
}

// Removes what `made` names, every step tried; a missing object is no error.
void UndoMade(const base::Context& ctx, const SsoSession& s, const std::string& domain, const std::string& user,
              const std::string& role, const MadeSoFar& made) {
  auto am = Authorization(s.Tarn);
  if (made.permission) (void)RemovePermission(ctx, s.Tarn, getUserwithDomain(user, domain));
  if (made.user) {
    if (base::Error e = s.Sso->DeletePrincipal(ctx, user)) runlog::Debug("Failed to delete user principal %s: %v", user, e);
  }
  if (!made.role) return;
  int32_t id = made.role_id;
  if (id == 0) {
    auto roles = am.RoleList(ctx);
    if (!roles.ok()) {
      runlog::Errorf("Failed to look up role %s for its removal: %v", role, roles.error());
      return;
    }
    auto found = roles->ByName(role);
    if (!found) return;
    id = found->RoleId;
  }
  if (base::Error e = am.RemoveRole(ctx, id, false)) runlog::Errorf("Failed to remove role %d for user %s: %v", id, user, e);
}

// The role with its permission for `user`; `made` follows each request (a
// request without an answer may have made its object).
base::Result<int32_t> GrantPerms(const base::Context& ctx, const base::Context& stop,
                                 const std::shared_ptr<TarnClient>& tarn, const std::string& user,
                                 const std::string& role, const std::string& domain, MadeSoFar* made) {
  runlog::Debug("Starting to grant permissions to user '%s' with role '%s' in domain '%s'", user, role, domain);
  runlog::Debug("Creating new role '%s' with GuestOps privileges", role);
  auto am = Authorization(tarn);
  made->role = true;
  auto id = am.AddRole(ctx, role, kPrivileges);
  if (!id.ok()) {
    // A refusal made nothing; only a request without its answer may have.
    made->role = !tarn25::fault::Is(id.error(), rt::TypeOf<tarn25::types::AlreadyExists>()) && ctx.Done();
    runlog::Errorf("Error while creating role '%s' for user '%s' in domain '%s': %v", role, user, domain, id.error());
    return base::Wrapf(id.error(),
                       "Error while granting perms to user account, userAccountName: %s, roleName: %s, domainName: %s",
                       user, role, domain);
  }
  made->role_id = *id;
  if (stop.Done()) return stop.Err();
  runlog::Debug("Role '%s' created successfully for user '%s' in domain '%s'", role, user, domain);
  runlog::Debug("Setting permissions for user '%s' with role '%s' in domain '%s'", user, role, domain);
  tarn25::types::Permission p;
  p.Entity = RootFolder(tarn);
  p.Principal = getUserwithDomain(user, domain);
  p.Group = false;
  p.RoleId = *id;
  p.Propagate = true;
  made->permission = true;
  if (base::Error e = am.SetEntityPermissions(ctx, RootFolder(tarn), {p})) {
    runlog::Errorf("Error while setting permissions for user '%s' with role '%s' in domain '%s': %v", user, role,
                   domain, e);
    return e;
  }
  runlog::Debug("Permissions granted successfully to user '%s' with role '%s' in domain '%s'", user, role, domain);
  return *id;
}

}  // namespace

std::shared_ptr<guestops::GuestOperationsManagerWithRetry> TarnClient::GetGuestOperationsManager(
    const tarn25::types::ManagedObjectReference& vm) const {
  return std::make_shared<guestops::GuestOperationsManagerWithRetry>(
      tarn25::guest::NewOperationsManager(Client.API, vm), guestops::kMaxAttempts);
}

base::Result<base::URL> SdkURL(const std::string& address) {
  auto u = base::URL::Parse("https://" + address + "/sdk");
  // The address names a host and port only: a user part, path, query or
  // fragment in it would change where the requests go.
  if (!u.ok() || u->has_user || u->host.empty() || u->path != "/sdk" || !u->raw_query.empty() ||
      u->force_query || !u->fragment.empty() || base::Contains(address, "@")) {
    return base::Errorf("invalid VQ address %q: want a host name or address with an optional port", address);
  }
  return *u;
}

base::Result<tarn25::tessoly::Client> NewClient(const base::Context& ctx, const base::URL& url, bool insecure,
                                                const std::string& ca_files,
                                                const std::optional<tarn25::session::UserInfo>& login) {
  if (url.has_user) return base::Error("the management-server URL must not carry credentials");
  return tarn25::tessoly::Connect(ctx, {.URL = url, .Insecure = insecure, .CAFiles = ca_files}, login);
}

base::Result<std::shared_ptr<TarnClient>> NewTarnClient(const Context& ctx, const std::string& address,
                                                        const std::string& user, const std::string& password,
                                                        bool insecure, const std::string& ca_files) {
  auto fail = [&](const base::Error& cause) {
    return base::Errorf("unable to create tessoly client with vqIp: %s, vqUname: %s, insecureFlag: %v cacert :%v. "
                        "Error: %v",
                        address, user, insecure, ca_files, cause);
  };
  const tarn25::session::UserInfo login{user, password};
  auto u = SdkURL(address);
  base::Result<tarn25::tessoly::Client> c = u.ok() ? NewClient(ctx.cancel, *u, insecure, ca_files, login)
                                                   : base::Result<tarn25::tessoly::Client>(u.error());
  if (!c.ok()) return fail(c.error());
  auto out = std::make_shared<TarnClient>();
  out->Client = std::move(*c);
  // The credentials proved, that session ends; the one kept is made through
  // the keep-alive handler, which starts the pings.
  if (base::Error e = out->Client.Logout(ctx.cancel)) {
    return base::Errorf("unable to logout from Moltrix with vqIp: %s, vqUname: %s, insecureFlag: %v. Error: %v",
                        address, user, insecure, e);
  }
  out->Client.API->RoundTripper = tarn25::session::KeepAlive(out->Client.API->RoundTripper, kKeepAlive);
  if (base::Error e = out->Client.Login(ctx.cancel, login)) {
    return base::Errorf("unable to login to Moltrix with vqIp: %s, vqUname: %s, insecureFlag: %v. Error: %v", address,
                        user, insecure, e);
  }
  runlog::GenerateLogs("Successfully created a new VQ client");
  return out;
}

base::Result<SsoSession> GetSsoClient(const Context& ctx, const ServerLogin& admin) {
  runlog::Debug("Entering GetSsoClient with VQ IP: %s, User: %s, InsecureFlag: %v", admin.address, admin.user,
                admin.insecure);
  SsoSession s;
  BASE_ASSIGN_OR_RETURN(s.Tarn, NewTarnClient(ctx, admin.address, admin.user, admin.password, admin.insecure,
                                              admin.ca_files));
  const std::shared_ptr<tarn25::client::Client>& api = s.Tarn->Client.API;
  auto sso = tarn25::ssoadmin::NewClient(ctx.cancel, api);
  if (!sso.ok()) {
    return base::Errorf("failed to create SSO client with VQ IP: %s, User: %s. Error: %v", admin.address, admin.user,
                        sso.error());
  }
  s.Sso = *sso;
  runlog::Debug("Successfully created Tarn client with  VQ IP: %s, User: %s, InsecureFlag: %v", admin.address, admin.user,
                admin.insecure);
  runlog::Debug("Issuing token request");
  // The token service's endpoint as the lookup service registers it.
  auto sts = tarn25::sts::NewClient(ctx.cancel, api);
  if (!sts.ok()) {
    runlog::Errorf("Failed to create STS client with VQ IP: %s, Error: %v", admin.address, sts.error());
    return base::Errorf("failed to create STS client: %v", sts.error());
  }
  tarn25::sts::TokenRequest req;
  req.Userinfo = tarn25::sts::Userinfo{admin.user, admin.password};
  runlog::Debug("Issuing token request with  VQ IP: %s, User: %s, InsecureFlag: %v", admin.address, admin.user,
                admin.insecure);
  auto signer = sts->Issue(ctx.cancel, req);
  if (!signer.ok()) {
    runlog::Errorf("Failed to issue token for VQ IP: %s, User: %s, Error: %v", admin.address, admin.user, signer.error());
    return base::Errorf("failed to issue token: %v", signer.error());
  }
  runlog::Debug("SSO Token generated successfully with  VQ IP: %s, User: %s, InsecureFlag: %v", admin.address, admin.user,
                admin.insecure);
  runlog::GenerateLogs("SSO Token generated successfully");
  tarn25::soap::Header h;
  h.SecuritySigner = *signer;
  if (base::Error e = s.Sso->Login(tarn25::soap::WithHeader(ctx.cancel, h))) {
    runlog::Errorf("Failed to login with SSO client for VQ IP: %s, User: %s, Error: %v", admin.address, admin.user, e);
    return base::Errorf("failed to login with SSO client: %v", e);
  }
  runlog::Debug("Successfully logged into SSO client with  VQ IP: %s, User: %s, InsecureFlag: %v", admin.address,
                admin.user, admin.insecure);
  return s;
}

base::Result<int32_t> GrantPermsToUserAccount(const Context& ctx, const std::shared_ptr<TarnClient>& tarn,
                                              const std::string& user, const std::string& role,
                                              const std::string& domain) {
  MadeSoFar made;
  auto id = GrantPerms(ctx.cancel, base::Context::Background(), tarn, user, role, domain, &made);
  if (!id.ok() && made.role_id != 0) {
    // The role without its permission is of no use: it goes again.
    if (base::Error r = Authorization(tarn).RemoveRole(Uncancelled(ctx).cancel, made.role_id, false)) {
      runlog::Errorf("Failed to remove role %d for user %s: %v", made.role_id, user, r);
    }
  }
  return id;
}

base::Result<int32_t> CreateUserAccount(const Context& ctx, const UserAccountOptions& opts, const std::string& user,
                                        const std::string& role, const std::string& password,
                                        const UserPrompt& prompt) {
  runlog::Debug("Starting CreateUserAccount for user: %s with role: %s", user, role);
  // A termination signal cancels ctx: the request in flight still gets its
  // answer, then what was made is taken back and the call fails.
  InFlightRequests requests(ctx.cancel);
  Context calls = ctx;
  calls.cancel = requests.ctx();
  const base::Context& stop = ctx.cancel;
  BASE_ASSIGN_OR_RETURN(SsoSession s, GetSsoClient(calls, opts.admin));
  runlog::Debug("SSO and Tarn clients successfully retrieved for user: %s with role: %s", user, role);
  if (stop.Done()) return stop.Err();
  t::AdminPersonDetails details;
  details.Description =
      "This is a temp user created to invoke guestops for log collection. The user is provided with minimal "
      "privileges";
  details.FirstName = "Halvex Quorlane";
  details.LastName = "Support Bundler";
  MadeSoFar made;
  // A failure takes back what was made, under a context that a termination
  // signal does not cancel.
  auto undo = [&] {
    // After a signal the terminal says what is taken back, and only that.
    if (std::string what = MadeText(opts.domain, user, role, made); stop.Done() && !what.empty()) {
      runlog::GenerateLogs("Interrupted: removing " + what + " before exiting...");
    }
    base::Context limit = base::Context::WithTimeout(base::Context::Background(), kUndoLimit);
    UndoMade(limit, s, opts.domain, user, role, made);
    if (requests.Cut()) {
      runlog::Errorf("The management server did not answer within %v; user %s or role %s may be left on it",
                     kAnswerWait, user, role);
    }
  };
  auto interrupted = [&]() -> base::Error {
    undo();
    return base::Wrapf(stop.Err(), "the creation of user account '%s' with role '%s' was interrupted", user, role);
  };
  made.user = true;
  if (base::Error e = s.Sso->CreatePersonUser(calls.cancel, user, details, password)) {
    if (base::Contains(e.Message(), "already exists")) {
      made.user = false;
      if (stop.Done()) return interrupted();
      return HandleExistingUser(ctx, opts, s, user, role, prompt);
    }
    runlog::Debug("Error creating user account '%s' with role '%s': %v", user, role, e);
    // Only a request without its answer may still have made the user.
    made.user = calls.cancel.Done();
    undo();
    return base::Errorf("error creating user account '%s' with role '%s': %v", user, role, e);
  }
  if (stop.Done()) return interrupted();
  auto found = s.Sso->FindPersonUser(calls.cancel, user);
  if (stop.Done()) return interrupted();
  if (!found.ok() || !*found) {
    base::Error e = found.ok() ? base::Errorf("user %s not found after its creation", user) : found.error();
    runlog::Infof("Error finding user '%s': %v", user, e);
    undo();
    return base::Errorf("error finding user '%s': %v", user, e);
  }
  runlog::GenerateLogs("Granting Permissions to the user account...");
  runlog::Debug("Granting permissions for user '%s' with role '%s' domainname: %v", user, role, opts.domain);
  auto id = GrantPerms(calls.cancel, stop, s.Tarn, user, role, opts.domain, &made);
  if (stop.Done()) return interrupted();
  if (!id.ok()) {
    if (tarn25::fault::Is(id.error(), rt::TypeOf<tarn25::types::AlreadyExists>())) {
      undo();
      return HandleExistingRole(ctx, s, role, prompt);
    }
    Say(prompt.out_fd, "Error while granting permissions\n");
    runlog::Infof("Error while granting permissions to user '%s' with role '%s': %v. ",
                  getUserwithDomain(user, opts.domain), role, id.error());
    undo();
    return id.error();
  }
  const t::PrincipalId& pid = (*found)->Id;
  base::Error joined = s.Sso->AddUsersToGroup(calls.cancel, std::string(kGroup), {pid});
  if (stop.Done()) return interrupted();
  if (joined) {
    Say(prompt.out_fd, "Error while adding user to the group\n");
    runlog::Infof("Error while adding user '%s' with role '%s' to group: %v", user, role, joined);
    undo();
    return joined;
  }
  return *id;
}

base::Error RemoveUserAccount(const Context& ctx, const UserAccountOptions& opts, const std::string& user,
                              int32_t role_id) {
  runlog::Debug("Starting removeUserAccount for user: %s", user);
  auto s = GetSsoClient(ctx, opts.admin);
  if (!s.ok()) {
    runlog::Infof("Error retrieving SSO client: %v", s.error());
    return base::Wrap(s.error(), "Error retrieving SSO client");
  }
  runlog::Debug("Successfully retrieved SSO client and Tarn client");
  const std::string principal = getUserwithDomain(user, opts.domain);
  runlog::Debug("Removing permissions for user %s on the root folder", principal);
  if (base::Error e = RemovePermission(ctx.cancel, s->Tarn, principal)) {
    if (base::Contains(e.Message(), "The object or item referred to could not be found")) {
      runlog::Warnf("Permission not found for user %s. Error: %v", principal, e);
    } else {
      runlog::Infof("Failed to remove permissions for user %s: %v", principal, e);
      return base::Wrapf(e, "Failed to remove permissions for user %s", principal);
    }
  }
  runlog::Debug("Deleting user principal %s from SSO", user);
  if (base::Error e = s->Sso->DeletePrincipal(ctx.cancel, user)) {
    runlog::Infof("Failed to delete user principal %s: %v", user, e);
    return base::Wrapf(e, "Failed to delete user principal %s", user);
  }
  runlog::Debug("Successfully deleted user principal %s", user);
  // Role id 0: a left-over user whose role is gone already.
  if (role_id == 0) return base::Error();
  runlog::Debug("Removing role %d for user %s", role_id, user);
  if (base::Error e = Authorization(s->Tarn).RemoveRole(ctx.cancel, role_id, false)) {
    runlog::Infof("Failed to remove role %d for user %s: %v", role_id, user, e);
    return base::Wrapf(e, "Failed to remove role %d", role_id);
  }
  runlog::Debug("Successfully removed role %d for user %s", role_id, user);
  return base::Error();
}

base::Result<std::shared_ptr<guestops::VMGuestOpsClientHelperIf>> GuestOpsClient(
    const std::shared_ptr<TarnClient>& tarn, const std::string& vm_id,
    const tarn25::types::NamePasswordAuthentication& auth) {
  if (!tarn) return base::Error("no management-server login for guest operations");
  return guestops::NewVMGuestOpsClientHelper(
      tarn->GetGuestOperationsManager(guestops::CreateVirtualMachineMoref(vm_id)), auth, tarn->Soap());
}

GuestOpsCommunicatorFactory NewGuestOpsCommunicatorFactory(std::shared_ptr<TarnClient> tarn, std::string powershell) {
  return [tarn = std::move(tarn), powershell = std::move(powershell)](
             NodeOS os, const GuestTarget& t) -> base::Result<std::unique_ptr<NodeCommunicator>> {
    BASE_ASSIGN_OR_RETURN(auto client, GuestOpsClient(tarn, t.vm_id, guestops::GetVMAuth(t.username, t.password)));
    if (os == NodeOS::kWindows) {
      return guestops::NewWindowsGuestOpsCommunicator(client, t.vm_host_name, t.vm_id, powershell);
    }
    return guestops::NewLinuxGuestOpsCommunicator(client, t.vm_host_name, t.vm_id);
  };
}

}  // namespace bundle
