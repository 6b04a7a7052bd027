/*
 * Prints one marked line per message to standard output, or to a test's sink once one is set.
 */
#include "zel/client/console.h"

#include <unistd.h>

#include <string>

#include "base/file.h"
#include "base/format.h"

namespace client {
namespace {

std::function<void(std::string_view)>& Sink() {
  static std::function<void(std::string_view)> sink;
  return sink;
}

}  // namespace

void ConsoleInfo(std::string_view message) {
  std::string line = "ℹ  ";
  line += base::EscapeTerminal(message);  // it may quote a cluster or pool name
  // An empty message still leaves the mark in the line, so it too gets a line break.
  if (line.empty() || line.back() != '\n') line += '\n';
  if (Sink()) {
    Sink()(line);
    return;
  }
  (void)base::WriteAll(STDOUT_FILENO, line, "standard output");
}

void SetConsoleSinkForTest(std::function<void(std::string_view)> sink) { Sink() = std::move(sink); }

}  // namespace client
