/*
 * Runs the emulator program as a forked child and ends it in the destructor. Start prepares the
 * folder and arguments, forks, and polls in the parent until the kubeconfig exists, which is the
 * sign that the child is ready. After a timeout the child stays until the destructor stops it.
 */
#include "kube/testing/emulator.h"

#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <thread>

#include "base/file.h"

namespace kube::testing {

EmulatedSupervisor::~EmulatedSupervisor() {
  // Before Start, or after a failed fork, pid_ is -1, and kill with -1 would signal every process
  // the user may signal.
  if (pid_ > 0) {
    kill(pid_, SIGTERM);
    waitpid(pid_, nullptr, 0);
  }
  if (own_dir_) (void)base::RemoveAll(dir_);
}

base::Error EmulatedSupervisor::Start(const std::string& dir, const std::vector<std::string>& args) {
  const char* src = std::getenv("QEL_SOURCE_DIR");
  std::string program = std::string(src ? src : ".") + "/tests/fakes/supervisor";
  if (!base::Exists(program)) return base::Error("no emulator at " + program);
  dir_ = dir;
  if (dir_.empty()) {
    BASE_ASSIGN_OR_RETURN(dir_, base::MkdirTemp("", "qel-emulator-"));
    own_dir_ = true;
  }
  kubeconfig_ = dir_ + "/supervisor.yaml";
  std::vector<std::string> store = {program, "--kubeconfig", kubeconfig_};
  store.insert(store.end(), args.begin(), args.end());
  std::vector<char*> argv;
  // The pointers lead into the strings of store, so store must not grow after this.
  for (std::string& a : store) argv.push_back(a.data());
  argv.push_back(nullptr);
  pid_ = fork();
  if (pid_ < 0) return base::Error("fork failed");
  if (pid_ == 0) {
    std::string log = dir_ + "/emulator.log";
    if (FILE* f = std::fopen(log.c_str(), "w")) {
      dup2(fileno(f), STDOUT_FILENO);
      dup2(fileno(f), STDERR_FILENO);
    }
    execv(argv[0], argv.data());
    _exit(127);
  }
  // 600 waits of 50 ms give the child about 30 seconds.
  for (int i = 0; i < 600; ++i) {
    if (base::Exists(kubeconfig_)) return {};
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
  }
  return base::Error("the emulator did not write its kubeconfig");
}

}  // namespace kube::testing
