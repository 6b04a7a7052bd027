// Programs and files inside one node machine through the management
// server's guest operations, with retries of a busy host or guest.
//
//   auto ops = std::make_shared<guestops::GuestOperationsManagerWithRetry>(guest::NewOperationsManager(api, vm));
//   auto guest = guestops::NewVMGuestOpsClientHelper(ops, guestops::GetVMAuth(user, password), conn);
//   guestops::GuestCmdResult r = guest->RunCmd(ctx, "/usr/bin/bash", {"/tmp/s.sh"}, "", {});
//
// Retried (up to MaxAttempts tries, one second apart on the context's clock,
// a cancellation cutting a wait short): the file manager's initiate,
// move and delete calls and the process manager's start and list, when the
// error is itself a SOAP fault whose detail is HostCommunication,
// TaskInProgress or InvalidState. Any other fault (a rejected guest login
// among them) returns at once.
//
// A program run polls the guest once a second until the process ends or
// the context is done, without a time limit; it notes its spec, the process
// manager and the start as progress lines of the node. Each node task owns
// its client.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "base/context.h"
#include "base/duration.h"
#include "base/error.h"
#include "base/result.h"
#include "bundle/communicator.h"
#include "bundle/environment.h"
#include "tarn25/guest/file.h"
#include "tarn25/guest/guest.h"
#include "tarn25/soap/client.h"
#include "tarn25/types/types/GuestProgramSpec.h"
#include "tarn25/types/types/NamePasswordAuthentication.h"

namespace bundle::guestops {

namespace types = tarn25::types;

inline constexpr int kMaxAttempts = 10;

// True when `err` itself is a SOAP fault of a busy host or guest.
bool IsGuestOpErrRetriable(const base::Error& err);

class FileManagerIf {
 public:
  virtual ~FileManagerIf() = default;
  virtual base::Error DeleteFile(const base::Context& ctx, const types::BaseGuestAuthentication& auth,
                                 const std::string& path) = 0;
  virtual base::Result<types::FileTransferInformation> InitiateFileTransferFromGuest(
      const base::Context& ctx, const types::BaseGuestAuthentication& auth, const std::string& path) = 0;
  virtual base::Result<std::string> InitiateFileTransferToGuest(const base::Context& ctx,
                                                                const types::BaseGuestAuthentication& auth,
                                                                const std::string& path,
                                                                const types::BaseGuestFileAttributes& attrs,
                                                                int64_t size, bool overwrite) = 0;
  virtual base::Error MoveFile(const base::Context& ctx, const types::BaseGuestAuthentication& auth,
                               const std::string& src, const std::string& dst, bool overwrite) = 0;
  virtual base::Result<base::URL> TransferURL(const base::Context& ctx, const std::string& url) = 0;
};

class ProcessManagerIf {
 public:
  virtual ~ProcessManagerIf() = default;
  virtual base::Result<rt::List<types::GuestProcessInfo>> ListProcesses(const base::Context& ctx,
                                                                        const types::BaseGuestAuthentication& auth,
                                                                        const std::vector<int64_t>& pids) = 0;
  virtual base::Result<int64_t> StartProgram(const base::Context& ctx, const types::BaseGuestAuthentication& auth,
                                             const types::BaseGuestProgramSpec& spec) = 0;
};

class GuestOperationsManagerIf {
 public:
  virtual ~GuestOperationsManagerIf() = default;
  virtual base::Result<std::unique_ptr<FileManagerIf>> GetFileManager(const base::Context& ctx) = 0;
  virtual base::Result<std::unique_ptr<ProcessManagerIf>> GetProcessManager(const base::Context& ctx) = 0;
};

// The managers of one machine; the managers are fetched without retry.
class GuestOperationsManagerWithRetry : public GuestOperationsManagerIf {
 public:
  explicit GuestOperationsManagerWithRetry(tarn25::guest::OperationsManager m, int max_attempts = kMaxAttempts)
      : m_(std::move(m)), MaxAttempts(max_attempts) {}
  base::Result<std::unique_ptr<FileManagerIf>> GetFileManager(const base::Context& ctx) override;
  base::Result<std::unique_ptr<ProcessManagerIf>> GetProcessManager(const base::Context& ctx) override;

 private:
  tarn25::guest::OperationsManager m_;

