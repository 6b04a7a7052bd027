#include "tarn25/session/session.h"

#include "base/format.h"
#include "tarn25/fault/fault.h"
#include "tarn25/methods/methods.h"
#include "tarn25/mo/records/SessionManager.h"
#include "tarn25/property/collector.h"
#include "tarn25/types/types/AcquireCloneTicket.h"
#include "tarn25/types/types/AcquireCloneTicketResponse.h"
#include "tarn25/types/types/AcquireGenericServiceTicket.h"
#include "tarn25/types/types/AcquireGenericServiceTicketResponse.h"
#include "tarn25/types/types/AcquireLocalTicket.h"
#include "tarn25/types/types/AcquireLocalTicketResponse.h"
#include "tarn25/types/types/CloneSession.h"
#include "tarn25/types/types/CloneSessionResponse.h"
#include "tarn25/types/types/ImpersonateUser.h"
#include "tarn25/types/types/ImpersonateUserResponse.h"
#include "tarn25/types/types/Login.h"
#include "tarn25/types/types/LoginByToken.h"
#include "tarn25/types/types/LoginByTokenResponse.h"
#include "tarn25/types/types/LoginExtensionByCertificate.h"
#include "tarn25/types/types/LoginExtensionByCertificateResponse.h"
#include "tarn25/types/types/LoginResponse.h"
#include "tarn25/types/types/Logout.h"
#include "tarn25/types/types/LogoutResponse.h"
#include "tarn25/types/types/NotAuthenticated.h"
#include "tarn25/types/types/SessionIsActive.h"
#include "tarn25/types/types/SessionIsActiveResponse.h"
#include "tarn25/types/types/SetLocale.h"
#include "tarn25/types/types/SetLocaleResponse.h"
#include "tarn25/types/types/TerminateSession.h"
#include "tarn25/types/types/TerminateSessionResponse.h"
#include "tarn25/types/types/UpdateServiceMessage.h"
#include "tarn25/types/types/UpdateServiceMessageResponse.h"

