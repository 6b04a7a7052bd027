// The one way a library ends the process.
//
// Where the process must stop (a lock that cannot be taken, a log file that
// cannot be opened, a programming error), a library calls base::Exit or
// base::Panic, never exit() itself. Both hand over to the exit hook: the
// executable installs one at start-up, tests install their own (for
// example one that throws, so the test can watch the stop).
//
//   base::SetExitHook([](int status, std::string_view why) { ...; std::exit(status); });
//
// A hook must not return; if one does, the process aborts.
#pragma once

#include <string>
#include <string_view>

namespace base {

// `why` is the text to report (empty when the caller has already reported
// its own message).
using ExitHook = void (*)(int status, std::string_view why);

// Installs `hook` (nullptr: the default, which writes `why` and a line break
// to standard error and calls std::exit) and returns the previous one.
ExitHook SetExitHook(ExitHook hook);

// Ends the process with `status` through the hook, which reports `why`
// (when not empty) on a line of its own.
[[noreturn]] void Exit(int status, std::string_view why = "");
// A programming error: ends the process with status 2, reporting
// "panic: <message>".
[[noreturn]] void Panic(std::string_view message);

// The hook tests install: throws ExitCalled.
struct ExitCalled {
  int status;
  std::string why;
};
void ThrowingExitHook(int status, std::string_view why);

}  // namespace base
