// Test helper: a loopback server in the test's own process that answers
// every connection as one broken or hostile server does, so that a client's
// limits can be shown to hold.
//
//   auto s = http::testing::HostileServer::Start(HostileServer::kEndlessChunked);
//   client->Do(ctx, {.url = (*s)->url() + "/api"});   // ends with "body exceeds N bytes"
//   EXPECT_LT((*s)->written(), limit + slack);        // and stopped reading there
#pragma once

#include <atomic>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "base/result.h"

struct ssl_ctx_st;  // OpenSSL's SSL_CTX

namespace http::testing {

class HostileServer {
 public:
  enum Kind {
    kSilent,            // takes the connection and never sends a byte (nor a TLS handshake)
    kHeadersThenStall,  // sends a 200 head announcing a body, then nothing
    kEndlessChunked,    // a 200 list answer in chunks, its items without end
    kEndlessLength,     // a 200 list answer whose Content-Length no body reaches, sent without end
    kFullBacklog,       // never takes a connection, its queue full: a connect waits
    kLongHeaderLine,    // a 200 head with one header line of 200 KiB
    kEndlessHead,       // a 200 head whose header lines never end
    kTrickledHead,      // a 200 status line, the rest of the head a byte every 25 ms (1.1 s), then "ok"
    kOldTLS,            // TLS 1.0 and nothing newer (StartOldTLS): reads a piece, answers nothing
    kEchoHead,          // no hostility: a 200 answer whose body is the request's head as received
  };
  static base::Result<std::unique_ptr<HostileServer>> Start(Kind kind);
  // A kOldTLS server presenting this certificate.
  static base::Result<std::unique_ptr<HostileServer>> StartOldTLS(const std::string& cert_file,
                                                                  const std::string& key_file);
  ~HostileServer();
  HostileServer(const HostileServer&) = delete;
  HostileServer& operator=(const HostileServer&) = delete;

  int port() const { return port_; }
  // "SCHEME://127.0.0.1:PORT".
  std::string url(const std::string& scheme = "http") const {
    return scheme + "://127.0.0.1:" + std::to_string(port_);
  }
  // Body bytes (head bytes for the head kinds) written to every connection so far.
  size_t written() const { return written_.load(); }
  // kOldTLS: the handshakes completed, and the bytes received after them.
  int handshakes() const { return handshakes_.load(); }
  size_t received() const { return received_.load(); }

 private:
  explicit HostileServer(Kind kind) : kind_(kind) {}
  // Listens, and serves from then on; `tls` (kOldTLS) is the server's from here.
  static base::Result<std::unique_ptr<HostileServer>> Open(Kind kind, ::ssl_ctx_st* tls);
  void Accept();
  void Serve(int fd);
  // Waits up to `millis` (-1: for ever) while the server runs; false once it stops.
  bool Hold(int fd, int millis);

  void ServeHead(int fd);
  void ServeOldTLS(int fd);

  Kind kind_;
  ::ssl_ctx_st* tls_ = nullptr;  // kOldTLS
  int listen_fd_ = -1;
  int stop_[2] = {-1, -1};
  int port_ = 0;
  std::atomic<size_t> written_{0};
  std::atomic<int> handshakes_{0};
  std::atomic<size_t> received_{0};
  std::thread acceptor_;
  std::mutex mu_;
  std::vector<std::thread> conns_;
  std::vector<int> fillers_;  // kFullBacklog: the connections that fill the queue
};

// Completes one TLS handshake with 127.0.0.1:`port` as a client on this
// process's OpenSSL settings as they are (no certificate is checked) and
// closes. Returns the version agreed ("TLSv1").
base::Result<std::string> HandshakeVersion(int port);

}  // namespace http::testing
