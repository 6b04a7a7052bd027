// Datastore URLs, service tickets, transfers, attached hosts and file lookups.
#include "tarn25/object/datastore.h"

#include <cstdlib>
#include <map>

#include "base/format.h"
#include "base/host_port.h"
#include "base/strings.h"
#include "base/random.h"
#include "tarn25/fault/fault.h"
#include "tarn25/internal/routing.h"
#include "tarn25/mo/ancestors.h"
#include "tarn25/mo/records/Datastore.h"
#include "tarn25/mo/records/HostSystem.h"
#include "tarn25/object/datastore_file.h"
#include "tarn25/object/datastore_path.h"
#include "tarn25/object/file_manager.h"
#include "tarn25/object/host_datastore.h"
#include "tarn25/object/object_internal.h"
#include "tarn25/session/session.h"
#include "tarn25/types/types/FileNotFound.h"
#include "tarn25/types/types/HostConfigInfo.h"
#include "tarn25/types/types/HostDatastoreBrowserSearchResults.h"
#include "tarn25/types/types/HostDatastoreBrowserSearchSpec.h"
#include "tarn25/types/types/HostVirtualNicManagerInfo.h"
#include "tarn25/types/types/SessionManagerHttpServiceRequestSpec.h"

namespace tarn25::object {

namespace {

// The key under which HostContext keeps its host.
const char kServiceTicketHostKey = 0;

// A switch of the server URL's query, else of the client's settings, else
// of the environment as it is at this call: on only for exactly "1" or
// "true".
bool SwitchOn(const client::Client& c, const char* name, const std::optional<std::string>& setting) {
  std::string value;
  if (c.SoapClient) {
    base::QueryValues q = base::ParseQuery(c.SoapClient->URL().raw_query);
    auto it = q.find(name);
    if (it != q.end() && !it->second.empty()) value = it->second.front();
  }
  if (value.empty() && setting) value = *setting;
  if (value.empty() && !setting) {
    if (const char* env = std::getenv(name)) value = env;
  }
  return value == "1" || value == "true";
}

// What a host without a configured name reports as its name.
constexpr std::string_view kUnnamedHost = "localhost.localdomain";

// "PUT" gives "httpPut".
std::string TicketMethod(const std::string& method) {
  return base::Sprintf("http%s%s", method.substr(0, 1), base::ToLowerASCII(method.substr(1)));
}

std::string Key(const ManagedObjectReference& r) { return r.Type + ":" + r.Value; }

}  // namespace

base::Error DatastoreNoSuchDirectoryError::New(std::string verb, std::string subject) {
  auto p = std::make_shared<DatastoreNoSuchDirectoryError>();
  p->verb = std::move(verb);
  p->subject = std::move(subject);
  return base::Error(base::Sprintf("cannot %s '%s': No such directory", p->verb, p->subject)).WithPayload(p);
}

base::Error DatastoreNoSuchFileError::New(std::string verb, std::string subject) {
  auto p = std::make_shared<DatastoreNoSuchFileError>();
  p->verb = std::move(verb);
  p->subject = std::move(subject);
  return base::Error(base::Sprintf("cannot %s '%s': No such file", p->verb, p->subject)).WithPayload(p);
}

base::URL NewDatastoreURL(base::URL base, const std::string& dc_path, const std::string& ds_name,
                          const std::string& path, const soap::Settings& s) {
  // Read for each URL, so that a change after the client was made counts.
  std::string want = s.DatastoreAccessScheme.value_or("");
  if (!s.DatastoreAccessScheme) {
    if (const char* env = std::getenv("TESSOLY_DATASTORE_ACCESS_SCHEME")) want = env;
  }
  if (!want.empty()) base.scheme = want;
  base.path = base::Sprintf("/folder/%s", path);
  base.raw_path.clear();
  base.raw_query = base::EncodeQuery({{"dcPath", {dc_path}}, {"dsName", {ds_name}}});
  base.force_query = false;
  return base;
}

base::Error Datastore::FindInventoryPath(const base::Context& ctx) {
  BASE_ASSIGN_OR_RETURN(auto chain, mo::Ancestors(ctx, *c_, c_->ServiceContent.PropertyCollector, r_));
  std::string path = "/", dc;
  for (const mo::ManagedEntity& e : chain) {
    if (!e.Parent) continue;  // the root folder
    path = JoinPath(path, e.Name);
    if (e.Self.Type == "Datacenter") dc = path;
  }
  DatacenterPath = dc;
  InventoryPath = path;
  return {};
}

std::string Datastore::Path(const std::string& file) const {
  DatastorePath p;
  if (p.FromString(file)) return p.String();
  return DatastorePath{Name(), file}.String();
}

base::URL Datastore::NewURL(const std::string& path) const {
  return NewDatastoreURL(c_->SoapClient->URL(), DatacenterPath, Name(), path, c_->SoapClient->Settings());
}

base::Result<HostDatastoreBrowser> Datastore::Browser(const base::Context& ctx) const {
  mo::Datastore ds;
  BASE_RETURN_IF_ERROR(Properties(ctx, r_, {"browser"}, &ds));
  return NewHostDatastoreBrowser(c_, ds.Browser);
}

base::Context Datastore::HostContext(const base::Context& ctx, const HostSystem& host) const {
  return base::Context::WithValue(ctx, &kServiceTicketHostKey, std::make_shared<const HostSystem>(host));
}

bool Datastore::UseServiceTicket() const {
  return c_->IsVQ() && SwitchOn(*c_, "TESSOLY_USE_SERVICE_TICKET", c_->Settings().UseServiceTicket);
}

bool Datastore::UseServiceTicketHostName(const std::string& name) const {
  return c_->IsVQ() && !name.empty() && name != kUnnamedHost &&
         SwitchOn(*c_, "TESSOLY_USE_SERVICE_TICKET_HOSTNAME", c_->Settings().UseServiceTicketHostname);
}

base::Result<TicketedURL> Datastore::ServiceTicket(const base::Context& ctx, const std::string& path,
                                                   const std::string& method) const {
  Datastore d = *this;
  // Without a path the URL is built with what is known.
  if (d.InventoryPath.empty()) (void)d.FindInventoryPath(ctx);
  base::URL u = d.NewURL(path);

  std::optional<HostSystem> host;
  if (const auto* h = ctx.Value<HostSystem>(&kServiceTicketHostKey)) {
    host = *h;
  } else {
    if (!UseServiceTicket()) return TicketedURL{u, std::nullopt};
    BASE_ASSIGN_OR_RETURN(std::vector<HostSystem> hosts, AttachedHosts(ctx));
    if (hosts.empty()) return TicketedURL{u, std::nullopt};
    host = hosts[base::RandomIndex(hosts.size())];
  }
  if (method.empty()) return base::Error("service ticket: no HTTP method");

  BASE_ASSIGN_OR_RETURN(std::vector<std::string> ips, host->ManagementIPs(ctx));
  if (!ips.empty()) {
    u.host = base::BracketHost(ips.front());
  } else {
    BASE_ASSIGN_OR_RETURN(u.host, host->ObjectName(ctx));
  }
  base::QueryValues q = base::ParseQuery(u.raw_query);
  q.erase("dcPath");
  u.raw_query = base::EncodeQuery(q);
  const base::URL direct = u;
  bool sidecar = internal::UsingEnvoySidecar(*c_);
  if (sidecar) u = internal::HostGatewayTransferURL(u, host->Reference());
  // The ticket opens the host's files: it goes over TLS, or over loopback to
  // the sidecar's host gateway, never over the network in clear.
  if (u.scheme != "https" && !sidecar) {
    return base::Errorf("refusing to send a service ticket over %s to %s", u.scheme, u.host);
  }

  types::SessionManagerHttpServiceRequestSpec spec;
  spec.Method = TicketMethod(method);
  spec.Url = direct.String();
  BASE_ASSIGN_OR_RETURN(types::SessionManagerGenericServiceTicket ticket,
                        session::NewManager(c_)->AcquireGenericServiceTicket(ctx, spec));
  http::Cookie cookie;
  cookie.name = std::string(kServiceTicketCookie);
  cookie.value = ticket.Id;
  if (UseServiceTicketHostName(ticket.HostName)) u.host = ticket.HostName;
  c_->SoapClient->SetThumbprint(u.host, ticket.SslThumbprint);
  return TicketedURL{u, cookie};
}

namespace {

// The caller's parameters (or the defaults) with the ticket put in.
template <class Params>
base::Result<std::pair<base::URL, Params>> WithTicket(const Datastore& d, const base::Context& ctx,
                                                      const std::string& path, const Params* p) {
  Params params = p != nullptr ? *p : Params();
  BASE_ASSIGN_OR_RETURN(TicketedURL t, d.ServiceTicket(ctx, path, params.Method));
  if (t.ticket) {
    params.Ticket = t.ticket;
    params.Close = true;  // the connection is not reused after a ticketed transfer
  }
  return std::make_pair(std::move(t.url), std::move(params));
}

}  // namespace

base::Result<std::pair<base::URL, soap::Upload>> Datastore::UploadTicket(const base::Context& ctx,
                                                                         const std::string& path,
                                                                         const soap::Upload* p) const {
  return WithTicket(*this, ctx, path, p);
}

base::Result<std::pair<base::URL, soap::Download>> Datastore::DownloadTicket(const base::Context& ctx,
                                                                             const std::string& path,
                                                                             const soap::Download* p) const {
  return WithTicket(*this, ctx, path, p);
}

namespace {

// The client that carries a file transfer: the host gateway's behind the sidecar.
std::shared_ptr<client::Client> TransferClient(const std::shared_ptr<client::Client>& c) {
  return internal::UsingEnvoySidecar(*c) ? internal::ClientWithEnvoyHostGateway(*c) : c;
}

}  // namespace

base::Error Datastore::Upload(const base::Context& ctx, json::Reader* data, const std::string& path,
                              const soap::Upload* p) const {
  BASE_ASSIGN_OR_RETURN(auto t, UploadTicket(ctx, path, p));
  return c_->SoapClient->UploadData(ctx, data, t.first, t.second);
}

base::Error Datastore::UploadFile(const base::Context& ctx, const std::string& file, const std::string& path,
                                  const soap::Upload* p) const {
  BASE_ASSIGN_OR_RETURN(auto t, UploadTicket(ctx, path, p));
  return TransferClient(c_)->SoapClient->UploadFile(ctx, file, t.first, &t.second);
}

base::Result<DatastoreDownload> Datastore::Download(const base::Context& ctx, const std::string& path,
                                                    const soap::Download* p) const {
  BASE_ASSIGN_OR_RETURN(auto t, DownloadTicket(ctx, path, p));
  BASE_ASSIGN_OR_RETURN(std::unique_ptr<soap::Body> body, c_->SoapClient->DownloadStream(ctx, t.first, t.second));
  int64_t length = body->ContentLength();
  return DatastoreDownload{std::move(body), length};
}

base::Error Datastore::DownloadFile(const base::Context& ctx, const std::string& path, const std::string& file,
                                    const soap::Download* p) const {
  BASE_ASSIGN_OR_RETURN(auto t, DownloadTicket(ctx, path, p));
  return TransferClient(c_)->SoapClient->DownloadFile(ctx, file, t.first, &t.second);
}

base::Result<std::vector<HostSystem>> Datastore::AttachedHosts(const base::Context& ctx) const {
  mo::Datastore ds;
  BASE_RETURN_IF_ERROR(Properties(ctx, r_, {"host"}, &ds));
  std::vector<ManagedObjectReference> refs;
  std::map<std::string, const types::DatastoreHostMount*> mounts;
  for (const types::DatastoreHostMount& m : ds.Host) {
    refs.push_back(m.Key);
    mounts[Key(m.Key)] = &m;
  }
  rt::List<mo::HostSystem> hosts;
  BASE_RETURN_IF_ERROR(property::DefaultCollector(c_).Retrieve(
      ctx, refs, {"runtime.connectionState", "runtime.powerState"}, &hosts));
  std::vector<HostSystem> out;
  for (const mo::HostSystem& h : hosts) {
    auto it = mounts.find(Key(h.Self));
    if (it == mounts.end()) continue;
    const types::HostMountInfo& mi = it->second->MountInfo;
    if (h.Runtime.ConnectionState.value == "connected" && h.Runtime.PowerState.value == "poweredOn" &&
        mi.Mounted.value_or(false) && mi.Accessible.value_or(false) && mi.AccessMode == "readWrite") {
      out.push_back(NewHostSystem(c_, it->second->Key));
    }
  }
  return out;
}

base::Result<std::vector<HostSystem>> Datastore::AttachedClusterHosts(const base::Context& ctx,
                                                                      const ComputeResource& cluster) const {
  BASE_ASSIGN_OR_RETURN(std::vector<HostSystem> hosts, cluster.Hosts(ctx));
  BASE_ASSIGN_OR_RETURN(std::vector<HostSystem> attached, AttachedHosts(ctx));
  std::vector<HostSystem> out;
  for (HostSystem& h : hosts) {
    for (const HostSystem& a : attached) {
      if (a.Reference() == h.Reference()) {
        out.push_back(std::move(h));
        break;
      }
    }
  }
  return out;
}

base::Result<types::BaseFileInfo> Datastore::Stat(const base::Context& ctx, const std::string& file) const {
  BASE_ASSIGN_OR_RETURN(HostDatastoreBrowser b, Browser(ctx));
  types::HostDatastoreBrowserSearchSpec spec;
  types::FileQueryFlags& flags = spec.Details.emplace();
  flags.FileType = flags.FileSize = flags.Modification = true;
  flags.FileOwner = true;
  size_t slash = file.rfind('/');
  spec.MatchPattern = {slash == std::string::npos ? file : file.substr(slash + 1)};
  std::string folder = Path(slash == std::string::npos ? std::string(".") : file.substr(0, slash));

  BASE_ASSIGN_OR_RETURN(Task task, b.SearchDatastore(ctx, folder, &spec));
  auto [info, err] = task.WaitForResult(ctx);
  if (err) {
    // The task error carries the fault as a localized one.
    if (fault::Is<types::FileNotFound>(err)) return DatastoreNoSuchDirectoryError::New("stat", folder);
    return err;
  }
  const auto* res = info ? info->Result.As<types::HostDatastoreBrowserSearchResults>() : nullptr;
  if (res == nullptr) return base::Errorf("stat %s: the search gave no search results", Path(file));
  if (res->File.empty()) return DatastoreNoSuchFileError::New("stat", Path(file));
  return res->File.front();
}

base::Result<types::HostFileSystemVolumeFileSystemType> Datastore::Type(const base::Context& ctx) const {
  mo::Datastore ds;
  BASE_RETURN_IF_ERROR(Properties(ctx, r_, {"summary.type"}, &ds));
  return types::HostFileSystemVolumeFileSystemType(ds.Summary.Type);
}

std::unique_ptr<DatastoreFile> Datastore::Open(const base::Context& ctx, const std::string& name) const {
  return std::make_unique<DatastoreFile>(*this, ctx, name);
}

DatastoreFileManager Datastore::NewFileManager(const Datacenter* dc, bool force) const {
  return DatastoreFileManager(*this, dc, force);
}

}  // namespace tarn25::object
