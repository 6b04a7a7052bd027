// Guest operations on one virtual machine through its tools agent: program
// starts, process lists, environment reads and guest credentials. File
// transfers are in file.h.
//
//   guest::OperationsManager ops = guest::NewOperationsManager(api, vm_ref);
//   BASE_ASSIGN_OR_RETURN(guest::ProcessManager pm, ops.ProcessManager(ctx));
//   BASE_ASSIGN_OR_RETURN(int64_t pid, pm.StartProgram(ctx, auth, spec));
//   BASE_ASSIGN_OR_RETURN(auto procs, pm.ListProcesses(ctx, auth, {pid}));
//
// Every operation is one request; errors (a server fault as the SOAP-fault
// error carrying the typed fault) come back unchanged and nothing retries.
// The managers are plain values over a shared API client; several tasks may
// use them at once.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "base/context.h"
#include "base/error.h"
#include "base/result.h"
#include "rt/list.h"
#include "tarn25/client/client.h"
#include "tarn25/types/types/GuestProcessInfo.h"
#include "tarn25/types/types/ManagedObjectReference.h"
#include "tarn25/types/types_fwd.h"

namespace tarn25::guest {

using types::ManagedObjectReference;

class FileManager;

// Processes and environment variables of the guest.
class ProcessManager : public ManagedObjectReference {
 public:
  ProcessManager(ManagedObjectReference self, ManagedObjectReference vm, std::shared_ptr<client::Client> c)
      : ManagedObjectReference(std::move(self)), vm_(std::move(vm)), c_(std::move(c)) {}

  // The started program's process id.
  base::Result<int64_t> StartProgram(const base::Context& ctx, const types::BaseGuestAuthentication& auth,
                                     const types::BaseGuestProgramSpec& spec) const;
  // The server's records of the given processes (all when `pids` is empty).
  base::Result<rt::List<types::GuestProcessInfo>> ListProcesses(const base::Context& ctx,
                                                                const types::BaseGuestAuthentication& auth,
                                                                const std::vector<int64_t>& pids) const;
  base::Result<std::vector<std::string>> ReadEnvironmentVariable(const base::Context& ctx,
                                                                 const types::BaseGuestAuthentication& auth,
                                                                 const std::vector<std::string>& names) const;
  base::Error TerminateProcess(const base::Context& ctx, const types::BaseGuestAuthentication& auth,
                               int64_t pid) const;

  const std::shared_ptr<client::Client>& Client() const { return c_; }
  const ManagedObjectReference& Reference() const { return *this; }

 private:
  ManagedObjectReference vm_;
  std::shared_ptr<client::Client> c_;
};

// Guest credentials.
class AuthManager : public ManagedObjectReference {
 public:
  AuthManager(ManagedObjectReference self, ManagedObjectReference vm, std::shared_ptr<client::Client> c)
      : ManagedObjectReference(std::move(self)), vm_(std::move(vm)), c_(std::move(c)) {}

  // The credential the server hands back; a session id of 0 is not sent.
  base::Result<types::BaseGuestAuthentication> AcquireCredentials(const base::Context& ctx,
                                                                  const types::BaseGuestAuthentication& requested,
                                                                  int64_t session_id) const;
  base::Error ReleaseCredentials(const base::Context& ctx, const types::BaseGuestAuthentication& auth) const;
  base::Error ValidateCredentials(const base::Context& ctx, const types::BaseGuestAuthentication& auth) const;

  const ManagedObjectReference& Reference() const { return *this; }

 private:
  ManagedObjectReference vm_;
  std::shared_ptr<client::Client> c_;
};

// The entry to the guest managers of one virtual machine. Each manager call
// reads the server's guest-operations manager afresh.
class OperationsManager {
 public:
  OperationsManager(std::shared_ptr<client::Client> c, ManagedObjectReference vm)
      : c_(std::move(c)), vm_(std::move(vm)) {}

  base::Result<guest::AuthManager> AuthManager(const base::Context& ctx) const;
  // A manager with a new, empty transfer-host cache.
  base::Result<guest::FileManager> FileManager(const base::Context& ctx) const;
  base::Result<guest::ProcessManager> ProcessManager(const base::Context& ctx) const;

 private:
  // The reference in the named property of the server's manager.
  base::Result<ManagedObjectReference> retrieveOne(const base::Context& ctx, const std::string& name) const;

  std::shared_ptr<client::Client> c_;
  ManagedObjectReference vm_;
};

// No server call.
OperationsManager NewOperationsManager(std::shared_ptr<client::Client> c, ManagedObjectReference vm);

}  // namespace tarn25::guest
