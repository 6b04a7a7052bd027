// The chain of entities from the inventory root down to one entity, from a
// single property retrieval that follows the parent links on the server.
//
//   BASE_ASSIGN_OR_RETURN(auto chain, mo::Ancestors(ctx, *api, api->ServiceContent.PropertyCollector, vm));
//   chain.front();   // the root folder
//   chain.back();    // the virtual machine itself
#pragma once

#include <vector>

#include "base/context.h"
#include "base/result.h"
#include "tarn25/mo/records/ManagedEntity.h"
#include "tarn25/soap/soap.h"
#include "tarn25/types/types/ManagedObjectReference.h"

namespace tarn25::mo {

// Root first, the entity last. A reply that does not form one chain from
// the root (a parent missing from it) is an error, not a shorter chain.
base::Result<std::vector<ManagedEntity>> Ancestors(const base::Context& ctx, soap::RoundTripper& rt,
                                                   const types::ManagedObjectReference& collector,
                                                   const types::ManagedObjectReference& obj);

}  // namespace tarn25::mo
