// Guest files of one virtual machine, and the addresses of its transfers.
//
//   BASE_ASSIGN_OR_RETURN(guest::FileManager fm, ops.FileManager(ctx));
//   BASE_ASSIGN_OR_RETURN(auto info, fm.InitiateFileTransferFromGuest(ctx, auth, "/tmp/out.tar.gz"));
//   BASE_ASSIGN_OR_RETURN(base::URL u, fm.TransferURL(ctx, info.Url));
//   // then the SOAP client's Download of u
//
// TransferURL makes a server-issued URL reachable and trusted: a host "*"
// becomes the connection's host (its pinning applies unchanged); against a
// management server the virtual machine's host is looked up once per host
// and port, may be replaced by its single management address, and its
// certificate thumbprint is pinned for the result. The URL never carries
// user information.
//
// Copies of one FileManager share its transfer-host cache, which is guarded
// by its own mutex; the file operations take no lock.
#pragma once

#include <map>
#include <memory>
#include <mutex>
#include <string>

#include "base/url.h"
#include "tarn25/guest/guest.h"
#include "tarn25/types/types/FileTransferInformation.h"
#include "tarn25/types/types/GuestListFileInfo.h"

namespace tarn25::guest {

// True unless TESSOLY_USE_GUEST_TRANSFER_IP of the settings is exactly "false".
bool UseGuestTransferIP(const soap::Settings& s);
// What UseGuestTransferIP() decides for a value of the variable (none: unset).
bool GuestTransferIPSwitch(const char* value);

class FileManager : public ManagedObjectReference {
 public:
  FileManager(ManagedObjectReference self, ManagedObjectReference vm, std::shared_ptr<client::Client> c)
      : ManagedObjectReference(std::move(self)), vm_(std::move(vm)), c_(std::move(c)) {}

  base::Error ChangeFileAttributes(const base::Context& ctx, const types::BaseGuestAuthentication& auth,
                                   const std::string& path, const types::BaseGuestFileAttributes& attrs) const;
  base::Result<std::string> CreateTemporaryDirectory(const base::Context& ctx,
                                                     const types::BaseGuestAuthentication& auth,
                                                     const std::string& prefix, const std::string& suffix,
                                                     const std::string& dir) const;
  base::Result<std::string> CreateTemporaryFile(const base::Context& ctx, const types::BaseGuestAuthentication& auth,
                                                const std::string& prefix, const std::string& suffix,
                                                const std::string& dir) const;
  base::Error DeleteDirectory(const base::Context& ctx, const types::BaseGuestAuthentication& auth,
                              const std::string& dir, bool recursive) const;
  base::Error DeleteFile(const base::Context& ctx, const types::BaseGuestAuthentication& auth,
                         const std::string& path) const;
  // The URL as the server wrote it; pass it through TransferURL.
  base::Result<types::FileTransferInformation> InitiateFileTransferFromGuest(
      const base::Context& ctx, const types::BaseGuestAuthentication& auth, const std::string& path) const;
  base::Result<std::string> InitiateFileTransferToGuest(const base::Context& ctx,
                                                        const types::BaseGuestAuthentication& auth,
                                                        const std::string& path,
                                                        const types::BaseGuestFileAttributes& attrs, int64_t size,
                                                        bool overwrite) const;
  base::Result<types::GuestListFileInfo> ListFiles(const base::Context& ctx, const types::BaseGuestAuthentication& auth,
                                                   const std::string& path, int32_t index, int32_t max_results,
                                                   const std::string& pattern) const;
  base::Error MakeDirectory(const base::Context& ctx, const types::BaseGuestAuthentication& auth,
                            const std::string& dir, bool create_parents) const;
  base::Error MoveDirectory(const base::Context& ctx, const types::BaseGuestAuthentication& auth,
                            const std::string& src, const std::string& dst) const;
  base::Error MoveFile(const base::Context& ctx, const types::BaseGuestAuthentication& auth, const std::string& src,
                       const std::string& dst, bool overwrite) const;

  // The URL to upload to or download from; no change on the server.
  base::Result<base::URL> TransferURL(const base::Context& ctx, const std::string& text) const;

  const ManagedObjectReference& Reference() const { return *this; }
  // The API client; its SOAP client carries the transfers and the pins
  // TransferURL records.
  const std::shared_ptr<client::Client>& Client() const { return c_; }

 private:
  ManagedObjectReference vm_;
  std::shared_ptr<client::Client> c_;
  // Host part as the server wrote it ("name:port") -> the host part to use.
  std::shared_ptr<std::mutex> mu_ = std::make_shared<std::mutex>();
  std::shared_ptr<std::map<std::string, std::string>> hosts_ = std::make_shared<std::map<std::string, std::string>>();
};

}  // namespace tarn25::guest
