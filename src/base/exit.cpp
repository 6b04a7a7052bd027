/*
 * Sends every requested stop through one replaceable hook, with an abort behind it.
 */
#include "base/exit.h"

#include <atomic>
#include <cstdlib>
#include <string>

#include "base/file.h"

namespace base {

namespace {

void DefaultHook(int status, std::string_view why) {
  if (!why.empty()) {
    std::string line(why);
    line += '\n';
    (void)WriteAll(2, line, "/dev/stderr");
  }
  std::exit(status);
}

std::atomic<ExitHook> hook{&DefaultHook};

}  // namespace

// The exchange installs the new hook and fetches the old one in a single atomic step, so
// concurrent callers each get the hook they replaced.
ExitHook SetExitHook(ExitHook h) { return hook.exchange(h ? h : &DefaultHook); }

[[noreturn]] static void Stop(int status, std::string_view why) {
  hook.load()(status, why);
  std::abort();
}

void Exit(int status, std::string_view why) { Stop(status, why); }

void Panic(std::string_view message) { Stop(2, "panic: " + std::string(message)); }

void ThrowingExitHook(int status, std::string_view why) { throw ExitCalled{status, std::string(why)}; }

}  // namespace base
