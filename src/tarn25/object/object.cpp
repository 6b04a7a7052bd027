#include "tarn25/object/object.h"
#include "tarn25/object/object_internal.h"

#include "base/format.h"
#include "tarn25/mo/mo.h"
#include "tarn25/task/task.h"
#include "tarn25/types/types/CancelTask.h"
#include "tarn25/types/types/CancelTaskResponse.h"
#include "tarn25/types/types/Destroy_Task.h"
#include "tarn25/types/types/Destroy_TaskResponse.h"
#include "tarn25/types/types/Rename_Task.h"
#include "tarn25/types/types/Rename_TaskResponse.h"
#include "tarn25/types/types/SetCustomValue.h"
#include "tarn25/types/types/SetCustomValueResponse.h"
#include "tarn25/types/types/SetTaskDescription.h"
#include "tarn25/types/types/SetTaskDescriptionResponse.h"
#include "tarn25/types/types/SetTaskState.h"
#include "tarn25/types/types/SetTaskStateResponse.h"
#include "tarn25/types/types/UpdateProgress.h"
#include "tarn25/types/types/UpdateProgressResponse.h"

namespace tarn25::object {

namespace {

std::shared_ptr<progress::Sinker> OneSink(const std::vector<std::shared_ptr<progress::Sinker>>& sinks) {
  return sinks.size() == 1 ? sinks[0] : nullptr;
}

}  // namespace

Common NewCommon(std::shared_ptr<client::Client> c, ManagedObjectReference r) { return Common(std::move(c), std::move(r)); }
Task NewTask(std::shared_ptr<client::Client> c, ManagedObjectReference r) { return Task(std::move(c), std::move(r)); }

std::string Common::Name() const {
  std::string_view p = InventoryPath;
  if (p.empty()) return "";
  while (p.size() > 1 && p.back() == '/') p.remove_suffix(1);
  if (p == "/") return "/";
  size_t slash = p.rfind('/');
  return std::string(slash == std::string_view::npos ? p : p.substr(slash + 1));
}

std::string Common::String() const {
  std::string s = types::String(r_);
  if (!InventoryPath.empty()) s += " @ " + InventoryPath;
  return s;
}

base::Result<std::string> Common::ObjectName(const base::Context& ctx) const {
  rt::List<types::ObjectContent> contents;
  BASE_RETURN_IF_ERROR(Properties(ctx, r_, {"name"}, &contents));
  for (const types::ObjectContent& oc : contents) {
    if (oc.PropSet.empty()) continue;
    const rt::Any& v = oc.PropSet[0].Val;
    if (const auto* s = v.As<std::string>()) return *s;
    return base::Errorf("%s: name is not text", String());
  }
  return std::string();
}

base::Result<Task> Common::Destroy(const base::Context& ctx) const {
  return Start(*this, ctx, types::Destroy_Task());
}

base::Result<Task> Common::Rename(const base::Context& ctx, const std::string& name) const {
  return Start(*this, ctx, With(&types::Rename_Task::NewName, name));
}

base::Error Common::SetCustomValue(const base::Context& ctx, const std::string& key, const std::string& value) const {
  types::SetCustomValue req;
  req.Key = key;
  req.Value = value;
  return Send(*this, ctx, req);
}

std::pair<std::optional<types::TaskInfo>, base::Error> Task::WaitForResult(
    const base::Context& ctx, const std::vector<std::shared_ptr<progress::Sinker>>& sinks) const {
  auto made = property::DefaultCollector(c_).Create(ctx);
  if (!made.ok()) return {std::nullopt, made.error()};
  property::Collector pc = *made;
  task::Outcome out = task::WaitEx(ctx, r_, pc, OneSink(sinks));
  if (base::Error destroy_err = pc.Destroy(property::Detached(ctx))) {
    if (!out.Err) {
      out.Err = destroy_err;
    } else {
      out.Err = base::Errorf("destroy property collector failed with %s after failing to wait for updates: %w",
                             destroy_err.Message(), out.Err);
    }
  }
  return {std::move(out.Info), std::move(out.Err)};
}

base::Error Task::Wait(const base::Context& ctx) const { return WaitForResult(ctx).second; }

std::pair<std::optional<types::TaskInfo>, base::Error> Task::WaitForResultEx(
    const base::Context& ctx, const std::vector<std::shared_ptr<progress::Sinker>>& sinks) const {
  property::Collector pc = property::DefaultCollector(c_);
  task::Outcome out = task::WaitEx(ctx, r_, pc, OneSink(sinks));
  return {std::move(out.Info), std::move(out.Err)};
}

base::Error Task::WaitEx(const base::Context& ctx) const { return WaitForResultEx(ctx).second; }

base::Error Task::Cancel(const base::Context& ctx) const {
  return Send(*this, ctx, types::CancelTask());
}

base::Error Task::SetState(const base::Context& ctx, const std::string& state, rt::Any result,
                           const rt::Box<types::LocalizedMethodFault>& fault) const {
  types::SetTaskState req;
  req.State = state;
  req.Result = std::move(result);
  req.Fault = fault;
  return Send(*this, ctx, req);
}

base::Error Task::SetDescription(const base::Context& ctx, const types::LocalizableMessage& description) const {
  return Send(*this, ctx, With(&types::SetTaskDescription::Description, description));
}

base::Error Task::UpdateProgress(const base::Context& ctx, int64_t percent) const {
  types::UpdateProgress req;
  req.PercentDone = static_cast<int32_t>(percent);
  return Send(*this, ctx, req);
}

}  // namespace tarn25::object
