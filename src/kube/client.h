// The Kubernetes client: REST calls, discovery, the REST mapper and object
// operations on untyped documents.
//
//   BASE_ASSIGN_OR_RETURN(kube::RestConfig rc, kube::RestConfigFor(kubeconfig, ""));
//   BASE_ASSIGN_OR_RETURN(std::shared_ptr<kube::Client> c, kube::Client::New(rc));
//   kube::GroupVersionResource cms{"", "v1", "configmaps"};
//   BASE_ASSIGN_OR_RETURN(json::Value cm, c->Get(ctx, cms, "default", "settings"));
//   cm["data"]["mode"] = "fast";                       // unknown fields are kept
//   auto updated = c->Update(ctx, cms, "default", cm);  // stale resourceVersion: IsConflict
//
//   // By kind, through discovery:
//   BASE_ASSIGN_OR_RETURN(json::Value cl, c->GetObject(ctx, "cluster.x-k8s.io/v1beta1", "Cluster", "ns", "wc-1"));
//
//   // Typed records (rt descriptors) decoded from the same answers:
//   BASE_ASSIGN_OR_RETURN(apis::Thing t, kube::DecodeAs<apis::Thing>(cm));
//
// Failed requests are errors carrying a StatusError (kube/status.h) with the
// server's message word for word. Requests pass the client-side rate limiter
// of the configuration (qps, burst) and stop when their context is done.
//
// Thread-safety: a Client may be used by several threads at once; discovery
// answers are cached behind a lock.
#pragma once

#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/context.h"
#include "base/result.h"
#include "http/http.h"
#include "json/decode.h"
#include "json/encode.h"
#include "json/value.h"
#include "kube/exec_credential.h"
#include "kube/rest_config.h"
#include "kube/status.h"

namespace kube {

struct GroupVersionResource {
  std::string group;  // empty: the core group
  std::string version;
  std::string resource;
  // "v1" for the core group, else "group/version".
  std::string GroupVersion() const { return group.empty() ? version : group + "/" + version; }
};

struct GroupVersionKind {
  std::string group;
  std::string version;
  std::string kind;
  // From an object's apiVersion ("apps/v1", "v1") and kind.
  static GroupVersionKind FromAPIVersion(std::string_view api_version, std::string_view kind);
  std::string GroupVersion() const { return group.empty() ? version : group + "/" + version; }
  friend bool operator==(const GroupVersionKind&, const GroupVersionKind&) = default;
  friend auto operator<=>(const GroupVersionKind&, const GroupVersionKind&) = default;
};

// The most one object's answer may bring (a get, create, update, patch or
// delete of one object, and each item of a list read an item at a time):
// an API server stores no object over 1.5 MiB, and the worst answer of this
// size (tiny values) parses within 1 GiB, where the body limit
// (http::kMaxBodyBytes, 512 MiB) would let one of 13 GiB through.
inline constexpr size_t kMaxObjectBytes = size_t{32} << 20;
// The most memory the document of one answer may take, or of one list, all
// its pages together: as much as the body limit lets its text take.
inline constexpr size_t kMaxDocumentBytes = size_t{512} << 20;
// The most items one list may hold, all its pages together: far above the
// objects of one kind a supervisor holds (thousands of clusters, tens of
// thousands of machines).
inline constexpr int64_t kMaxListItems = int64_t{1} << 20;
// The most pages one list may run to. Lists are asked for whole, so a server
// pages them of its own accord only, by hundreds of items at the least.
inline constexpr int64_t kMaxListPages = 1024;

// Plain REST calls with the configuration's credentials.
class RestClient {
 public:
  static base::Result<std::shared_ptr<RestClient>> New(const RestConfig& rc, base::Clock& clock = base::RealClock());

