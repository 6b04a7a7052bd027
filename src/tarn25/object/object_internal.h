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

}  // namespace tarn25::object
