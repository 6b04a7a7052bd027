/*
 * Reads object properties and waits for their changes through a server-side property collector.
 * Retrieval builds one filter specification from the given references and decodes the answer into
 * the caller's type, optionally after a first pass that selects objects by a match. Waiting
 * creates a filter, then repeats a request that carries the version of the last update set,
 * handing changes to a callback until it returns true. A mutex admits one waiter per collector,
 * and the free functions clean up what they created even when the wait failed or its context was
 * cancelled.
 */
#include "tarn25/property/collector.h"

#include <set>

#include "base/format.h"
#include "http/http.h"
#include "tarn25/client/client.h"
#include "tarn25/methods/methods.h"
#include "tarn25/mo/mo.h"
#include "tarn25/mo/retrieve.h"
#include "tarn25/types/types/CancelWaitForUpdates.h"
#include "tarn25/types/types/CancelWaitForUpdatesResponse.h"
#include "tarn25/types/types/CreateFilterResponse.h"
#include "tarn25/types/types/CreatePropertyCollector.h"
#include "tarn25/types/types/CreatePropertyCollectorResponse.h"
#include "tarn25/types/types/DestroyPropertyCollector.h"
#include "tarn25/types/types/DestroyPropertyCollectorResponse.h"
#include "tarn25/types/types/DestroyPropertyFilter.h"
#include "tarn25/types/types/DestroyPropertyFilterResponse.h"
#include "tarn25/types/types/MissingProperty.h"
#include "tarn25/types/types/PropertyFilterUpdate.h"
#include "tarn25/types/types/RetrievePropertiesEx.h"
#include "tarn25/types/types/WaitForUpdatesEx.h"
#include "tarn25/types/types/WaitForUpdatesExResponse.h"

