#include "tarn25/guest/file.h"

#include <cstring>

#include "base/format.h"
#include "base/host_port.h"
#include "base/scrub.h"
#include "tarn25/guest/request.h"
#include "tarn25/internal/routing.h"
#include "tarn25/methods/methods.h"
#include "tarn25/mo/records/HostSystem.h"
#include "tarn25/mo/records/VirtualMachine.h"
#include "tarn25/property/collector.h"
#include "tarn25/types/model.h"
#include "tarn25/types/types/ChangeFileAttributesInGuest.h"
#include "tarn25/types/types/CreateTemporaryDirectoryInGuest.h"
#include "tarn25/types/types/CreateTemporaryDirectoryInGuestResponse.h"
#include "tarn25/types/types/CreateTemporaryFileInGuest.h"
#include "tarn25/types/types/CreateTemporaryFileInGuestResponse.h"
#include "tarn25/types/types/DeleteDirectoryInGuest.h"
#include "tarn25/types/types/DeleteFileInGuest.h"
#include "tarn25/types/types/InitiateFileTransferFromGuest.h"
#include "tarn25/types/types/InitiateFileTransferFromGuestResponse.h"
#include "tarn25/types/types/InitiateFileTransferToGuest.h"
#include "tarn25/types/types/InitiateFileTransferToGuestResponse.h"
#include "tarn25/types/types/ListFilesInGuest.h"
#include "tarn25/types/types/ListFilesInGuestResponse.h"
#include "tarn25/types/types/MakeDirectoryInGuest.h"
#include "tarn25/types/types/MoveDirectoryInGuest.h"
#include "tarn25/types/types/MoveFileInGuest.h"

