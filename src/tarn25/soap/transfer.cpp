// File uploads and downloads to URLs the server hands out. They go straight
// to the transport: no User-Agent of the client, no tracing.
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <condition_variable>
#include <thread>

#include "base/file.h"
#include "base/format.h"
#include "base/part_file.h"
#include "base/pipe.h"
#include "base/scrub.h"
#include "tarn25/soap/client.h"

namespace tarn25::soap {

namespace {

// A transfer's request. Its errors name the URL masked: the query of an
// address that the server issued holds the transfer's one-use token.
http::Request TransferRequest(const std::string& method, const base::URL& u) {
  std::string url = u.String();
  std::string shown = base::MaskedURL(url);
  return http::Request{.method = method, .url = std::move(url), .shown_url = std::move(shown)};
}

// "download(<url>)", the URL masked as above.
std::string DownloadWhat(const base::URL& u) { return "download(" + base::MaskedURL(u.String()) + ")"; }

// The ticket goes into the Cookie header as the server gave it, so one that
// would add a pair of its own (or break the header) stops the transfer
// before anything is sent. The ticket is a credential: never shown.
base::Error AddParams(http::Request& req, const std::map<std::string, std::string>& headers,
                      const std::optional<http::Cookie>& ticket, bool close) {
  if (ticket && !http::IsCookieName(ticket->name)) {
    return base::Errorf("the ticket's cookie name %q is no valid cookie name", ticket->name);
  }
  if (ticket && !http::IsCookieValue(ticket->value)) {
    return base::Errorf("the ticket for cookie %s is no valid cookie value", ticket->name);
  }
  for (const auto& [name, value] : headers) req.headers.push_back({name, value});
  if (ticket) req.headers.push_back({"Cookie", ticket->name + "=" + ticket->value});
  req.close = close;
  return {};
}

// Reads a file piece by piece.
class FileReader : public json::Reader {
 public:
  explicit FileReader(base::File* f) : f_(f) {}
  size_t Read(char* buf, size_t n, base::Error* err) override {
    ssize_t got = ::read(f_->fd(), buf, n);
    if (got < 0) {
      *err = base::PathError("read", f_->path(), errno);
      return 0;
    }
    if (got == 0) *err = json::EndOfStream();
    return static_cast<size_t>(got);
  }

