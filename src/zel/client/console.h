// The plain console logger of the operations: a mark, two blanks and the
// message, with a line break added when the message has none.
#pragma once

#include <functional>
#include <string_view>

namespace client {

void ConsoleInfo(std::string_view message);
// Replaces the standard-output sink (nullptr restores it); for tests.
void SetConsoleSinkForTest(std::function<void(std::string_view)> sink);

}  // namespace client
