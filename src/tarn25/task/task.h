// Waiting for server tasks: watches a task's "info" through a property
// collector until it succeeds or fails, reporting progress on the way.
//
//   auto out = task::WaitEx(ctx, task_ref, pc, sink);   // sink may be null
//   if (out.Err) {
//     if (fault::Is<types::InvalidPowerState>(out.Err)) ...   // the task's fault
//   }
//
// A task that fails gives its info and a task error whose text is the
// fault's localized message; a task that fails without an error record, a
// state outside the four and a cancelled wait are errors too, never success.
//
// Thread-safety: a wait runs on the caller's task; the sink's reader runs
// elsewhere and must read until its channel is closed.
#pragma once

#include <memory>
#include <optional>

#include "base/context.h"
#include "base/error.h"
#include "tarn25/progress/progress.h"
#include "tarn25/property/collector.h"
#include "tarn25/types/model.h"
#include "tarn25/types/types/LocalizableMessage.h"
#include "tarn25/types/types/LocalizedMethodFault.h"
#include "tarn25/types/types/TaskInfo.h"

namespace tarn25::task {

// Payload of the task error: the task's localized fault and description.
struct Error : types::HasLocalizedMethodFault {
  types::LocalizedMethodFault Fault_;
  rt::Box<types::LocalizableMessage> Description;

  const types::LocalizedMethodFault& GetLocalizedMethodFault() const override { return Fault_; }
  const types::BaseMethodFault& Fault() const { return Fault_.Fault; }
};
// The task error of a fault: its text is the localized message exactly.
base::Error NewError(const types::LocalizedMethodFault& f, const rt::Box<types::LocalizableMessage>& description);
// The task error an error is or wraps; nullptr when none.
const Error* AsError(const base::Error& err);

// A progress report of a task's info.
class Progress : public progress::Report {
 public:
  explicit Progress(types::TaskInfo info);
  std::string Detail() const override { return ""; }
  base::Error Error() const override { return err_; }
  float Percentage() const override { return static_cast<float>(info_.Progress); }
  const types::TaskInfo& Info() const { return info_; }

 private:
  types::TaskInfo info_;
  base::Error err_;
};

struct Outcome {
  std::optional<types::TaskInfo> Info;  // the last info seen
  base::Error Err;
};

// Waits on `pc` (one filter made and destroyed for the wait) until the task
// ends. With a sink, reports go to its channel, which is closed on return.
Outcome WaitEx(const base::Context& ctx, const types::ManagedObjectReference& ref, property::Collector& pc,
               const std::shared_ptr<progress::Sinker>& sink);

}  // namespace tarn25::task
