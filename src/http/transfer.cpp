/*
 * Configures a libcurl easy handle and drives it to its end, stopping early when the context ends
 * or a phase takes too long. The settings functions must run before Perform, as must
 * Watch::Install, through which the watch learns that the connection is ready. Perform then asks
 * the watch on each turn, and the watch applies the connect, the handshake or the stall limit
 * according to how far the transfer has come.
 */
#include "http/transfer.h"

#include <mutex>
#include <utility>

#include "base/file.h"
#include "base/format.h"

namespace http {

namespace {

// Long waits in the transfer loop are cut so cancellation is seen promptly.
constexpr int kPollMillis = 25;

// CURL_BLOB_COPY makes libcurl keep its own copy, so `data` may go away after the call.
void SetBlob(CURL* easy, CURLoption opt, const std::string& data) {
  curl_blob blob{const_cast<char*>(data.data()), data.size(), CURL_BLOB_COPY};
  curl_easy_setopt(easy, opt, &blob);
}

}  // namespace

void InitCurl() {
  static std::once_flag once;
  std::call_once(once, [] { curl_global_init(CURL_GLOBAL_DEFAULT); });
}

void SetTLS(CURL* easy, const TLSOptions& tls) {
  // `insecure` wins: with both given, the CA data is not installed.
  if (tls.insecure) {
    curl_easy_setopt(easy, CURLOPT_SSL_VERIFYPEER, 0L);
    curl_easy_setopt(easy, CURLOPT_SSL_VERIFYHOST, 0L);
  } else if (!tls.ca_data.empty()) {
    SetBlob(easy, CURLOPT_CAINFO_BLOB, tls.ca_data);
  }
  // Clears libcurl's default bundle and folder; the blob set above is a separate option and stays.
  if (tls.only_given_cas) {
    curl_easy_setopt(easy, CURLOPT_CAPATH, nullptr);
    curl_easy_setopt(easy, CURLOPT_CAINFO, nullptr);
  }
  // TLS 1.2 at the least, whatever the system's OpenSSL configuration allows:
  // older versions are broken, and a server that offers only them must not get
  // the request (a bearer token, a password).
  curl_easy_setopt(easy, CURLOPT_SSLVERSION, static_cast<long>(CURL_SSLVERSION_TLSv1_2));
  curl_easy_setopt(easy, CURLOPT_PROXY_SSLVERSION, static_cast<long>(CURL_SSLVERSION_TLSv1_2));
  if (!tls.cert_data.empty()) {
    SetBlob(easy, CURLOPT_SSLCERT_BLOB, tls.cert_data);
    curl_easy_setopt(easy, CURLOPT_SSLCERTTYPE, "PEM");
  }
  if (!tls.key_data.empty()) {
    SetBlob(easy, CURLOPT_SSLKEY_BLOB, tls.key_data);
    curl_easy_setopt(easy, CURLOPT_SSLKEYTYPE, "PEM");
  }
}

// Data already in memory wins over a file. A failed read returns at once, with the earlier pairs
// filled in.
base::Error ReadFiles(TLSOptions& tls) {
  for (auto [data, file] : {std::pair{&tls.ca_data, &tls.ca_file}, std::pair{&tls.cert_data, &tls.cert_file},
                            std::pair{&tls.key_data, &tls.key_file}}) {
    if (!data->empty() || file->empty()) continue;
    BASE_ASSIGN_OR_RETURN(*data, base::ReadUserFile(*file));
  }
  return {};
}

void SetConnection(CURL* easy, const ClientOptions& opts, bool close) {
  if (!opts.unix_socket.empty()) curl_easy_setopt(easy, CURLOPT_UNIX_SOCKET_PATH, opts.unix_socket.c_str());
  // 2TLS offers HTTP/2 on https alone; plain http stays on 1.1.
  curl_easy_setopt(easy, CURLOPT_HTTP_VERSION,
                   static_cast<long>(opts.http2 ? CURL_HTTP_VERSION_2TLS : CURL_HTTP_VERSION_1_1));
  curl_easy_setopt(easy, CURLOPT_TCP_KEEPALIVE, 1L);
  curl_easy_setopt(easy, CURLOPT_TCP_KEEPIDLE, 30L);
  curl_easy_setopt(easy, CURLOPT_TCP_KEEPINTVL, 30L);
  curl_easy_setopt(easy, CURLOPT_MAXAGE_CONN, 90L);
  if (close) curl_easy_setopt(easy, CURLOPT_FORBID_REUSE, 1L);
}

void Watch::Install(CURL* easy) {
  curl_easy_setopt(easy, CURLOPT_PREREQFUNCTION, OnReady);
  curl_easy_setopt(easy, CURLOPT_PREREQDATA, this);
  // A backstop only: the watch keeps each phase to its own limit.
  curl_easy_setopt(easy, CURLOPT_CONNECTTIMEOUT_MS, static_cast<long>((connect_ + handshake_).Milliseconds() + 1000));
}

// libcurl calls this once the connection is ready, just before the request goes out. The stall
// limit counts from here.
int Watch::OnReady(void* user, char*, char*, int, int) {
  auto* w = static_cast<Watch*>(user);
  w->ready_ = true;
  w->last_ = Steady::now();
  return CURL_PREREQFUNC_OK;
}

bool Watch::Connected(CURL* easy) {
  // The remote port is known once TCP is connected.
  long port = 0;
  if (!connected_ && curl_easy_getinfo(easy, CURLINFO_PRIMARY_PORT, &port) == CURLE_OK && port > 0) {
    connected_ = Steady::now();
  }
  return connected_.has_value();
}

// The connect limit runs from the watch's construction, the handshake limit from the first turn
// that saw TCP connected, the stall limit from the last movement.
std::string Watch::Passed(CURL* easy) {
  Steady::time_point now = Steady::now();
  if (!ready_) {
    if (!Connected(easy)) {
      return Over(now - started_, connect_) ? base::Sprintf("no connection to %s within %v", server_, connect_) : "";
    }
    return Over(now - *connected_, handshake_)
               ? base::Sprintf("no TLS handshake with %s within %v", server_, handshake_)
               : "";
  }
  if (!stall_) return "";
  curl_off_t up = 0, down = 0;
  long head = 0, sent = 0;
  curl_easy_getinfo(easy, CURLINFO_SIZE_UPLOAD_T, &up);
  curl_easy_getinfo(easy, CURLINFO_SIZE_DOWNLOAD_T, &down);
  curl_easy_getinfo(easy, CURLINFO_HEADER_SIZE, &head);
  curl_easy_getinfo(easy, CURLINFO_REQUEST_SIZE, &sent);
  // Any change in the sum counts as movement. moved_ starts at -1, which no sum equals, so the
  // first turn sets the clock.
  int64_t moved = static_cast<int64_t>(up) + static_cast<int64_t>(down) + head + sent;
  if (moved != moved_) {
    moved_ = moved;
    last_ = now;
  }
  return Over(now - last_, *stall_) ? base::Sprintf("%s sent nothing for %v", server_, *stall_) : "";
}

// Whole milliseconds, compared strictly: a limit of 10 s has passed at 10001 ms.
bool Watch::Over(Steady::duration d, base::Duration limit) {
  return std::chrono::duration_cast<std::chrono::milliseconds>(d).count() > limit.Milliseconds();
}

// A finished transfer is seen before a cancellation, and a cancellation before a limit. The handle
// leaves `multi` on each way out of the loop.
LoopEnd Perform(CURLM* multi, CURL* easy, const base::Context& ctx, Watch& watch) {
  LoopEnd end;
  curl_multi_add_handle(multi, easy);
  for (bool done = false; !done;) {
    int running = 0;
    if (curl_multi_perform(multi, &running) != CURLM_OK) {
      end.code = CURLE_FAILED_INIT;
      break;
    }
    int queued = 0;
    while (CURLMsg* msg = curl_multi_info_read(multi, &queued)) {
      if (msg->msg == CURLMSG_DONE) {
        end.code = msg->data.result;
        done = true;
      }
    }
    if (done) break;
    if ((end.ctx_err = ctx.Err())) break;
    if (!(end.limit_passed = watch.Passed(easy)).empty()) break;
    int events = 0;
    // Returns early on socket activity. A wait that merely ran out reports no events and must not
    // reset the stall clock.
    curl_multi_poll(multi, nullptr, 0, kPollMillis, &events);
    if (events > 0) watch.Moved();
  }
  curl_multi_remove_handle(multi, easy);
  return end;
}

}  // namespace http