namespace tarn25::session {

namespace {

// A successful call without a response record is no session.
template <class T>
base::Result<T*> Reply(base::Result<rt::Box<T>>& res, std::string_view method) {
  if (!res.ok()) return res.error();
  if (!*res) return base::Errorf("%s: the reply holds no response", method);
  return &**res;
}

template <class R>
base::Error Status(const base::Result<R>& res) {
  return res.ok() ? base::Error() : res.error();
}

}  // namespace

std::string LocaleFrom(const char* env) {
  if (env == nullptr || *env == '\0') return "en_US";
  if (std::string_view(env) == "_") return "";
  return env;
}

std::string Locale(const soap::Settings& s) { return LocaleFrom(s.Locale ? s.Locale->c_str() : nullptr); }

std::shared_ptr<Manager> NewManager(std::shared_ptr<client::Client> c) {
  return std::make_shared<Manager>(std::move(c));
}

types::ManagedObjectReference Manager::Reference() const {
  const auto& sm = client_->ServiceContent.SessionManager;
  return sm ? *sm : types::ManagedObjectReference();
}

void Manager::Cache(std::optional<types::UserSession> s) {
  std::lock_guard lock(mu_);
  user_session_ = std::move(s);
}

std::optional<types::UserSession> Manager::Cached() const {
  std::lock_guard lock(mu_);
  return user_session_;
}

base::Error Manager::SetLocale(const base::Context& ctx, const std::string& locale) {
  types::SetLocale req;
  req.This = Reference();
  req.Locale = locale;
  return Status(methods::SetLocale(ctx, *client_, req));
}

base::Error Manager::Login(const base::Context& ctx, const std::optional<UserInfo>& user) {
  types::Login req;
  req.This = Reference();
  req.Locale = Locale(client_->Settings());
  if (user) {
    req.UserName = user->Username;
    if (user->Password) req.Password = *user->Password;
  }
  auto res = methods::Login(ctx, *client_, req);
  BASE_ASSIGN_OR_RETURN(auto* r, Reply(res, "Login"));
  Cache(r->Returnval);
  return base::Error();
}

base::Error Manager::LoginExtensionByCertificate(const base::Context& ctx, const std::string& key) {
  std::shared_ptr<client::Client> c = client_;
  std::shared_ptr<soap::Client> main = client_->SoapClient;
  if (main && main->URL().Hostname() != soap::kTunnelHost) {
    // The tunnel keeps the main client's trust (its roots and pinned
    // thumbprints): the certificate login never goes to an unchecked peer.
    std::shared_ptr<soap::Client> tunnel = main->Tunnel();
    c = std::make_shared<client::Client>();
    c->SoapClient = tunnel;
    c->ServiceContent = client_->ServiceContent;
    c->RoundTripper = tunnel;
  }
  types::LoginExtensionByCertificate req;
  req.This = Reference();
  req.ExtensionKey = key;
  req.Locale = Locale(client_->Settings());
  auto res = methods::LoginExtensionByCertificate(ctx, *c, req);
  BASE_ASSIGN_OR_RETURN(auto* r, Reply(res, "LoginExtensionByCertificate"));
  if (main && c->SoapClient && c->SoapClient != main) {
    std::string main_host = main->URL().Hostname();
    for (http::Cookie cookie : c->SoapClient->Jar().Cookies(c->SoapClient->URL().String())) {
      cookie.domain = main_host;
      cookie.host_only = true;
      main->Jar().Set(std::move(cookie));
    }
  }
  Cache(r->Returnval);
  return base::Error();
}

base::Error Manager::LoginByToken(const base::Context& ctx) {
  types::LoginByToken req;
  req.This = Reference();
  req.Locale = Locale(client_->Settings());
  auto res = methods::LoginByToken(ctx, *client_, req);
  BASE_ASSIGN_OR_RETURN(auto* r, Reply(res, "LoginByToken"));
  Cache(r->Returnval);
  return base::Error();
}

base::Error Manager::Logout(const base::Context& ctx) {
  types::Logout req;
  req.This = Reference();
  BASE_RETURN_IF_ERROR(Status(methods::Logout(ctx, *client_, req)));
  Cache(std::nullopt);
  return base::Error();
}

base::Result<std::optional<types::UserSession>> Manager::UserSession(const base::Context& ctx) {
  mo::SessionManager sm;
  base::Error err = property::DefaultCollector(client_).RetrieveOne(ctx, Reference(), {"currentSession"}, &sm);
  if (err) {
    if (fault::Is<types::NotAuthenticated>(err)) return std::optional<types::UserSession>();
    return err;
  }
  if (!sm.CurrentSession) return std::optional<types::UserSession>();
  return std::optional<types::UserSession>(*sm.CurrentSession);
}

base::Error Manager::TerminateSession(const base::Context& ctx, const std::vector<std::string>& keys) {
  types::TerminateSession req;
  req.This = Reference();
  req.SessionId = keys;
  return Status(methods::TerminateSession(ctx, *client_, req));
}

base::Result<bool> Manager::SessionIsActive(const base::Context& ctx) {
  std::optional<types::UserSession> s = Cached();
  if (!s) return false;
  types::SessionIsActive req;
  req.This = Reference();
  req.SessionID = s->Key;
  req.UserName = s->UserName;
  auto res = methods::SessionIsActive(ctx, *client_, req);
  BASE_ASSIGN_OR_RETURN(auto* r, Reply(res, "SessionIsActive"));
  return r->Returnval;
}

base::Result<types::SessionManagerGenericServiceTicket> Manager::AcquireGenericServiceTicket(
    const base::Context& ctx, const types::BaseSessionManagerServiceRequestSpec& spec) {
  types::AcquireGenericServiceTicket req;
  req.This = Reference();
  req.Spec = spec;
  auto res = methods::AcquireGenericServiceTicket(ctx, *client_, req);
  BASE_ASSIGN_OR_RETURN(auto* r, Reply(res, "AcquireGenericServiceTicket"));
  return r->Returnval;
}

base::Result<types::SessionManagerLocalTicket> Manager::AcquireLocalTicket(const base::Context& ctx,
                                                                          const std::string& user) {
  types::AcquireLocalTicket req;
  req.This = Reference();
  req.UserName = user;
  auto res = methods::AcquireLocalTicket(ctx, *client_, req);
  BASE_ASSIGN_OR_RETURN(auto* r, Reply(res, "AcquireLocalTicket"));
  return r->Returnval;
}

base::Result<std::string> Manager::AcquireCloneTicket(const base::Context& ctx) {
  types::AcquireCloneTicket req;
  req.This = Reference();
  auto res = methods::AcquireCloneTicket(ctx, *client_, req);
  BASE_ASSIGN_OR_RETURN(auto* r, Reply(res, "AcquireCloneTicket"));
  return r->Returnval;
}

base::Error Manager::CloneSession(const base::Context& ctx, const std::string& ticket) {
  types::CloneSession req;
  req.This = Reference();
  req.CloneTicket = ticket;
  auto res = methods::CloneSession(ctx, *client_, req);
  BASE_ASSIGN_OR_RETURN(auto* r, Reply(res, "CloneSession"));
  Cache(r->Returnval);
  return base::Error();
}

base::Error Manager::UpdateServiceMessage(const base::Context& ctx, const std::string& message) {
  types::UpdateServiceMessage req;
  req.This = Reference();
  req.Message = message;
  return Status(methods::UpdateServiceMessage(ctx, *client_, req));
}

base::Error Manager::ImpersonateUser(const base::Context& ctx, const std::string& user) {
  types::ImpersonateUser req;
  req.This = Reference();
  req.UserName = user;
  req.Locale = Locale(client_->Settings());
  auto res = methods::ImpersonateUser(ctx, *client_, req);
  BASE_ASSIGN_OR_RETURN(auto* r, Reply(res, "ImpersonateUser"));
  Cache(r->Returnval);
  return base::Error();
}

std::shared_ptr<keepalive::HandlerSOAP> KeepAlive(std::shared_ptr<soap::RoundTripper> rt, base::Duration idle,
                                                  base::Clock* clock) {
  return std::make_shared<keepalive::HandlerSOAP>(std::move(rt), idle, nullptr, clock);
}

std::shared_ptr<keepalive::HandlerSOAP> KeepAliveHandler(std::shared_ptr<soap::RoundTripper> rt,
                                                         base::Duration idle,
                                                         std::function<base::Error(soap::RoundTripper&)> ping,
                                                         base::Clock* clock) {
  keepalive::SendFunc send;
  if (ping) {
    soap::RoundTripper* wrapped = rt.get();
    send = [wrapped, ping = std::move(ping)] { return ping(*wrapped); };
  }
  return std::make_shared<keepalive::HandlerSOAP>(std::move(rt), idle, std::move(send), clock);
}

}  // namespace tarn25::session
