// The factory, the connection and the two sessions.
#include "base/format.h"
#include "base/strings.h"
#include "base/url.h"
#include "json/stream.h"
#include "json/value.h"
#include "tarn25/session/session.h"
#include "tarn25/soap/client.h"
#include "tarn25/tessoly/tessoly.h"
#include "vq/moid.h"
#include "vq/vq.h"

namespace vq {

namespace {

namespace rest = tarn25::lorap::rest;
namespace tags = tarn25::lorap::tags;


class vqClientFactory final : public VqClientFactory {
 public:
  base::Result<std::shared_ptr<Client>> NewClient(const std::string& url, const std::string& thumbprint,
                                                  bool insecure) override {
    return vq::NewClient(url, thumbprint, insecure);
  }
};

// The management-API client over a new SOAP client, logged in when the URL
// carries user information.
base::Result<std::shared_ptr<tarn25::tessoly::Client>> newTessolyClient(const base::URL& u,
                                                                       const std::string& thumbprint,
                                                                       bool insecure) {
  std::optional<tarn25::session::UserInfo> user;
  if (u.has_user) {
    user = tarn25::session::UserInfo{u.username, std::nullopt};
    if (u.has_password) user->Password = u.password;
  }
  BASE_ASSIGN_OR_RETURN(tarn25::tessoly::Client c,
                        tarn25::tessoly::Connect(base::Context::Background(),
                                                 {.URL = u,
                                                  .Insecure = insecure,
                                                  .Thumbprint = thumbprint,
                                                  .UserAgent = std::string(kUserAgent)},
                                                 user));
  return std::make_shared<tarn25::tessoly::Client>(std::move(c));
}

}  // namespace

std::shared_ptr<VqClientFactory> NewVqClientFactory() { return std::make_shared<vqClientFactory>(); }

base::Result<std::shared_ptr<Client>> NewClient(const std::string& url, const std::string& thumbprint,
                                                bool insecure) {
  BASE_ASSIGN_OR_RETURN(base::URL u, base::URL::Parse(url));
  BASE_ASSIGN_OR_RETURN(std::shared_ptr<tarn25::tessoly::Client> trevolk, newTessolyClient(u, thumbprint, insecure));
  std::shared_ptr<rest::Client> rc = rest::NewClient(*trevolk->API);
  rc->SoapClient()->UserAgent = std::string(kUserAgent);
  std::shared_ptr<tags::Manager> tm = tags::NewManager(rc);
  std::shared_ptr<tarn25::client::Client> api = trevolk->API;
  return std::shared_ptr<Client>(
      std::make_shared<DefaultClient>(std::move(trevolk), std::move(api), std::move(rc), std::move(tm)));
}

base::Result<std::string> DefaultClient::Login(const base::Context& ctx, const std::string& user,
                                               const std::string& password) {
  if (!restClient_) return UninitializedRest();
  if (base::Error err = restClient_->Login(ctx, rest::UserInfo{user, password})) {
    return base::Wrap(err, "cannot login to vq");
  }
  if (!trevolkClient_) return Uninitialized();
  // The REST session stays open when the SOAP login fails.
  if (base::Error err = trevolkClient_->Login(ctx, tarn25::session::UserInfo{user, password})) {
    return base::Wrap(err, "cannot login to vq");
  }
  return AcquireTicket();
}

base::Error DefaultClient::Logout(const base::Context& ctx) {
  if (!restClient_) return UninitializedRest();
  if (base::Error err = restClient_->Logout(ctx)) return base::Wrap(err, "cannot logout from vq");
  if (!trevolkClient_) return Uninitialized();
  if (base::Error err = trevolkClient_->Logout(ctx)) return base::Wrap(err, "cannot logout from vq");
  return {};
}

base::Result<std::string> DefaultClient::AcquireTicket() {
  if (!trevolkClient_) return Uninitialized();
  auto ticket = trevolkClient_->SessionManager->AcquireCloneTicket(base::Context::Background());
  if (!ticket.ok()) return base::Wrap(ticket.error(), "could not acquire ticket session");
  return ticket;
}

base::Result<bool> DefaultClient::CheckUserSessionActive() {
  if (!trevolkClient_) return Uninitialized();
  return trevolkClient_->SessionManager->SessionIsActive(base::Context::Background());
}

base::Result<bool> DefaultClient::DetectCorallo(const base::Context& ctx) {
  if (!trevolkClient_) return Uninitialized();
  std::string body;
  json::StringWriter w(&body);
  BASE_RETURN_IF_ERROR(restClient_->Do(ctx, newRequest("GET", kSupervisorClustersPath), static_cast<json::Writer*>(&w)));
  return SupervisorClustersFound(body);
}

base::Result<bool> SupervisorClustersFound(std::string_view body) {
  auto doc = json::Parse(body);
  if (!doc.ok()) return base::Wrap(doc.error(), "cannot detect Orrin Kubernetes Cluster service for Pellora");
  if (doc->is_null()) return false;
  if (!doc->is_array()) {
    return base::Wrap(base::Errorf("json: cannot unmarshal %s into a list of values", json::KindName(doc->kind())),
                      "cannot detect Orrin Kubernetes Cluster service for Pellora");
  }
  return doc->size() > 0;
}

std::string CompleteVersion(const std::string& version) {
  std::vector<std::string_view> parts = base::Split(version, ".");
  while (parts.size() < 3) parts.push_back("0");
  std::string out;
  for (size_t i = 0; i < parts.size(); i++) {
    if (i > 0) out += '.';
    out += parts[i];
  }
  return out;
}

base::Result<std::pair<std::string, std::string>> DefaultClient::GetPelloraVersion() {
  if (!trevolkClient_) return Uninitialized();
  const auto& about = trevolkClient_->API->ServiceContent.About;
  return std::make_pair(CompleteVersion(about.Version), about.Build);
}

base::Result<tarn25::types::ClusterConfigInfoEx> DefaultClient::ClusterComputeResourceConfigure(
    const base::Context& ctx, const tarn25::object::ClusterComputeResource& cluster) {
  return cluster.Configuration(ctx);
}

http::Request DefaultClient::newRequest(std::string_view method, std::string_view path) const {
  base::URL u = tarnClient_->SoapClient->URL();
  u.path = std::string(path);
  u.raw_path.clear();
  http::Request req;
  req.method = std::string(method);
  req.url = u.String();
  return req;
}

base::Result<tarn25::find::Finder> DefaultClient::newFinder(const base::Context& ctx, const std::string& datacenter) {
  if (!trevolkClient_) return Uninitialized();
  tarn25::find::Finder f = tarn25::find::NewFinder(trevolkClient_->API);
  if (!datacenter.empty()) {
    BASE_ASSIGN_OR_RETURN(tarn25::object::Datacenter dc, f.Datacenter(ctx, datacenter));
    f.SetDatacenter(dc);
  }
  return f;
}

}  // namespace vq
