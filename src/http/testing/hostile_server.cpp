/*
 * Serves misbehaving HTTP and TLS endpoints on loopback, one misbehaviour per server, chosen by
 * its kind. Start and StartOldTLS both go through Open, which binds a port and, except for
 * kFullBacklog, starts the accepting thread; Accept then gives each connection a thread that runs
 * Serve. A pipe stops them: the destructor closes its write end, which Accept and Hold see in
 * their polls. Counters such as written_ record how much was sent or received. HandshakeVersion
 * stands apart, a client that reports the TLS version a port negotiates.
 */
#include "http/testing/hostile_server.h"

#include <fcntl.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <openssl/err.h>
#include <openssl/ssl.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>

#include "base/format.h"

namespace http::testing {

namespace {

sockaddr_in Loopback(int port) {
  sockaddr_in a{};
  a.sin_family = AF_INET;
  a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  a.sin_port = htons(static_cast<uint16_t>(port));
  return a;
}

bool SendAll(int fd, std::string_view data) {
  while (!data.empty()) {
    // MSG_NOSIGNAL turns a write to a closed connection into an error instead of a SIGPIPE that
    // would end the process. A short send goes round again with the rest.
    ssize_t n = ::send(fd, data.data(), data.size(), MSG_NOSIGNAL);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return false;
    data.remove_prefix(static_cast<size_t>(n));
  }
  return true;
}

// List items, each with a name of its own: a stretch of them whose
// fixed-width numbers are counted on in place for every next stretch.
class Items {
 public:
  // Builds the text once and notes where each number starts, so Next only has to overwrite digits.
  Items() {
    for (size_t i = 0; i < kPerStretch; ++i) {
      text_ += R"({"apiVersion":"v1","kind":"ConfigMap","metadata":{"name":"item-)";
      digits_.push_back(text_.size());
      text_ += std::string(kDigits, '0') + R"(","namespace":"ns"}},)";
    }
  }
  const std::string& Next() {
    for (size_t at : digits_) {
      std::string number = std::to_string(next_++);
      // Writes over the last digits and keeps the length, so the noted positions stay right: 42
      // replaces two characters at offset 10 and reads 000000000042. Numbers only grow, so no old
      // digit is left over.
      text_.replace(at + kDigits - number.size(), number.size(), number);
    }
    return text_;
  }

 private:
  static constexpr size_t kPerStretch = 800;
  static constexpr size_t kDigits = 12;
  std::string text_;
  std::vector<size_t> digits_;
  uint64_t next_ = 0;
};

}  // namespace

base::Result<std::unique_ptr<HostileServer>> HostileServer::Start(Kind kind) { return Open(kind, nullptr); }

base::Result<std::unique_ptr<HostileServer>> HostileServer::StartOldTLS(const std::string& cert_file,
                                                                        const std::string& key_file) {
  SSL_CTX* ctx = SSL_CTX_new(TLS_server_method());
  // Security level 0 is what lets OpenSSL 3 speak TLS 1.0 at all.
  bool ok = ctx != nullptr && SSL_CTX_set_min_proto_version(ctx, TLS1_VERSION) == 1 &&
            SSL_CTX_set_max_proto_version(ctx, TLS1_VERSION) == 1 &&
            SSL_CTX_set_cipher_list(ctx, "DEFAULT:@SECLEVEL=0") == 1 &&
            SSL_CTX_use_certificate_chain_file(ctx, cert_file.c_str()) == 1 &&
            SSL_CTX_use_PrivateKey_file(ctx, key_file.c_str(), SSL_FILETYPE_PEM) == 1;
  if (!ok) {
    // Also reached when SSL_CTX_new failed; freeing null does nothing.
    SSL_CTX_free(ctx);
    return base::Error("setting up a TLS 1.0 server failed");
  }
  SSL_CTX_set_security_level(ctx, 0);
  return Open(kOldTLS, ctx);
}

