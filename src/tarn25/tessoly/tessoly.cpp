/*
 * Connect builds the client in a fixed order: transport, trust settings, API client, session
 * manager, optional login. Trust must be settled before client::Client::New, which already reads
 * from the server.
 */
#include "tarn25/tessoly/tessoly.h"

#include "base/format.h"
#include "tarn25/soap/client.h"

namespace tarn25::tessoly {

base::Result<Client> Connect(const base::Context& ctx, const ConnectOptions& o,
                             const std::optional<session::UserInfo>& user) {
  std::shared_ptr<soap::Client> sc = soap::Client::New(o.URL, o.Insecure);
  if (!o.Insecure && !o.Thumbprint.empty()) sc->SetThumbprint(o.URL.host, o.Thumbprint);
  if (!o.CAFiles.empty()) {
    if (base::Error e = sc->SetRootCAs(o.CAFiles)) return base::Errorf("failed to set root CA %s: %w", o.CAFiles, e);
  }
  BASE_ASSIGN_OR_RETURN(std::shared_ptr<client::Client> api, client::Client::New(ctx, sc));
  if (!o.UserAgent.empty()) sc->UserAgent = o.UserAgent;
  Client c{api, session::NewManager(api)};
  // A failed login returns its error and no client.
  if (user) BASE_RETURN_IF_ERROR(c.Login(ctx, user));
  return c;
}

base::Error Client::Logout(const base::Context& ctx) {
  // The error is held back so that the connections are still closed.
  base::Error err = SessionManager->Logout(ctx);
  if (API->SoapClient) API->SoapClient->CloseIdleConnections();
  return err;
}

}  // namespace tarn25::tessoly
