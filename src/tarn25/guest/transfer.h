// Guest files to and from local files, streamed: the initiate call, the
// transfer address (TransferURL) and the SOAP client's PUT or GET over the
// connection whose pins TransferURL recorded.
//
//   BASE_ASSIGN_OR_RETURN(guest::FileManager fm, ops.FileManager(ctx));
//   BASE_RETURN_IF_ERROR(guest::Download(ctx, fm, auth, "/var/log/out.tar.gz", "out.tar.gz"));
//   BASE_RETURN_IF_ERROR(guest::Upload(ctx, fm, auth, "run.sh", "/tmp/run.sh", attrs, true));
//
// Memory stays flat in the file size: the bytes pass through the transport's
// read and write callbacks in pieces. A download is written to a temporary
// file beside the local path (mode 0600) and renamed over it once complete,
// so a failed or cancelled one leaves nothing behind. Nothing retries.
#pragma once

#include <memory>
#include <string>

#include "base/context.h"
#include "base/error.h"
#include "tarn25/guest/file.h"
#include "tarn25/progress/progress.h"

namespace tarn25::guest {

// The guest file at `guest_path` into the local file `local_path`.
base::Error Download(const base::Context& ctx, const FileManager& fm, const types::BaseGuestAuthentication& auth,
                     const std::string& guest_path, const std::string& local_path,
                     std::shared_ptr<progress::Sinker> sink = nullptr);

// The local file `local_path` to the guest file `guest_path`, with the given
// attributes; an existing guest file is replaced only with `overwrite`.
base::Error Upload(const base::Context& ctx, const FileManager& fm, const types::BaseGuestAuthentication& auth,
                   const std::string& local_path, const std::string& guest_path,
                   const types::BaseGuestFileAttributes& attrs, bool overwrite,
                   std::shared_ptr<progress::Sinker> sink = nullptr);

}  // namespace tarn25::guest
