// The root client: an API client with its session manager, offering login,
// logout and retrieval through the server's default property collector.
//
//   BASE_ASSIGN_OR_RETURN(tessoly::Client c,
//                         tessoly::Connect(ctx, {.URL = url, .CAFiles = "/etc/ca.pem"},
//                                          session::UserInfo{"admin", "secret"}));
//   mo::Folder root;
//   BASE_RETURN_IF_ERROR(c.RetrieveOne(ctx, c.API->ServiceContent.RootFolder, {"name"}, &root));
//   c.Logout(ctx);
//
// Thread-safety: as the API client and the session manager it holds.
#pragma once

#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "base/context.h"
#include "base/error.h"
#include "base/result.h"
#include "base/url.h"
#include "tarn25/client/client.h"
#include "tarn25/property/collector.h"
#include "tarn25/session/session.h"

namespace tarn25::tessoly {

struct Client {
  std::shared_ptr<client::Client> API;  // the connection (a member cannot share the class's name)
  std::shared_ptr<session::Manager> SessionManager;

  base::Error Login(const base::Context& ctx, const std::optional<session::UserInfo>& user) {
    return SessionManager->Login(ctx, user);
  }
  // The logout's error; the idle connections are closed whatever it was.
  base::Error Logout(const base::Context& ctx);
  // The session's default collector (no server call).
  property::Collector PropertyCollector() const { return property::DefaultCollector(API); }

  template <class T>
  base::Error RetrieveOne(const base::Context& ctx, const types::ManagedObjectReference& obj,
                          const std::vector<std::string>& paths, T* dst) const {
    return PropertyCollector().RetrieveOne(ctx, obj, paths, dst);
  }
  template <class T>
  base::Error Retrieve(const base::Context& ctx, const std::vector<types::ManagedObjectReference>& objs,
                       const std::vector<std::string>& paths, T* dst) const {
    return PropertyCollector().Retrieve(ctx, objs, paths, dst);
  }
  base::Error Wait(const base::Context& ctx, const types::ManagedObjectReference& obj,
                   const std::vector<std::string>& paths, const property::ChangeFunc& f) const {
    return property::Wait(ctx, PropertyCollector(), obj, paths, f);
  }
  bool IsVQ() const { return API->IsVQ(); }
};

// How to reach one management server.
struct ConnectOptions {
  base::URL URL{};           // the API endpoint; a user part in it is not sent
  bool Insecure = false;     // the server's certificate is not verified
  std::string Thumbprint{};  // pinned for the URL's host unless Insecure
  std::string CAFiles{};     // the trusted roots, when not empty
  // Sent from the login on (the service content is read with the
  // transport's own); empty: the transport's own throughout.
  std::string UserAgent{};
};

// A root client over a new SOAP client: reads the service content, then logs
// in as `user` when one is given. A failure to load the roots is "failed to
// set root CA <files>: <cause>"; the other failures are returned unchanged.
base::Result<Client> Connect(const base::Context& ctx, const ConnectOptions& o,
                             const std::optional<session::UserInfo>& user);

}  // namespace tarn25::tessoly
