// Header lines of an answer: reading them as the transport hands them over,
// and the values the clients take from them.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "base/result.h"

namespace http {

struct Header {
  std::string name;
  std::string value;
};

// What one line of an answer's head is.
enum class HeadLine { kStatus, kHeader, kEnd, kOther };

// Reads one line of an answer's head, as the transport hands it over (its
// line end included). A status line ("HTTP/1.1 503 Service Unavailable")
// starts a new answer, after an interim one or a followed redirect: it
// clears `headers` and sets `status_line` to its text after the version
// ("503 Service Unavailable"; a standard reason phrase is added where the
// server sent none). A "name: value" line adds a header, the value without
// the blanks around it; the empty line is the head's end; any other line is
// passed over. A control character inside the line (other than a tab) is
// read as a blank, as the text may end up in messages.
HeadLine ReadHeadLine(std::string_view line, std::string* status_line, std::vector<Header>* headers);

// The value of the first header of that name (case-insensitive), or empty.
std::string_view HeaderValue(const std::vector<Header>& headers, std::string_view name);

// The byte count a Content-Length value states; -1 for an empty value (an
// answer without the header). Anything but decimal digits worth at most
// 2^63-1 is no length an answer can have and fails with
// `invalid Content-Length "<value>"`.
base::Result<int64_t> ContentLength(std::string_view value);

}  // namespace http
