// An in-memory cookie jar with the usual domain and path rules (no public
// suffix list): what the server sets is kept and sent back to it.
//
//   http::CookieJar jar;
//   jar.SetFromHeaders("https://h/sdk", resp.headers);    // Set-Cookie lines
//   std::string value = jar.Header("https://h/sdk");     // "a=1; b=2"
//
// Expiry is read on a base::Clock (the real one unless given), so tests move
// time on a fake one.
//
// Thread-safety: all methods may be called from several threads at once.
#pragma once

#include <cstdint>
#include <list>
#include <mutex>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "base/time.h"
#include "http/header.h"

namespace http {

struct Cookie {
  std::string name;
  std::string value;
  std::string domain;  // lower-case host, without a leading dot
  std::string path = "/";
  bool host_only = true;  // no Domain attribute: the setting host alone
  bool secure = false;
  bool http_only = false;
  int64_t expires = 0;  // Unix seconds; 0: a session cookie

  // "name=value; Path=/; Domain=...; Max-Age=...; Secure; HttpOnly"
  // (attributes as set; Max-Age counts from the clock's now).
  std::string SetCookieLine(base::Clock& clock = base::RealClock()) const;
};

// A Set-Cookie header value as the server at `url` sends it, its expiry
// reckoned from the clock's now; false when it cannot be stored for that URL
// (no name, another domain).
bool ParseSetCookie(std::string_view url, std::string_view line, Cookie* out,
                    base::Clock& clock = base::RealClock());

// Whether a text may stand as a cookie's name (a token: visible ASCII but
// separators) or its value (visible ASCII but blanks, '"', ',', ';' and
// '\\', optionally inside one pair of '"'), so that a Cookie header made of
// it holds exactly that one pair.
bool IsCookieName(std::string_view name);
bool IsCookieValue(std::string_view value);

class CookieJar {
 public:
  // `clock` must outlive the jar.
  explicit CookieJar(base::Clock& clock = base::RealClock()) : clock_(&clock) {}

  // Stores a cookie, replacing one of the same name, domain and path; an
  // expired cookie removes that one.
  void Set(Cookie c);
  // Stores the cookies of every Set-Cookie header of a response from `url`.
  void SetFromHeaders(std::string_view url, const std::vector<Header>& headers);
  // The cookies a request to `url` carries, longest path first.
  std::vector<Cookie> Cookies(std::string_view url) const;
  // The value of the Cookie header for `url`; empty when none applies.
  std::string Header(std::string_view url) const;

 private:
  base::Clock* clock_;
  mutable std::mutex mu_;
  // In the order they were set; `by_key_` finds one by name, domain and
  // path, so that a response of N cookies costs N look-ups, not N scans.
  std::list<Cookie> cookies_;
  std::unordered_map<std::string, std::list<Cookie>::iterator> by_key_;
};

}  // namespace http
