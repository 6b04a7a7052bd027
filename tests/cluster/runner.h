// Runs the built plug-in executable as a user would, with its own
// environment, and collects what it prints.
#pragma once

#include <map>
#include <string>
#include <vector>

namespace clustertest {

struct Outcome {
  std::string out, err;
  int status = -1;
  // Under a terminal: each draw of the progress line ("\r<text>\x1b[K"),
  // one a line, taken out of `out` (empty for an erase).
  std::string progress;
};

// The path of the built executable.
std::string ClusterBinary();

// Runs the plug-in with `args` and exactly the variables in `env`.
Outcome RunCluster(const std::vector<std::string>& args, const std::map<std::string, std::string>& env,
                   const std::string& cwd = "");
// Runs another program (a full path) the same way.
Outcome RunProgram(const std::string& program, const std::vector<std::string>& args,
                   const std::map<std::string, std::string>& env, const std::string& cwd = "");
// The same under a pseudo-terminal (standard output and error both go to it),
// typing each answer (with a line break) once the output so far ends with its
// question.
Outcome RunInTerminal(const std::vector<std::string>& args,
                      const std::map<std::string, std::string>& env,
                      const std::vector<std::pair<std::string, std::string>>& answers = {});

std::string ReadFile(const std::string& path);
void WriteFile(const std::string& path, const std::string& content);
// A fresh temporary directory.
std::string TempDir();

}  // namespace clustertest
