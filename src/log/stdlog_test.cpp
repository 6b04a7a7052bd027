#include "log/stdlog.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <ctime>
#include <string>
#include <utility>
#include <vector>

namespace logging {
namespace {

// In a child process, so that the time zone set here stays there: each
// captured line against its want, then one line to standard error a minute
// later; the exit status says whether every captured line was right.
[[noreturn]] void PrintInUTCPlusTwo() {
  setenv("TZ", "UTC-2", 1);
  tzset();
  base::FakeClock clock(base::Time::Unix(1700000000, 500000000));  // 2023-11-14T22:13:20.5Z
  SetStdClockForTest(&clock);
  std::vector<std::string> lines;
  SetStdOutputForTest([&](const std::string& l) { lines.push_back(l); });
  const std::pair<std::string, std::string> cases[] = {
      {"x509.ParseCertificate(\"aGVsbG8=\"): malformed",
       "2023/11/15 00:13:20 x509.ParseCertificate(\"aGVsbG8=\"): malformed\n"},
      {"ends with a newline\n", "2023/11/15 00:13:20 ends with a newline\n"},
      {"", "2023/11/15 00:13:20 \n"},
  };
  bool ok = true;
  for (const auto& [text, want] : cases) {
    lines.clear();
    StdPrint(text);
    if (lines != std::vector<std::string>{want}) {
      fprintf(stderr, "%s -> %s", text.c_str(), lines.empty() ? "nothing\n" : lines[0].c_str());
      ok = false;
    }
  }
  SetStdOutputForTest(nullptr);
  clock.Advance(61 * base::Second);
  StdPrintf("base64.Decode(%q): %s", "%%%", "illegal base64 data at input byte 0");
  SetStdClockForTest(nullptr);
  std::_Exit(ok ? 0 : 1);
}

// Each line is led by the clock's local date and time and ends with one
// newline; by default it goes to standard error.
TEST(StdLogTest, LinesAreLedByTheLocalDateAndTime) {
  EXPECT_EXIT(PrintInUTCPlusTwo(), ::testing::ExitedWithCode(0),
              "2023/11/15 00:14:21 base64.Decode\\(\"%%%\"\\): illegal base64 data at input byte 0\n");
}

}  // namespace
}  // namespace logging