 private:
  base::File* f_;
};

}  // namespace

base::Error Client::UploadData(const base::Context& ctx, json::Reader* data, const base::URL& u,
                               const Upload& p) {
  std::optional<progress::Reader> pr;
  json::Reader* in = data;
  if (p.Progress) in = &pr.emplace(ctx, p.Progress, data, p.ContentLength);
  http::Request req = TransferRequest(p.Method, u);
  req.headers.push_back({"Content-Type", p.Type});
  if (base::Error err = AddParams(req, p.Headers, p.Ticket, p.Close)) {
    if (pr) pr->Done(err);
    return err;
  }
  req.body_length = p.ContentLength > 0 ? p.ContentLength : -1;
  bool ended = false;
  req.body_reader = [&](char* buf, size_t n) -> base::Result<size_t> {
    size_t total = 0;
    while (!ended && total == 0) {
      base::Error err;
      total = in->Read(buf, n, &err);
      if (err.Is(json::EndOfStream())) {
        ended = true;
      } else if (err) {
        return err;
      }
    }
    return total;
  };
  base::Result<http::Response> resp = Send(ctx, std::move(req));
  base::Error err = resp.ok() ? base::Error() : resp.error();
  if (resp.ok() && resp->status != 200 && resp->status != 201) err = base::Error(resp->status_line);
  if (pr) pr->Done(err);
  return err;
}

base::Error Client::UploadFile(const base::Context& ctx, const std::string& path, const base::URL& u,
                               Upload* p) {
  Upload defaults;
  Upload& params = p != nullptr ? *p : defaults;
  BASE_ASSIGN_OR_RETURN(base::File f, base::Open(path));
  struct stat st;
  if (::fstat(f.fd(), &st) != 0) return base::PathError("stat", path, errno);
  params.ContentLength = st.st_size;
  FileReader r(&f);
  return UploadData(ctx, &r, u, params);
}

base::Result<http::Response> Client::DownloadRequest(const base::Context& ctx, const base::URL& u,
                                                     const Download& p) {
  http::Request req = TransferRequest(p.Method, u);
  BASE_RETURN_IF_ERROR(AddParams(req, p.Headers, p.Ticket, p.Close));
  return Send(ctx, std::move(req));
}

struct Body::State {
  explicit State(const base::Context& parent) : ctx(base::Context::WithCancel(parent)) {}
  base::Context ctx;  // cancelled by Close
  base::Pipe pipe;
  std::thread task;
  std::mutex mu;
  std::condition_variable cv;
  bool headers_in = false, done = false;
  http::Response head;  // status and headers; no body
  base::Error err;      // the transfer's, when it failed before its headers
  int64_t length = -1;
  bool closed = false;
};

Body::Body(std::shared_ptr<State> s) : s_(std::move(s)) {}
Body::~Body() { (void)Close(); }
int Body::Status() const { return s_->head.status; }
const std::string& Body::StatusLine() const { return s_->head.status_line; }
std::string_view Body::Header(std::string_view name) const { return s_->head.HeaderValue(name); }
const std::vector<http::Header>& Body::Headers() const { return s_->head.headers; }
int64_t Body::ContentLength() const { return s_->length; }

size_t Body::Read(char* buf, size_t n, base::Error* err) {
  if (s_->closed) {
    *err = base::Error("read on a closed body");
    return 0;
  }
  base::Result<size_t> got = s_->pipe.Read(buf, n);
  if (!got.ok()) {
    *err = got.error();
    return 0;
  }
  if (*got == 0) *err = json::EndOfStream();
  return *got;
}

base::Error Body::Close() {
  if (s_->closed) return {};
  s_->closed = true;
  s_->pipe.CloseRead();
  s_->ctx.Cancel();
  if (s_->task.joinable()) s_->task.join();
  return {};
}

base::Result<std::unique_ptr<Body>> Client::OpenDownload(const base::Context& ctx, const base::URL& u,
                                                         const Download& p) {
  auto st = std::make_shared<Body::State>(ctx);
  http::Request req = TransferRequest(p.Method, u);
  BASE_RETURN_IF_ERROR(AddParams(req, p.Headers, p.Ticket, p.Close));
  // The task holds the transport and the jar, so the body may outlive this client.
  req.jar = jar_.get();
  st->task = std::thread([transport = HTTP(), jar = jar_, st, req = std::move(req)]() mutable {
    Body::State* s = st.get();
    req.on_headers = [s](int status, const std::string& line, const std::vector<http::Header>& headers) {
      std::lock_guard lock(s->mu);
      s->head.status = status;
      s->head.status_line = line;
      s->head.headers = headers;
      s->headers_in = true;
      s->cv.notify_all();
    };
    req.on_body = [s](std::string_view piece) { return !s->pipe.Write(piece); };
    // The pipe holds a bounded buffer; its reader takes the file where it goes.
    req.unbounded_stream = true;
    base::Result<http::Response> resp = transport->Do(s->ctx, req);
    base::Error werr;
    // Other answers than 2xx keep their (short) body in the response.
    if (resp.ok() && (resp->status < 200 || resp->status >= 300)) werr = s->pipe.Write(resp->body);
    s->pipe.CloseWrite(resp.ok() ? werr : resp.error());
    std::lock_guard lock(s->mu);
    if (!s->headers_in) {
      if (resp.ok()) {
        s->head.status = resp->status;
        s->head.status_line = resp->status_line;
        s->head.headers = resp->headers;
        s->headers_in = true;
      } else {
        s->err = resp.error();
      }
    }
    s->done = true;
    s->cv.notify_all();
  });
  {
    std::unique_lock lock(st->mu);
    st->cv.wait(lock, [&] { return st->headers_in || st->done; });
  }
  auto body = std::make_unique<Body>(st);
  if (!st->headers_in) {
    (void)body->Close();
    return st->err;
  }
  base::Result<int64_t> length = http::ContentLength(st->head.HeaderValue("Content-Length"));
  if (!length.ok()) {
    (void)body->Close();
    return base::Wrap(length.error(), DownloadWhat(u));
  }
  st->length = *length;
  return body;
}

base::Result<std::unique_ptr<Body>> Client::DownloadStream(const base::Context& ctx, const base::URL& u,
                                                           const Download& p) {
  BASE_ASSIGN_OR_RETURN(std::unique_ptr<Body> body, OpenDownload(ctx, u, p));
  if (body->Status() != 200) {
    return base::Error(DownloadWhat(u) + ": " + body->StatusLine());
  }
  return body;
}

base::Result<int64_t> Client::DownloadTo(const base::Context& ctx, const base::URL& u, const Download& p,
                                         const std::function<base::Error(std::string_view)>& out) {
  http::Request req = TransferRequest(p.Method, u);
  BASE_RETURN_IF_ERROR(AddParams(req, p.Headers, p.Ticket, p.Close));
  // A length no answer can have stops the transfer before a byte is handed on.
  base::Result<int64_t> length = int64_t{-1};
  req.on_headers = [&](int status, const std::string&, const std::vector<http::Header>& headers) {
    if (status == 200) length = http::ContentLength(http::HeaderValue(headers, "Content-Length"));
  };
  base::Error sink_err;
  req.on_body = [&](std::string_view piece) {
    if (!length.ok()) return false;
    if (p.Writer != nullptr) sink_err = p.Writer->Write(piece);
    if (!sink_err) sink_err = out(piece);
    return !sink_err;
  };
  // The pieces go to `out` (a file), not to memory.
  req.unbounded_stream = true;
  base::Result<http::Response> resp = Send(ctx, std::move(req));
  if (!length.ok()) return base::Wrap(length.error(), DownloadWhat(u));
  if (sink_err) return sink_err;
  if (!resp.ok()) return resp.error();
  if (resp->status != 200) return base::Error(DownloadWhat(u) + ": " + resp->status_line);
  return *length;
}

base::Error Client::DownloadFile(const base::Context& ctx, const std::string& path, const base::URL& u,
                                 const Download* p) {
  Download defaults;
  // The temporary is made on the first byte of a 200 answer: a refused or
  // broken download leaves `path` as it was.
  base::PartFile file(path);
  return DownloadInto(ctx, u, p != nullptr ? *p : defaults, file, -1);
}

base::Error Client::DownloadInto(const base::Context& ctx, const base::URL& u, const Download& p, base::PartFile& file,
                                 int64_t size) {
  std::optional<progress::Reader> pr;
  json::StringReader none("");
  auto start_progress = [&] {
    if (p.Progress) pr.emplace(ctx, p.Progress, &none, size);
  };
  if (file.IsOpen()) start_progress();
  base::Result<int64_t> n = DownloadTo(ctx, u, p, [&](std::string_view piece) -> base::Error {
    if (!file.IsOpen()) {
      BASE_RETURN_IF_ERROR(file.Open());
      start_progress();
    }
    BASE_RETURN_IF_ERROR(file.Write(piece));
    if (pr) pr->Count(static_cast<int64_t>(piece.size()));
    return {};
  });
  base::Error err = file.Finish(n.ok() ? base::Error() : n.error());
  if (pr) pr->Done(err);
  return err;
}

base::Error Client::WriteFile(const base::Context& ctx, const std::string& path, json::Reader* r, int64_t size,
                              std::shared_ptr<progress::Sinker> sink, json::Writer* extra) {
  BASE_ASSIGN_OR_RETURN(base::File f, base::Create(path, 0600));
  std::optional<progress::Reader> pr;
  json::Reader* in = r;
  if (sink) in = &pr.emplace(ctx, std::move(sink), r, size);
  base::Error result;
  std::string buf(64 * 1024, '\0');
  for (;;) {
    base::Error err;
    size_t n = in->Read(buf.data(), buf.size(), &err);
    std::string_view piece(buf.data(), n);
    if (n > 0 && extra != nullptr) result = extra->Write(piece);
    if (n > 0 && !result) result = f.Write(piece);
    if (result) break;
    if (err.Is(json::EndOfStream())) break;
    if (err) {
      result = err;
      break;
    }
  }
  base::Error closed = f.Close();
  if (!result) result = closed;
  if (pr) pr->Done(result);
  return result;
}

}  // namespace tarn25::soap
