/*
 * Runs the Python supervisor emulator as a child process for the lifetime of one object and lets
 * tests talk to it. The constructor waits for the kubeconfig the emulator writes and takes the
 * server address and two tokens from it. Plain reads go out with the admin token and control calls
 * with the fake-control token, both through curl. The environment builders write the plug-in's
 * configuration into a home inside the same temporary directory, which the destructor deletes
 * after stopping the child.
 */
#include "supervisor.h"

#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <stdexcept>
#include <thread>

namespace clustertest {
namespace {

// The quoted value of the first line holding `key` in the emulator's kubeconfig,
// which writes every scalar as a JSON string.
std::string QuotedValue(const std::string& text, const std::string& key) {
  // For the key "server" the match is `server: "`, 9 characters, so the key's length plus 3 leads
  // to the value. It ends at the next quote, so a value with an escaped quote would be cut short.
  size_t at = text.find(key + ": \"");
  if (at == std::string::npos) return "";
  at += key.size() + 3;
  return text.substr(at, text.find('"', at) - at);
}

// The token of a user entry by name.
std::string TokenOf(const std::string& text, const std::string& user) {
  // The closing quote and line break make the whole name match, so "admin" doesn't find "admin-2".
  // The first token after that line is taken, so the name must precede the token in its entry.
  size_t at = text.find("name: \"" + user + "\"\n");
  if (at == std::string::npos) return "";
  return QuotedValue(text.substr(at), "token");
}

}  // namespace

Supervisor::Supervisor(const std::vector<std::string>& args) {
  dir_ = TempDir();
  kubeconfig_ = dir_ + "/kubeconfig";
  const char* src = std::getenv("QEL_SOURCE_DIR");
  std::vector<std::string> argv = {"python3", std::string(src ? src : ".") + "/tests/fakes/supervisor",
                                   "--kubeconfig", kubeconfig_};
  argv.insert(argv.end(), args.begin(), args.end());
  pid_ = ::fork();
  if (pid_ == 0) {
    std::vector<char*> a;
    for (auto& s : argv) a.push_back(s.data());
    a.push_back(nullptr);
    // Opened before exec so that the emulator's output is on disk and can be quoted if the start
    // fails.
    FILE* log = std::fopen((dir_ + "/supervisor.log").c_str(), "w");
    if (log != nullptr) {
      ::dup2(fileno(log), 1);
      ::dup2(fileno(log), 2);
    }
    ::execvp("python3", a.data());
    ::_exit(127);
  }
  // The appearance of the kubeconfig is the sign that the emulator is up, polled every 20 ms for
  // up to two minutes.
  auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(120);
  struct stat st{};
  while (::stat(kubeconfig_.c_str(), &st) != 0) {
    int status = 0;
    // WNOHANG returns the pid only if the child has already exited, which ends the wait at once
    // instead of at the deadline.
    if (::waitpid(pid_, &status, WNOHANG) == pid_ || std::chrono::steady_clock::now() > deadline) {
      pid_ = -1;
      throw std::runtime_error("the supervisor emulator did not start: " +
                               ReadFile(dir_ + "/supervisor.log"));
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
  std::string text = ReadFile(kubeconfig_);
  server_ = QuotedValue(text, "server");
  token_ = TokenOf(text, "admin");
  control_token_ = TokenOf(text, "fake-control");
}

Supervisor::~Supervisor() {
  // Waits after the signal so that the process is gone before its directory is removed.
  if (pid_ > 0) {
    ::kill(pid_, SIGTERM);
    int status = 0;
    ::waitpid(pid_, &status, 0);
  }
  std::filesystem::remove_all(dir_);
}

// Throws when curl itself fails, but an HTTP error status doesn't count: without --fail its body
// is returned like any other. The URL must be the last argument, as the message quotes it. With
// only PATH set, proxy variables of the test's environment have no effect.
std::string Supervisor::Curl(const std::vector<std::string>& args) const {
  std::vector<std::string> all = {"-sS", "-k", "--max-time", "30"};
  all.insert(all.end(), args.begin(), args.end());
  Outcome o = RunProgram("/usr/bin/curl", all, {{"PATH", "/usr/bin:/bin"}});
  if (o.status != 0) throw std::runtime_error("curl " + args.back() + ": " + o.err);
  return o.out;
}

std::string Supervisor::Control(const std::string& method, const std::string& path,
                                const std::string& body) const {
  std::vector<std::string> args = {"-X", method, "-H", "Authorization: Bearer " + control_token_};
  if (!body.empty()) {
    args.insert(args.end(), {"-H", "Content-Type: application/json", "--data-binary", body});
  }
  args.push_back(server_ + path);
  return Curl(args);
}

// Counts the "seq" keys in the text instead of parsing the log, which relies on one such key for
// each request and no space before its colon.
int Supervisor::RequestCount() const {
  std::string log = Control("GET", "/_fake/requests");
  int n = 0;
  for (size_t at = log.find("\"seq\":"); at != std::string::npos; at = log.find("\"seq\":", at + 1)) ++n;
  return n;
}

std::string Supervisor::Get(const std::string& path) const {
  return Curl({"-H", "Authorization: Bearer " + token_, server_ + path});
}

// Each call rewrites the configuration, so the home holds what the latest call wrote. The argument
// changes KUBECONFIG alone; the context in the configuration still points at the emulator's own
// file.
std::map<std::string, std::string> Supervisor::UserEnv(const std::string& kubeconfig) const {
  std::string home = dir_ + "/home";
  std::filesystem::create_directories(home + "/.config/qel");
  WriteFile(home + "/.config/qel/config.yaml",
            "contexts:\n"
            "  - name: sup\n"
            "    contextType: kubernetes\n"
            "    clusterOpts:\n"
            "      endpoint: " + server_ + "\n"
            "      path: " + kubeconfig_ + "\n"
            "      context: supervisor\n"
            "currentContext:\n"
            "  kubernetes: sup\n");
  return {{"HOME", home},
          {"PATH", "/usr/bin:/bin"},
          {"KUBECONFIG", kubeconfig.empty() ? kubeconfig_ : kubeconfig},
          {"NO_COLOR", "1"}};
}

std::map<std::string, std::string> Supervisor::ConsumptionEnv(const std::string& ns,
                                                              const std::string& endpoint_path) const {
  // UserEnv must run first: it creates the directory and writes the default configuration, which
  // is then replaced. A later UserEnv call on the same object puts the default back, so run the
  // program before making one.
  auto env = UserEnv();
  WriteFile(env["HOME"] + "/.config/qel/config.yaml",
            "contexts:\n"
            "  - name: wbq\n"
            "    contextType: yonderlake\n"
            "    clusterOpts: {endpoint: \"" + server_ + endpoint_path + "\", path: " + kubeconfig_ +
                ", context: supervisor}\n"
            "    additionalMetadata: {namespaceName: " + ns + ", tenantName: t1}\n"
            "currentContext:\n  yonderlake: wbq\n");
  return env;
}

}  // namespace clustertest
