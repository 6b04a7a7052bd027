// The "cluster" plug-in of the host tool "qel".
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <new>
#include <string>

#include "base/exit.h"
#include "base/file.h"
#include "base/format.h"
#include "cmd/cluster/colors.h"
#include "cmd/cluster/commands.h"
#include "log/runtime.h"
#include "plugin/component.h"

namespace {

// The first output that did not reach standard output, after everything
// buffered is flushed.
base::Error OutputError() {
  errno = 0;
  bool stdio_failed = std::fflush(stdout) != 0 || std::ferror(stdout) != 0;
  int stdio_errno = errno != 0 ? errno : EIO;
  if (base::Error err = base::StdoutWriteError()) return err;
  if (stdio_failed) return base::PathError("write", "/dev/stdout", stdio_errno);
  return {};
}

// A command whose output was lost has failed, however far it got.
int FinishOutput(int status) {
  base::Error err = OutputError();
  if (!err || status != 0) return status;
  (void)base::WriteAll(2, "Error: " + base::EscapeTerminal(err.Message()) + "\n", "/dev/stderr");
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
    if (!why.empty()) (void)base::WriteAll(2, base::EscapeTerminal(why) + "\n", "/dev/stderr");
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
  // The command tree stays until the process ends (held by a static, so leak
  // checkers find it reachable): taking its thousands of pieces apart again
  // would add a twentieth to the instructions of a short command.
  static plugin::Plugin* const kPlugin = p->release();
  cli::Args args(argv + 1, argv + argc);
  return FinishOutput(kPlugin->Execute(args) ? 1 : 0);
}
