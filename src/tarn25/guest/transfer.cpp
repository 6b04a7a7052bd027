#include "tarn25/guest/transfer.h"

#include "base/file.h"
#include "base/part_file.h"
#include "tarn25/soap/client.h"

namespace tarn25::guest {

namespace {

base::Result<std::shared_ptr<soap::Client>> Connection(const FileManager& fm) {
  if (!fm.Client() || !fm.Client()->SoapClient) return base::Error("guest transfer: the API client has no SOAP connection");
  return fm.Client()->SoapClient;
}

}  // namespace

base::Error Download(const base::Context& ctx, const FileManager& fm, const types::BaseGuestAuthentication& auth,
                     const std::string& guest_path, const std::string& local_path,
                     std::shared_ptr<progress::Sinker> sink) {
  BASE_ASSIGN_OR_RETURN(std::shared_ptr<soap::Client> conn, Connection(fm));
  BASE_ASSIGN_OR_RETURN(types::FileTransferInformation info, fm.InitiateFileTransferFromGuest(ctx, auth, guest_path));
  BASE_ASSIGN_OR_RETURN(base::URL u, fm.TransferURL(ctx, info.Url));

  // Made before the transfer starts: a local path that cannot be written
  // fails before the guest file is read.
  base::PartFile file(local_path);
  BASE_RETURN_IF_ERROR(file.Open());
  soap::Download p;
  p.Progress = std::move(sink);
  return conn->DownloadInto(ctx, u, p, file, info.Size);
}

base::Error Upload(const base::Context& ctx, const FileManager& fm, const types::BaseGuestAuthentication& auth,
                   const std::string& local_path, const std::string& guest_path,
                   const types::BaseGuestFileAttributes& attrs, bool overwrite,
                   std::shared_ptr<progress::Sinker> sink) {
  BASE_ASSIGN_OR_RETURN(std::shared_ptr<soap::Client> conn, Connection(fm));
  // The size is announced before the bytes travel: read it from the file first.
  BASE_ASSIGN_OR_RETURN(base::FileInfo st, base::Stat(local_path));
  BASE_ASSIGN_OR_RETURN(std::string url,
                        fm.InitiateFileTransferToGuest(ctx, auth, guest_path, attrs, st.size, overwrite));
  BASE_ASSIGN_OR_RETURN(base::URL u, fm.TransferURL(ctx, url));
  soap::Upload p;
  p.Progress = std::move(sink);
  return conn->UploadFile(ctx, local_path, u, &p);
}

}  // namespace tarn25::guest
