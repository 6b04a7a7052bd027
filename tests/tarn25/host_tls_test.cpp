// Reading a host's server certificate over TLS: a listener in the test,
// with the certificates of the management-server emulator's trust cases,
// records every connection it accepts and the bytes that arrive on it.
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <openssl/err.h>
#include <openssl/ssl.h>
#include <poll.h>
#include <pthread.h>
#include <signal.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdlib>
#include <mutex>
#include <sstream>
#include <thread>

#include "base/file.h"
#include "base/process.h"
#include "base/strings.h"
#include "base/url.h"
#include "json/value.h"
#include "tarn25/object/host_certificate.h"

namespace tarn25 {
namespace {

// Each case makes certificates with MakeCerts, serves them from a Listener on its own thread, and
// points HostCertificateInfo::FromURL at the listener's port. The assertions compare what the
// client reports with what the server side recorded, so a test sees both the result and the number
// of connections behind it. The Certs object must outlive the reads of its files, because its
// destructor deletes their folder. Expected thumbprints come from the same PEM file that the
// listener serves.
struct Certs {
  std::string cert, key, ca, folder;
  ~Certs() {
    if (!folder.empty()) (void)base::RemoveAll(folder);
  }
};

// The emulator's certificate maker, run once per trust case.
Certs MakeCerts(const std::string& mode) {
  // Without the variable the path is relative, so the tests must then run from the source root.
  const char* src = std::getenv("QEL_SOURCE_DIR");
  std::string fakes = std::string(src ? src : ".") + "/tests/fakes";
  base::Command cmd{.program = "python3",
                    .args = {"-c",
                             "import json, sys\nsys.path.insert(0, sys.argv[1])\nfrom mgmtserver import certs\n"
                             "print(json.dumps(certs.make(sys.argv[2])))",
                             fakes, mode}};
  auto run = base::Run(cmd);
  EXPECT_TRUE(run.ok() && run->ok()) << (run.ok() ? run->err : run.error().Message());
  if (!run.ok() || !run->ok()) return {};
  auto v = json::Parse(run->out);
  EXPECT_TRUE(v.ok());
  // The braces build the caller's object directly, with no temporary whose destructor would delete
  // the folder early. A missing field becomes an empty string.
  return {std::string(v->GetString({"cert"}).value_or("")), std::string(v->GetString({"key"}).value_or("")),
          std::string(v->GetString({"ca"}).value_or("")), std::string(v->GetString({"folder"}).value_or(""))};
}

// A TLS server on loopback that completes handshakes and counts what each
// client sends until it closes.
class Listener {
 public:
  struct Conn {
    bool handshake = false;
    size_t bytes = 0;
  };

  explicit Listener(const Certs& c) {
    ctx_ = SSL_CTX_new(TLS_server_method());
    EXPECT_EQ(SSL_CTX_use_certificate_chain_file(ctx_, c.cert.c_str()), 1);
    EXPECT_EQ(SSL_CTX_use_PrivateKey_file(ctx_, c.key.c_str(), SSL_FILETYPE_PEM), 1);
    fd_ = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    // Port 0 is left in the zeroed address, so the kernel picks a free port and getsockname below
    // reads it back.
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    EXPECT_EQ(bind(fd_, reinterpret_cast<sockaddr*>(&a), sizeof a), 0);
    EXPECT_EQ(listen(fd_, 8), 0);
    socklen_t len = sizeof a;
    getsockname(fd_, reinterpret_cast<sockaddr*>(&a), &len);
    port_ = ntohs(a.sin_port);
    // Started last, when the socket is listening and the members that Serve uses are built.
    thread_ = std::thread([this] { Serve(); });
  }
  ~Listener() {
    // The order matters: the flag ends Serve's loop, join waits for it, and only then can the
    // socket and context it uses be released. Join also waits for a connection still being read,
    // so clients must have closed by now.
    stop_ = true;
    thread_.join();
    close(fd_);
    SSL_CTX_free(ctx_);
  }

  int port() const { return port_; }

