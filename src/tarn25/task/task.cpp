/*
 * Follows one task to its end. WaitEx asks the collector for the task's "info" and passes each
 * matching change set to Callback::Changes, which stores the info, reports progress and says
 * whether to stop. What Callback holds at that point becomes the Outcome.
 */
#include "tarn25/task/task.h"

#include "base/format.h"

namespace tarn25::task {

namespace {

base::Error ReportError(const types::TaskInfo& info) {
  if (!info.Error) return base::Error();
  return NewError(*info.Error, info.Description);
}

// One wait's state: the channel, the last info and its error.
struct Callback {
  std::shared_ptr<progress::Channel> ch;
  std::optional<types::TaskInfo> info;
  base::Error err;

  // True when the change set shows the task ended (or in a state unknown).
  bool Changes(const base::Context& ctx, const types::ManagedObjectReference& ref,
               const rt::List<types::PropertyChange>& changes) {
    // Only whole assignments of "info" count; with several in one set the last wins.
    for (const types::PropertyChange& c : changes) {
      if (c.Name != "info" || c.Op.value != "assign" || !c.Val) continue;
      if (const auto* ti = c.Val.As<types::TaskInfo>()) info = *ti;
    }
    // The info is kept between updates, so this holds only until the first one arrives.
    if (!info) return false;
    err = ReportError(*info);
    const std::string& state = info->State.value;
    if (state == "queued" || state == "running") {
      if (ch) ch->TrySend(std::make_shared<Progress>(*info));
      return false;
    }
    if (state == "success" || state == "error") {
      // Keeps a failed task from looking like success when the server gave no error record.
      if (state == "error" && !err) {
        err = base::Errorf("task %s ended in error without an error record", types::String(ref));
      }
      if (ch) ch->Send(ctx, std::make_shared<Progress>(*info));
      return true;
    }
    err = base::Error("unknown state: " + state);
    return true;
  }
};

}  // namespace

base::Error NewError(const types::LocalizedMethodFault& f, const rt::Box<types::LocalizableMessage>& description) {
  auto p = std::make_shared<Error>();
  p->Fault_ = f;
  p->Description = description;
  return base::Error(f.LocalizedMessage).WithPayload(std::move(p));
}

const Error* AsError(const base::Error& err) { return err.Find<Error>(); }

// Reads info_, not the moved-from parameter, so info_ must stay declared before err_.
Progress::Progress(types::TaskInfo info) : info_(std::move(info)), err_(ReportError(info_)) {}

Outcome WaitEx(const base::Context& ctx, const types::ManagedObjectReference& ref, property::Collector& pc,
               const std::shared_ptr<progress::Sinker>& sink) {
  Callback cb;
  if (sink) cb.ch = sink->Sink();
  property::WaitFilter filter;
  filter.Wait.PropagateMissing = true;
  filter.Add(ref, ref.Type, {"info"});
  base::Error err = property::WaitForUpdatesEx(ctx, pc, filter, [&](const rt::List<types::ObjectUpdate>& updates) {
    for (const types::ObjectUpdate& u : updates) {
      // Other objects' updates are skipped.
      if (u.Obj.Value != ref.Value || u.Obj.Type != ref.Type) continue;
      if (cb.Changes(ctx, ref, u.ChangeSet)) return true;
    }
    return false;
  });
  if (cb.ch) cb.ch->Close();
  // If the wait itself failed, any info already seen is dropped.
  if (err) return Outcome{std::nullopt, std::move(err)};
  return Outcome{std::move(cb.info), std::move(cb.err)};
}

}  // namespace tarn25::task