  struct Call {
    std::string method = "GET";
    std::string path;   // "/api/v1/namespaces/x/pods"
    std::string query{};  // already encoded, without '?'
    std::string body{};
    std::string content_type{};  // default application/json with a body
    // Set: a successful answer's body goes here as it arrives, and Do returns
    // it empty (see http::Request::on_body).
    std::function<bool(std::string_view piece)> on_body{};
    // Nonzero: the longest body the answer may bring, below the client's
    // limit (kMaxObjectBytes for an answer of one object).
    size_t max_body_bytes = 0;
  };
  // The answer's body; an answer of 400 or above (or below 200) is a
  // StatusError. A redirect is not followed: it fails, naming the status and
  // where it pointed (its secrets masked), as does a 2xx answer without a body.
  base::Result<std::string> Do(const base::Context& ctx, const Call& call);
  // The answer as a JSON object; any other document fails, as does one
  // whose document would take more than kMaxDocumentBytes (with
  // `document_bytes` set: less what the documents before it took, to which
  // this one's is added).
  base::Result<json::Value> DoJSON(const base::Context& ctx, const Call& call, size_t* document_bytes = nullptr);

  const RestConfig& config() const { return rc_; }

 private:
  RestClient(RestConfig rc, base::Clock& clock) : rc_(std::move(rc)), clock_(clock) {}
  // The HTTP client and the Authorization header for one attempt.
  base::Result<std::pair<std::shared_ptr<http::Client>, std::string>> Auth(const base::Context& ctx);

  RestConfig rc_;
  base::Clock& clock_;
  std::shared_ptr<http::RateLimiter> limiter_;
  std::shared_ptr<http::Client> http_;
  std::unique_ptr<ExecProvider> exec_;
  std::mutex mu_;
  // The client for the exec plug-in's current certificate.
  std::string exec_cert_;
  std::shared_ptr<http::Client> exec_http_;
  // The token file's content and when it was read.
  std::string file_token_;
  std::optional<base::Duration> file_token_read_;
};

struct APIResource {
  std::string name;  // plural; subresources have a '/' ("pods/status")
  std::string singular_name;
  std::string kind;
  bool namespaced = false;
  std::vector<std::string> verbs;
  std::vector<std::string> short_names;
};

struct APIGroup {
  std::string name;  // empty: the core group
  std::vector<std::string> versions;  // as served, preferred first
  std::string preferred;
};

// The groups of the /api and /apis documents (the core group first, when
// it serves a version), and the resources of a group version's document.
std::vector<APIGroup> ReadAPIGroups(const json::Value& core, const json::Value& apis);
std::vector<APIResource> ReadAPIResources(const json::Value& list);

// Discovery: /version, /api, /apis and the resource list of each group
// version, fetched on first use and kept until Invalidate.
class Discovery {
 public:
  explicit Discovery(std::shared_ptr<RestClient> rest) : rest_(std::move(rest)) {}

  base::Result<json::Value> ServerVersion(const base::Context& ctx);
  base::Result<std::vector<APIGroup>> Groups(const base::Context& ctx);
  // The resources of "v1" or "group/version".
  base::Result<std::vector<APIResource>> Resources(const base::Context& ctx, std::string_view group_version);
  void Invalidate();

 private:
  std::shared_ptr<RestClient> rest_;
  std::mutex mu_;
  std::optional<std::vector<APIGroup>> groups_;
  std::map<std::string, std::vector<APIResource>, std::less<>> resources_;
};

// No resource serves the kind; the error text is
// `no matches for kind "K" in version "g/v"` (or `in group "g"`).
struct NoKindMatchError : base::ErrorPayload {
  GroupVersionKind kind;
};

struct Mapping {
  GroupVersionResource resource;
  GroupVersionKind kind;
  bool namespaced = false;
};

// Kind to resource through discovery. A miss discovers again once before it
// is reported.
class RESTMapper {
 public:
  explicit RESTMapper(Discovery& discovery) : discovery_(discovery) {}
  // `version` empty: the group's preferred version first, then the others.
  base::Result<Mapping> Map(const base::Context& ctx, std::string_view group, std::string_view kind,
                            std::string_view version = "");