  // The connections so far, once there are at least `n` (or after 10 s).
  std::vector<Conn> Wait(size_t n) {
    std::unique_lock<std::mutex> lock(mu_);
    // On timeout the list may be shorter than n, so callers check the size before they index it.
    cv_.wait_for(lock, std::chrono::seconds(10), [&] { return conns_.size() >= n; });
    return conns_;
  }

 private:
  void Serve() {
    // A client that hangs up during the handshake must not end the test.
    sigset_t pipe;
    sigemptyset(&pipe);
    sigaddset(&pipe, SIGPIPE);
    pthread_sigmask(SIG_BLOCK, &pipe, nullptr);
    while (!stop_) {
      pollfd p = {fd_, POLLIN, 0};
      // The 20 ms limit lets the loop look at stop_ again when no client comes.
      if (poll(&p, 1, 20) != 1) continue;
      int c = accept(fd_, nullptr, nullptr);
      if (c < 0) continue;
      SSL* ssl = SSL_new(ctx_);
      SSL_set_fd(ssl, c);
      Conn conn;
      // A client that refuses the certificate breaks off before its side is finished, so
      // SSL_accept does not return 1 and the connection is recorded with handshake false.
      conn.handshake = SSL_accept(ssl) == 1;
      if (conn.handshake) {
        char buf[4096];
        // Only decrypted application data counts here, not handshake bytes. The loop ends when the
        // client closes or the read fails.
        for (int n; (n = SSL_read(ssl, buf, sizeof buf)) > 0;) conn.bytes += static_cast<size_t>(n);
      }
      // A failed handshake leaves entries in this thread's OpenSSL error queue, which would
      // otherwise carry over to the next connection.
      ERR_clear_error();
      SSL_free(ssl);
      // SSL_set_fd does not hand over ownership of the descriptor, so SSL_free leaves it open.
      close(c);
      std::lock_guard<std::mutex> lock(mu_);
      // Recorded only after the connection is over, so byte counts are final. Connections are
      // served one at a time, which keeps the list in accept order.
      conns_.push_back(conn);
      cv_.notify_all();
    }
  }

