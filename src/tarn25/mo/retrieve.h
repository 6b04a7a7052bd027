// Paged property retrieval: one RetrievePropertiesEx request, then one
// ContinueRetrievePropertiesEx per further page, the objects joined.
//
//   types::RetrievePropertiesEx req;
//   req.This = collector;
//   req.SpecSet.push_back(spec);
//   auto objects = mo::RetrievePropertiesEx(ctx, client, req);
//
//   std::vector<mo::VirtualMachine> ...;   // or straight into records:
//   rt::List<mo::VirtualMachine> vms;
//   mo::RetrievePropertiesForRequest(ctx, client, retrieve_req, &vms);
#pragma once

#include "base/context.h"
#include "base/error.h"
#include "base/result.h"
#include "rt/list.h"
#include "tarn25/soap/soap.h"
#include "tarn25/types/types/ObjectContent.h"
#include "tarn25/types/types/RetrieveProperties.h"
#include "tarn25/types/types/RetrievePropertiesEx.h"

namespace tarn25::mo {

// Every page's objects in reply order. A failing request ends it with that
// request's error and no objects; a reply without a result gives none.
base::Result<rt::List<types::ObjectContent>> RetrievePropertiesEx(const base::Context& ctx, soap::RoundTripper& rt,
                                                                  const types::RetrievePropertiesEx& req);

// The paged retrieval of the request's collector and specifications (the
// server's page size), loaded into *dst as LoadObjectContent does.
base::Error RetrievePropertiesForRequest(const base::Context& ctx, soap::RoundTripper& rt,
                                         const types::RetrieveProperties& req, const rt::Type* dst_type, void* dst);
template <class T>
base::Error RetrievePropertiesForRequest(const base::Context& ctx, soap::RoundTripper& rt,
                                         const types::RetrieveProperties& req, T* dst) {
  return RetrievePropertiesForRequest(ctx, rt, req, rt::TypeOf<T>(), dst);
}

}  // namespace tarn25::mo
