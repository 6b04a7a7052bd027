/*
 * Runs a GET as a loop around the caller's sender: an answer is either returned or its Location
 * becomes the next address to ask.
 */
#include "tarn25/soap/redirect.h"

#include "base/format.h"

namespace tarn25::soap {

namespace {

bool IsRedirect(int status) {
  return status == 301 || status == 302 || status == 303 || status == 307 || status == 308;
}

}  // namespace

base::Result<base::URL> ResolveLocation(const base::URL& from, std::string_view location) {
  BASE_ASSIGN_OR_RETURN(base::URL ref, base::URL::Parse(location));
  base::URL to = from.ResolveReference(ref);
  to.fragment.clear();
  to.raw_fragment.clear();
  return to;
}

base::Result<http::Response> GetFollowingRedirects(
    const base::URL& u, const std::function<base::Result<http::Response>(const std::string& url)>& send) {
  base::URL at = u;
  for (int sent = 1;; sent++) {
    BASE_ASSIGN_OR_RETURN(http::Response resp, send(at.String()));
    std::string location(resp.HeaderValue("Location"));
    if (!IsRedirect(resp.status) || location.empty()) return resp;
    // Tested with the answer in hand: nine redirects and a document pass, while a tenth answer
    // that redirects again ends here, its target never asked.
    if (sent >= kMaxRequests) return base::Errorf("Get %q: stopped after %d redirects", location, kMaxRequests);
    // Resolved against the address just asked, not `u`, so a relative Location on a later hop
    // counts from that hop.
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