  SSL_CTX* ctx_ = nullptr;
  int fd_ = -1;
  int port_ = 0;
  // Atomic because the destructor sets it while Serve reads it without the mutex.
  std::atomic<bool> stop_{false};
  std::thread thread_;
  std::mutex mu_;
  std::condition_variable cv_;
  // Guarded by mu_, since Serve appends while the test thread copies.
  std::vector<Conn> conns_;
};

// TLS settings that trust the case's certificate authority.
http::TLSOptions Trusting(const Certs& c) {
  auto ca = base::ReadFile(c.ca);
  EXPECT_TRUE(ca.ok());
  http::TLSOptions tls;
  tls.ca_data = ca.ok() ? *ca : "";
  return tls;
}

base::URL At(int port) { return *base::URL::Parse("https://127.0.0.1:" + std::to_string(port) + "/sdk"); }

// Computes the expected value through FromPEM, so a match shows that the network read and the file
// read give the same certificate in the same format.
std::string Thumbprint(const std::string& pem_file, bool sha256) {
  object::HostCertificateInfo info;
  auto pem = base::ReadFile(pem_file);
  EXPECT_TRUE(pem.ok());
  EXPECT_FALSE(info.FromPEM(*pem));
  return sha256 ? info.ThumbprintSHA256 : info.ThumbprintSHA1;
}

TEST(HostTlsTest, UntrustedEndpointIsReadWithoutData) {
  Certs c = MakeCerts("self-signed");
  Listener l(c);
  object::HostCertificateInfo info;
  info.Status = "good";  // left from an earlier read: must not survive an untrusted one
  // A trust failure is not a returned error: the call succeeds, fills in the certificate and
  // leaves the reason in info.Err.
  ASSERT_FALSE(info.FromURL(At(l.port()), nullptr));
  ASSERT_TRUE(info.Err);
  EXPECT_NE(info.Err.Message().find("certificate signed by unknown authority"), std::string::npos)
      << info.Err.Message();
  EXPECT_EQ(info.Status, "unknown");
  EXPECT_EQ(info.ThumbprintSHA256, Thumbprint(c.cert, true));
  EXPECT_EQ(info.ThumbprintSHA1, Thumbprint(c.cert, false));
  EXPECT_EQ(info.Subject, "CN=127.0.0.1");
  ASSERT_TRUE(info.Certificate);
  EXPECT_EQ(info.SubjectName().CommonName, "127.0.0.1");
  // The verified handshake was refused; the unverified one carried nothing.
  auto conns = l.Wait(2);
  ASSERT_EQ(conns.size(), 2u);
  EXPECT_FALSE(conns[0].handshake);
  EXPECT_TRUE(conns[1].handshake);
  EXPECT_EQ(conns[1].bytes, 0u);

  std::ostringstream out;
  ASSERT_FALSE(info.Write(out));
  std::string status = out.str().substr(0, out.str().find('\n'));
  EXPECT_TRUE(status.starts_with("Certificate Status:")) << status;
  EXPECT_TRUE(status.ends_with("ERROR " + info.Err.Message())) << status;
  // The newline in the search requires the thumbprint to end its line.
  EXPECT_NE(out.str().find(info.ThumbprintSHA256 + "\n"), std::string::npos) << out.str();
}

TEST(HostTlsTest, TrustedEndpoint) {
  Certs c = MakeCerts("ca-signed");
  Listener l(c);
  http::TLSOptions tls = Trusting(c);
  object::HostCertificateInfo info;
  ASSERT_FALSE(info.FromURL(At(l.port()), &tls));
  EXPECT_FALSE(info.Err);
  EXPECT_EQ(info.Status, "good");
  EXPECT_EQ(info.Issuer, "CN=mgmt-server-test-ca");
  EXPECT_EQ(info.ThumbprintSHA256, Thumbprint(c.cert, true));
  EXPECT_LT(info.NotBefore->Unix(), info.NotAfter->Unix());
  auto conns = l.Wait(1);
  ASSERT_EQ(conns.size(), 1u);
  EXPECT_EQ(conns[0].bytes, 0u);
}

TEST(HostTlsTest, OtherFailuresAreReturned) {
  Certs expired = MakeCerts("expired");
  Listener l(expired);
  // With the case's authority trusted, the expiry date is what remains to fail.
  http::TLSOptions tls = Trusting(expired);
  object::HostCertificateInfo info;
  base::Error err = info.FromURL(At(l.port()), &tls);
  ASSERT_TRUE(err);
  EXPECT_NE(err.Message().find("expired"), std::string::npos) << err.Message();
  // Unlike a trust failure, this one leaves the info unfilled.
  EXPECT_TRUE(info.Status.empty());
  EXPECT_TRUE(info.ThumbprintSHA1.empty());
  EXPECT_EQ(l.Wait(1).size(), 1u);  // no second, unverified try

  // A closed port.
  int port = l.port();
  {
    Certs c = MakeCerts("self-signed");
    Listener gone(c);
    // The port number outlives the listener. Leaving the block closes the socket, so the next
    // connect to that port is refused.
    port = gone.port();
  }
  err = info.FromURL(At(port), nullptr);
  ASSERT_TRUE(err);
  EXPECT_NE(err.Message().find("Connection refused"), std::string::npos) << err.Message();
}

TEST(HostTlsTest, WrongNameIsATrustFailure) {
  Certs c = MakeCerts("wrong-name");
  Listener l(c);
  http::TLSOptions tls = Trusting(c);
  object::HostCertificateInfo info;
  // The authority is trusted, but the certificate names another host than 127.0.0.1. The result is
  // the same as for an unknown authority: status "unknown", details filled in, and a second
  // connection.
  ASSERT_FALSE(info.FromURL(At(l.port()), &tls));
  ASSERT_TRUE(info.Err);
  EXPECT_EQ(info.Status, "unknown");
  EXPECT_EQ(info.Subject, "CN=wrong.example.test");
  auto conns = l.Wait(2);
  ASSERT_EQ(conns.size(), 2u);
  EXPECT_EQ(conns[1].bytes, 0u);
}

}  // namespace
}  // namespace tarn25
