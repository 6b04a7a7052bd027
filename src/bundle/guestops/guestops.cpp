#include "bundle/guestops/guestops.h"

#include "base/format.h"
#include "base/random.h"
#include "base/retry.h"
#include "base/tempfile.h"
#include "bundle/communicator.h"
#include "bundle/log/runlog.h"
#include "json/stream.h"
#include "tarn25/soap/soap.h"
#include "tarn25/types/types/HostCommunication.h"
#include "tarn25/types/types/InvalidState.h"
#include "tarn25/types/types/GuestPosixFileAttributes.h"
#include "tarn25/types/types/TaskInProgress.h"


namespace bundle::guestops {
namespace {


}  // namespace

bool IsGuestOpErrRetriable(const base::Error& err) {
  const auto* p = dynamic_cast<const tarn25::soap::SoapFaultError*>(err.Payload());
  if (p == nullptr) return false;
  return p->typed.As<types::HostCommunication>() || p->typed.As<types::TaskInProgress>() ||
         p->typed.As<types::InvalidState>();
}

base::Error WithRetry(const base::Context& ctx, int max_attempts, const std::function<base::Error()>& op) {
  return base::Retry(ctx, {.attempts = max_attempts, .delay = base::Second, .retryable = IsGuestOpErrRetriable}, op);
}

namespace {

// WithRetry over an operation with a result: the last attempt's result.
template <class T, class F>
base::Result<T> Retried(const base::Context& ctx, int max_attempts, F f) {
  base::Result<T> out = base::Error("not run");
  base::Error err = WithRetry(ctx, max_attempts, [&] {
    out = f();
    return out.ok() ? base::Error() : out.error();
  });
  if (err) return err;
  return out;
}

class FileManagerWithRetry : public FileManagerIf {
 public:
  FileManagerWithRetry(tarn25::guest::FileManager m, int max_attempts) : m_(std::move(m)), max_(max_attempts) {}

  base::Error DeleteFile(const base::Context& ctx, const types::BaseGuestAuthentication& auth,
                         const std::string& path) override {
    return WithRetry(ctx, max_, [&] { return m_.DeleteFile(ctx, auth, path); });
  }
  base::Result<types::FileTransferInformation> InitiateFileTransferFromGuest(
      const base::Context& ctx, const types::BaseGuestAuthentication& auth, const std::string& path) override {
    return Retried<types::FileTransferInformation>(ctx, max_, [&] { return m_.InitiateFileTransferFromGuest(ctx, auth, path); });
  }
  base::Result<std::string> InitiateFileTransferToGuest(const base::Context& ctx,
                                                        const types::BaseGuestAuthentication& auth,
                                                        const std::string& path,
                                                        const types::BaseGuestFileAttributes& attrs, int64_t size,
                                                        bool overwrite) override {
    return Retried<std::string>(
        ctx, max_, [&] { return m_.InitiateFileTransferToGuest(ctx, auth, path, attrs, size, overwrite); });
  }
  base::Error MoveFile(const base::Context& ctx, const types::BaseGuestAuthentication& auth, const std::string& src,
                       const std::string& dst, bool overwrite) override {
    return WithRetry(ctx, max_, [&] { return m_.MoveFile(ctx, auth, src, dst, overwrite); });
  }
  base::Result<base::URL> TransferURL(const base::Context& ctx, const std::string& url) override {
    return m_.TransferURL(ctx, url);
  }

 private:
  tarn25::guest::FileManager m_;
  int max_;
};

class ProcessManagerWithRetry : public ProcessManagerIf {
 public:
  ProcessManagerWithRetry(tarn25::guest::ProcessManager m, int max_attempts) : m_(std::move(m)), max_(max_attempts) {}

  base::Result<rt::List<types::GuestProcessInfo>> ListProcesses(const base::Context& ctx,
                                                                const types::BaseGuestAuthentication& auth,
                                                                const std::vector<int64_t>& pids) override {
    return Retried<rt::List<types::GuestProcessInfo>>(ctx, max_, [&] { return m_.ListProcesses(ctx, auth, pids); });
  }
  base::Result<int64_t> StartProgram(const base::Context& ctx, const types::BaseGuestAuthentication& auth,
                                     const types::BaseGuestProgramSpec& spec) override {
    return Retried<int64_t>(ctx, max_, [&] { return m_.StartProgram(ctx, auth, spec); });
  }

