#include "tarn25/mo/retrieve.h"

#include <memory>

#include "tarn25/methods/methods.h"
#include "tarn25/mo/mo.h"
#include "tarn25/types/types/ContinueRetrievePropertiesEx.h"
#include "tarn25/types/types/ContinueRetrievePropertiesExResponse.h"
#include "tarn25/types/types/RetrievePropertiesExResponse.h"
#include "tarn25/types/types/RetrieveResult.h"

namespace tarn25::mo {
namespace {

// A reply that held neither a response nor a fault is no page.
base::Error NoResponse(std::string_view method) {
  return base::Error(std::string(method) + ": reply without a response")
      .WithPayload(std::make_shared<soap::EmptyReply>());
}

}  // namespace

base::Result<rt::List<types::ObjectContent>> RetrievePropertiesEx(const base::Context& ctx, soap::RoundTripper& rt,
                                                                  const types::RetrievePropertiesEx& req) {
  BASE_ASSIGN_OR_RETURN(rt::Box<types::RetrievePropertiesExResponse> res, methods::RetrievePropertiesEx(ctx, rt, req));
  if (!res) return NoResponse("RetrievePropertiesEx");
  rt::List<types::ObjectContent> objects;
  if (!res->Returnval) return objects;
  if (res->Returnval->Objects) objects = std::move(*res->Returnval->Objects);
  std::string token = std::move(res->Returnval->Token);
  while (!token.empty()) {
    types::ContinueRetrievePropertiesEx next;
    next.This = req.This;
    next.Token = std::move(token);
    BASE_ASSIGN_OR_RETURN(rt::Box<types::ContinueRetrievePropertiesExResponse> page,
                          methods::ContinueRetrievePropertiesEx(ctx, rt, next));
    if (!page) return NoResponse("ContinueRetrievePropertiesEx");
    if (page->Returnval.Objects) {
      for (types::ObjectContent& c : *page->Returnval.Objects) objects.push_back(std::move(c));
    }
    token = std::move(page->Returnval.Token);
  }
  return objects;
}

base::Error RetrievePropertiesForRequest(const base::Context& ctx, soap::RoundTripper& rt,
                                         const types::RetrieveProperties& req, const rt::Type* dst_type, void* dst) {
  types::RetrievePropertiesEx ex;
  ex.This = req.This;
  ex.SpecSet = req.SpecSet;
  BASE_ASSIGN_OR_RETURN(rt::List<types::ObjectContent> objects, RetrievePropertiesEx(ctx, rt, ex));
  return LoadObjectContent(objects, dst_type, dst);
}

}  // namespace tarn25::mo
