/*
 * Implements the client's object calls over REST. The lower-level methods take a resource, build
 * its path and send one request; ListAll follows continue tokens and joins the pages into one
 * list. The *Object methods take an apiVersion and kind, ask the mapper for the resource and its
 * scope, and hand over to the lower-level ones. Answers to reads are checked against the wanted
 * kind when one is given. Errors come back as values, and the first one ends the call.
 */
#include <algorithm>
#include <functional>

#include "base/format.h"
#include "base/strings.h"
#include "base/url.h"
#include "kube/client.h"

namespace kube {

namespace {

// Builds the query without a leading "?", leaving out unset options. A limit of 10 with the token
// abc gives "limit=10&continue=abc".
std::string ListQuery(const ListOptions& o) {
  std::string q;
  auto add = [&q](std::string_view k, std::string_view v) {
    if (v.empty()) return;
    if (!q.empty()) q += '&';
    // Values are escaped because selectors contain "=" themselves: app=web must arrive as one
    // value and not as another key.
    q += std::string(k) + "=" + base::Escape(v, base::EscapeMode::kUnreserved);
  };
  add("labelSelector", o.label_selector);
  add("fieldSelector", o.field_selector);
  if (o.limit > 0) add("limit", std::to_string(o.limit));
  add("continue", o.continue_token);
  add("resourceVersion", o.resource_version);
  return q;
}

std::string_view NameOf(const json::Value& obj) { return obj.GetString({"metadata", "name"}).value_or(""); }
std::string_view NamespaceOf(const json::Value& obj) {
  return obj.GetString({"metadata", "namespace"}).value_or("");
}

// The answer to a GET of one object holds that object, of the kind asked for.
base::Error CheckKind(const json::Value& obj, std::string_view kind, std::string_view path) {
  std::string_view got = obj.GetString({"kind"}).value_or("");
  if (got == kind) return {};
  if (got.empty()) {
    return base::Errorf("decoding the answer to GET %s: want kind %q, got an object without a kind", path, kind);
  }
  return base::Errorf("decoding the answer to GET %s: want kind %q, got kind %q", path, kind, base::Shorten(got));
}

// A list of `kind` objects is of kind `kind`+"List", and its items name
// `kind` where they name one; a list or item that names none passes.
base::Error CheckListKind(const json::Value& list, std::string_view kind, std::string_view path) {
  // Without a wanted kind the list and its items go unchecked.
  if (kind.empty()) return {};
  const std::string list_kind = std::string(kind) + "List";
  std::string_view got = list.GetString({"kind"}).value_or("");
  if (!got.empty() && got != list_kind) {
    return base::Errorf("decoding the answer to GET %s: want kind %q, got kind %q", path, list_kind, base::Shorten(got));
  }
  const json::Value* items = list.Find("items");
  if (items == nullptr || !items->is_array()) return {};
  for (size_t i = 0; i < items->size(); i++) {
    const json::Value& item = (*items)[i];
    std::string_view item_kind = item.is_object() ? item.GetString({"kind"}).value_or("") : "";
    if (!item_kind.empty() && item_kind != kind) {
      // The message counts items from 1, and the kind the server sent is shortened before it is
      // quoted.
      return base::Errorf("decoding the answer to GET %s: item %d of the list: want kind %q, got kind %q", path, i + 1,
                          kind, base::Shorten(item_kind));
    }
  }
  return {};
}

// One page of a list; `document_bytes` counts what the pages before it took.
base::Result<json::Value> ListPage(const base::Context& ctx, RestClient& rest, const std::string& path,
                                   const ListOptions& opts, size_t* document_bytes, std::string_view kind) {
  BASE_ASSIGN_OR_RETURN(json::Value list, rest.DoJSON(ctx, {.path = path, .query = ListQuery(opts)}, document_bytes));
  const json::Value* items = list.Find("items");
  // A null `items` passes as an empty list, but a missing one or one of another type is an error,
  // so an answer that is no list is not taken for an empty one.
  if (items == nullptr || !(items->is_array() || items->is_null())) {
    return base::Errorf("decoding the answer to GET %s: a list holds an array of items, this answer none", path);
  }
  BASE_RETURN_IF_ERROR(CheckListKind(list, kind, path));
  return list;
}

}  // namespace

std::string_view PatchContentType(PatchType t) {
  switch (t) {
    case PatchType::kMerge: return "application/merge-patch+json";
    case PatchType::kJSON: return "application/json-patch+json";
    case PatchType::kStrategicMerge: return "application/strategic-merge-patch+json";
  }
  // Reached only for a value outside the enumerators. The switch has no default, which lets
  // compilers warn when a new enumerator is not handled.
  return "application/merge-patch+json";
}

base::Result<std::shared_ptr<Client>> Client::New(const RestConfig& rc, base::Clock& clock) {
  BASE_ASSIGN_OR_RETURN(std::shared_ptr<RestClient> rest, RestClient::New(rc, clock));
  return std::shared_ptr<Client>(new Client(std::move(rest)));
}

base::Result<json::Value> Client::Get(const base::Context& ctx, const GroupVersionResource& r, std::string_view ns,
                                      std::string_view name, std::string_view kind) {
  // ResourcePath with an empty name gives the collection's path, as List uses it, so the name is
  // required before the path is built.
  if (name.empty()) return base::Error("resource name may not be empty");
  BASE_ASSIGN_OR_RETURN(std::string path, ResourcePath(r, ns, name));
  BASE_ASSIGN_OR_RETURN(json::Value obj, rest_->DoJSON(ctx, {.path = path, .max_body_bytes = kMaxObjectBytes}));
  if (!kind.empty()) BASE_RETURN_IF_ERROR(CheckKind(obj, kind, path));
  return obj;
}

base::Result<json::Value> Client::List(const base::Context& ctx, const GroupVersionResource& r, std::string_view ns,
                                       const ListOptions& opts, std::string_view kind) {
  BASE_ASSIGN_OR_RETURN(std::string path, ResourcePath(r, ns, ""));
  // Fetches a single page and keeps no byte count across calls. The caller finds the token for the
  // next page in metadata.continue.
  return ListPage(ctx, *rest_, path, opts, nullptr, kind);
}

base::Result<json::Value> Client::ListAll(const base::Context& ctx, const GroupVersionResource& r, std::string_view ns,
                                          ListOptions opts, std::string_view kind) {
  BASE_ASSIGN_OR_RETURN(std::string path, ResourcePath(r, ns, ""));
  // One counter is passed to each page's request, so the bytes are counted over the whole list and
  // not page by page.
  size_t document_bytes = 0;
  BASE_ASSIGN_OR_RETURN(json::Value all, ListPage(ctx, *rest_, path, opts, &document_bytes, kind));
  // The first page becomes the result and later items are appended to it. `items` refers into
  // `all` for the whole loop, which changes only the elements of `items` and fields under
  // metadata. A null is replaced by an empty array so that items can be pushed.
  json::Value& items = all["items"];
  if (!items.is_array()) items = json::Value::Array();
  ListPages pages;
  // Adds the path to the errors found in this loop; those of ListPage are returned as they are.
  auto fail = [&path](const base::Error& err) {
    return base::Wrap(err, base::Sprintf("decoding the answer to GET %s", path));
  };
  for (;;) {
    // Checked at the top of each round, so the last page is counted too. Exactly kMaxListItems
    // items still pass.
    if (static_cast<int64_t>(items.size()) > kMaxListItems) {
      return fail(base::Errorf("the list holds more than %d items", kMaxListItems));
    }
    // Copied into a string because the token's place in `all` is overwritten further down.
    std::string next(all.GetString({"metadata", "continue"}).value_or(""));
    if (base::Error err = pages.Next(next)) return fail(err);
    if (next.empty()) break;
    // `opts` is this method's own copy, so the selectors and limit stay the same on each page and
    // the caller's options do not change.
    opts.continue_token = next;
    BASE_ASSIGN_OR_RETURN(json::Value page, ListPage(ctx, *rest_, path, opts, &document_bytes, kind));
    if (json::Value* more = page.Find("items"); more != nullptr && more->is_array()) {
      for (json::Value& item : more->items()) items.push_back(std::move(item));
    }
    // The new page's token replaces the old one, with empty text if the page has none. If the old
    // token stayed, the next round would report it as repeated instead of ending the loop.
    const json::Value* cont = page.Find({"metadata", "continue"});
    (void)all.SetPath({"metadata", "continue"}, cont ? *cont : json::Value(""));
    // The result carries the resourceVersion of the last page that had one.
    if (const json::Value* rv = page.Find({"metadata", "resourceVersion"})) {
      (void)all.SetPath({"metadata", "resourceVersion"}, *rv);
    }
  }
  // The list is complete, so no token may remain that would invite the caller to go on.
  if (json::Value* md = all.Find("metadata")) md->Erase("continue");
  return all;
}

base::Error ListPages::Next(std::string_view token) {
  if (token.empty()) return {};
  // Only a hash of each token is kept, so memory does not grow with the length of the tokens.
  uint64_t hash = std::hash<std::string_view>{}(token);
  if (std::find(seen_.begin(), seen_.end(), hash) != seen_.end()) {
    return base::Errorf("the server repeated the continue token %q of an earlier page", base::Shorten(token));
  }
  // The first page has no token of its own to count. Counting from zero with a bound of 3, the
  // token on page three makes the count 3 and is refused, so three pages are read at most.
  if (++pages_ >= kMaxListPages) return base::Errorf("the list runs to more than %d pages", kMaxListPages);
  seen_.push_back(hash);
  return {};
}

base::Result<json::Value> Client::Create(const base::Context& ctx, const GroupVersionResource& r, std::string_view ns,
                                         const json::Value& obj) {
  // Posts to the collection's path. The name is not checked here, unlike in Update; the object is
  // sent as it stands.
  BASE_ASSIGN_OR_RETURN(std::string path, ResourcePath(r, ns, ""));
  return rest_->DoJSON(ctx, {.method = "POST", .path = std::move(path), .body = obj.ToString(),
                             .max_body_bytes = kMaxObjectBytes});
}

base::Result<json::Value> Client::Update(const base::Context& ctx, const GroupVersionResource& r, std::string_view ns,
                                         const json::Value& obj) {
  // The name comes from the object, but the namespace in the path is the argument `ns`.
  std::string_view name = NameOf(obj);
  if (name.empty()) return base::Error("resource name may not be empty");
  BASE_ASSIGN_OR_RETURN(std::string path, ResourcePath(r, ns, name));
  return rest_->DoJSON(ctx, {.method = "PUT", .path = std::move(path), .body = obj.ToString(),
                             .max_body_bytes = kMaxObjectBytes});
}

base::Result<json::Value> Client::Patch(const base::Context& ctx, const GroupVersionResource& r, std::string_view ns,
                                        std::string_view name, PatchType type, std::string_view patch) {
  if (name.empty()) return base::Error("resource name may not be empty");
  BASE_ASSIGN_OR_RETURN(std::string path, ResourcePath(r, ns, name));
  // The patch text is sent unchanged and `type` sets only the content type, so the caller must
  // pass a document of that patch format.
  return rest_->DoJSON(ctx, {.method = "PATCH",
                             .path = std::move(path),
                             .body = std::string(patch),
                             .content_type = std::string(PatchContentType(type)),
                             .max_body_bytes = kMaxObjectBytes});
}

base::Error Client::Delete(const base::Context& ctx, const GroupVersionResource& r, std::string_view ns,
                           std::string_view name, const DeleteOptions& opts) {
  // Without this check the request would go to the collection's path, where a DELETE removes its
  // objects and not just one.
  if (name.empty()) return base::Error("resource name may not be empty");
  BASE_ASSIGN_OR_RETURN(std::string path, ResourcePath(r, ns, name));
  RestClient::Call call{.method = "DELETE", .path = std::move(path), .max_body_bytes = kMaxObjectBytes};
  // With no policy set the request has no body, and the server's default for the kind applies.
  if (!opts.propagation_policy.empty()) {
    json::Value body = json::Value::Object();
    body.Set("kind", "DeleteOptions");
    body.Set("apiVersion", "v1");
    body.Set("propagationPolicy", opts.propagation_policy);
    call.body = body.ToString();
  }
  // Only the error is passed on; the body of the answer is dropped.
  return rest_->Do(ctx, call).error();
}

base::Result<Mapping> Client::MapObject(const base::Context& ctx, const json::Value& obj) {
  std::string_view api_version = obj.GetString({"apiVersion"}).value_or("");
  std::string_view kind = obj.GetString({"kind"}).value_or("");
  // Both are needed for the mapping: "apps/v1" gives the group and version, `kind` the rest.
  if (api_version.empty() || kind.empty()) return base::Error("object has no apiVersion or kind");
  GroupVersionKind gvk = GroupVersionKind::FromAPIVersion(api_version, kind);
  return mapper_.Map(ctx, gvk.group, gvk.kind, gvk.version);
}

namespace {
// Drops the namespace for kinds that live outside namespaces, so a Node asked for with the
// namespace "prod" still gets a path without one.
std::string_view Scoped(const Mapping& m, std::string_view ns) { return m.namespaced ? ns : std::string_view(); }
}  // namespace

base::Result<json::Value> Client::GetObject(const base::Context& ctx, std::string_view api_version,
                                            std::string_view kind, std::string_view ns, std::string_view name) {
  GroupVersionKind gvk = GroupVersionKind::FromAPIVersion(api_version, kind);
  BASE_ASSIGN_OR_RETURN(Mapping m, mapper_.Map(ctx, gvk.group, gvk.kind, gvk.version));
  // Passes the mapped kind on, so Get refuses an answer of another kind.
  return Get(ctx, m.resource, Scoped(m, ns), name, m.kind.kind);
}

base::Result<json::Value> Client::ListObjects(const base::Context& ctx, std::string_view api_version,
                                              std::string_view kind, std::string_view ns, const ListOptions& opts) {
  GroupVersionKind gvk = GroupVersionKind::FromAPIVersion(api_version, kind);
  BASE_ASSIGN_OR_RETURN(Mapping m, mapper_.Map(ctx, gvk.group, gvk.kind, gvk.version));
  // Goes through ListAll, so the caller gets the whole list; a limit in `opts` sets the page size
  // only.
  return ListAll(ctx, m.resource, Scoped(m, ns), opts, m.kind.kind);
}

base::Result<json::Value> Client::CreateObject(const base::Context& ctx, const json::Value& obj) {
  BASE_ASSIGN_OR_RETURN(Mapping m, MapObject(ctx, obj));
  // The namespace is taken from the object's own metadata and is ignored for a cluster-wide kind.
  return Create(ctx, m.resource, Scoped(m, NamespaceOf(obj)), obj);
}

base::Result<json::Value> Client::PatchObject(const base::Context& ctx, std::string_view api_version,
                                              std::string_view kind, std::string_view ns, std::string_view name,
                                              PatchType type, std::string_view patch) {
  GroupVersionKind gvk = GroupVersionKind::FromAPIVersion(api_version, kind);
  BASE_ASSIGN_OR_RETURN(Mapping m, mapper_.Map(ctx, gvk.group, gvk.kind, gvk.version));
  return Patch(ctx, m.resource, Scoped(m, ns), name, type, patch);
}

base::Error Client::DeleteObject(const base::Context& ctx, std::string_view api_version, std::string_view kind,
                                 std::string_view ns, std::string_view name, const DeleteOptions& opts) {
  GroupVersionKind gvk = GroupVersionKind::FromAPIVersion(api_version, kind);
  BASE_ASSIGN_OR_RETURN(Mapping m, mapper_.Map(ctx, gvk.group, gvk.kind, gvk.version));
  return Delete(ctx, m.resource, Scoped(m, ns), name, opts);
}

}  // namespace kube
