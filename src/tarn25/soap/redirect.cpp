#include "tarn25/soap/redirect.h"

#include <vector>

#include "base/format.h"
#include "base/strings.h"

namespace tarn25::soap {

namespace {

// The path with "." and ".." segments resolved; a path that ended in one
// keeps its trailing slash.
std::string RemoveDotSegments(std::string_view path) {
  std::vector<std::string_view> out;
  std::vector<std::string_view> parts = base::Split(path, "/");
  bool trailing = false;
  for (size_t i = 1; i < parts.size(); i++) {  // parts[0] is before the leading "/"
    std::string_view seg = parts[i];
    trailing = seg == "." || seg == "..";
    if (seg == "..") {
      if (!out.empty()) out.pop_back();
    } else if (seg != ".") {
      out.push_back(seg);
    }
  }
  std::string r;
  for (std::string_view seg : out) r.append("/").append(seg);
  if (trailing || r.empty()) r.append("/");
  return r;
}

bool IsRedirect(int status) {
  return status == 301 || status == 302 || status == 303 || status == 307 || status == 308;
}

}  // namespace

base::Result<base::URL> ResolveLocation(const base::URL& from, std::string_view location) {
  BASE_ASSIGN_OR_RETURN(base::URL ref, base::URL::Parse(location));
  ref.fragment.clear();
  ref.raw_fragment.clear();
  if (!ref.scheme.empty()) return ref;
  ref.scheme = from.scheme;
  if (location.starts_with("//")) return ref;
  ref.host = from.host;
  if (ref.path.empty()) {
    ref.path = from.path;
    ref.raw_path = from.raw_path;
    if (ref.raw_query.empty() && !ref.force_query) ref.raw_query = from.raw_query;
    return ref;
  }
  std::string path = ref.path;
  if (!path.starts_with("/")) {
    size_t slash = from.path.rfind('/');
    path = (slash == std::string::npos ? std::string("/") : from.path.substr(0, slash + 1)) + path;
  }
  ref.path = RemoveDotSegments(path);
  ref.raw_path.clear();
  return ref;
}

base::Result<http::Response> GetFollowingRedirects(
    const base::URL& u, const std::function<base::Result<http::Response>(const std::string& url)>& send) {
  base::URL at = u;
  for (int sent = 1;; sent++) {
    BASE_ASSIGN_OR_RETURN(http::Response resp, send(at.String()));
    std::string location(resp.HeaderValue("Location"));
    if (!IsRedirect(resp.status) || location.empty()) return resp;
    if (sent >= kMaxRequests) return base::Errorf("Get %q: stopped after %d redirects", location, kMaxRequests);
    base::Result<base::URL> next = ResolveLocation(at, location);
    if (!next.ok()) {
      return base::Errorf("Get %q: failed to parse Location header %q: %v", at.String(), location, next.error());
    }
    if (next->scheme != "http" && next->scheme != "https") {
      return base::Errorf("Get %q: unsupported protocol scheme %q", location, next->scheme);
    }
    at = std::move(*next);
  }
}

}  // namespace tarn25::soap
