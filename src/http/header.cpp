#include "http/header.h"

#include <algorithm>

#include "base/format.h"
#include "base/numbers.h"
#include "base/strings.h"

namespace http {

namespace {

// The standard reason phrases, for status lines that carry none (HTTP/2).
std::string_view ReasonPhrase(int64_t status) {
  switch (status) {
    case 200: return "OK";
    case 201: return "Created";
    case 204: return "No Content";
    case 400: return "Bad Request";
    case 401: return "Unauthorized";
    case 403: return "Forbidden";
    case 404: return "Not Found";
    case 500: return "Internal Server Error";
    case 502: return "Bad Gateway";
    case 503: return "Service Unavailable";
    case 504: return "Gateway Timeout";
    default: return "";
  }
}

}  // namespace

HeadLine ReadHeadLine(std::string_view raw, std::string* status_line, std::vector<Header>* headers) {
  while (!raw.empty() && (raw.back() == '\r' || raw.back() == '\n')) raw.remove_suffix(1);
  // The head's text reaches messages and terminals: a control character a
  // server sends (a line break, an escape) is read as a blank.
  auto is_control = [](char c) { return (static_cast<unsigned char>(c) < 0x20 && c != '\t') || c == 0x7f; };
  std::string text;
  std::string_view line = raw;
  if (std::any_of(raw.begin(), raw.end(), is_control)) {
    text.assign(raw);
    std::replace_if(text.begin(), text.end(), is_control, ' ');
    line = text;
  }
  if (line.starts_with("HTTP/")) {
    headers->clear();
    std::string_view rest = line.substr(std::min(line.size(), line.find(' ') + 1));
    while (!rest.empty() && rest.back() == ' ') rest.remove_suffix(1);
    *status_line = std::string(rest);
    if (rest.find(' ') == std::string_view::npos) {
      // Only a phrase hangs on the number: text that is none gets no phrase.
      std::string_view reason = ReasonPhrase(base::ParseIntIn(rest).value_or(0));
      if (!reason.empty()) status_line->append(" ").append(reason);
    }
    return HeadLine::kStatus;
  }
  if (line.empty()) return HeadLine::kEnd;
  size_t colon = line.find(':');
  if (colon == std::string_view::npos) return HeadLine::kOther;
  std::string_view value = line.substr(colon + 1);
  value = base::TrimRight(base::TrimLeft(value, " \t"), " ");
  headers->push_back({std::string(line.substr(0, colon)), std::string(value)});
  return HeadLine::kHeader;
}

std::string_view HeaderValue(const std::vector<Header>& headers, std::string_view name) {
  for (const Header& h : headers) {
    if (base::EqualFoldASCII(h.name, name)) return h.value;
  }
  return {};
}

base::Result<int64_t> ContentLength(std::string_view value) {
  if (value.empty()) return int64_t{-1};
  uint64_t n = 0;
  if (base::ParseUint64(value, &n) != base::NumberError::kNone || n > uint64_t{INT64_MAX}) {
    return base::Errorf("invalid Content-Length %q", value);
  }
  return static_cast<int64_t>(n);
}

}  // namespace http
