// A minimal HTTP CONNECT proxy on loopback for tests: every tunnel it opens
// leads to one fixed port on 127.0.0.1, whatever host the client names, the
// way the management server's tunnel reaches the server behind it.
#pragma once

#include <atomic>
#include <thread>
#include <vector>

namespace tarn25::testing {

class TunnelProxy {
 public:
  explicit TunnelProxy(int target_port);
  ~TunnelProxy();
  int port() const { return port_; }
  // How many tunnels were opened.
  int tunnels() const { return tunnels_.load(); }

 private:
  void Serve();
  static void Pump(int a, int b);

  int target_;
  int listen_fd_ = -1;
  int port_ = 0;
  std::atomic<bool> stop_{false};
  std::atomic<int> tunnels_{0};
  std::thread accept_;
  std::vector<std::thread> conns_;
};

}  // namespace tarn25::testing
