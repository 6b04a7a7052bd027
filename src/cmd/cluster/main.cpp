// The "cluster" plug-in of the host tool "qel".
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <iostream>
#include <new>
#include <string>

#include "base/exit.h"
#include "base/file.h"
#include "cmd/cluster/colors.h"
#include "cmd/cluster/commands.h"
#include "log/runtime.h"
#include "plugin/component.h"

namespace {

// The first output that did not reach standard output, after everything
// buffered is flushed.
base::Error OutputError() {
  std::cout.flush();
  errno = 0;
  bool stdio_failed = std::fflush(stdout) != 0 || std::ferror(stdout) != 0 || !std::cout.good();
  int stdio_errno = errno != 0 ? errno : EIO;
  if (base::Error err = base::StdoutWriteError()) return err;
  if (stdio_failed) return base::PathError("write", "/dev/stdout", stdio_errno);
  return {};
}

// A command whose output was lost has failed, however far it got.
int FinishOutput(int status) {
  base::Error err = OutputError();
  if (!err || status != 0) return status;
  (void)base::WriteAll(2, "Error: " + err.Message() + "\n", "/dev/stderr");
  return 1;
}

}  // namespace

int main(int argc, char** argv) {
  // Memory that cannot be had ends the command with one line, never with an
  // exception through the modules (nothing there expects one).
  std::set_new_handler([] {
    static constexpr char kLine[] = "Error: out of memory\n";
    (void)!::write(2, kLine, sizeof kLine - 1);
    ::_exit(1);
  });
  // Where a library must stop the process: the reason on standard error, the
  // buffered output flushed, then the status.
  base::SetExitHook([](int status, std::string_view why) {
    status = FinishOutput(status);
    if (!why.empty()) (void)base::WriteAll(2, std::string(why) + "\n", "/dev/stderr");
    std::exit(status);
  });
  // The runtime loggers read their thresholds from the environment at start-up.
  logging::runtime::PluginLogger();
  logging::runtime::OlderLogger();
  cluster::ColorEnabled();
  auto p = cluster::BuildPlugin();
  if (!p.ok()) {
    // The console logger's fatal line: a mark (red when colour is on), two
    // blanks and the message.
    std::string mark = component::IsTTYEnabled() ? "\x1b[31m\xE2\x9C\x96\x1b[0m" : "\xE2\x9C\x96";
    std::string text = mark + "  " + p.error().Message();
    if (text.back() != '\n') text += '\n';
    logging::internal::WriteAll(1, text);
    return FinishOutput(1);
  }
  cli::Args args(argv + 1, argv + argc);
  return FinishOutput((*p)->Execute(args) ? 1 : 0);
}
