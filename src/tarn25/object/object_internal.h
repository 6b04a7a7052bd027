// Helpers shared by the wrappers' sources.
#pragma once

#include <string>
#include <string_view>
#include <type_traits>

#include "base/error.h"
#include "base/format.h"
#include "base/result.h"
#include "rt/holders.h"
#include "tarn25/object/object.h"

namespace tarn25::object {

// The error of a call whose result the caller does not read.
template <class R>
base::Error Status(const base::Result<R>& res) {
  return res.ok() ? base::Error() : res.error();
}

// A Task on the task reference of a task-starting method's reply.
template <class Res>
base::Result<Task> TaskOf(const std::shared_ptr<client::Client>& c, base::Result<rt::Box<Res>> res,
                          std::string_view method) {
  if (!res.ok()) return res.error();
  if (!*res) return base::Errorf("%s: the reply holds no response", method);
  return NewTask(c, (*res)->Returnval);
}

// A request on `r` with no member but "_this"; the reply is not read.
template <class Req, class Send>
base::Error SendThis(const std::shared_ptr<client::Client>& c, const ManagedObjectReference& r,
                     const base::Context& ctx, Send send) {
  Req req;
  req.This = r;
  return Status(send(ctx, *c, req));
}

// A request on `r` with one member set; the reply is not read.
template <class Req, class V, class Send>
base::Error SendOne(const std::shared_ptr<client::Client>& c, const ManagedObjectReference& r,
                    const base::Context& ctx, V Req::*member, const std::type_identity_t<V>& value, Send send) {
  Req req;
  req.This = r;
  req.*member = value;
  return Status(send(ctx, *c, req));
}

// Parts joined with "/", empty ones skipped, then cleaned lexically.
std::string JoinPath(std::string_view a, std::string_view b);

// A request's optional datacenter member: the wrapper's reference, or none.
inline rt::Box<ManagedObjectReference> DatacenterMember(const Datacenter* dc) {
  rt::Box<ManagedObjectReference> out;
  if (dc != nullptr) out = dc->Reference();
  return out;
}

// A copy or move request: the file and disk managers' records name their
// destination members differently.
template <class Req>
Req TransferRequest(const ManagedObjectReference& self, const std::string& source, const Datacenter* source_dc,
                    std::string Req::*dest_member, const std::string& destination,
                    rt::Box<ManagedObjectReference> Req::*dest_dc_member, const Datacenter* destination_dc,
                    bool force) {
  Req req;
  req.This = self;
  req.SourceName = source;
  req.SourceDatacenter = DatacenterMember(source_dc);
  req.*dest_member = destination;
  req.*dest_dc_member = DatacenterMember(destination_dc);
  req.Force = force;
  return req;
}

// A wrapper on the reference a create method returned.
template <class W, class Res>
base::Result<W> Created(const std::shared_ptr<client::Client>& c, base::Result<rt::Box<Res>> res,
                        std::string_view method) {
  if (!res.ok()) return res.error();
  if (!*res) return base::Errorf("%s: the reply holds no response", method);
  return W(c, (*res)->Returnval);
}

// The result of a query; an empty reply is an error.
template <class Res>
base::Result<Res> Answer(base::Result<rt::Box<Res>> res, std::string_view method) {
  if (!res.ok()) return res.error();
  if (!*res) return base::Errorf("%s: the reply holds no response", method);
  return std::move(**res);
}

// The optional result of a query; none for an empty reply.
template <class Res>
auto Optional(base::Result<rt::Box<Res>> res) -> base::Result<decltype(Res::Returnval)> {
  if (!res.ok()) return res.error();
  if (!*res) return decltype(Res::Returnval)();
  return std::move((*res)->Returnval);
}

// The list a query answers; empty for an empty reply.
template <class T, class Res>
base::Result<std::vector<T>> Listed(base::Result<rt::Box<Res>> res) {
  BASE_ASSIGN_OR_RETURN(auto list, Optional(std::move(res)));
  std::vector<T> out;
  for (auto& x : list) out.push_back(std::move(x));
  return out;
}

}  // namespace tarn25::object
