#include "bundle/ssh/testing/ssh_nodes.h"

#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <thread>

#include "base/file.h"
#include "json/value.h"

namespace bundle::testing {

namespace {
constexpr int kSkip = 77;
}

SSHNodes::~SSHNodes() {
  if (pid_ > 0) {
    kill(pid_, SIGTERM);
    waitpid(pid_, nullptr, 0);
  }
  if (!dir_.empty()) (void)base::RemoveAll(dir_);
}

base::Error SSHNodes::Start(int servers, bool isolate) {
  const char* src = std::getenv("QEL_SOURCE_DIR");
  std::string program = std::string(src ? src : ".") + "/tests/bundle/sshnode.py";
  if (!base::Exists(program)) return base::Error("no SSH node harness at " + program);
  BASE_ASSIGN_OR_RETURN(dir_, base::MkdirTemp("", "qel-sshnode-"));
  const std::string count = std::to_string(servers);
  const std::string log = dir_ + "/harness.log";
  pid_ = fork();
  if (pid_ < 0) return base::Error("fork failed");
  if (pid_ == 0) {
    if (FILE* f = std::fopen(log.c_str(), "w")) {
      dup2(fileno(f), STDOUT_FILENO);
      dup2(fileno(f), STDERR_FILENO);
    }
    execl(program.c_str(), program.c_str(), "--dir", dir_.c_str(), "--servers", count.c_str(),
          isolate ? "--isolate" : static_cast<char*>(nullptr), static_cast<char*>(nullptr));
    _exit(127);
  }
  const std::string info_path = dir_ + "/nodes.json";
  for (int i = 0; i < 600 && !base::Exists(info_path); ++i) {
    int status = 0;
    if (waitpid(pid_, &status, WNOHANG) == pid_) {
      pid_ = -1;
      std::string out = base::ReadFile(log).value_or("");
      if (WIFEXITED(status) && WEXITSTATUS(status) == kSkip) {
        skip_reason_ = out.empty() ? "the SSH node harness cannot run here" : out;
        return {};
      }
      return base::Error("the SSH node harness failed: " + out);
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
  }
  BASE_ASSIGN_OR_RETURN(std::string text, base::ReadFile(info_path));
  BASE_ASSIGN_OR_RETURN(json::Value info, json::Parse(text));
  user_ = std::string(info.GetString({"user"}).value_or(""));
  password_ = std::string(info.GetString({"password"}).value_or(""));
  private_key_ = std::string(info.GetString({"private_key"}).value_or(""));
  ssh_config_ = std::string(info.GetString({"ssh_config"}).value_or(""));
  if (const json::Value* list = info.Find("servers")) {
    for (const json::Value& s : list->items()) {
      servers_.push_back({std::string(s.GetString({"address"}).value_or("")),
                          static_cast<int>(s.GetInt64({"port"}).value_or(0)),
                          std::string(s.GetString({"host_key"}).value_or(""))});
    }
  }
  if (const json::Value* list = info.Find("node_dirs")) {
    for (const json::Value& d : list->items()) node_dirs_.emplace_back(d.string_value());
  }
  return {};
}

}  // namespace bundle::testing
