// Helpers shared by the wrappers' sources.
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <type_traits>
#include <utility>
#include <vector>

#include "base/error.h"
#include "base/file.h"
#include "base/format.h"
#include "base/result.h"
#include "rt/holders.h"
#include "tarn25/methods/methods.h"
#include "tarn25/object/object.h"

namespace tarn25::object {

// The error of a call whose result the caller does not read.
template <class R>
base::Error Status(const base::Result<R>& res) {
  return res.ok() ? base::Error() : res.error();
}

// An operation fills in the request record of its method with what the
// caller gave and hands it to one of the senders below, named for what it
// makes of the reply. The record names the method (its request wrapper, and
// its name in messages); the sender sets "_this" to the reference of `on`,
// a wrapper (anything with Client() and Reference()):
//
//   types::RelocateVM_Task req;
//   req.Spec = spec;
//   req.Priority = priority;
//   return Start(*this, ctx, req);
//
//   return Start(*this, ctx, With(&types::ReconfigVM_Task::Spec, spec));  // one member
template <class Req>
using MethodOf = methods::ForRequest<std::remove_cvref_t<Req>>;
template <class Req>
using ReturnOf = decltype(MethodOf<Req>::Response::Returnval);

// A request record with one member set.
template <class Req, class V>
Req With(V Req::*member, const std::type_identity_t<V>& value) {
  Req req;
  req.*member = value;
  return req;
}

// The reply as the request wrapper returns it.
template <class On, class Req>
auto Reply(const On& on, const base::Context& ctx, Req& req) {
  req.This = on.Reference();
  return MethodOf<Req>::kWrapper(ctx, *on.Client(), req);
}

// "<method>: the reply holds no response".
base::Error NoResponse(std::string_view method);

// The error of the call; the reply is not read.
template <class On, class Req>
base::Error Send(const On& on, const base::Context& ctx, Req&& req) {
  return Status(Reply(on, ctx, req));
}

// The reply's result; an empty reply is an error.
template <class On, class Req>
base::Result<ReturnOf<Req>> Returned(const On& on, const base::Context& ctx, Req&& req) {
  auto res = Reply(on, ctx, req);
  if (!res.ok()) return res.error();
  if (!*res) return NoResponse(MethodOf<Req>::kMethod.name);
  return std::move((*res)->Returnval);
}

// The reply's result, or its empty value for an empty reply.
template <class On, class Req>
base::Result<ReturnOf<Req>> ReturnedOrEmpty(const On& on, const base::Context& ctx, Req&& req) {
  auto res = Reply(on, ctx, req);
  if (!res.ok()) return res.error();
  if (!*res) return ReturnOf<Req>();
  return std::move((*res)->Returnval);
}

// The list the reply holds; empty for an empty reply.
template <class T, class On, class Req>
base::Result<std::vector<T>> Listed(const On& on, const base::Context& ctx, Req&& req) {
  BASE_ASSIGN_OR_RETURN(auto list, ReturnedOrEmpty(on, ctx, req));
  std::vector<T> out;
  for (auto& x : list) out.push_back(std::move(x));
  return out;
}

// A wrapper on the reference a create method returned.
template <class W, class On, class Req>
base::Result<W> Created(const On& on, const base::Context& ctx, Req&& req) {
  BASE_ASSIGN_OR_RETURN(auto ref, Returned(on, ctx, req));
  return W(on.Client(), std::move(ref));
}

// A Task on the task reference of a task-starting method's reply.
template <class On, class Req>
base::Result<Task> Start(const On& on, const base::Context& ctx, Req&& req) {
  return Created<Task>(on, ctx, req);
}

// Inventory paths join as file paths do: with "/", empty parts skipped,
// then cleaned lexically.
using base::JoinPath;

// A request's optional datacenter member: the wrapper's reference, or none.
inline rt::Box<ManagedObjectReference> DatacenterMember(const Datacenter* dc) {
  rt::Box<ManagedObjectReference> out;
  if (dc != nullptr) out = dc->Reference();
  return out;
}

// A copy or move request: the file and disk managers' records name their
// destination members differently.
template <class Req>
Req TransferRequest(const std::string& source, const Datacenter* source_dc, std::string Req::*dest_member,
                    const std::string& destination, rt::Box<ManagedObjectReference> Req::*dest_dc_member,
                    const Datacenter* destination_dc, bool force) {
  Req req;
  req.SourceName = source;
  req.SourceDatacenter = DatacenterMember(source_dc);
  req.*dest_member = destination;
  req.*dest_dc_member = DatacenterMember(destination_dc);
  req.Force = force;
  return req;
}

}  // namespace tarn25::object
