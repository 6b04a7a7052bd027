// The start every guest request shares: the manager, the machine, the credential.
#pragma once

#include "tarn25/types/types/ManagedObjectReference.h"
#include "tarn25/types/types_fwd.h"

namespace tarn25::guest {

template <class Req>
Req NewRequest(const types::ManagedObjectReference& self, const types::ManagedObjectReference& vm,
               const types::BaseGuestAuthentication& auth) {
  Req req;
  req.This = self;
  req.Vm = vm;
  req.Auth = auth;
  return req;
}

}  // namespace tarn25::guest
