/*
 * Runs a Python management server as a child process on loopback and sends it control requests.
 * Start forks the server, waits for its port file, then reads the port, the bearer token and,
 * unless plain HTTP was asked for, two certificate fingerprints from files named after it. The URL
 * and the control calls are built from those values. The object owns the process and the temporary
 * directory, and the destructor reaps the process before it removes the directory.
 */
#include "emulator.h"

#include <fcntl.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <thread>

#include "base/file.h"
#include "base/strings.h"
#include "http/http.h"

namespace tarn25::testing {

base::Result<std::unique_ptr<Emulator>> Emulator::Start(std::vector<std::string> args) {
  std::unique_ptr<Emulator> e(new Emulator());
  BASE_ASSIGN_OR_RETURN(e->dir_, base::MkdirTemp("", "qel-mgmt-"));
  e->port_file_ = e->dir_ + "/port";
  for (const std::string& a : args) e->plain_ = e->plain_ || a == "--plain-http";
  const char* src = std::getenv("QEL_SOURCE_DIR");
  std::string script = std::string(src ? src : ".") + "/tests/fakes/management-server";
  std::vector<std::string> argv = {"python3", script, "--port-file", e->port_file_};
  argv.insert(argv.end(), args.begin(), args.end());
  pid_t pid = fork();
  if (pid < 0) return base::Error("fork failed");
  if (pid == 0) {
    std::vector<char*> cargs;
    for (std::string& a : argv) cargs.push_back(a.data());
    cargs.push_back(nullptr);
    int null = open("/dev/null", O_WRONLY);
    if (null >= 0) dup2(null, STDOUT_FILENO);
    execvp("python3", cargs.data());
    // Reached only when execvp fails; _exit skips the exit handlers and stdio flushing copied from
    // the parent.
    _exit(127);
  }
  e->pid_ = pid;
  // The port file appears (by rename) once the server listens.
  for (int i = 0; i < 1500; ++i) {
    // Up to 1500 rounds of 10 ms give about 15 seconds; after that the read of the port file below
    // reports the failure.
    if (access(e->port_file_.c_str(), F_OK) == 0) break;
    int status = 0;
    if (waitpid(pid, &status, WNOHANG) == pid) {
      // The child has been reaped, so its pid may be reused; -1 keeps the destructor from
      // signalling it.
      e->pid_ = -1;
      return base::Error("the management-server emulator exited");
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  BASE_ASSIGN_OR_RETURN(std::string port, base::ReadFile(e->port_file_));
  e->port_ = std::atoi(port.c_str());
  BASE_ASSIGN_OR_RETURN(std::string token, base::ReadFile(e->port_file_ + ".token"));
  e->token_ = std::string(base::TrimSpace(token));
  if (!e->plain_) {
    BASE_ASSIGN_OR_RETURN(std::string sha256, base::ReadFile(e->port_file_ + ".sha256"));
    BASE_ASSIGN_OR_RETURN(std::string sha1, base::ReadFile(e->port_file_ + ".sha1"));
    e->sha256_ = std::string(base::TrimSpace(sha256));
    e->sha1_ = std::string(base::TrimSpace(sha1));
  }
  if (e->port_ <= 0) return base::Error("the management-server emulator wrote no port");
  return e;
}

Emulator::~Emulator() {
  if (pid_ > 0) {
    kill(pid_, SIGTERM);
    waitpid(pid_, nullptr, 0);
  }
  (void)base::RemoveAll(dir_);
}

std::string Emulator::url() const {
  return std::string(plain_ ? "http" : "https") + "://127.0.0.1:" + std::to_string(port_) + "/sdk";
}

base::Result<json::Value> Emulator::Control(const std::string& method, const std::string& path,
                                            const std::string& body) {
  // Created on the first call and shared by every Emulator in the process; the token goes with
  // each request instead.
  static std::shared_ptr<http::Client> client = [] {
    http::ClientOptions o;
    o.tls.insecure = true;
    return *http::Client::New(o);
  }();
  std::string base = std::string(plain_ ? "http" : "https") + "://127.0.0.1:" + std::to_string(port_);
  http::Request req{.method = method, .url = base + path, .body = body};
  req.headers.push_back({"Authorization", "Bearer " + token_});
  if (!body.empty()) req.headers.push_back({"Content-Type", "application/json"});
  BASE_ASSIGN_OR_RETURN(http::Response resp, client->Do(base::Context::Background(), req));
  if (resp.status < 200 || resp.status > 299) return base::Error("control " + path + ": " + resp.status_line + ": " + resp.body);
  // An answer without a body counts as an empty object, since there is no JSON to parse.
  if (base::TrimSpace(resp.body).empty()) return json::Value::Object();
  return json::Parse(resp.body);
}

base::Result<int64_t> Emulator::RequestCount() {
  BASE_ASSIGN_OR_RETURN(json::Value v, Control("GET", "/_control/stats"));
  // An answer without the count gives -1, while a failed request gives an error.
  return v.GetInt64({"requests"}).value_or(-1);
}

}  // namespace tarn25::testing