base::Result<std::unique_ptr<HostileServer>> HostileServer::Open(Kind kind, SSL_CTX* tls) {
  std::unique_ptr<HostileServer> s(new HostileServer(kind));
  // Ownership passes here, before anything can fail, so an early return frees the context through
  // the destructor.
  s->tls_ = tls;
  if (::pipe(s->stop_) != 0) return base::Error("pipe failed");
  s->listen_fd_ = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  // Port 0 lets the kernel choose a free one; getsockname below writes it back into `a`.
  sockaddr_in a = Loopback(0);
  socklen_t len = sizeof a;
  if (s->listen_fd_ < 0 || ::bind(s->listen_fd_, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0 ||
      ::listen(s->listen_fd_, kind == kFullBacklog ? 0 : 16) != 0 ||
      ::getsockname(s->listen_fd_, reinterpret_cast<sockaddr*>(&a), &len) != 0) {
    return base::Error(base::Sprintf("listening on loopback: %s", std::strerror(errno)));
  }
  s->port_ = ntohs(a.sin_port);
  if (kind == kFullBacklog) {
    // Connections that are never taken, until one is left waiting: the
    // queue is then full and the kernel drops every further attempt.
    sockaddr_in to = Loopback(s->port_);
    for (int i = 0; i < 16; ++i) {
      int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0);
      // Kept before connecting, so that the destructor closes it however the attempt ends.
      s->fillers_.push_back(fd);
      if (::connect(fd, reinterpret_cast<sockaddr*>(&to), sizeof to) == 0) continue;
      pollfd p{.fd = fd, .events = POLLOUT, .revents = 0};
      // A timeout means this handshake got no answer: the queue is full and the server is ready.
      // No acceptor is started, as it would empty the queue.
      if (::poll(&p, 1, 200) == 0) return s;
    }
    return base::Error("the listen queue does not fill");
  }
  // The thread holds the plain pointer because the unique_ptr moves to the caller; the object
  // itself stays put, and the destructor joins the thread.
  s->acceptor_ = std::thread([p = s.get()] { p->Accept(); });
  return s;
}

// The order matters: the acceptor is joined first because it adds to conns_, then the connections,
// and only then go the descriptors and the TLS context those threads use.
HostileServer::~HostileServer() {
  if (stop_[1] >= 0) ::close(stop_[1]);  // wakes every waiting thread
  if (acceptor_.joinable()) acceptor_.join();
  for (std::thread& t : conns_) t.join();
  for (int fd : fillers_) ::close(fd);
  if (listen_fd_ >= 0) ::close(listen_fd_);
  if (stop_[0] >= 0) ::close(stop_[0]);
  SSL_CTX_free(tls_);
}

// Waits up to `millis` (0 only looks, -1 has no limit) and returns false once the server is
// stopping. With no events asked for, data arriving on `fd` does not end the wait; a hang-up or
// error does, and still gives true.
bool HostileServer::Hold(int fd, int millis) {
  pollfd p[2] = {{.fd = stop_[0], .events = POLLIN, .revents = 0}, {.fd = fd, .events = 0, .revents = 0}};
  ::poll(p, 2, millis);
  return p[0].revents == 0;
}

void HostileServer::Accept() {
  for (;;) {
    pollfd p[2] = {{.fd = stop_[0], .events = POLLIN, .revents = 0},
                   {.fd = listen_fd_, .events = POLLIN, .revents = 0}};
    // After an interrupted poll both revents are still 0, so the loop simply starts over.
    if (::poll(p, 2, -1) < 0 && errno != EINTR) return;
    if (p[0].revents != 0) return;
    if (p[1].revents == 0) continue;
    int fd = ::accept4(listen_fd_, nullptr, nullptr, SOCK_CLOEXEC);
    if (fd < 0) continue;
    std::lock_guard lock(mu_);
    // The lambda owns `fd` and closes it after Serve, whichever way Serve returns.
    conns_.emplace_back([this, fd] {
      Serve(fd);
      ::close(fd);
    });
  }
}

// Silent and old-TLS connections branch off before any request is read. The other kinds wait for a
// full request head; those without a branch of their own get a JSON list that does not end.
void HostileServer::Serve(int fd) {
  if (kind_ == kSilent) {
    while (Hold(fd, -1)) {
    }
    return;
  }
  if (kind_ == kOldTLS) return ServeOldTLS(fd);
  // The request's head, then the answer.
  std::string head;
  char buf[4096];
  while (head.find("\r\n\r\n") == std::string::npos) {
    if (!Hold(fd, 0)) return;
    pollfd p{.fd = fd, .events = POLLIN, .revents = 0};
    // Short waits, so a stop is noticed within about 100 ms even when the client sends nothing.
    if (::poll(&p, 1, 100) <= 0) continue;
    ssize_t n = ::recv(fd, buf, sizeof buf, 0);
    if (n <= 0) return;
    head.append(buf, static_cast<size_t>(n));
  }
  if (kind_ == kHeadersThenStall) {
    // Promises 100 bytes of body and sends none, then keeps the connection open until the server
    // stops.
    if (!SendAll(fd, "HTTP/1.1 200 OK\r\nContent-Type: application/json\r\nContent-Length: 100\r\n\r\n")) return;
    while (Hold(fd, -1)) {
    }
    return;
  }
  if (kind_ == kEchoHead) {
    std::string answer = base::Sprintf("HTTP/1.1 200 OK\r\nContent-Length: %d\r\nConnection: close\r\n\r\n", head.size());
    (void)SendAll(fd, answer + head);
    return;
  }
  if (kind_ == kLongHeaderLine || kind_ == kEndlessHead || kind_ == kTrickledHead) return ServeHead(fd);
  bool chunked = kind_ == kEndlessChunked;
  std::string answer = "HTTP/1.1 200 OK\r\nContent-Type: application/json\r\n";
  answer += chunked ? "Transfer-Encoding: chunked\r\n\r\n" : "Content-Length: 1000000000000000\r\n\r\n";
  Items items;
  std::string piece = R"({"apiVersion":"v1","kind":"List","metadata":{},"items":[)";
  for (; Hold(fd, 0); piece = items.Next()) {
    // Each piece is one chunk, its size in hex: the 56-byte opening goes out under "38".
    std::string framed = chunked ? base::Sprintf("%x\r\n", piece.size()) + piece + "\r\n" : piece;
    if (!SendAll(fd, answer + framed)) return;
    // The response head goes out with the first piece only.
    answer.clear();
    // Counts JSON bytes, without the response head or the chunk framing.
    written_ += piece.size();
  }
}


