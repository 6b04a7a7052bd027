// The session manager: logs an API client in to a management server and out
// again, and offers the server's other session methods.
//
//   auto m = session::NewManager(api);
//   BASE_RETURN_IF_ERROR(m->Login(ctx, session::UserInfo{"admin", "secret"}));
//   ...
//   BASE_RETURN_IF_ERROR(m->Logout(ctx));
//
//   // Keep the session alive during long stretches without calls:
//   api->RoundTripper = session::KeepAlive(api->RoundTripper, 10 * base::Minute);
//
// The server keeps the session in the SOAP client's cookie jar; the manager
// holds no credentials, only the user session the last login returned.
//
// Thread-safety: calls may run from many tasks; the cached session is
// guarded by the manager's mutex, which no server call holds.
#pragma once

#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "base/context.h"
#include "base/error.h"
#include "base/result.h"
#include "tarn25/client/client.h"
#include "tarn25/session/keepalive/keepalive.h"
#include "tarn25/types/types/ManagedObjectReference.h"
#include "tarn25/types/types/SessionManagerGenericServiceTicket.h"
#include "tarn25/types/types/SessionManagerLocalTicket.h"
#include "tarn25/types/types/UserSession.h"

namespace tarn25::session {

// A user name and, when Password is set, its password.
struct UserInfo {
  std::string Username;
  std::optional<std::string> Password;
};

// The locale the logins send: TESSOLY_LOCALE of the client's settings,
// "en_US" when unset or empty, none for "_".
std::string Locale(const soap::Settings& s);
// The rule of Locale() for one value of the variable (null: unset).
std::string LocaleFrom(const char* env);

class Manager {
 public:
  explicit Manager(std::shared_ptr<client::Client> c) : client_(std::move(c)) {}

  // The server's session manager object.
  types::ManagedObjectReference Reference() const;

  base::Error SetLocale(const base::Context& ctx, const std::string& locale);
  // Login with the user's name, its password (empty when none) and Locale().
  base::Error Login(const base::Context& ctx, const std::optional<UserInfo>& user);
  // The extension's login with the SOAP client's certificate, through the
  // tunnel unless the client already talks to it.
  base::Error LoginExtensionByCertificate(const base::Context& ctx, const std::string& key);
  // The token travels in the context's SOAP header.
  base::Error LoginByToken(const base::Context& ctx);
  // Logout; the cached session is dropped on success only.
  base::Error Logout(const base::Context& ctx);
  // The server's "currentSession"; none when not logged in.
  base::Result<std::optional<types::UserSession>> UserSession(const base::Context& ctx);
  base::Error TerminateSession(const base::Context& ctx, const std::vector<std::string>& keys);
  // False without a server call when no session is cached.
  base::Result<bool> SessionIsActive(const base::Context& ctx);
  base::Result<types::SessionManagerGenericServiceTicket> AcquireGenericServiceTicket(
      const base::Context& ctx, const types::BaseSessionManagerServiceRequestSpec& spec);
  base::Result<types::SessionManagerLocalTicket> AcquireLocalTicket(const base::Context& ctx,
                                                                   const std::string& user);
  base::Result<std::string> AcquireCloneTicket(const base::Context& ctx);
  base::Error CloneSession(const base::Context& ctx, const std::string& ticket);
  base::Error UpdateServiceMessage(const base::Context& ctx, const std::string& message);
  base::Error ImpersonateUser(const base::Context& ctx, const std::string& user);

  // A copy of the cached session; none when there is none.
  std::optional<types::UserSession> Cached() const;

 private:
  void Cache(std::optional<types::UserSession> s);

  std::shared_ptr<client::Client> client_;
  mutable std::mutex mu_;
  std::optional<types::UserSession> user_session_;
};

std::shared_ptr<Manager> NewManager(std::shared_ptr<client::Client> c);

// The keep-alive handler around `rt` with the default ping (CurrentTime).
std::shared_ptr<keepalive::HandlerSOAP> KeepAlive(std::shared_ptr<soap::RoundTripper> rt, base::Duration idle,
                                                  base::Clock* clock = nullptr);
// The same; a given ping function receives the wrapped round tripper.
std::shared_ptr<keepalive::HandlerSOAP> KeepAliveHandler(
    std::shared_ptr<soap::RoundTripper> rt, base::Duration idle,
    std::function<base::Error(soap::RoundTripper&)> ping, base::Clock* clock = nullptr);

}  // namespace tarn25::session
