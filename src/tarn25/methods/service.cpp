#include "tarn25/methods/service.h"

#include "tarn25/types/types/CurrentTime.h"
#include "tarn25/types/types/CurrentTimeResponse.h"
#include "tarn25/types/types/RetrieveServiceContent.h"
#include "tarn25/types/types/RetrieveServiceContentResponse.h"

namespace tarn25::methods {

const types::ManagedObjectReference& ServiceInstance() {
  static const types::ManagedObjectReference ref = [] {
    types::ManagedObjectReference r;
    r.Type = "ServiceInstance";
    r.Value = "ServiceInstance";
    return r;
  }();
  return ref;
}

base::Result<types::ServiceContent> GetServiceContent(const base::Context& ctx, soap::RoundTripper& rt) {
  types::RetrieveServiceContent req;
  req.This = ServiceInstance();
  BASE_ASSIGN_OR_RETURN(auto res, RetrieveServiceContent(ctx, rt, req));
  return res->Returnval;
}

base::Result<base::Time> GetCurrentTime(const base::Context& ctx, soap::RoundTripper& rt) {
  types::CurrentTime req;
  req.This = ServiceInstance();
  BASE_ASSIGN_OR_RETURN(auto res, CurrentTime(ctx, rt, req));
  return res->Returnval;
}

}  // namespace tarn25::methods
