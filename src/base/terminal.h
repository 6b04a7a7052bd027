// The terminal: detection, masked password prompts and yes/no questions.
//
//   if (base::IsTerminal(STDIN_FILENO)) ...
//   BASE_ASSIGN_OR_RETURN(std::string pw, base::ReadPassword(STDIN_FILENO, STDERR_FILENO, "VQPassword: "));
//   bool yes = base::AskYesNo(std::cin, std::cerr, "Delete cluster 'a'?");  // "Delete cluster 'a'? [y/N]: "
//
// Everything takes its descriptors or streams as parameters, so tests drive
// it with pipes and pseudo-terminals.
#pragma once

#include <istream>
#include <ostream>
#include <string>
#include <string_view>

#include "base/result.h"

namespace base {

bool IsTerminal(int fd);
bool StdinIsTerminal();
bool StdoutIsTerminal();
bool StderrIsTerminal();

// Writes `prompt` to `out_fd`, then reads one line from `in_fd`. On a
// terminal, echo is turned off, each typed character is shown as '*', erase
// (backspace) removes the last one, and the terminal mode is restored on
// every path; Ctrl-C fails with "interrupted" and Ctrl-D on an empty line with
// "EOF". Elsewhere (a pipe, a file) the line is read as it is. A line break
// is written after the answer. The line ending is not part of the result.
Result<std::string> ReadPassword(int in_fd, int out_fd, std::string_view prompt);

// True only for a line that is exactly "y" or "Y" (surrounding spaces
// aside); anything else or the end of input is a no.
bool IsYes(std::string_view line);
// Reads one line from `in` and applies IsYes.
bool ReadYesNo(std::istream& in);
// Writes `question` and " [y/N]: " to `out`, then ReadYesNo(in).
bool AskYesNo(std::istream& in, std::ostream& out, std::string_view question);

}  // namespace base
