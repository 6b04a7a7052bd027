// File uploads and downloads to URLs the server hands out. They go straight
// to the transport: no User-Agent of the client, no tracing.
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include "base/file.h"
#include "base/format.h"
#include "tarn25/soap/client.h"

namespace tarn25::soap {

namespace {

void AddParams(http::Request& req, const std::map<std::string, std::string>& headers,
               const std::optional<http::Cookie>& ticket, bool close) {
  for (const auto& [name, value] : headers) req.headers.push_back({name, value});
  if (ticket) req.headers.push_back({"Cookie", ticket->name + "=" + ticket->value});
  req.close = close;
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
  http::Request req{.method = p.Method, .url = u.String()};
  req.headers.push_back({"Content-Type", p.Type});
  AddParams(req, p.Headers, p.Ticket, p.Close);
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
  http::Request req{.method = p.Method, .url = u.String()};
  AddParams(req, p.Headers, p.Ticket, p.Close);
  return Send(ctx, std::move(req));
}

base::Result<int64_t> Client::DownloadTo(const base::Context& ctx, const base::URL& u, const Download& p,
                                         const std::function<base::Error(std::string_view)>& out) {
  http::Request req{.method = p.Method, .url = u.String()};
  AddParams(req, p.Headers, p.Ticket, p.Close);
  base::Error sink_err;
  req.on_body = [&](std::string_view piece) {
    if (p.Writer != nullptr) sink_err = p.Writer->Write(piece);
    if (!sink_err) sink_err = out(piece);
    return !sink_err;
  };
  base::Result<http::Response> resp = Send(ctx, std::move(req));
  if (sink_err) return sink_err;
  if (!resp.ok()) return resp.error();
  if (resp->status != 200) return base::Error(base::Sprintf("download(%s): %s", u.String(), resp->status_line));
  std::string_view length = resp->HeaderValue("Content-Length");
  return length.empty() ? int64_t{-1} : static_cast<int64_t>(std::stoll(std::string(length)));
}

base::Error Client::DownloadFile(const base::Context& ctx, const std::string& path, const base::URL& u,
                                 const Download* p) {
  Download defaults;
  const Download& params = p != nullptr ? *p : defaults;
  // The file is made on the first byte of a 200 answer, so a refused
  // download leaves nothing behind.
  std::optional<base::File> file;
  std::optional<progress::Reader> pr;
  json::StringReader none("");
  int64_t written = 0;
  base::Result<int64_t> n = DownloadTo(ctx, u, params, [&](std::string_view piece) -> base::Error {
    if (!file) {
      BASE_ASSIGN_OR_RETURN(base::File f, base::Create(path, 0600));
      file.emplace(std::move(f));
      if (params.Progress) pr.emplace(ctx, params.Progress, &none, -1);
    }
    BASE_RETURN_IF_ERROR(file->Write(piece));
    written += static_cast<int64_t>(piece.size());
    if (pr) pr->Count(static_cast<int64_t>(piece.size()));
    return {};
  });
  base::Error err = n.ok() ? base::Error() : n.error();
  if (!file && !err) {
    // An empty 200 answer: an empty file.
    BASE_ASSIGN_OR_RETURN(base::File f, base::Create(path, 0600));
    file.emplace(std::move(f));
  }
  if (file) {
    base::Error cerr = file->Close();
    if (!err) err = cerr;
  }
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