 public:
  int MaxAttempts;
};

// An operation retried while it fails with a retriable fault.
base::Error WithRetry(const base::Context& ctx, int max_attempts, const std::function<base::Error()>& op);

struct GuestCmdResult {
  int32_t Rc = 0;  // 255: not started or not followed to its end
  std::string Stdout;  // the guest's output is not captured: always empty
  std::string Stderr;
  base::Error Err;
};

// A NamePasswordAuthentication without an interactive session.
types::NamePasswordAuthentication GetVMAuth(const std::string& user, const std::string& password);
// The machine's reference from its id.
types::ManagedObjectReference CreateVirtualMachineMoref(const std::string& vm_id);
// POWERSHELL_LOCATION when given, else the system's PowerShell.
std::string GetPowerShellLocation(const Environment& env);
// Each argument in single quotes followed by a blank, its quotes escaped.
std::string QuoteArguments(const std::vector<std::string>& args);

// Consumes a downloaded file: its size as the guest reported it, its
// content and the name it was asked for under.
using CustomWriter = std::function<base::Error(int64_t size, Reader& content, const std::string& name)>;

// Programs and files of one guest, as the node communicators use them. The
// context's VM id, when it carries one, names the node in progress lines.
class VMGuestOpsClientHelperIf {
 public:
  virtual ~VMGuestOpsClientHelperIf() = default;
  virtual base::Result<std::unique_ptr<Reader>> DownloadFile(const Context& ctx, const std::string& path) = 0;
  virtual GuestCmdResult RunCmd(const Context& ctx, const std::string& program,
                                const std::vector<std::string>& args, const std::string& working_dir,
                                const std::vector<std::string>& env) = 0;
  virtual GuestCmdResult RunCmdWithArgs(const Context& ctx,
                                        const std::function<types::BaseGuestProgramSpec()>& spec) = 0;
  virtual base::Error UploadFile(const Context& ctx, std::string_view content, const std::string& path,
                                 int64_t perms, bool is_linux) = 0;
  virtual base::Error WriteFileTo(const Context& ctx, const std::string& path, const std::string& name,
                                  const CustomWriter& writer) = 0;
};

class VMGuestOpsClientHelper : public VMGuestOpsClientHelperIf {
 public:
  // `conn` carries the file transfers (the run's logged-in connection).
  VMGuestOpsClientHelper(std::shared_ptr<GuestOperationsManagerIf> ops, types::BaseGuestAuthentication auth,
                         std::shared_ptr<tarn25::soap::Client> conn = nullptr)
      : ops_(std::move(ops)), auth_(std::move(auth)), conn_(std::move(conn)) {}

  // The guest file's content as it arrives; the caller closes the reader.
  // A refused transfer (a status other than 200) fails here, before any read.
  base::Result<std::unique_ptr<Reader>> DownloadFile(const Context& ctx, const std::string& path) override;

  // Runs the program with its arguments quoted and waits for its end.
  GuestCmdResult RunCmd(const Context& ctx, const std::string& program, const std::vector<std::string>& args,
                        const std::string& working_dir, const std::vector<std::string>& env) override;
  // As RunCmd with the spec taken unchanged.
  GuestCmdResult RunCmdWithArgs(const Context& ctx, const std::function<types::BaseGuestProgramSpec()>& spec) override;

  // Writes the bytes to "<path>.<8 random letters and digits>.tmp", a name
  // of this upload's own, then moves that into place; `perms`
  // (Unix mode bits) count on Linux guests only. A temporary file already
  // written stays in the guest when a later step fails.
  base::Error UploadFile(const Context& ctx, std::string_view content, const std::string& path, int64_t perms,
                         bool is_linux) override;
  // Downloads the file and hands the writer the size the guest reported (not
  // the transfer's length), the content and `name`; the writer's error.
  base::Error WriteFileTo(const Context& ctx, const std::string& path, const std::string& name,
                          const CustomWriter& writer) override;

 private:
  struct Downloaded {
    std::unique_ptr<Reader> body;
    int64_t size = 0;
  };
  base::Result<Downloaded> DownloadFileHelper(const Context& ctx, const std::string& path);

  std::shared_ptr<GuestOperationsManagerIf> ops_;
  types::BaseGuestAuthentication auth_;
  std::shared_ptr<tarn25::soap::Client> conn_;
};

// The client of one guest over its managers, logging in as `auth`.
std::shared_ptr<VMGuestOpsClientHelperIf> NewVMGuestOpsClientHelper(std::shared_ptr<GuestOperationsManagerIf> ops,
                                                                    types::BaseGuestAuthentication auth,
                                                                    std::shared_ptr<tarn25::soap::Client> conn);

// The progress-line text of a program spec: its fields, with the values of
// the environment left out (they are where programs take secrets from).
std::string SpecText(const types::BaseGuestProgramSpec& spec);

}  // namespace bundle::guestops
