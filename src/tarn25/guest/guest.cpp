#include "tarn25/guest/guest.h"

#include "tarn25/guest/file.h"
#include "tarn25/guest/request.h"
#include "tarn25/methods/methods.h"
#include "tarn25/mo/records/GuestOperationsManager.h"
#include "tarn25/property/collector.h"
#include "tarn25/types/types/AcquireCredentialsInGuest.h"
#include "tarn25/types/types/AcquireCredentialsInGuestResponse.h"
#include "tarn25/types/types/ListProcessesInGuest.h"
#include "tarn25/types/types/ListProcessesInGuestResponse.h"
#include "tarn25/types/types/ReadEnvironmentVariableInGuest.h"
#include "tarn25/types/types/ReadEnvironmentVariableInGuestResponse.h"
#include "tarn25/types/types/ReleaseCredentialsInGuest.h"
#include "tarn25/types/types/StartProgramInGuest.h"
#include "tarn25/types/types/StartProgramInGuestResponse.h"
#include "tarn25/types/types/TerminateProcessInGuest.h"
#include "tarn25/types/types/ValidateCredentialsInGuest.h"

namespace tarn25::guest {

OperationsManager NewOperationsManager(std::shared_ptr<client::Client> c, ManagedObjectReference vm) {
  return OperationsManager(std::move(c), std::move(vm));
}

base::Result<ManagedObjectReference> OperationsManager::retrieveOne(const base::Context& ctx,
                                                                   const std::string& name) const {
  const auto& dir = c_->ServiceContent.GuestOperationsManager;
  if (!dir) return base::Error("the server has no guest operations manager");
  mo::GuestOperationsManager m;
  BASE_RETURN_IF_ERROR(property::DefaultCollector(c_).RetrieveOne(ctx, *dir, {name}, &m));
  const rt::Box<ManagedObjectReference>* ref = name == "authManager"   ? &m.AuthManager
                                               : name == "fileManager" ? &m.FileManager
                                                                       : &m.ProcessManager;
  if (!*ref) return base::Errorf("the guest operations manager has no %s", name);
  return **ref;
}

base::Result<AuthManager> OperationsManager::AuthManager(const base::Context& ctx) const {
  BASE_ASSIGN_OR_RETURN(ManagedObjectReference ref, retrieveOne(ctx, "authManager"));
  return guest::AuthManager(std::move(ref), vm_, c_);
}

base::Result<FileManager> OperationsManager::FileManager(const base::Context& ctx) const {
  BASE_ASSIGN_OR_RETURN(ManagedObjectReference ref, retrieveOne(ctx, "fileManager"));
  return guest::FileManager(std::move(ref), vm_, c_);
}

base::Result<ProcessManager> OperationsManager::ProcessManager(const base::Context& ctx) const {
  BASE_ASSIGN_OR_RETURN(ManagedObjectReference ref, retrieveOne(ctx, "processManager"));
  return guest::ProcessManager(std::move(ref), vm_, c_);
}

base::Result<int64_t> ProcessManager::StartProgram(const base::Context& ctx,
                                                   const types::BaseGuestAuthentication& auth,
                                                   const types::BaseGuestProgramSpec& spec) const {
  auto req = NewRequest<types::StartProgramInGuest>(Reference(), vm_, auth);
  req.Spec = spec;
  BASE_ASSIGN_OR_RETURN(auto res, methods::StartProgramInGuest(ctx, *c_, req));
  return res ? res->Returnval : 0;
}

base::Result<rt::List<types::GuestProcessInfo>> ProcessManager::ListProcesses(
    const base::Context& ctx, const types::BaseGuestAuthentication& auth, const std::vector<int64_t>& pids) const {
  auto req = NewRequest<types::ListProcessesInGuest>(Reference(), vm_, auth);
  req.Pids = pids;
  BASE_ASSIGN_OR_RETURN(auto res, methods::ListProcessesInGuest(ctx, *c_, req));
  if (!res) return rt::List<types::GuestProcessInfo>();
  return std::move(res->Returnval);
}

base::Result<std::vector<std::string>> ProcessManager::ReadEnvironmentVariable(
    const base::Context& ctx, const types::BaseGuestAuthentication& auth,
    const std::vector<std::string>& names) const {
  auto req = NewRequest<types::ReadEnvironmentVariableInGuest>(Reference(), vm_, auth);
  req.Names = names;
  BASE_ASSIGN_OR_RETURN(auto res, methods::ReadEnvironmentVariableInGuest(ctx, *c_, req));
  if (!res) return std::vector<std::string>();
  return std::move(res->Returnval);
}

base::Error ProcessManager::TerminateProcess(const base::Context& ctx, const types::BaseGuestAuthentication& auth,
                                             int64_t pid) const {
  auto req = NewRequest<types::TerminateProcessInGuest>(Reference(), vm_, auth);
  req.Pid = pid;
  return methods::TerminateProcessInGuest(ctx, *c_, req).error();
}

base::Result<types::BaseGuestAuthentication> AuthManager::AcquireCredentials(
    const base::Context& ctx, const types::BaseGuestAuthentication& requested, int64_t session_id) const {
  types::AcquireCredentialsInGuest req;
  req.This = Reference();
  req.Vm = vm_;
  req.RequestedAuth = requested;
  req.SessionID = session_id;
  BASE_ASSIGN_OR_RETURN(auto res, methods::AcquireCredentialsInGuest(ctx, *c_, req));
  if (!res) return types::BaseGuestAuthentication();
  return std::move(res->Returnval);
}

base::Error AuthManager::ReleaseCredentials(const base::Context& ctx,
                                            const types::BaseGuestAuthentication& auth) const {
  auto req = NewRequest<types::ReleaseCredentialsInGuest>(Reference(), vm_, auth);
  return methods::ReleaseCredentialsInGuest(ctx, *c_, req).error();
}

base::Error AuthManager::ValidateCredentials(const base::Context& ctx,
                                             const types::BaseGuestAuthentication& auth) const {
  auto req = NewRequest<types::ValidateCredentialsInGuest>(Reference(), vm_, auth);
  return methods::ValidateCredentialsInGuest(ctx, *c_, req).error();
}

}  // namespace tarn25::guest
