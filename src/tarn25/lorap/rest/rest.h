// The automation REST client: JSON over HTTPS under "/rest" (answers wrapped
// in a "value" member) and "/api" (bare answers), with a session of its own
// carried in the "halvex-api-session-id" header.
//
//   auto c = rest::NewClient(*api);                     // no request yet
//   BASE_RETURN_IF_ERROR(c->Login(ctx, rest::UserInfo{"admin", "secret"}));
//   rest::Resource r = c->Resource("/com/halvex/wendrel/tagging/tag");
//   std::vector<std::string> ids;
//   BASE_RETURN_IF_ERROR(c->Do(ctx, r.Request("GET"), &ids));
//   BASE_RETURN_IF_ERROR(c->Logout(ctx));
//
// The client rides on a service client of the API client's SOAP client: it
// shares its transport and trust settings (insecure stays the SOAP client's
// explicit choice, and pinned thumbprints are copied and still checked) and
// sends every request through its Do. The session id is a secret: it is
// never logged and reaches no error text.
//
// Thread-safety: a Client serves many tasks at once; the session id is
// guarded by a mutex.
#pragma once

#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/context.h"
#include "base/error.h"
#include "base/result.h"
#include "base/url.h"
#include "http/http.h"
#include "json/decode.h"
#include "json/encode.h"
#include "json/stream.h"
#include "json/value.h"
#include "tarn25/client/client.h"
#include "tarn25/lorap/rest/records.h"
#include "tarn25/soap/client.h"

namespace tarn25::lorap::rest {

inline constexpr std::string_view kSessionHeader = "halvex-api-session-id";
inline constexpr std::string_view kSessionPath = "/com/halvex/wendrel/session";

// A user name and an optional password.
struct UserInfo {
  std::string Name;
  std::optional<std::string> Password;
};

// Receives the whole successful answer in HTTP/1.x text form.
struct RawResponse {
  std::string Bytes;
};

// Signs a request before it is sent (the token login).
class Signer {
 public:
  virtual ~Signer() = default;
  virtual base::Error SignRequest(http::Request& req) const = 0;
};

// A context whose requests the signer signs.
base::Context WithSigner(const base::Context& ctx, std::shared_ptr<const Signer> s);
// A context whose requests carry these headers in addition.
base::Context WithHeader(const base::Context& ctx, std::map<std::string, std::vector<std::string>> h);

// The name under which an attachment lands in the working folder: the last
// element of the Content-Disposition "filename", and only when that names an
// ordinary new file there (not empty, "-" or starting with ".").
base::Result<std::string> ServerFileName(std::string_view disposition);

// The error of a failed request other than 400: "METHOD URL: STATUS LINE".
struct StatusError : base::ErrorPayload {
  explicit StatusError(int s) : Status(s) {}
  int Status = 0;
};

// One URL, changed in place by the builders, which chain.
class Resource {
 public:
  explicit Resource(base::URL u) : u_(std::move(u)) {}
  Resource& WithSubpath(std::string_view s);
  Resource& WithID(std::string_view id);
  Resource& WithAction(std::string_view action) { return WithParam("~action", action); }
  // Adds a value to the query, written back sorted by name and query-escaped.
  // A query with a pair that does not decode is left as it is: the request
  // then fails before it is sent, naming that pair.
  Resource& WithParam(std::string_view name, std::string_view value);
  // Appends name=value, each escaped as path text, to the raw query.
  Resource& WithPathEncodedParam(std::string_view name, std::string_view value);
  // A request for the URL; the body, when given, as JSON with a line feed.
  http::Request Request(std::string_view method) const;
  http::Request Request(std::string_view method, const json::Value& body) const;
  std::string String() const { return u_.String(); }
  const base::URL& URL() const { return u_; }

 private:
  base::URL u_;
};

class Client {
 public:
  // No session and no request; the SOAP client is a service client of
  // `api`'s for "/rest".
  explicit Client(const client::Client& api);
  explicit Client(std::shared_ptr<soap::Client> soap) : soap_(std::move(soap)) {}

  // {"SoapClient": the SOAP client's JSON form, "SessionID": the id}, for
  // keeping a session between runs; the text holds a secret.
  std::string MarshalJSON();
  static base::Result<std::shared_ptr<Client>> UnmarshalJSON(std::string_view text);

  const std::shared_ptr<soap::Client>& SoapClient() const { return soap_; }
  bool Valid() const { return soap_ != nullptr; }
  static std::string_view Path() { return "/rest"; }

  // Stores `id` when given; returns the current id.
  std::string SessionID(std::optional<std::string> id = std::nullopt);

  // The server URL with path `path` when that starts with "/api", else
  // "/rest" + `path`.
  rest::Resource Resource(std::string_view path) const;

  // Sends the request and fills the target (see the .cpp for the rules).
  base::Error Do(const base::Context& ctx, http::Request req) { return DoValue(ctx, std::move(req), nullptr); }
  base::Error Do(const base::Context& ctx, http::Request req, RawResponse* raw);
  base::Error Do(const base::Context& ctx, http::Request req, json::Writer* w);
  base::Error Do(const base::Context& ctx, http::Request req, json::Value* v) { return DoValue(ctx, std::move(req), v); }
  template <class T>
  base::Error Do(const base::Context& ctx, http::Request req, T* target) {
    json::Value v;
    if (base::Error err = DoValue(ctx, std::move(req), &v)) return err;
    return json::UnmarshalValue(v, target);
  }

  // Opens a session; on error the stored id is unchanged.
  base::Error Login(const base::Context& ctx, const std::optional<UserInfo>& user);
  // Login without user information, for a signer in the context.
  base::Error LoginByToken(const base::Context& ctx) { return Login(ctx, std::nullopt); }
  // The current session, or none (and no error) when the server answers 401.
  base::Result<std::optional<rest::Session>> Session(const base::Context& ctx);
  // Ends the session on the server; the stored id stays.
  base::Error Logout(const base::Context& ctx);

  // File transfers through the SOAP client, with the session header added
  // to `p`'s headers unless they name one already.
  base::Result<http::Response> Download(const base::Context& ctx, const base::URL& u, soap::Download* p);
  base::Error DownloadFile(const base::Context& ctx, const std::string& file, const base::URL& u, soap::Download* p);
  base::Error Upload(const base::Context& ctx, json::Reader* r, const base::URL& u, soap::Upload* p);
  // Sends the request as it is and stores the answer's body in `file` ("-":
  // standard output). With no name, the server's "Content-Disposition"
  // file name is used: its last path element, refused when empty, ".",
  // "..", "-" or starting with ".", and written to a new file only, so
  // nothing in the working folder is overwritten.
  base::Error DownloadAttachment(const base::Context& ctx, http::Request req, std::string file);

 private:
  base::Error DoValue(const base::Context& ctx, http::Request req, json::Value* v);
  void AuthHeaders(std::map<std::string, std::string>& h);
  base::Error Send(const base::Context& ctx, http::Request req, const std::function<base::Error(soap::Reply&)>& ok);

  std::shared_ptr<soap::Client> soap_;
  std::mutex mu_;
  std::string session_id_;
};

std::shared_ptr<Client> NewClient(const client::Client& api);

}  // namespace tarn25::lorap::rest