void HostileServer::ServeHead(int fd) {
  std::string status = "HTTP/1.1 200 OK\r\n";
  if (kind_ == kLongHeaderLine) {
    // One header line with a value of 204800 bytes.
    std::string head = status + "X-Long: " + std::string(200 << 10, 'a') + "\r\nContent-Length: 0\r\n\r\n";
    if (SendAll(fd, head)) written_ += head.size();
    return;
  }
  if (kind_ == kEndlessHead) {
    for (uint64_t i = 0; Hold(fd, 0); ++i) {
      std::string lines = i == 0 ? status : "";
      // Names run on across rounds: i = 3, k = 7 gives X-Item-307. The blank line that would end
      // the head is not sent.
      for (int k = 0; k < 100; ++k) lines += base::Sprintf("X-Item-%d: value\r\n", i * 100 + k);
      if (!SendAll(fd, lines)) return;
      written_ += lines.size();
    }
    return;
  }
  // The status line, then a byte at a time, each in a segment of its own.
  int one = 1;
  ::setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);
  if (!SendAll(fd, status)) return;
  for (char c : std::string_view("X-Trickle: 0123456789\r\nContent-Length: 2\r\n\r\n")) {
    // Hold serves as the pause. The 44 bytes at 25 ms each take at least 1.1 s, although no single
    // gap is long.
    if (!Hold(fd, 25) || !SendAll(fd, std::string_view(&c, 1))) return;
    ++written_;
  }
  SendAll(fd, "ok");
}

void HostileServer::ServeOldTLS(int fd) {
  SSL* ssl = SSL_new(tls_);
  SSL_set_fd(ssl, fd);
  // A blocking socket: a client that stops halfway through the handshake
  // does not hold the server for longer than this.
  timeval wait{.tv_sec = 5, .tv_usec = 0};
  ::setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &wait, sizeof wait);
  if (SSL_accept(ssl) == 1) {
    // Counts completed handshakes only; a client that refuses TLS 1.0 leaves it unchanged.
    ++handshakes_;
    // The first piece a client sends, then the connection closes.
    char buf[4096];
    pollfd p{.fd = fd, .events = POLLIN, .revents = 0};
    // Polls in 50 ms steps, so that a stop ends the wait for a client that sends nothing.
    while (Hold(fd, 0) && ::poll(&p, 1, 50) == 0) {
    }
    int n = SSL_read(ssl, buf, sizeof buf);
    if (n > 0) received_ += static_cast<size_t>(n);
  }
  SSL_free(ssl);
}

// A client context does not verify certificates by default, so a self-signed server can be probed
// too.
base::Result<std::string> HandshakeVersion(int port) {
  std::unique_ptr<SSL_CTX, decltype(&SSL_CTX_free)> ctx(SSL_CTX_new(TLS_client_method()), SSL_CTX_free);
  if (ctx == nullptr) return base::Error("SSL_CTX_new failed");
  struct Socket {
    int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    ~Socket() { ::close(fd); }
  } sock;
  sockaddr_in a = Loopback(port);
  if (::connect(sock.fd, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0) {
    return base::Error(base::Sprintf("connect: %s", std::strerror(errno)));
  }
  // Declared after `sock`, so it is freed before the descriptor closes; SSL_set_fd leaves closing
  // to Socket.
  std::unique_ptr<SSL, decltype(&SSL_free)> ssl(SSL_new(ctx.get()), SSL_free);
  SSL_set_fd(ssl.get(), sock.fd);
  if (SSL_connect(ssl.get()) != 1) {
    char text[256];
    ERR_error_string_n(ERR_get_error(), text, sizeof text);
    // The error queue belongs to the thread; leftovers could be taken for the failure of a later
    // OpenSSL call.
    ERR_clear_error();
    return base::Error(base::Sprintf("handshake: %s", text));
  }
  return std::string(SSL_get_version(ssl.get()));
}

}  // namespace http::testing
