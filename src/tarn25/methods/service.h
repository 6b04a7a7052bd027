// Calls on the server's root object, the service instance.
//
//   BASE_ASSIGN_OR_RETURN(types::ServiceContent sc, methods::GetServiceContent(ctx, rt));
//   BASE_ASSIGN_OR_RETURN(base::Time now, methods::GetCurrentTime(ctx, rt));
#pragma once

#include "base/context.h"
#include "base/result.h"
#include "base/time.h"
#include "tarn25/methods/methods.h"
#include "tarn25/types/types/ManagedObjectReference.h"
#include "tarn25/types/types/ServiceContent.h"

namespace tarn25::methods {

// "ServiceInstance:ServiceInstance", without a server identifier.
const types::ManagedObjectReference& ServiceInstance();

// The server's service content (RetrieveServiceContent); an empty record
// and the error on failure.
base::Result<types::ServiceContent> GetServiceContent(const base::Context& ctx, soap::RoundTripper& rt);
// The server's current time (CurrentTime).
base::Result<base::Time> GetCurrentTime(const base::Context& ctx, soap::RoundTripper& rt);

}  // namespace tarn25::methods
