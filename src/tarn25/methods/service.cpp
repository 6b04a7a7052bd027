/*
 * Wraps two calls on the service instance so that callers need not build a request or unwrap a
 * response. Both helpers fill in the fixed reference, run the generated wrapper and return the
 * inner value, passing transport errors and faults on unchanged.
 */
#include "tarn25/methods/service.h"

#include "base/format.h"

#include "tarn25/types/types/CurrentTime.h"
#include "tarn25/types/types/CurrentTimeResponse.h"
#include "tarn25/types/types/RetrieveServiceContent.h"
#include "tarn25/types/types/RetrieveServiceContentResponse.h"

namespace tarn25::methods {

namespace {

// A round tripper that reported success without a response record.
base::Error NoResponse(std::string_view method) {
  return base::Error(base::Sprintf("%s: the reply holds no response", method))
      .WithPayload(std::make_shared<soap::EmptyReply>());
}

}  // namespace

const types::ManagedObjectReference& ServiceInstance() {
  // Built once on first use, which the language makes thread-safe, and kept until exit, so the
  // returned reference stays valid for callers.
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
  // Reached only when the wrapper reported success; a null record must be caught before it is
  // dereferenced below.
  if (!res) return NoResponse("RetrieveServiceContent");
  return res->Returnval;
}

base::Result<base::Time> GetCurrentTime(const base::Context& ctx, soap::RoundTripper& rt) {
  types::CurrentTime req;
  req.This = ServiceInstance();
  BASE_ASSIGN_OR_RETURN(auto res, CurrentTime(ctx, rt, req));
  if (!res) return NoResponse("CurrentTime");
  return res->Returnval;
}

}  // namespace tarn25::methods
