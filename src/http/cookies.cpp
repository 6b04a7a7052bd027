#include "http/cookies.h"

#include <algorithm>
#include <charconv>
#include <iterator>
#include <ctime>
#include <limits>

#include "base/strings.h"
#include "http/address.h"

namespace http {

namespace {

struct Target {
  std::string scheme, host, path;
};

// Blanks around a cookie's pairs and attributes.
std::string_view Trim(std::string_view s) { return base::Trim(s, " \t"); }

// Scheme, host (lower-case, no port, IPv6 without brackets) and path of a
// URL, the server read as the client reads it to connect.
bool SplitTarget(std::string_view url, Target* t) {
  UrlParts u;
  if (!SplitUrl(url, u)) return false;
  t->scheme = base::ToLowerASCII(u.scheme);
  t->host = base::ToLowerASCII(u.host);
  std::string_view path = u.rest;
  path = path.substr(0, path.find_first_of("?#"));
  t->path = path.empty() || path.front() != '/' ? "/" : std::string(path);
  return true;
}

// The directory of a request path, the default path of its cookies.
std::string DefaultPath(const std::string& path) {
  size_t slash = path.rfind('/');
  return slash == 0 || slash == std::string::npos ? "/" : path.substr(0, slash);
}

bool DomainMatches(const Cookie& c, const std::string& host) {
  if (c.host_only) return host == c.domain;
  return host == c.domain || (host.size() > c.domain.size() && host.ends_with(c.domain) &&
                              host[host.size() - c.domain.size() - 1] == '.');
}

bool PathMatches(const std::string& cookie_path, const std::string& path) {
  if (!path.starts_with(cookie_path)) return false;
  return path.size() == cookie_path.size() || cookie_path.back() == '/' || path[cookie_path.size()] == '/';
}

// "Wed, 21 Oct 2015 07:28:00 GMT"; 0 when it does not read.
int64_t ParseExpires(std::string_view text) {
  std::tm tm{};
  std::string s(text);
  const char* end = strptime(s.c_str(), "%a, %d %b %Y %H:%M:%S", &tm);
  if (end == nullptr) end = strptime(s.c_str(), "%a, %d-%b-%Y %H:%M:%S", &tm);
  if (end == nullptr) return 0;
  return static_cast<int64_t>(timegm(&tm));
}

}  // namespace

bool IsCookieName(std::string_view name) {
  if (name.empty()) return false;
  for (char ch : name) {
    auto u = static_cast<unsigned char>(ch);
    if (u <= 0x20 || u >= 0x7f || std::string_view("()<>@,;:\\\"/[]?={}").find(ch) != std::string_view::npos) {
      return false;
    }
  }
  return true;
}

bool IsCookieValue(std::string_view value) {
  if (value.size() >= 2 && value.front() == '"' && value.back() == '"') value = value.substr(1, value.size() - 2);
  for (char ch : value) {
    auto u = static_cast<unsigned char>(ch);
    if (u <= 0x20 || u >= 0x7f || ch == '"' || ch == ',' || ch == ';' || ch == '\\') return false;
  }
  return true;
}

std::string Cookie::SetCookieLine(base::Clock& clock) const {
  // Reading trims blanks and takes off one pair of quotes, so a value with
  // blanks at an end or quotes of its own is written inside another pair.
  auto blank = [](char ch) { return ch == ' ' || ch == '\t'; };
  bool quoted = !value.empty() && (blank(value.front()) || blank(value.back()) ||
                                   (value.size() >= 2 && value.front() == '"' && value.back() == '"'));
  std::string out = name + "=" + (quoted ? "\"" + value + "\"" : value) + "; Path=" + path;
  if (!host_only) out += "; Domain=" + domain;
  if (expires != 0) out += "; Max-Age=" + std::to_string(std::max<int64_t>(expires - clock.Now().Unix(), 0));
  if (secure) out += "; Secure";
  if (http_only) out += "; HttpOnly";
  return out;
}

bool ParseSetCookie(std::string_view url, std::string_view line, Cookie* out, base::Clock& clock) {
  Target t;
  if (!SplitTarget(url, &t)) return false;
  // A line with a control character other than a tab is ignored whole, so
  // that no such byte is ever sent back in a Cookie header.
  for (char ch : line) {
    auto u = static_cast<unsigned char>(ch);
    if ((u < 0x20 && u != '\t') || u == 0x7f) return false;
  }
  std::vector<std::string_view> parts;
  for (size_t start = 0;;) {
    size_t semi = line.find(';', start);
    parts.push_back(line.substr(start, semi == std::string_view::npos ? std::string_view::npos : semi - start));
    if (semi == std::string_view::npos) break;
    start = semi + 1;
  }
  std::string_view first = parts[0];
  size_t eq = first.find('=');
  if (eq == std::string_view::npos) return false;
  Cookie c;
  c.name = std::string(Trim(first.substr(0, eq)));
  c.value = std::string(Trim(first.substr(eq + 1)));
  if (c.value.size() >= 2 && c.value.front() == '"' && c.value.back() == '"') c.value = c.value.substr(1, c.value.size() - 2);
  if (c.name.empty()) return false;
  c.domain = t.host;
  c.path = DefaultPath(t.path);
  const int64_t now = clock.Now().Unix();
  bool max_age_seen = false;
  for (size_t i = 1; i < parts.size(); ++i) {
    std::string_view attr = Trim(parts[i]);
    size_t aeq = attr.find('=');
    std::string key = base::ToLowerASCII(Trim(attr.substr(0, aeq)));
    std::string_view val = aeq == std::string_view::npos ? "" : Trim(attr.substr(aeq + 1));
    if (key == "domain" && !val.empty()) {
      std::string d = base::ToLowerASCII(val);
      if (d.front() == '.') d.erase(0, 1);
      // A cookie may name its own host or a parent domain of it only.
      if (!(t.host == d || (t.host.size() > d.size() && t.host.ends_with(d) && t.host[t.host.size() - d.size() - 1] == '.'))) {
        return false;
      }
      c.domain = d;
      c.host_only = false;
    } else if (key == "path" && !val.empty() && val.front() == '/') {
      c.path = std::string(val);
    } else if (key == "secure") {
      c.secure = true;
    } else if (key == "httponly") {
      c.http_only = true;
    } else if (key == "max-age") {
      int64_t secs = 0;
      auto [ptr, ec] = std::from_chars(val.data(), val.data() + val.size(), secs);
      if (ec == std::errc() && ptr == val.data() + val.size() && !val.empty()) {
        // Far-off ages end at the largest time rather than overflowing.
        constexpr int64_t kLast = std::numeric_limits<int64_t>::max();
        c.expires = secs <= 0 ? -1 : secs > kLast - now ? kLast : now + secs;
        max_age_seen = true;
      }
    } else if (key == "expires" && !max_age_seen) {
      int64_t at = ParseExpires(val);
      if (at != 0) c.expires = at <= now ? -1 : at;
    }
  }
  *out = std::move(c);
  return true;
}

void CookieJar::Set(Cookie c) {
  // Lengths first, so that no name, domain and path run into each other.
  std::string key = std::to_string(c.name.size()) + ':' + std::to_string(c.domain.size()) + ':' + c.name + c.domain + c.path;
  std::lock_guard lock(mu_);
  auto old = by_key_.find(key);
  if (old != by_key_.end()) {
    cookies_.erase(old->second);
    by_key_.erase(old);
  }
  if (c.expires < 0) return;
  cookies_.push_back(std::move(c));
  by_key_.emplace(std::move(key), std::prev(cookies_.end()));
}

void CookieJar::SetFromHeaders(std::string_view url, const std::vector<http::Header>& headers) {
  for (const http::Header& h : headers) {
    if (base::ToLowerASCII(h.name) != "set-cookie") continue;
    Cookie c;
    if (ParseSetCookie(url, h.value, &c, *clock_)) Set(std::move(c));
  }
}

std::vector<Cookie> CookieJar::Cookies(std::string_view url) const {
  std::vector<Cookie> out;
  Target t;
  if (!SplitTarget(url, &t)) return out;
  const int64_t now = clock_->Now().Unix();
  {
    std::lock_guard lock(mu_);
    for (const Cookie& c : cookies_) {
      if (c.expires > 0 && c.expires <= now) continue;
      if (c.secure && t.scheme != "https") continue;
      if (DomainMatches(c, t.host) && PathMatches(c.path, t.path)) out.push_back(c);
    }
  }
  std::stable_sort(out.begin(), out.end(), [](const Cookie& a, const Cookie& b) { return a.path.size() > b.path.size(); });
  return out;
}

std::string CookieJar::Header(std::string_view url) const {
  std::string out;
  for (const Cookie& c : Cookies(url)) {
    if (!out.empty()) out += "; ";
    out += c.name + "=" + c.value;
  }
  return out;
}

}  // namespace http
