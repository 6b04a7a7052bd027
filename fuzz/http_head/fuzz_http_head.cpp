// Fuzzes the reading of an answer's head, line by line as the transport hands
// it over: status lines, header lines and the empty line that ends a head.
// Any text is read without a crash; what a line gives keeps no line end and
// no control character a terminal would act on; a Content-Length is a
// length or is refused with one line.
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "fuzz/check.h"
#include "fuzz/one_line.h"
#include "http/header.h"

namespace {

using fuzz::Check;

bool HasControl(std::string_view s) {
  for (char c : s) {
    if ((static_cast<unsigned char>(c) < 0x20 && c != '\t') || c == 0x7f) return true;
  }
  return false;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  std::string_view in(reinterpret_cast<const char*>(data), size);
  std::string status_line;
  std::vector<http::Header> headers;
  for (size_t start = 0; start < in.size();) {
    size_t nl = in.find('\n', start);
    size_t end = nl == std::string_view::npos ? in.size() : nl + 1;
    std::string_view line = in.substr(start, end - start);
    start = end;
    size_t before = headers.size();
    switch (http::ReadHeadLine(line, &status_line, &headers)) {
      case http::HeadLine::kStatus:
        Check(headers.empty());
        Check(!HasControl(status_line));
        break;
      case http::HeadLine::kHeader:
        Check(headers.size() == before + 1);
        Check(!HasControl(headers.back().name) && !HasControl(headers.back().value));
        Check(headers.back().value.empty() ||
              (headers.back().value.front() != ' ' && headers.back().value.front() != '\t' &&
               headers.back().value.back() != ' '));
        break;
      case http::HeadLine::kEnd:
        Check(line.find_first_not_of("\r\n") == std::string_view::npos);
        Check(headers.size() == before);
        break;
      case http::HeadLine::kOther:
        Check(headers.size() == before);
        break;
    }
    std::string_view length = http::HeaderValue(headers, "Content-Length");
    base::Result<int64_t> n = http::ContentLength(length);
    if (n.ok()) {
      Check(length.empty() ? *n == -1 : *n >= 0);
    } else {
      fuzz::CheckOneLine(n.error(), length);
    }
  }
  return 0;
}