 private:
  base::Result<std::optional<Mapping>> Search(const base::Context& ctx, std::string_view group, std::string_view kind,
                                              std::string_view version);
  Discovery& discovery_;
};

struct ListOptions {
  std::string label_selector{};
  std::string field_selector{};
  int64_t limit = 0;  // a page size; zero: everything in one answer
  std::string continue_token{};
  std::string resource_version{};
};

enum class PatchType {
  kMerge,           // application/merge-patch+json
  kJSON,            // application/json-patch+json
  kStrategicMerge,  // application/strategic-merge-patch+json
};
std::string_view PatchContentType(PatchType t);

struct DeleteOptions {
  std::string propagation_policy{};  // Foreground, Background or Orphan; empty: the server's default
};

// Follows the pages of one list: a continue token the list gave before would
// have its pages go round for ever, and one list runs to kMaxListPages pages
// at the most.
class ListPages {
 public:
  // After a page that ends with `token` (empty: the last page): an error
  // naming the token when an earlier page of the list gave it, or when the
  // list runs to more pages than it may.
  base::Error Next(std::string_view token);

 private:
  int64_t pages_ = 0;
  // Hashes of the tokens: a server's tokens may be long, and a false repeat
  // needs two of them to collide in 64 bits.
  std::vector<uint64_t> seen_;
};

// Decodes an untyped document into a described record; member names match
// exactly, as the API server writes them.
template <class T>
base::Result<T> DecodeAs(const json::Value& v) {
  T out{};
  BASE_RETURN_IF_ERROR(json::UnmarshalValue(v, &out, {.exact_names = true}));
  return out;
}

// Encodes a described record as an untyped document.
template <class T>
base::Result<json::Value> EncodeValue(const T& record) {
  return json::MarshalValue(record);
}

class Client {
 public:
  static base::Result<std::shared_ptr<Client>> New(const RestConfig& rc, base::Clock& clock = base::RealClock());

  RestClient& rest() { return *rest_; }
  Discovery& discovery() { return discovery_; }
  RESTMapper& mapper() { return mapper_; }

  // `ns` is empty for cluster-scoped resources (and for a list of every namespace).
  // With `kind` set, an answer that is no object of that kind (none named,
  // another one) fails, naming what it holds.
  base::Result<json::Value> Get(const base::Context& ctx, const GroupVersionResource& r, std::string_view ns,
                                std::string_view name, std::string_view kind = "");
  // One page: the list document with its metadata.continue. An answer
  // without "items" is no list, and fails. With `kind` (of the objects) set,
  // a list that names another kind than `kind`+"List", or an item that names
  // another kind than `kind`, fails naming both; one that names none passes.
  base::Result<json::Value> List(const base::Context& ctx, const GroupVersionResource& r, std::string_view ns,
                                 const ListOptions& opts = {}, std::string_view kind = "");
  // Every page, following continue tokens; one list document with all items.
  // The list's limits hold for all its pages together: kMaxListItems items,
  // kMaxListPages pages, no token twice, kMaxDocumentBytes of document.
  // `kind` is checked on every page, as by List.
  base::Result<json::Value> ListAll(const base::Context& ctx, const GroupVersionResource& r, std::string_view ns,
                                    ListOptions opts = {}, std::string_view kind = "");
  base::Result<json::Value> Create(const base::Context& ctx, const GroupVersionResource& r, std::string_view ns,
                                   const json::Value& obj);
  // The name comes from obj's metadata; a stale metadata.resourceVersion gives Conflict.
  base::Result<json::Value> Update(const base::Context& ctx, const GroupVersionResource& r, std::string_view ns,
                                   const json::Value& obj);
  base::Result<json::Value> Patch(const base::Context& ctx, const GroupVersionResource& r, std::string_view ns,
                                  std::string_view name, PatchType type, std::string_view patch);
  base::Error Delete(const base::Context& ctx, const GroupVersionResource& r, std::string_view ns,
                     std::string_view name, const DeleteOptions& opts = {});

  // Typed reads: the answer decoded into a described record (a kind or its list).
  template <class T>
  base::Result<T> GetAs(const base::Context& ctx, const GroupVersionResource& r, std::string_view ns,
                        std::string_view name) {
    BASE_ASSIGN_OR_RETURN(json::Value v, Get(ctx, r, ns, name));
    return DecodeAs<T>(v);
  }
  template <class T>
  base::Result<T> ListAs(const base::Context& ctx, const GroupVersionResource& r, std::string_view ns,
                         const ListOptions& opts = {}) {
    BASE_ASSIGN_OR_RETURN(json::Value v, ListAll(ctx, r, ns, opts));
    return DecodeAs<T>(v);
  }

