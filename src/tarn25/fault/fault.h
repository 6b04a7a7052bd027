// Fault matching: does an error, anywhere in its chain, hold a server fault
// of a given type?
//
//   if (fault::Is<types::NotAuthenticated>(err)) ... log in again
//   if (fault::Is<types::ManagedObjectNotFound>(err)) ... the object is gone
//
// The walk follows what each value offers: a localized fault (its typed
// fault), a typed fault (its type, then its faultCause), a fault holder such
// as the SOAP-fault and API-fault errors (its typed fault), a wrapped error
// (its cause) and an aggregate (each member). A typed fault matches by its
// exact type alone: neither a type it extends nor one extending it matches.
#pragma once

#include "base/error.h"
#include "rt/type.h"
#include "tarn25/types/model.h"

namespace tarn25::fault {

// An error payload that decides a match itself.
struct Matcher : base::ErrorPayload {
  virtual bool IsFault(const rt::Type* target) const = 0;
};

// True when err holds a fault of exactly the target type. Without a target
// (nullptr) the result is whether err is none as well.
bool Is(const base::Error& err, const rt::Type* target);
// The target's type is that of the fault it holds; an empty target is none.
bool Is(const base::Error& err, const types::BaseMethodFault& target);
template <class F>
bool Is(const base::Error& err) {
  return Is(err, rt::TypeOf<F>());
}

}  // namespace tarn25::fault
