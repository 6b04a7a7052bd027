// The shape every body record shares, and the one call every request
// wrapper makes. The generated header (tarn25/methods/methods.h) defines one
// body record per method on top of BodyOf, each a type of its own, so a
// round tripper can tell the bodies of particular methods apart:
//
//   if (dynamic_cast<const methods::LoginBody*>(&req) != nullptr) ...
#pragma once

#include "base/context.h"
#include "base/result.h"
#include "rt/list.h"
#include "tarn25/soap/soap.h"

namespace tarn25::methods {

// A body record: the caller's request record (not owned; it must stay
// unchanged until the call returns), the response record the transport
// decodes and the reply's fault.
template <class ReqT, class ResT, const soap::Method& kMethod>
class BodyOf : public soap::HasFault {
 public:
  using RequestType = ReqT;
  using ResponseType = ResT;

  const ReqT* Req = nullptr;
  rt::Box<ResT> Res;
  rt::Box<soap::Fault> Fault_;

  const soap::Fault* Fault() const override { return Fault_ ? &*Fault_ : nullptr; }
  const soap::Method& Describe() const override { return kMethod; }
  const void* Request() const override { return Req; }
  void* Response() override { return Res ? Res.GetErased() : Res.EmplaceErased(); }
  soap::Fault* NewFault() override {
    return static_cast<soap::Fault*>(Fault_ ? Fault_.GetErased() : Fault_.EmplaceErased());
  }
  void Clear() override {
    Res.reset();
    Fault_.reset();
  }
};

// What every wrapper does: the request into a request body, one round trip,
// the response record out. A failure comes back unchanged, without a record.
template <class Body>
base::Result<rt::Box<typename Body::ResponseType>> Call(const base::Context& ctx, soap::RoundTripper& rt,
                                                     const typename Body::RequestType& req) {
  Body req_body, res_body;
  req_body.Req = &req;
  if (base::Error err = rt.RoundTrip(ctx, req_body, res_body)) return err;
  return std::move(res_body.Res);
}

}  // namespace tarn25::methods
