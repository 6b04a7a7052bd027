#include "tunnel_proxy.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <string>

namespace tarn25::testing {

namespace {

int Connect(int port) {
  int fd = socket(AF_INET, SOCK_STREAM, 0);
  sockaddr_in a{};
  a.sin_family = AF_INET;
  a.sin_port = htons(static_cast<uint16_t>(port));
  a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  if (connect(fd, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0) {
    close(fd);
    return -1;
  }
  return fd;
}

bool WriteAll(int fd, const char* p, size_t n) {
  while (n > 0) {
    ssize_t w = write(fd, p, n);
    if (w <= 0) return false;
    p += w;
    n -= static_cast<size_t>(w);
  }
  return true;
}

}  // namespace

TunnelProxy::TunnelProxy(int target_port) : target_(target_port) {
  listen_fd_ = socket(AF_INET, SOCK_STREAM, 0);
  sockaddr_in a{};
  a.sin_family = AF_INET;
  a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  bind(listen_fd_, reinterpret_cast<sockaddr*>(&a), sizeof a);
  socklen_t len = sizeof a;
  getsockname(listen_fd_, reinterpret_cast<sockaddr*>(&a), &len);
  port_ = ntohs(a.sin_port);
  listen(listen_fd_, 16);
  accept_ = std::thread([this] { Serve(); });
}

TunnelProxy::~TunnelProxy() {
  stop_ = true;
  shutdown(listen_fd_, SHUT_RDWR);
  accept_.join();
  close(listen_fd_);
  for (auto& t : conns_) t.join();
}

void TunnelProxy::Serve() {
  while (!stop_) {
    pollfd p{listen_fd_, POLLIN, 0};
    if (poll(&p, 1, 20) <= 0) continue;
    int c = accept(listen_fd_, nullptr, nullptr);
    if (c < 0) continue;
    conns_.emplace_back([this, c] {
      std::string head;
      char ch;
      while (head.find("\r\n\r\n") == std::string::npos && read(c, &ch, 1) == 1) head += ch;
      int up = head.starts_with("CONNECT ") ? Connect(target_) : -1;
      if (up < 0) {
        static const char kBad[] = "HTTP/1.1 502 Bad Gateway\r\nContent-Length: 0\r\n\r\n";
        WriteAll(c, kBad, sizeof kBad - 1);
        close(c);
        return;
      }
      ++tunnels_;
      static const char kOK[] = "HTTP/1.1 200 Connection established\r\n\r\n";
      if (WriteAll(c, kOK, sizeof kOK - 1)) Pump(c, up);
      close(up);
      close(c);
    });
  }
}

void TunnelProxy::Pump(int a, int b) {
  char buf[16384];
  for (;;) {
    pollfd p[2] = {{a, POLLIN, 0}, {b, POLLIN, 0}};
    if (poll(p, 2, 5000) <= 0) return;
    for (int i = 0; i < 2; ++i) {
      if (!(p[i].revents & (POLLIN | POLLHUP))) continue;
      ssize_t n = read(p[i].fd, buf, sizeof buf);
      if (n <= 0 || !WriteAll(i == 0 ? b : a, buf, static_cast<size_t>(n))) return;
    }
  }
}

}  // namespace tarn25::testing
