// The client side of the server's property collector: retrievals of object
// properties, and waits for their changes version by version.
//
//   property::Collector pc = property::DefaultCollector(*api);
//   mo::VirtualMachine vm;
//   BASE_RETURN_IF_ERROR(pc.RetrieveOne(ctx, ref, {"name", "runtime.powerState"}, &vm));
//
//   // Wait on a private server collector until the machine is powered on.
//   BASE_RETURN_IF_ERROR(property::Wait(ctx, pc, ref, {"runtime.powerState"},
//       [](const rt::List<types::PropertyChange>& changes) { return IsOn(changes); }));
//
// Server-side objects made for a wait (a private collector, a filter) are
// destroyed on every way out, with a context that is never cancelled. A
// cancelled wait cancels the server-side wait and reports the cancellation.
//
// Thread-safety: retrievals may run from many tasks at once; one record
// admits one waiter at a time (a second is refused with WaiterBusy()).
#pragma once

#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "base/context.h"
#include "base/error.h"
#include "base/result.h"
#include "rt/list.h"
#include "rt/type.h"
#include "tarn25/property/match.h"
#include "tarn25/soap/soap.h"
#include "tarn25/types/types/CreateFilter.h"
#include "tarn25/types/types/ManagedObjectReference.h"
#include "tarn25/types/types/ObjectContent.h"
#include "tarn25/types/types/ObjectUpdate.h"
#include "tarn25/types/types/PropertyChange.h"
#include "tarn25/types/types/RetrieveProperties.h"
#include "tarn25/types/types/RetrievePropertiesResponse.h"
#include "tarn25/types/types/UpdateSet.h"
#include "tarn25/types/types/WaitOptions.h"

namespace tarn25::client {
class Client;
}

namespace tarn25::property {

using types::ManagedObjectReference;

// The refusal of a second waiter on one Collector record; always the same
// value, so callers may test it with Error::Is.
const base::Error& WaiterBusy();

// The collector's wait settings.
struct WaitOptions {
  std::optional<types::WaitOptions> Options;  // sent with every wait request
  bool PropagateMissing = false;             // a missing property ends the wait with its fault
  bool Truncated = false;                    // out: the last update set was truncated
};

// A CreateFilter request with the wait settings: what a package wait needs.
struct WaitFilter {
  types::CreateFilter Request;
  WaitOptions Wait;
  // Appends one object and one property spec (all properties when `paths`
  // is empty); returns *this so calls chain.
  WaitFilter& Add(const ManagedObjectReference& obj, std::string kind, std::vector<std::string> paths,
                  std::vector<types::BaseSelectionSpec> select = {});
};

// Receives the object updates of one filter update; true ends the wait.
using UpdateFunc = std::function<bool(const rt::List<types::ObjectUpdate>&)>;
// Receives one object's property changes; true ends the wait.
using ChangeFunc = std::function<bool(const rt::List<types::PropertyChange>&)>;

class Filter {
 public:
  Filter(std::shared_ptr<soap::RoundTripper> rt, ManagedObjectReference ref)
      : rt_(std::move(rt)), ref_(std::move(ref)) {}
  const ManagedObjectReference& Reference() const { return ref_; }
  // DestroyPropertyFilter; on success the reference becomes empty.
  base::Error Destroy(const base::Context& ctx);

 private:
  std::shared_ptr<soap::RoundTripper> rt_;
  ManagedObjectReference ref_;
};

class Collector {
 public:
  Collector(std::shared_ptr<soap::RoundTripper> rt, ManagedObjectReference ref)
      : rt_(std::move(rt)), ref_(std::move(ref)) {}
  Collector(const Collector& o) : rt_(o.rt_), ref_(o.ref_) {}
  Collector& operator=(const Collector& o) {
    rt_ = o.rt_;
    ref_ = o.ref_;
    return *this;
  }

  const ManagedObjectReference& Reference() const { return ref_; }
  soap::RoundTripper& RoundTripper() const { return *rt_; }