 private:
  tarn25::guest::ProcessManager m_;
  int max_;
};

}  // namespace

base::Result<std::unique_ptr<FileManagerIf>> GuestOperationsManagerWithRetry::GetFileManager(const base::Context& ctx) {
  BASE_ASSIGN_OR_RETURN(tarn25::guest::FileManager fm, m_.FileManager(ctx));
  return std::unique_ptr<FileManagerIf>(std::make_unique<FileManagerWithRetry>(std::move(fm), MaxAttempts));
}

base::Result<std::unique_ptr<ProcessManagerIf>> GuestOperationsManagerWithRetry::GetProcessManager(
    const base::Context& ctx) {
  BASE_ASSIGN_OR_RETURN(tarn25::guest::ProcessManager pm, m_.ProcessManager(ctx));
  return std::unique_ptr<ProcessManagerIf>(std::make_unique<ProcessManagerWithRetry>(std::move(pm), MaxAttempts));
}

types::NamePasswordAuthentication GetVMAuth(const std::string& user, const std::string& password) {
  types::NamePasswordAuthentication a;
  a.Username = user;
  a.Password = password;
  a.InteractiveSession = false;
  return a;
}

types::ManagedObjectReference CreateVirtualMachineMoref(const std::string& vm_id) {
  types::ManagedObjectReference r;
  r.Type = "VirtualMachine";
  r.Value = vm_id;
  return r;
}

std::string GetPowerShellLocation(const Environment& env) {
  return Environment::ValueOr(env.PowerShellLocation, kPowerShell);
}

std::string QuoteArguments(const std::vector<std::string>& args) {
  std::string out;
  for (const std::string& a : args) out += "'" + EscapePathForLinux(a) + "' ";
  return out;
}

namespace {

// The fields of a program spec as its progress line shows them.
struct SpecFields {
  const types::GuestProgramSpec* spec;
  std::vector<std::string> env;
};

void BaseFormatValue(base::FormatState& st, const SpecFields& f) {
  base::StructPrinter(st)
      .Field("ProgramPath", f.spec->ProgramPath)
      .Field("Arguments", f.spec->Arguments)
      .Field("WorkingDirectory", f.spec->WorkingDirectory)
      .Field("EnvVariables", f.env);
}

}  // namespace

std::string SpecText(const types::BaseGuestProgramSpec& spec) {
  SpecFields f{spec.get(), {}};
  for (const std::string& e : spec->EnvVariables) {
    size_t eq = e.find('=');
    f.env.push_back(eq == std::string::npos ? e : e.substr(0, eq + 1) + "[REDACTED]");
  }
  return base::Sprintf("%v", &f);
}

std::shared_ptr<VMGuestOpsClientHelperIf> NewVMGuestOpsClientHelper(std::shared_ptr<GuestOperationsManagerIf> ops,
                                                                    types::BaseGuestAuthentication auth,
                                                                    std::shared_ptr<tarn25::soap::Client> conn) {
  return std::make_shared<VMGuestOpsClientHelper>(std::move(ops), std::move(auth), std::move(conn));
}

GuestCmdResult VMGuestOpsClientHelper::RunCmd(const Context& ctx, const std::string& program,
                                              const std::vector<std::string>& args, const std::string& working_dir,
                                              const std::vector<std::string>& env) {
  return RunCmdWithArgs(ctx, [&] {
    types::GuestProgramSpec spec;
    spec.ProgramPath = program;
    spec.Arguments = QuoteArguments(args);
    spec.WorkingDirectory = working_dir;
    spec.EnvVariables = env;
    return types::BaseGuestProgramSpec(std::move(spec));
  });
}

GuestCmdResult VMGuestOpsClientHelper::RunCmdWithArgs(const Context& node_ctx,
                                                      const std::function<types::BaseGuestProgramSpec()>& make_spec) {
  const base::Context& ctx = node_ctx.cancel;
  GuestCmdResult out;
  out.Rc = 255;
  types::BaseGuestProgramSpec spec = make_spec();
  const std::string spec_text = SpecText(spec);
  runlog::GenerateLogsWithContext("RunCmd spec :" + spec_text, node_ctx);
  auto pm = ops_->GetProcessManager(ctx);
  if (!pm.ok()) {
    out.Err = pm.error();
    return out;
  }
  runlog::GenerateLogsWithContext("RunCmd spec processManager complete :" + spec_text, node_ctx);
  auto pid = (*pm)->StartProgram(ctx, auth_, spec);
  if (!pid.ok()) {
    out.Err = pid.error();
    return out;
  }
  runlog::GenerateLogsWithContext("RunCmd spec processManager StartProgram :" + spec_text, node_ctx);
  // Followed for as long as the program runs (a node's collection may take
  // hours); a cancelled run stops following it at once.
  out.Err = base::PollUntil(ctx, base::Second, base::kMaxDuration, [&]() -> base::Result<bool> {
    BASE_ASSIGN_OR_RETURN(auto procs, (*pm)->ListProcesses(ctx, auth_, {*pid}));
    if (procs.empty()) return base::Errorf("Tarvel doesn't know anything about pid %d we created", *pid);
    if (!procs[0].EndTime) return false;
    out.Rc = procs[0].ExitCode;
    return true;
  });
  return out;
}

base::Error VMGuestOpsClientHelper::UploadFile(const Context& node_ctx, std::string_view content,
                                               const std::string& path, int64_t perms, bool is_linux) {
  const base::Context& ctx = node_ctx.cancel;
  const int64_t size = static_cast<int64_t>(content.size());
  // A name of this upload's own in the same folder: two uploads of one path
  // never write into each other's file, and the move stays a rename.
  const std::string tmp = path + "." + base::RandomText(8, base::kLowerAndDigits) + ".tmp";
  types::BaseGuestFileAttributes attrs = types::GuestFileAttributes();
  if (is_linux) {
    types::GuestPosixFileAttributes posix;
    posix.Permissions = perms;
    attrs = std::move(posix);
  }
  auto fm = ops_->GetFileManager(ctx);
  if (!fm.ok()) {
    return base::Errorf("GetFileManager Failed, size :%d, path :%s permissions :%d : %w", size, path, perms,
                        fm.error());
  }
  auto to = (*fm)->InitiateFileTransferToGuest(ctx, auth_, tmp, attrs, size, true);
  if (!to.ok()) {
    return base::Errorf("InitiateFileTransferToGuest Failed, size :%d, path :%s tmpPath :%s  permissions :%d "
                        "isLinux :%v : %w",
                        size, path, tmp, perms, is_linux, to.error());
  }
  auto u = (*fm)->TransferURL(ctx, *to);
  if (!u.ok()) {
    return base::Errorf("TransferURL Failed, size :%d, path :%s permissions :%d : %w", size, path, perms, u.error());
  }
  base::Error err;
  if (!conn_) {
    err = base::Error("no connection for guest file transfers");
  } else {
    json::StringReader body(content);
    tarn25::soap::Upload p;
    p.ContentLength = size;
    err = conn_->UploadData(ctx, &body, *u, p);
  }
  if (err) return base::Errorf("Upload Failed, size :%d, path :%s permissions :%d : %w", size, path, perms, err);
  if (base::Error e = (*fm)->MoveFile(ctx, auth_, tmp, path, true)) {
    return base::Errorf("MoveFile Failed, size :%d, path :%s permissions :%d : %w", size, path, perms, e);
  }
  return {};
}

namespace {

// The body of a 200 answer as it arrives.
class BodyReader : public Reader {
 public:
  explicit BodyReader(std::unique_ptr<tarn25::soap::Body> body) : body_(std::move(body)) {}

