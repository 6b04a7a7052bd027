// The shape every body record shares, and the one call every request
// wrapper makes. The generated header (tarn25/methods/methods.h) defines one
// body record per method on top of BodyOf, each describing itself by its
// method's one Method record, so a round tripper can tell the bodies of
// particular methods apart without knowing their types:
//
//   if (&req.Describe() == &methods::kLoginMethod) ...
#pragma once

#include <deque>
#include <string>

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
  // The response record a call hands back.
  rt::Box<ResT> TakeResponse() { return std::move(Res); }
};

// A body record of a method outside the published namespace, whose reply
// may hold the response element in the published namespace, in the
// method's own or in both: every one is decoded, in document order, and the
// answer is the published one, else the first in the method's namespace.
template <class ReqT, class ResT, const soap::Method& kMethod>
class EitherNamespaceBodyOf : public BodyOf<ReqT, ResT, kMethod> {
 public:
  void* Response() override { return &responses_.emplace_back(); }
  void Clear() override {
    responses_.clear();
    BodyOf<ReqT, ResT, kMethod>::Clear();
  }
  rt::Box<ResT> TakeResponse() {
    ResT* own = nullptr;
    for (ResT& r : responses_) {
      if (r.XMLName.Space == soap::kTarnNamespace) return rt::Box<ResT>(std::move(r));
      if (r.XMLName.Space == kMethod.space && own == nullptr) own = &r;
    }
    return own == nullptr ? rt::Box<ResT>() : rt::Box<ResT>(std::move(*own));
  }

 private:
  std::deque<ResT> responses_;  // stable addresses while the decoder fills them
};

// A body record that offers its request as exclusive-canonical text, so a
// signer holding a key can digest the body it sends (the single-sign-on
// administration login does). C14N cannot fail: such a request holds only
// text and references.
class CanonicalBody {
 public:
  virtual ~CanonicalBody() = default;
  virtual std::string C14N() const = 0;
};

// What every wrapper does: the request into a request body, one round trip,
// the response record out. A failure comes back unchanged, without a record.
template <class Body>
base::Result<rt::Box<typename Body::ResponseType>> Call(const base::Context& ctx, soap::RoundTripper& rt,
                                                     const typename Body::RequestType& req) {
  Body req_body, res_body;
  req_body.Req = &req;
  if (base::Error err = rt.RoundTrip(ctx, req_body, res_body)) return err;
  return res_body.TakeResponse();
}

}  // namespace tarn25::methods