  // A new server collector (CreatePropertyCollector) over the same round tripper.
  base::Result<Collector> Create(const base::Context& ctx) const;
  // DestroyPropertyCollector; on success the reference becomes empty.
  base::Error Destroy(const base::Context& ctx);
  // CreateFilter with This set to this collector.
  base::Result<Filter> CreateFilter(const base::Context& ctx, types::CreateFilter req) const;

  // The paged retrieval of the request's specifications on this collector;
  // every page's objects joined. At most one maxObjects value.
  base::Result<types::RetrievePropertiesResponse> RetrieveProperties(const base::Context& ctx,
                                                                    const types::RetrieveProperties& req,
                                                                    std::vector<int32_t> max_objects = {}) const;
  // The given paths (all properties when none) of the objects into *dst: a
  // rt::List<types::ObjectContent> (the raw reply) or what
  // mo::LoadObjectContent accepts.
  base::Error Retrieve(const base::Context& ctx, const std::vector<ManagedObjectReference>& objs,
                       const std::vector<std::string>& paths, const rt::Type* dst_type, void* dst) const;
  template <class T>
  base::Error Retrieve(const base::Context& ctx, const std::vector<ManagedObjectReference>& objs,
                       const std::vector<std::string>& paths, T* dst) const {
    return Retrieve(ctx, objs, paths, rt::TypeOf<T>(), dst);
  }
  template <class T>
  base::Error RetrieveOne(const base::Context& ctx, const ManagedObjectReference& obj,
                          const std::vector<std::string>& paths, T* dst) const {
    return Retrieve(ctx, {obj}, paths, rt::TypeOf<T>(), dst);
  }

  // Retrieve of the objects whose `m` keys match (all of them when `m` is
  // empty); no match leaves *dst untouched.
  base::Error RetrieveWithFilter(const base::Context& ctx, const std::vector<ManagedObjectReference>& objs,
                                 const std::vector<std::string>& paths, const rt::Type* dst_type, void* dst,
                                 const Match& m) const;
  template <class T>
  base::Error RetrieveWithFilter(const base::Context& ctx, const std::vector<ManagedObjectReference>& objs,
                                 const std::vector<std::string>& paths, T* dst, const Match& m) const {
    return RetrieveWithFilter(ctx, objs, paths, rt::TypeOf<T>(), dst, m);
  }

  // One WaitForUpdatesEx request under the waiter lock; the update set, or
  // none when nothing changed within the server's wait time.
  base::Result<rt::Box<types::UpdateSet>> WaitForUpdates(const base::Context& ctx, const std::string& version,
                                                         std::optional<types::WaitOptions> opts = std::nullopt);
  // CancelWaitForUpdates; takes no lock.
  base::Error CancelWaitForUpdates(const base::Context& ctx) const;
  // The wait loop: each filter update's objects go to `f` until it returns
  // true. A cancelled context cancels the server-side wait and returns the
  // cancellation (with the cancel request's error, when that failed).
  base::Error WaitForUpdatesEx(const base::Context& ctx, WaitOptions& opts, const UpdateFunc& f);

 private:
  std::shared_ptr<soap::RoundTripper> rt_;
  ManagedObjectReference ref_;
  std::shared_ptr<std::mutex> mu_ = std::make_shared<std::mutex>();  // the waiter lock
};

// The session's default collector of the API client (no server call).
Collector DefaultCollector(const std::shared_ptr<client::Client>& c);

// A wait on a private server collector made from `pc`, destroyed afterwards.
base::Error WaitForUpdates(const base::Context& ctx, const Collector& pc, WaitFilter& filter, const UpdateFunc& f);
// A wait on `pc` itself through a filter made for it, destroyed afterwards.
base::Error WaitForUpdatesEx(const base::Context& ctx, Collector& pc, WaitFilter& filter, const UpdateFunc& f);
// Waits for changes of `paths` of one object (a private collector per call).
base::Error Wait(const base::Context& ctx, const Collector& pc, const ManagedObjectReference& obj,
                 const std::vector<std::string>& paths, const ChangeFunc& f);

// A context that is never cancelled and has no deadline, on ctx's clock:
// for clean-up requests that must be sent however the caller's ended.
base::Context Detached(const base::Context& ctx);

}  // namespace tarn25::property
