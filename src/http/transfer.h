// One libcurl transfer on a handle of its own: the handle, its TLS and
// connection settings, the limits of its phases and the loop that runs it.
// A Client's requests and the handshake-only certificate fetch both run on
// these.
//
//   Client::Handle h;
//   SetTLS(h.easy, tls);                   // files already read (ReadFiles)
//   SetConnection(h.easy, opts, false);
//   Watch watch(server, connect, handshake, stall);
//   watch.Install(h.easy);
//   LoopEnd end = Perform(h.multi, h.easy, ctx, watch);
//   if (end.cut()) ...                     // the context or a phase limit ended it
//
// Thread-safety: a handle and its watch belong to one transfer at a time.
#pragma once

#include <curl/curl.h>

#include <chrono>
#include <cstdint>
#include <map>
#include <optional>
#include <string>

#include "base/context.h"
#include "base/duration.h"
#include "base/error.h"
#include "http/http.h"
#include "http/pin.h"

namespace http {

// libcurl's process-wide set-up, once, before its first handle.
void InitCurl();

struct Client::Handle {
  Handle() : multi(curl_multi_init()), easy(curl_easy_init()) {}
  ~Handle() {
    curl_easy_cleanup(easy);
    curl_multi_cleanup(multi);
  }
  CURLM* multi;
  CURL* easy;
  // The pinning check of the handle's connections: it lives as long as the
  // connections it is installed on.
  PinCheck pin;
  // "host:port" -> the thumbprint that let its kept connections in.
  std::map<std::string, std::string> admitted_by;
};

// The handle's TLS settings of `tls`, all but the pinning check. Files
// must have been read into the data fields (ReadFiles).
void SetTLS(CURL* easy, const TLSOptions& tls);

// Files are read once; their contents then travel as in-memory blobs.
base::Error ReadFiles(TLSOptions& tls);

// The socket, the protocol and how long a connection is kept.
void SetConnection(CURL* easy, const ClientOptions& opts, bool close);

constexpr base::Duration kConnectTimeout = 30 * base::Second;
constexpr base::Duration kHandshakeTimeout = 10 * base::Second;
constexpr base::Duration Or(base::Duration given, base::Duration fallback) {
  return given > base::Duration() ? given : fallback;
}
// Above any answer a server of ours takes to think (an API server ends its
// own requests after a minute).
constexpr base::Duration kStallTimeout = 2 * base::Minute;

// The phases of one transfer and their limits: the connection, the TLS
// handshake, then no byte either way for too long while the answer is
// awaited. Read on the transfer loop's every turn.
class Watch {
 public:
  using Steady = std::chrono::steady_clock;
  Watch(std::string server, base::Duration connect, base::Duration handshake, std::optional<base::Duration> stall)
      : server_(std::move(server)), connect_(connect), handshake_(handshake), stall_(stall) {}

  // Its limits on `easy`: the watch learns there when the connection is ready.
  void Install(CURL* easy);

  // Bytes came or went on the connection: a head that trickles in, a
  // byte at a time, moves no count of libcurl's until its line is whole.
  void Moved() { last_ = Steady::now(); }

  // Whether TCP is connected: the handshake's time runs from there.
  bool Connected(CURL* easy);

  // Empty while every limit holds; else the words of the one that passed.
  std::string Passed(CURL* easy);

 private:
  // The connection is made (or a kept one taken) and the request goes out.
  static int OnReady(void* user, char*, char*, int, int);
  static bool Over(Steady::duration d, base::Duration limit);

  std::string server_;
  base::Duration connect_, handshake_;
  std::optional<base::Duration> stall_;
  Steady::time_point started_ = Steady::now();
  std::optional<Steady::time_point> connected_;
  bool ready_ = false;
  Steady::time_point last_{};
  int64_t moved_ = -1;
};

// How a transfer loop ended: libcurl's result, or what cut it off.
struct LoopEnd {
  CURLcode code = CURLE_OK;
  base::Error ctx_err;       // the context's cancellation or deadline
  std::string limit_passed;  // the words of the watch's limit that passed
  bool cut() const { return ctx_err || !limit_passed.empty(); }
};

// Runs `easy` on `multi` to its end: the context (cancellation and deadline)
// and the watch's limits are checked between polls.
LoopEnd Perform(CURLM* multi, CURL* easy, const base::Context& ctx, Watch& watch);

}  // namespace http