  base::Result<size_t> Read(char* buf, size_t n) override {
    if (err_) return err_;
    base::Error err;
    size_t got = body_->Read(buf, n, &err);
    // The end of the body is a read of 0; a failure after some bytes comes
    // with the next read.
    if (err && !err.Is(json::EndOfStream())) {
      if (got == 0) return err;
      err_ = err;
    }
    return got;
  }
  base::Error Close() override { return body_->Close(); }

 private:
  std::unique_ptr<tarn25::soap::Body> body_;
  base::Error err_;
};

}  // namespace

base::Result<VMGuestOpsClientHelper::Downloaded> VMGuestOpsClientHelper::DownloadFileHelper(const Context& node_ctx,
                                                                                           const std::string& path) {
  const base::Context& ctx = node_ctx.cancel;
  BASE_ASSIGN_OR_RETURN(auto fm, ops_->GetFileManager(ctx));
  BASE_ASSIGN_OR_RETURN(types::FileTransferInformation info, fm->InitiateFileTransferFromGuest(ctx, auth_, path));
  BASE_ASSIGN_OR_RETURN(base::URL u, fm->TransferURL(ctx, info.Url));
  if (!conn_) return base::Error("no connection for guest file transfers");
  // The answer's status is known once its headers are in; the body streams.
  BASE_ASSIGN_OR_RETURN(std::unique_ptr<tarn25::soap::Body> body,
                        conn_->DownloadStream(ctx, u, tarn25::soap::Download()));
  return Downloaded{std::make_unique<BodyReader>(std::move(body)), info.Size};
}

base::Result<std::unique_ptr<Reader>> VMGuestOpsClientHelper::DownloadFile(const Context& ctx,
                                                                          const std::string& path) {
  BASE_ASSIGN_OR_RETURN(Downloaded d, DownloadFileHelper(ctx, path));
  return std::move(d.body);
}

base::Error VMGuestOpsClientHelper::WriteFileTo(const Context& ctx, const std::string& path,
                                                const std::string& name, const CustomWriter& writer) {
  BASE_ASSIGN_OR_RETURN(Downloaded d, DownloadFileHelper(ctx, path));
  base::Error err = writer(d.size, *d.body, name);
  (void)d.body->Close();
  return err;
}

}  // namespace bundle::guestops