namespace tarn25::property {

namespace {

// A successful call whose reply held no response record cannot be read
// through; the transports already refuse it, this keeps the rule local too.
template <class T>
base::Error NeedReply(const rt::Box<T>& res, std::string_view method) {
  if (res) return base::Error();
  return base::Errorf("%s: the reply holds no response", method);
}

// The wait's own error, joined with a failed clean-up of `what`.
base::Error CombineDestroy(base::Error wait_err, base::Error destroy_err, std::string_view what) {
  // A lone error is returned unchanged. When both exist, the wait's error is the one wrapped and
  // the clean-up's goes in as text, so the cause of the failure stays the main error.
  if (!destroy_err) return wait_err;
  if (!wait_err) return destroy_err;
  return base::Errorf("destroy %s failed with %s after failing to wait for updates: %w", what,
                      destroy_err.Message(), wait_err);
}

// The context of a wait request: the server holds its answer for up to
// maxWaitSeconds, or, without it, until something changes, so the
// transport's stall limit counts from the end of that wait (or is off).
base::Context WaitContext(const base::Context& ctx, const rt::Box<types::WaitOptions>& opts) {
  std::optional<base::Duration> wait;
  // Negative values count as 0. A maxWaitSeconds of 30 allows a 30 second wait, while an unset one
  // leaves wait empty, meaning no known end.
  if (opts && opts->MaxWaitSeconds) wait = std::max<int64_t>(0, *opts->MaxWaitSeconds) * base::Second;
  return http::WithServerWait(ctx, wait);
}

}  // namespace

const base::Error& WaiterBusy() {
  static const base::Error* err = new base::Error(
      "only one task may invoke WaitForUpdates, WaitForUpdatesEx or CheckForUpdates on a given PropertyCollector");
  return *err;
}

// For clean-up calls that must still go out after the caller's context has ended. It drops
// cancellation and deadline but keeps the clock, so a fake clock stays in force.
base::Context Detached(const base::Context& ctx) {
  return base::Context::WithClock(base::Context::Background(), ctx.clock());
}

// Each call appends one object and one property specification, creating the lists on first use,
// and returns the filter so that calls can be chained.
WaitFilter& WaitFilter::Add(const ManagedObjectReference& obj, std::string kind, std::vector<std::string> paths,
                            std::vector<types::BaseSelectionSpec> select) {
  types::ObjectSpec os;
  os.Obj = obj;
  os.SelectSet = std::move(select);
  if (!Request.Spec.ObjectSet) Request.Spec.ObjectSet.emplace();
  Request.Spec.ObjectSet->push_back(std::move(os));
  types::PropertySpec ps;
  ps.Type = std::move(kind);
  // No paths means all properties. The test must come before the next line moves paths away.
  if (paths.empty()) ps.All = true;
  ps.PathSet = std::move(paths);
  if (!Request.Spec.PropSet) Request.Spec.PropSet.emplace();
  Request.Spec.PropSet->push_back(std::move(ps));
  return *this;
}

base::Error Filter::Destroy(const base::Context& ctx) {
  types::DestroyPropertyFilter req;
  req.This = ref_;
  auto res = methods::DestroyPropertyFilter(ctx, *rt_, req);
  if (!res.ok()) return res.error();
  // The reference is cleared only after the server confirmed; after a failure it is kept, so
  // Destroy can be called again.
  ref_ = ManagedObjectReference();
  return base::Error();
}

// Wraps the collector named in the service content; no request is sent and nothing new is created
// on the server.
Collector DefaultCollector(const std::shared_ptr<client::Client>& c) {
  return Collector(c, c->ServiceContent.PropertyCollector);
}

// Asks the server for a new collector with its own reference, which the caller has to Destroy.
base::Result<Collector> Collector::Create(const base::Context& ctx) const {
  types::CreatePropertyCollector req;
  req.This = ref_;
  BASE_ASSIGN_OR_RETURN(auto res, methods::CreatePropertyCollector(ctx, *rt_, req));
  BASE_RETURN_IF_ERROR(NeedReply(res, "CreatePropertyCollector"));
  return Collector(rt_, res->Returnval);
}

base::Error Collector::Destroy(const base::Context& ctx) {
  types::DestroyPropertyCollector req;
  req.This = ref_;
  auto res = methods::DestroyPropertyCollector(ctx, *rt_, req);
  if (!res.ok()) return res.error();
  ref_ = ManagedObjectReference();
  return base::Error();
}

// Overwrites the request's target with this collector, whatever the caller had put there.
base::Result<Filter> Collector::CreateFilter(const base::Context& ctx, types::CreateFilter req) const {
  req.This = ref_;
  BASE_ASSIGN_OR_RETURN(auto res, methods::CreateFilter(ctx, *rt_, req));
  BASE_RETURN_IF_ERROR(NeedReply(res, "CreateFilter"));
  return Filter(rt_, res->Returnval);
}

// Sends the newer RetrievePropertiesEx request but returns its objects in the older response
// shape. The vector stands for an optional argument: empty means no limit is set, and more than
// one value is refused.
base::Result<types::RetrievePropertiesResponse> Collector::RetrieveProperties(const base::Context& ctx,
                                                                             const types::RetrieveProperties& req,
                                                                             std::vector<int32_t> max_objects) const {
  if (max_objects.size() > 1) return base::Error("maxObjectsArgs accepts a single value");
  types::RetrievePropertiesEx ex;
  ex.This = ref_;
  ex.SpecSet = req.SpecSet;
  if (!max_objects.empty()) ex.Options.MaxObjects = max_objects[0];
  BASE_ASSIGN_OR_RETURN(auto objects, mo::RetrievePropertiesEx(ctx, *rt_, ex));
  types::RetrievePropertiesResponse res;
  res.Returnval = std::move(objects);
  return res;
}

// Fetches the same paths for every object in one request. Depending on the destination type, it
// either hands over the raw object contents or decodes them into records.
base::Error Collector::Retrieve(const base::Context& ctx, const std::vector<ManagedObjectReference>& objs,
                                const std::vector<std::string>& paths, const rt::Type* dst_type, void* dst) const {
  // An empty list is an error, not an empty result, so callers that may have no objects must check
  // first.
  if (objs.empty()) return base::Error("object references is empty");
  types::PropertyFilterSpec spec;
  spec.PropSet.emplace();
  spec.ObjectSet.emplace();
  std::set<std::string, std::less<>> seen;
  for (const ManagedObjectReference& obj : objs) {
    // Properties are specified per type and objects singly: two virtual machines and one host give
    // two property specifications and three object specifications.
    if (seen.insert(obj.Type).second) {
      types::PropertySpec ps;
      ps.Type = obj.Type;
      if (paths.empty()) {
        ps.All = true;
      } else {
        ps.PathSet = paths;
      }
      spec.PropSet->push_back(std::move(ps));
    }
    types::ObjectSpec os;
    os.Obj = obj;
    os.Skip = false;
    spec.ObjectSet->push_back(std::move(os));
  }
  types::RetrieveProperties req;
  req.This = ref_;
  req.SpecSet.emplace().push_back(std::move(spec));
  BASE_ASSIGN_OR_RETURN(auto res, RetrieveProperties(ctx, req));
  // A caller that asks for raw contents gets them moved out without decoding; RetrieveWithFilter
  // depends on this for its first pass.
  if (dst_type == rt::TypeOf<rt::List<types::ObjectContent>>()) {
    *static_cast<rt::List<types::ObjectContent>*>(dst) = std::move(res.Returnval);
    return base::Error();
  }
  return mo::LoadObjectContent(res.Returnval, dst_type, dst);
}

// Works in two passes: the first reads only the properties the match needs, the second reads the
// wanted paths for the objects that matched. An empty match skips the first pass.
base::Error Collector::RetrieveWithFilter(const base::Context& ctx, const std::vector<ManagedObjectReference>& objs,
                                          const std::vector<std::string>& paths, const rt::Type* dst_type, void* dst,
                                          const Match& m) const {
  if (m.empty()) return Retrieve(ctx, objs, paths, dst_type, dst);
  rt::List<types::ObjectContent> raw;
  BASE_RETURN_IF_ERROR(Retrieve(ctx, objs, m.Keys(), &raw));
  std::vector<ManagedObjectReference> selected = m.ObjectContent(raw);
  // No match is a success that leaves dst untouched. Going on would make Retrieve fail on the
  // empty list.
  if (selected.empty()) return base::Error();
  return Retrieve(ctx, selected, paths, dst_type, dst);
}

// Makes a single wait request from the given version. The returned box may be empty when the wait
// ran out without a change, so callers must test it.
base::Result<rt::Box<types::UpdateSet>> Collector::WaitForUpdates(const base::Context& ctx,
                                                                  const std::string& version,
                                                                  std::optional<types::WaitOptions> opts) {
  // A second waiter is refused at once instead of queued, since the first may hold the lock for as
  // long as the server waits.
  std::unique_lock lock(*mu_, std::try_to_lock);
  if (!lock.owns_lock()) return WaiterBusy();
  types::WaitForUpdatesEx req;
  req.This = ref_;
  req.Version = version;
  if (opts) req.Options = std::move(*opts);
  BASE_ASSIGN_OR_RETURN(auto res, methods::WaitForUpdatesEx(WaitContext(ctx, req.Options), *rt_, req));
  BASE_RETURN_IF_ERROR(NeedReply(res, "WaitForUpdatesEx"));
  return std::move(res->Returnval);
}

// Takes no lock on purpose: it has to get through while a waiting call holds the mutex, and
// WaitForUpdatesEx itself calls it with the lock held.
base::Error Collector::CancelWaitForUpdates(const base::Context& ctx) const {
  types::CancelWaitForUpdates req;
  req.This = ref_;
  auto res = methods::CancelWaitForUpdates(ctx, *rt_, req);
  return res.ok() ? base::Error() : res.error();
}

// Repeats the wait until f returns true, a request fails, or a wait limited by MaxWaitSeconds ends
// without changes. The lock is held throughout, including while f runs, so f must not start
// another wait on this collector.
base::Error Collector::WaitForUpdatesEx(const base::Context& ctx, WaitOptions& opts, const UpdateFunc& f) {
  std::unique_lock lock(*mu_, std::try_to_lock);
  if (!lock.owns_lock()) return WaiterBusy();
  types::WaitForUpdatesEx req;
  req.This = ref_;
  if (opts.Options) req.Options = *opts.Options;
  for (;;) {
    auto res = methods::WaitForUpdatesEx(WaitContext(ctx, req.Options), *rt_, req);
    if (!res.ok()) {
      base::Error ctx_err = ctx.Err();
      // Only a cancelled context leads to the extra request; other failures, a passed deadline
      // included, return directly. The request needs a detached context because ctx can no longer
      // carry one.
      if (ctx_err && ctx_err.Is(base::ContextCanceled())) {
        // The server-side wait is ended either way; the caller learns that
        // its wait did not finish.
        if (base::Error cancel_err = CancelWaitForUpdates(Detached(ctx))) {
          return base::Errorf("%w (cancelling the server's wait failed: %s)", res.error(), cancel_err.Message());
        }
      }
      return res.error();
    }
    BASE_RETURN_IF_ERROR(NeedReply(*res, "WaitForUpdatesEx"));
    rt::Box<types::UpdateSet>& set = (*res)->Returnval;
    // An empty set means the server's wait ended with no change. With a time limit that ends the
    // call successfully, without f being called for it; without one the same version is asked
    // again.
    if (!set) {
      if (opts.Options && opts.Options->MaxWaitSeconds) return base::Error();
      continue;
    }
    // The next request continues from this version; if it were not advanced, the server would
    // report the same changes again.
    req.Version = set->Version;
    // Stored before f runs, so the callback can see whether this set is only part of the changes.
    opts.Truncated = set->Truncated.value_or(false);
    for (const types::PropertyFilterUpdate& fu : set->FilterSet) {
      // The whole filter update is searched before f sees it, and the first missing property ends
      // the wait with its fault. Without this option missing properties are not looked at here.
      if (opts.PropagateMissing) {
        for (const types::ObjectUpdate& ou : fu.ObjectSet) {
          if (!ou.MissingSet.empty()) return soap::WrapTarnFault(ou.MissingSet[0].Fault.Fault);
        }
      }
      // Returning true ends the wait at once; further filter updates of the same set are not
      // passed on.
      if (f(fu.ObjectSet)) return base::Error();
    }
  }
}

// Waits on a collector created for this call, so several callers can share pc without meeting
// WaiterBusy.
base::Error WaitForUpdates(const base::Context& ctx, const Collector& pc, WaitFilter& filter, const UpdateFunc& f) {
  BASE_ASSIGN_OR_RETURN(Collector own, pc.Create(ctx));
  base::Error err;
  auto made = own.CreateFilter(ctx, filter.Request);
  // A failed filter does not return early, because the new collector still has to be destroyed
  // below.
  if (!made.ok()) {
    err = made.error();
  } else {
    err = own.WaitForUpdatesEx(ctx, filter.Wait, f);
  }
  return CombineDestroy(std::move(err), own.Destroy(Detached(ctx)), "property collector");
}

// Waits on the caller's own collector and so fails with WaiterBusy if another wait is running on
// it. Only the filter is created here, and it is destroyed in that case too, while the collector
// stays with the caller.
base::Error WaitForUpdatesEx(const base::Context& ctx, Collector& pc, WaitFilter& filter, const UpdateFunc& f) {
  BASE_ASSIGN_OR_RETURN(Filter made, pc.CreateFilter(ctx, filter.Request));
  base::Error err = pc.WaitForUpdatesEx(ctx, filter.Wait, f);
  return CombineDestroy(std::move(err), made.Destroy(Detached(ctx)), "property filter");
}

// Watches the given paths of one object, or all its properties when paths is empty. It adapts f,
// which sees one change set, to the callback that receives a list of object updates.
base::Error Wait(const base::Context& ctx, const Collector& pc, const ManagedObjectReference& obj,
                 const std::vector<std::string>& paths, const ChangeFunc& f) {
  WaitFilter filter;
  filter.Add(obj, obj.Type, paths);
  return WaitForUpdates(ctx, pc, filter, [&](const rt::List<types::ObjectUpdate>& updates) {
    for (const types::ObjectUpdate& u : updates) {
      // The first true stops both this loop and the wait; updates after it in the list are not
      // shown to f.
      if (f(u.ChangeSet)) return true;
    }
    return false;
  });
}

}  // namespace tarn25::property
