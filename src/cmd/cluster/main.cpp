// The "cluster" plug-in of the host tool "qel".
#include <cstdio>
#include <cstdlib>
#include <string>

#include "base/exit.h"
#include "base/file.h"
#include "cmd/cluster/colors.h"
#include "cmd/cluster/commands.h"
#include "log/runtime.h"
#include "plugin/component.h"

int main(int argc, char** argv) {
  // Where a library must stop the process: the reason on standard error, the
  // buffered output flushed, then the status.
  base::SetExitHook([](int status, std::string_view why) {
    std::fflush(stdout);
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
    return 1;
  }
  cli::Args args(argv + 1, argv + argc);
  return (*p)->Execute(args) ? 1 : 0;
}
