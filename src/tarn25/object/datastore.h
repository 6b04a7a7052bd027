// The wrapper of a datastore: its files' transfer URLs, the service tickets
// that let a transfer go straight to a host that mounts it, uploads and
// downloads, the hosts that can read and write it, and single-file lookups.
//
//   object::Datastore ds = object::NewDatastore(api, ref);
//   BASE_RETURN_IF_ERROR(ds.FindInventoryPath(ctx));         // "/DC1/datastore/ds1"
//   base::URL u = ds.NewURL("dir/a b.txt");  // https://moltrix/folder/dir/a%20b.txt?dcPath=%2FDC1&dsName=ds1
//   BASE_RETURN_IF_ERROR(ds.UploadFile(ctx, "local.iso", "iso/local.iso", nullptr));
//   BASE_ASSIGN_OR_RETURN(auto dl, ds.Download(ctx, "dir/a.txt", nullptr));   // dl.body->Read(...)
//
// A transfer goes to the management server's "/folder" address unless the
// switch TESSOLY_USE_SERVICE_TICKET (the server URL's query, else the
// client's settings, else the environment at the time of the call) is on
// (or the context names a host,
// HostContext): then a host that mounts the datastore read-write is chosen,
// a ticket for exactly that URL and method is acquired and sent as the
// cookie "halvex_cgi_ticket", and the ticket's thumbprint is pinned for the
// host. A ticket never travels over plain HTTP except to the loopback
// sidecar's host gateway.
//
// A Datastore is a small value; copies may be used from several tasks.
#pragma once

#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "base/context.h"
#include "base/error.h"
#include "base/result.h"
#include "base/url.h"
#include "http/cookies.h"
#include "json/stream.h"
#include "tarn25/object/host_system.h"
#include "tarn25/object/object.h"
#include "tarn25/soap/client.h"
#include "tarn25/types/enums.h"
#include "tarn25/types/types/FileInfo.h"

namespace tarn25::object {

class DatastoreFile;
class DatastoreFileManager;
class HostDatastoreBrowser;

// "cannot %s '%s': No such directory"
struct DatastoreNoSuchDirectoryError : base::ErrorPayload {
  std::string verb, subject;
  static base::Error New(std::string verb, std::string subject);
};
// "cannot %s '%s': No such file"
struct DatastoreNoSuchFileError : base::ErrorPayload {
  std::string verb, subject;
  static base::Error New(std::string verb, std::string subject);
};

// The name of the service-ticket cookie.
inline constexpr std::string_view kServiceTicketCookie = "halvex_cgi_ticket";

// The transfer URL of a file: the base URL with the path "/folder/<file>"
// and the query "dcPath=...&dsName=..."; the datastore access scheme, when
// not empty, replaces the scheme: the settings' when set, else
// TESSOLY_DATASTORE_ACCESS_SCHEME as it is at this call.
base::URL NewDatastoreURL(base::URL base, const std::string& dc_path, const std::string& ds_name,
                          const std::string& path, const soap::Settings& s);

// A transfer's URL and, when a ticket is used, its cookie.
struct TicketedURL {
  base::URL url;
  std::optional<http::Cookie> ticket;
};

// A download's body (closed by the caller, or when it goes) and its length
// (-1 when unknown).
struct DatastoreDownload {
  std::unique_ptr<soap::Body> body;
  int64_t length = -1;
};

class Datastore : public Common {
 public:
  using Common::Common;
  // The inventory path of the datacenter holding the datastore ("/dc1");
  // empty until the finder or FindInventoryPath sets it.
  std::string DatacenterPath;

  // Sets the inventory path and DatacenterPath from the ancestry.
  base::Error FindInventoryPath(const base::Context& ctx);
  // The datastore path of a file: the text itself when it is one, else
  // "[<name>] <file>".
  std::string Path(const std::string& file) const;
  base::URL NewURL(const std::string& path) const;
  base::Result<HostDatastoreBrowser> Browser(const base::Context& ctx) const;
  // A context whose transfers on this datastore use a ticket for `host`.
  base::Context HostContext(const base::Context& ctx, const HostSystem& host) const;
  // Where a transfer of `path` with `method` goes, and its ticket.
  base::Result<TicketedURL> ServiceTicket(const base::Context& ctx, const std::string& path,
                                          const std::string& method) const;
  // The caller's parameters (or the defaults) with the ticket put in;
  // `p` itself is not changed.
  base::Result<std::pair<base::URL, soap::Upload>> UploadTicket(const base::Context& ctx, const std::string& path,
                                                                const soap::Upload* p) const;
  base::Result<std::pair<base::URL, soap::Download>> DownloadTicket(const base::Context& ctx, const std::string& path,
                                                                    const soap::Download* p) const;

  base::Error Upload(const base::Context& ctx, json::Reader* data, const std::string& path,
                     const soap::Upload* p) const;
  base::Error UploadFile(const base::Context& ctx, const std::string& file, const std::string& path,
                         const soap::Upload* p) const;
  // A 200 answer's body; "download(<url>): <status line>" otherwise.
  base::Result<DatastoreDownload> Download(const base::Context& ctx, const std::string& path,
                                           const soap::Download* p) const;
  // Replaces `file` only once the whole file is in.
  base::Error DownloadFile(const base::Context& ctx, const std::string& path, const std::string& file,
                           const soap::Download* p) const;

  // The connected, powered-on hosts that mount the datastore read-write,
  // accessible, in the order the server lists them (no inventory paths).
  base::Result<std::vector<HostSystem>> AttachedHosts(const base::Context& ctx) const;
  // The cluster's own host wrappers (with paths) among AttachedHosts, in
  // the cluster's order.
  base::Result<std::vector<HostSystem>> AttachedClusterHosts(const base::Context& ctx,
                                                             const ComputeResource& cluster) const;
  // One file's details through the browser: DatastoreNoSuchDirectoryError
  // for a missing folder, DatastoreNoSuchFileError for a missing file.
  base::Result<types::BaseFileInfo> Stat(const base::Context& ctx, const std::string& file) const;
  base::Result<types::HostFileSystemVolumeFileSystemType> Type(const base::Context& ctx) const;

  // A reader of one file (no request yet); the file keeps `ctx` for its requests.
  std::unique_ptr<DatastoreFile> Open(const base::Context& ctx, const std::string& name) const;
  // The file manager bound to this datastore and `dc` (may be null).
  DatastoreFileManager NewFileManager(const Datacenter* dc, bool force) const;

 private:
  bool UseServiceTicket() const;
  bool UseServiceTicketHostName(const std::string& name) const;
};

TARN25_OBJECT_NEW(Datastore)

}  // namespace tarn25::object
