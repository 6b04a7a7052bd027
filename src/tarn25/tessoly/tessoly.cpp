#include "tarn25/tessoly/tessoly.h"

namespace tarn25::tessoly {

base::Error Client::Logout(const base::Context& ctx) {
  base::Error err = SessionManager->Logout(ctx);
  if (API->SoapClient) API->SoapClient->CloseIdleConnections();
  return err;
}

}  // namespace tarn25::tessoly
