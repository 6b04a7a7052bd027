/*
 * Builds a throw-away certificate authority and certificates by running the openssl tool in a
 * temporary folder, and runs a Python HTTPS server on them as a child process. MakePki comes
 * first: it makes the folder and the ca.crt and ca.key that Signed and MakeOddCerts sign with. The
 * openssl calls have that folder as working directory and take bare file names, while the paths
 * handed to callers carry the folder. The first step that fails ends the chain with its error. A
 * Server owns its child process until the destructor stops it.
 */
#include "http/testing/pki.h"

#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <mutex>
#include <string>
#include <vector>

#include "base/file.h"
#include "base/process.h"

namespace http::testing {

namespace {

// Runs one openssl subcommand to its end in `dir`. The error for a failed run names the
// subcommand, so `args` must hold at least that.
base::Error Openssl(const std::string& dir, std::vector<std::string> args) {
  base::Command cmd{.program = "openssl", .args = std::move(args)};
  cmd.dir = dir;
  BASE_ASSIGN_OR_RETURN(base::ProcessResult r, base::Run(cmd));
  if (!r.ok()) return base::Error("openssl " + cmd.args[0] + " failed: " + r.err);
  return {};
}

// A new P-256 private key; the caller puts the .key suffix into `name`.
base::Error Key(const std::string& dir, const std::string& name) {
  return Openssl(dir, {"genpkey", "-algorithm", "EC", "-pkeyopt", "ec_paramgen_curve:P-256", "-out", name});
}

// Leaves name.key and name.crt in `dir`, valid for two days. The bare name is the common name:
// "ca" gives /CN=ca.
base::Error SelfSigned(const std::string& dir, const std::string& name) {
  BASE_RETURN_IF_ERROR(Key(dir, name + ".key"));
  return Openssl(dir, {"req", "-x509", "-new", "-key", name + ".key", "-out", name + ".crt", "-days", "2", "-subj",
                       "/CN=" + name});
}

// Makes a key and a signing request, then signs the request with ca.key, so SelfSigned(dir, "ca")
// must have run in the same folder. The extensions travel in a file of their own because the
// request does not carry them.
base::Error Signed(const std::string& dir, const std::string& name, const std::string& subject,
                   const std::string& ext) {
  BASE_RETURN_IF_ERROR(Key(dir, name + ".key"));
  BASE_RETURN_IF_ERROR(base::WriteFile(dir + "/" + name + ".ext", ext, 0600));
  BASE_RETURN_IF_ERROR(
      Openssl(dir, {"req", "-new", "-key", name + ".key", "-out", name + ".csr", "-subj", subject}));
  // -CAcreateserial makes ca.srl when there is none; the ca command in MakeOddCerts takes its
  // serial number from that file.
  return Openssl(dir, {"x509", "-req", "-in", name + ".csr", "-CA", "ca.crt", "-CAkey", "ca.key", "-CAcreateserial",
                       "-out", name + ".crt", "-days", "2", "-extfile", name + ".ext"});
}

// "AB:CD:..." of a certificate file, from "sha256 Fingerprint=AB:CD:...".
base::Result<std::string> Fingerprint(const std::string& dir, const std::string& cert, const std::string& digest) {
  base::Command cmd{.program = "openssl", .args = {"x509", "-in", cert, "-noout", "-fingerprint", "-" + digest}};
  cmd.dir = dir;
  BASE_ASSIGN_OR_RETURN(base::ProcessResult r, base::Run(cmd));
  // The label before the '=' changes with the digest, so the text is cut at the sign and not at a
  // fixed length.
  size_t eq = r.out.find('=');
  if (!r.ok() || eq == std::string::npos) return base::Error("openssl x509 -fingerprint failed: " + r.err);
  std::string fp = r.out.substr(eq + 1);
  while (!fp.empty() && (fp.back() == '\n' || fp.back() == '\r')) fp.pop_back();
  return fp;
}

// Settings for the ca command, with paths relative to the folder it runs in. The policy asks for a
// common name and nothing else.
constexpr std::string_view kCaConfig =
    "[ca]\ndefault_ca = own\n[own]\ndatabase = index.txt\nnew_certs_dir = .\nserial = ca.srl\n"
    "default_md = sha256\npolicy = any\nunique_subject = no\n[any]\ncommonName = supplied\n";

}  // namespace

// Needs the folder of a finished MakePki, whose ca.key signs two of the three certificates.
base::Result<OddCerts> MakeOddCerts(const Pki& pki) {
  const std::string& d = pki.dir;
  // Shared by the self-signed and the expired certificate: their names match, which leaves the
  // signer or the dates as the reason to refuse them.
  const std::string names = "subjectAltName=DNS:localhost,IP:127.0.0.1\nextendedKeyUsage=serverAuth\n";
  OddCerts c;
  BASE_RETURN_IF_ERROR(Key(d, "selfsigned.key"));
  // This file is also the req command's configuration, so the extensions sit under a header that
  // -extensions can name.
  BASE_RETURN_IF_ERROR(base::WriteFile(d + "/selfsigned.ext", "[v3]\n" + names, 0600));
  BASE_RETURN_IF_ERROR(Openssl(d, {"req", "-x509", "-new", "-key", "selfsigned.key", "-out", "selfsigned.crt", "-days",
                                   "2", "-subj", "/CN=localhost", "-config", "selfsigned.ext", "-extensions", "v3"}));
  BASE_RETURN_IF_ERROR(Signed(d, "wrongname", "/CN=other.test",
                              "subjectAltName=DNS:other.test\nextendedKeyUsage=serverAuth\n"));
  // An expired certificate needs dates in the past, which only the ca command sets.
  BASE_RETURN_IF_ERROR(Key(d, "expired.key"));
  BASE_RETURN_IF_ERROR(base::WriteFile(d + "/expired.ext", names, 0600));
  BASE_RETURN_IF_ERROR(base::WriteFile(d + "/ca.cnf", kCaConfig, 0600));
  // The ca command records what it issues here and fails without the file; empty means nothing
  // issued yet.
  BASE_RETURN_IF_ERROR(base::WriteFile(d + "/index.txt", "", 0600));
  BASE_RETURN_IF_ERROR(
      Openssl(d, {"req", "-new", "-key", "expired.key", "-out", "expired.csr", "-subj", "/CN=localhost"}));
  // Valid for one day, 1 to 2 January 2020. -batch answers the confirmation prompts, which would
  // wait for input.
  BASE_RETURN_IF_ERROR(Openssl(d, {"ca", "-batch", "-config", "ca.cnf", "-cert", "ca.crt", "-keyfile", "ca.key", "-in",
                                   "expired.csr", "-out", "expired.crt", "-startdate", "20200101000000Z", "-enddate",
                                   "20200102000000Z", "-extfile", "expired.ext", "-notext"}));
  c.self_signed_cert = d + "/selfsigned.crt";
  c.self_signed_key = d + "/selfsigned.key";
  c.wrong_name_cert = d + "/wrongname.crt";
  c.wrong_name_key = d + "/wrongname.key";
  c.expired_cert = d + "/expired.crt";
  c.expired_key = d + "/expired.key";
  BASE_ASSIGN_OR_RETURN(c.self_signed_sha256, Fingerprint(d, "selfsigned.crt", "sha256"));
  BASE_ASSIGN_OR_RETURN(c.self_signed_sha1, Fingerprint(d, "selfsigned.crt", "sha1"));
  BASE_ASSIGN_OR_RETURN(c.wrong_name_sha256, Fingerprint(d, "wrongname.crt", "sha256"));
  BASE_ASSIGN_OR_RETURN(c.expired_sha256, Fingerprint(d, "expired.crt", "sha256"));
  return c;
}

namespace {

// The folders made so far, removed at exit: their files may be in use
// until then.
void RemoveAtExit(const std::string& dir) {
  static std::mutex mu;
  static auto* folders = new std::vector<std::string>();
  std::lock_guard<std::mutex> lock(mu);
  // One exit handler serves all folders: the list is empty on the first call alone, as nothing is
  // taken out of it.
  if (folders->empty()) {
    std::atexit([] {
      std::lock_guard<std::mutex> lock(mu);
      for (const std::string& d : *folders) (void)base::RemoveAll(d);
    });
  }
  folders->push_back(dir);
}

}  // namespace

base::Result<Pki> MakePki() {
  Pki p;
  BASE_ASSIGN_OR_RETURN(p.dir, base::MkdirTemp("", "qel-pki-"));
  // Registered before anything is written, so the folder also goes away at exit when a later step
  // fails.
  RemoveAtExit(p.dir);
  BASE_RETURN_IF_ERROR(SelfSigned(p.dir, "ca"));
  // A second authority, which signed neither the server's nor the client's certificate.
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
  return StartWith(pki, pki.server_cert_file, pki.server_key_file, script_path);
}

base::Result<Server*> Server::StartWith(const Pki& pki, const std::string& cert_file, const std::string& key_file,
                                        std::string_view script_path) {
  return Launch(pki, cert_file, key_file, script_path, "127.0.0.1");
}

base::Result<Server*> Server::StartOn(const Pki& pki, const std::string& address) {
  return Launch(pki, pki.server_cert_file, pki.server_key_file, "src/http/testing/tls_server.py", address);
}

// Starts the script and waits until it has printed both ports or closed its output. The caller
// owns the returned Server and deletes it to stop the child.
base::Result<Server*> Server::Launch(const Pki& pki, const std::string& cert_file, const std::string& key_file,
                                     std::string_view script_path, const std::string& address) {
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
    execlp("python3", "python3", script.c_str(), "--cert", cert_file.c_str(), "--key", key_file.c_str(), "--client-ca", pki.ca_file.c_str(), "--proxy", "--listen", address.c_str(), static_cast<char*>(nullptr));
    // Reached when python3 cannot be run. _exit skips the exit handlers copied from the parent,
    // which would remove the PKI folder while the parent uses it.
    _exit(127);
  }
  // With this end still open, a child that dies early would give no end of file and the read below
  // would not return.
  close(fds[1]);
  FILE* out = fdopen(fds[0], "r");
  int port = 0, proxy_port = 0;
  // A blank in the format matches any white space, line ends included, so "PORT 4001" and "PROXY
  // 4002" may stand on two lines.
  int got = out ? std::fscanf(out, "PORT %d PROXY %d", &port, &proxy_port) : 0;
  if (out) std::fclose(out);
  auto* s = new Server();
  // Set before the check below, so that deleting the object on failure also stops and reaps the
  // child.
  s->pid_ = pid;
  if (got != 2) {
    delete s;
    return base::Error("test server did not start");
  }
  s->port_ = port;
  s->address_ = address;
  s->proxy_port_ = proxy_port;
  return s;
}

// Waits for the child to end, so that no zombie stays behind. The test on pid_ matters: kill with
// -1, its initial value, would signal every process it may.
Server::~Server() {
  if (pid_ > 0) {
    kill(pid_, SIGTERM);
    waitpid(pid_, nullptr, 0);
  }
}

}  // namespace http::testing