  // Typed writes: the record encoded, sent, and the server's answer decoded.
  template <class T>
  base::Result<T> CreateAs(const base::Context& ctx, const GroupVersionResource& r, std::string_view ns,
                           const T& record) {
    return Send(record, [&](const json::Value& v) { return Create(ctx, r, ns, v); });
  }
  template <class T>
  base::Result<T> UpdateAs(const base::Context& ctx, const GroupVersionResource& r, std::string_view ns,
                           const T& record) {
    return Send(record, [&](const json::Value& v) { return Update(ctx, r, ns, v); });
  }

  // The same operations addressed by apiVersion and kind through the mapper.
  // A cluster-scoped kind ignores `ns`; object forms take it from the object.
  base::Result<json::Value> GetObject(const base::Context& ctx, std::string_view api_version, std::string_view kind,
                                      std::string_view ns, std::string_view name);
  base::Result<json::Value> ListObjects(const base::Context& ctx, std::string_view api_version, std::string_view kind,
                                        std::string_view ns, const ListOptions& opts = {});
  base::Result<json::Value> CreateObject(const base::Context& ctx, const json::Value& obj);
  base::Result<json::Value> PatchObject(const base::Context& ctx, std::string_view api_version, std::string_view kind,
                                        std::string_view ns, std::string_view name, PatchType type,
                                        std::string_view patch);
  base::Error DeleteObject(const base::Context& ctx, std::string_view api_version, std::string_view kind,
                           std::string_view ns, std::string_view name, const DeleteOptions& opts = {});

 private:
  template <class T, class Op>
  static base::Result<T> Send(const T& record, const Op& op) {
    BASE_ASSIGN_OR_RETURN(json::Value v, EncodeValue(record));
    BASE_ASSIGN_OR_RETURN(json::Value out, op(v));
    return DecodeAs<T>(out);
  }
  explicit Client(std::shared_ptr<RestClient> rest) : rest_(std::move(rest)), discovery_(rest_), mapper_(discovery_) {}
  base::Result<Mapping> MapObject(const base::Context& ctx, const json::Value& obj);

  std::shared_ptr<RestClient> rest_;
  Discovery discovery_;
  RESTMapper mapper_;
};

// What is wrong with `name` as one element of a request path: "may not be
// '.'" or "may not be '..'", else one "may not contain '/'" or "may not
// contain '%'" per character found; empty when it is fine.
std::vector<std::string> IsValidPathSegmentName(std::string_view name);
// `invalid namespace "..": [may not be '..']` and `invalid resource name
// "a/b": [may not contain '/']`, or no error.
base::Error ValidateNamespace(std::string_view ns);
base::Error ValidateResourceName(std::string_view name);
// One element of a request path: every byte but letters, digits and "-._~"
// percent-escaped, so that a name a server sent ("a/b", "x?y", "%2F") stays
// one element and means itself.
std::string PathSegment(std::string_view s);
// "/api/VERSION" for the core group, else "/apis/GROUP/VERSION", each part
// one escaped element; a part that is "." or ".." is refused
// (`invalid version "..": [may not be '..']`).
base::Result<std::string> GroupVersionPath(std::string_view group, std::string_view version);
// The same from "v1" or "group/version", split at the first '/'.
base::Result<std::string> GroupVersionPath(std::string_view group_version);
// "/api/v1/namespaces/ns/pods/name" and the like; empty parts are left out.
// A namespace or name that would change the path (".", "..", a "/" or "%")
// is refused with ValidateNamespace's or ValidateResourceName's error; the
// group, version and resource, as discovery found them, are escaped, and
// refused only when "." or "..".
base::Result<std::string> ResourcePath(const GroupVersionResource& r, std::string_view ns, std::string_view name);


}  // namespace kube
