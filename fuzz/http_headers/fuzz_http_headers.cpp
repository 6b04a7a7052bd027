// Fuzzes the header values a server sends that the clients read: Set-Cookie
// lines are stored or refused without a crash, a stored cookie is written as
// the line a saved session keeps, which reads back as the same cookie, and
// the jar sends back well-formed cookies only; a Content-Disposition names
// an ordinary new file of the working folder or is refused with one line.
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "fuzz/check.h"
#include "fuzz/one_line.h"
#include "http/cookies.h"
#include "http/header.h"
#include "tarn25/lorap/rest/rest.h"

namespace {

using fuzz::Check;

constexpr std::string_view kURLs[] = {
    "https://wendrel.local/sdk",
    "https://a.wendrel.local:443/lookupservice/sdk",
    "http://10.0.0.5/folder/x",
    "https://[fd01::5]/sts/STSService/wendrel.local",
};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size == 0) return 0;
  std::string_view url = kURLs[data[0] % std::size(kURLs)];
  std::string_view in(reinterpret_cast<const char*>(data) + 1, size - 1);

  std::vector<http::Header> headers;
  for (size_t start = 0; start <= in.size();) {
    size_t nl = in.find('\n', start);
    std::string_view line = in.substr(start, nl == std::string_view::npos ? std::string_view::npos : nl - start);
    headers.push_back({"Set-Cookie", std::string(line)});
    if (nl == std::string_view::npos) break;
    start = nl + 1;
  }

  for (const http::Header& h : headers) {
    http::Cookie c;
    if (!http::ParseSetCookie(url, h.value, &c)) continue;
    Check(!c.name.empty() && !c.domain.empty() && !c.path.empty() && c.path[0] == '/');
    http::Cookie back;
    Check(http::ParseSetCookie(url, c.SetCookieLine(), &back));
    Check(back.name == c.name && back.value == c.value && back.domain == c.domain && back.path == c.path &&
          back.host_only == c.host_only && back.secure == c.secure && back.http_only == c.http_only);
    Check((back.expires == 0) == (c.expires == 0));
  }

  http::CookieJar jar;
  jar.SetFromHeaders(url, headers);
  for (std::string_view to : kURLs) {
    std::vector<http::Cookie> sent = jar.Cookies(to);
    for (size_t i = 0; i < sent.size(); i++) {
      Check(!sent[i].name.empty() && sent[i].expires >= 0);
      if (i > 0) Check(sent[i - 1].path.size() >= sent[i].path.size());
    }
    std::string header = jar.Header(to);
    Check(header.empty() == sent.empty());
    Check(header.find_first_of("\r\n") == std::string::npos);
  }

  auto file = tarn25::lorap::rest::ServerFileName(in);
  if (file.ok()) {
    Check(!file->empty() && *file != "-" && (*file)[0] != '.' && file->find('/') == std::string::npos);
  } else {
    fuzz::CheckOneLine(file.error(), "");
  }
  return 0;
}