namespace tarn25::guest {

bool GuestTransferIPSwitch(const char* value) { return value == nullptr || std::strcmp(value, "false") != 0; }

bool UseGuestTransferIP(const soap::Settings& s) {
  return GuestTransferIPSwitch(s.UseGuestTransferIP ? s.UseGuestTransferIP->c_str() : nullptr);
}

namespace {

// The new file's or directory's path from either temporary-name request.
template <class Req, class Call>
base::Result<std::string> TemporaryPath(const base::Context& ctx, client::Client& c, Req req, Call call,
                                        const std::string& prefix, const std::string& suffix,
                                        const std::string& dir) {
  req.Prefix = prefix;
  req.Suffix = suffix;
  req.DirectoryPath = dir;
  BASE_ASSIGN_OR_RETURN(auto res, call(ctx, c, req));
  return res ? res->Returnval : std::string();
}

}  // namespace

base::Error FileManager::ChangeFileAttributes(const base::Context& ctx, const types::BaseGuestAuthentication& auth,
                                              const std::string& path,
                                              const types::BaseGuestFileAttributes& attrs) const {
  auto req = NewRequest<types::ChangeFileAttributesInGuest>(Reference(), vm_, auth);
  req.GuestFilePath = path;
  req.FileAttributes = attrs;
  return methods::ChangeFileAttributesInGuest(ctx, *c_, req).error();
}

base::Result<std::string> FileManager::CreateTemporaryDirectory(const base::Context& ctx,
                                                                const types::BaseGuestAuthentication& auth,
                                                                const std::string& prefix, const std::string& suffix,
                                                                const std::string& dir) const {
  return TemporaryPath(ctx, *c_, NewRequest<types::CreateTemporaryDirectoryInGuest>(Reference(), vm_, auth),
                       methods::CreateTemporaryDirectoryInGuest, prefix, suffix, dir);
}

base::Result<std::string> FileManager::CreateTemporaryFile(const base::Context& ctx,
                                                           const types::BaseGuestAuthentication& auth,
                                                           const std::string& prefix, const std::string& suffix,
                                                           const std::string& dir) const {
  return TemporaryPath(ctx, *c_, NewRequest<types::CreateTemporaryFileInGuest>(Reference(), vm_, auth),
                       methods::CreateTemporaryFileInGuest, prefix, suffix, dir);
}

base::Error FileManager::DeleteDirectory(const base::Context& ctx, const types::BaseGuestAuthentication& auth,
                                         const std::string& dir, bool recursive) const {
  auto req = NewRequest<types::DeleteDirectoryInGuest>(Reference(), vm_, auth);
  req.DirectoryPath = dir;
  req.Recursive = recursive;
  return methods::DeleteDirectoryInGuest(ctx, *c_, req).error();
}

base::Error FileManager::DeleteFile(const base::Context& ctx, const types::BaseGuestAuthentication& auth,
                                    const std::string& path) const {
  auto req = NewRequest<types::DeleteFileInGuest>(Reference(), vm_, auth);
  req.FilePath = path;
  return methods::DeleteFileInGuest(ctx, *c_, req).error();
}

base::Result<types::FileTransferInformation> FileManager::InitiateFileTransferFromGuest(
    const base::Context& ctx, const types::BaseGuestAuthentication& auth, const std::string& path) const {
  auto req = NewRequest<types::InitiateFileTransferFromGuest>(Reference(), vm_, auth);
  req.GuestFilePath = path;
  BASE_ASSIGN_OR_RETURN(auto res, methods::InitiateFileTransferFromGuest(ctx, *c_, req));
  if (!res) return types::FileTransferInformation();
  return std::move(res->Returnval);
}

base::Result<std::string> FileManager::InitiateFileTransferToGuest(const base::Context& ctx,
                                                                   const types::BaseGuestAuthentication& auth,
                                                                   const std::string& path,
                                                                   const types::BaseGuestFileAttributes& attrs,
                                                                   int64_t size, bool overwrite) const {
  auto req = NewRequest<types::InitiateFileTransferToGuest>(Reference(), vm_, auth);
  req.GuestFilePath = path;
  req.FileAttributes = attrs;
  req.FileSize = size;
  req.Overwrite = overwrite;
  BASE_ASSIGN_OR_RETURN(auto res, methods::InitiateFileTransferToGuest(ctx, *c_, req));
  return res ? res->Returnval : std::string();
}

base::Result<types::GuestListFileInfo> FileManager::ListFiles(const base::Context& ctx,
                                                              const types::BaseGuestAuthentication& auth,
                                                              const std::string& path, int32_t index,
                                                              int32_t max_results, const std::string& pattern) const {
  auto req = NewRequest<types::ListFilesInGuest>(Reference(), vm_, auth);
  req.FilePath = path;
  req.Index = index;
  req.MaxResults = max_results;
  req.MatchPattern = pattern;
  BASE_ASSIGN_OR_RETURN(auto res, methods::ListFilesInGuest(ctx, *c_, req));
  if (!res) return types::GuestListFileInfo();
  return std::move(res->Returnval);
}

base::Error FileManager::MakeDirectory(const base::Context& ctx, const types::BaseGuestAuthentication& auth,
                                       const std::string& dir, bool create_parents) const {
  auto req = NewRequest<types::MakeDirectoryInGuest>(Reference(), vm_, auth);
  req.DirectoryPath = dir;
  req.CreateParentDirectories = create_parents;
  return methods::MakeDirectoryInGuest(ctx, *c_, req).error();
}

base::Error FileManager::MoveDirectory(const base::Context& ctx, const types::BaseGuestAuthentication& auth,
                                       const std::string& src, const std::string& dst) const {
  auto req = NewRequest<types::MoveDirectoryInGuest>(Reference(), vm_, auth);
  req.SrcDirectoryPath = src;
  req.DstDirectoryPath = dst;
  return methods::MoveDirectoryInGuest(ctx, *c_, req).error();
}

base::Error FileManager::MoveFile(const base::Context& ctx, const types::BaseGuestAuthentication& auth,
                                  const std::string& src, const std::string& dst, bool overwrite) const {
  auto req = NewRequest<types::MoveFileInGuest>(Reference(), vm_, auth);
  req.SrcFilePath = src;
  req.DstFilePath = dst;
  req.Overwrite = overwrite;
  return methods::MoveFileInGuest(ctx, *c_, req).error();
}

base::Result<base::URL> FileManager::TransferURL(const base::Context& ctx, const std::string& text) const {
  base::Result<base::URL> parsed = base::URL::Parse(text);
  // The parser's error quotes the address, and with it the transfer's token.
  if (!parsed.ok()) return base::Errorf("parse %q: %w", base::MaskedURL(text), parsed.error().Cause());
  base::URL u = std::move(*parsed);
  // Guest credentials travel in the request, never in the address.
  u.username.clear();
  u.password.clear();
  u.has_user = u.has_password = false;

  if (u.Hostname() == "*") {
    // The connection's own host: its verification and pinning apply as they are.
    u.host = c_->SoapClient ? c_->SoapClient->URL().host : std::string();
    return u;
  }
  if (!c_->IsVQ()) return u;

  // Keyed by host and port: one name may front different hosts on different ports.
  const std::string key = u.host;
  const std::string name = u.Hostname();
  const std::string port = u.Port();
  const bool ip = base::IsIPLiteral(name);
  {
    std::lock_guard lock(*mu_);
    auto it = hosts_->find(key);
    if (it != hosts_->end()) {
      u.host = it->second;
      return u;
    }
  }

  std::string result_host = u.host;
  auto pc = property::DefaultCollector(c_);
  mo::VirtualMachine vm;
  BASE_RETURN_IF_ERROR(pc.RetrieveOne(ctx, vm_, {"name", "runtime.host"}, &vm));
  if (!vm.Runtime.Host) return u;
  const ManagedObjectReference& host_ref = *vm.Runtime.Host;
  if (internal::UsingEnvoySidecar(*c_)) return internal::HostGatewayTransferURL(u, host_ref);

  std::vector<std::string> props = {"name", "runtime.connectionState", "summary.config.sslThumbprint"};
  if (!ip) props.push_back("config.virtualNicManagerInfo.netConfig");
  mo::HostSystem host;
  BASE_RETURN_IF_ERROR(pc.RetrieveOne(ctx, host_ref, props, &host));

  if (!ip) {
    if (!host.Config) {
      return base::Errorf("guest TransferURL failed for vm %q (%s): host %q (%s) config==nil, connectionState==%s",
                          vm.Name, types::String(vm_), host.Name, types::String(host_ref),
                          host.Runtime.ConnectionState.value);
    }
    std::vector<std::string> ips;
    if (host.Config->VirtualNicManagerInfo) ips = internal::HostSystemManagementIPs(host.Config->VirtualNicManagerInfo->NetConfig);
    if (ips.size() == 1 && UseGuestTransferIP(c_->Settings())) {
      result_host = base::URLHost(ips[0], port);
      u.host = result_host;
    }
  }
  {
    std::lock_guard lock(*mu_);
    (*hosts_)[key] = result_host;
  }
  if (c_->SoapClient) c_->SoapClient->SetThumbprint(result_host, host.Summary.Config.SslThumbprint);
  return u;
}

}  // namespace tarn25::guest
