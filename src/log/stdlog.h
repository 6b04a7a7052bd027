// The process's standard logger: the diagnostic lines that the libraries
// write outside the leveled logger (log.h), each one line on standard error
// led by the local date and time ("2006/01/02 15:04:05 ").
//
//   logging::StdPrintf("base64.Decode(%q): %s", entry, err);
//   // 2024/01/01 09:30:00 base64.Decode("%%%"): illegal base64 data at input byte 0
//
// Thread-safety: every function may be called from any thread; each line is
// written whole, never interleaved with another.
#pragma once

#include <functional>
#include <string>
#include <string_view>

#include "base/format.h"
#include "base/time.h"

namespace logging {

// Writes `text` as one line: the date and time, the text, and a newline
// unless the text ends with one.
void StdPrint(std::string_view text);
// As StdPrint, led by the local time of `clock` (the caller's own clock seam).
void StdPrint(base::Clock& clock, std::string_view text);

template <class... Args>
void StdPrintf(std::string_view format, const Args&... args) {
  StdPrint(base::Sprintf(format, args...));
}

// The clock whose local time leads each line; null restores the real one.
// It must outlive the logging, or be replaced first.
void SetStdClockForTest(base::Clock* clock);
// Where each whole line goes; null restores standard error.
void SetStdOutputForTest(std::function<void(const std::string&)> out);

}  // namespace logging
