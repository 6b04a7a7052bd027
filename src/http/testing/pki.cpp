#include "http/testing/pki.h"

#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <vector>

#include "base/file.h"
#include "base/process.h"

namespace http::testing {

namespace {

base::Error Openssl(const std::string& dir, std::vector<std::string> args) {
  base::Command cmd{.program = "openssl", .args = std::move(args)};
  cmd.dir = dir;
  BASE_ASSIGN_OR_RETURN(base::ProcessResult r, base::Run(cmd));
  if (!r.ok()) return base::Error("openssl " + cmd.args[0] + " failed: " + r.err);
  return {};
}

base::Error Key(const std::string& dir, const std::string& name) {
  return Openssl(dir, {"genpkey", "-algorithm", "EC", "-pkeyopt", "ec_paramgen_curve:P-256", "-out", name});
}

base::Error SelfSigned(const std::string& dir, const std::string& name) {
  BASE_RETURN_IF_ERROR(Key(dir, name + ".key"));
  return Openssl(dir, {"req", "-x509", "-new", "-key", name + ".key", "-out", name + ".crt", "-days", "2", "-subj",
                       "/CN=" + name});
}

base::Error Signed(const std::string& dir, const std::string& name, const std::string& subject,
                   const std::string& ext) {
  BASE_RETURN_IF_ERROR(Key(dir, name + ".key"));
  BASE_RETURN_IF_ERROR(base::WriteFile(dir + "/" + name + ".ext", ext, 0600));
  BASE_RETURN_IF_ERROR(
      Openssl(dir, {"req", "-new", "-key", name + ".key", "-out", name + ".csr", "-subj", subject}));
  return Openssl(dir, {"x509", "-req", "-in", name + ".csr", "-CA", "ca.crt", "-CAkey", "ca.key", "-CAcreateserial",
                       "-out", name + ".crt", "-days", "2", "-extfile", name + ".ext"});
}

}  // namespace

base::Result<Pki> MakePki() {
  Pki p;
  BASE_ASSIGN_OR_RETURN(p.dir, base::MkdirTemp("", "qel-pki-"));
  BASE_RETURN_IF_ERROR(SelfSigned(p.dir, "ca"));
  BASE_RETURN_IF_ERROR(SelfSigned(p.dir, "other"));
  BASE_RETURN_IF_ERROR(Signed(p.dir, "server", "/CN=localhost",
                              "subjectAltName=DNS:localhost,DNS:kube.test,IP:127.0.0.1\n"
                              "extendedKeyUsage=serverAuth\n"));
  BASE_RETURN_IF_ERROR(Signed(p.dir, "client", "/O=system:masters/CN=alice", "extendedKeyUsage=clientAuth\n"));
  p.ca_file = p.dir + "/ca.crt";
  p.server_cert_file = p.dir + "/server.crt";
  p.server_key_file = p.dir + "/server.key";
  p.client_cert_file = p.dir + "/client.crt";
  p.client_key_file = p.dir + "/client.key";
  BASE_ASSIGN_OR_RETURN(p.ca, base::ReadFile(p.ca_file));
  BASE_ASSIGN_OR_RETURN(p.other_ca, base::ReadFile(p.dir + "/other.crt"));
  BASE_ASSIGN_OR_RETURN(p.server_cert, base::ReadFile(p.server_cert_file));
  BASE_ASSIGN_OR_RETURN(p.server_key, base::ReadFile(p.server_key_file));
  BASE_ASSIGN_OR_RETURN(p.client_cert, base::ReadFile(p.client_cert_file));
  BASE_ASSIGN_OR_RETURN(p.client_key, base::ReadFile(p.client_key_file));
  return p;
}

base::Result<Server*> Server::Start(const Pki& pki, std::string_view script_path) {
  const char* src = std::getenv("QEL_SOURCE_DIR");
  std::string script = std::string(src ? src : ".") + "/" + std::string(script_path);
  int fds[2];
  if (pipe(fds) != 0) return base::Error("pipe failed");
  pid_t pid = fork();
  if (pid < 0) return base::Error("fork failed");
  if (pid == 0) {
    dup2(fds[1], STDOUT_FILENO);
    close(fds[0]);
    close(fds[1]);
    execlp("python3", "python3", script.c_str(), "--cert", pki.server_cert_file.c_str(), "--key",
           pki.server_key_file.c_str(), "--client-ca", pki.ca_file.c_str(), "--proxy", static_cast<char*>(nullptr));
    _exit(127);
  }
  close(fds[1]);
  FILE* out = fdopen(fds[0], "r");
  int port = 0, proxy_port = 0;
  int got = out ? std::fscanf(out, "PORT %d PROXY %d", &port, &proxy_port) : 0;
  if (out) std::fclose(out);
  auto* s = new Server();
  s->pid_ = pid;
  if (got != 2) {
    delete s;
    return base::Error("test server did not start");
  }
  s->port_ = port;
  s->proxy_port_ = proxy_port;
  return s;
}

Server::~Server() {
  if (pid_ > 0) {
    kill(pid_, SIGTERM);
    waitpid(pid_, nullptr, 0);
  }
}

}  // namespace http::testing
