// Request tracing: a process-wide provider of trace files, and the scrubbing
// that masks secrets on their way into them.
//
//   debug::SetProvider(std::make_shared<debug::FileProvider>("/tmp/trace"));  // before building clients
//   ... every SOAP, JSON and REST exchange of a client built afterwards
//       writes 1-0001.req.headers, 1-0001.req.xml, 1-0001.res.headers, 1-0001.res.xml
//
// Every write to a FileProvider's file is scrubbed: the text of secret
// elements (every member the catalogue marks secret, "password",
// "vqSessionCookie", token assertions), secret JSON members and the
// Authorization, Cookie, Set-Cookie and halvex-api-session-id header values
// become eight asterisks, and so does the query of every URL a reply or a
// request holds as a whole element text or JSON string (a guest transfer's
// one-use token), also when a secret arrives split over several writes. Files are created with mode 0600 and never follow a link.
//
// Thread-safety: SetProvider is called before clients are built; the rest
// may be used from any number of threads.
#pragma once

#include <memory>
#include <mutex>
#include <string>
#include <string_view>
#include <vector>

#include "base/error.h"
#include "base/result.h"
#include "base/scrub.h"

namespace tarn25::debug {

// A writable, closable trace stream.
class WriteCloser {
 public:
  virtual ~WriteCloser() = default;
  virtual base::Error Write(std::string_view data) = 0;
  // Closing a second time does nothing.
  virtual base::Error Close() = 0;
};

class Provider {
 public:
  virtual ~Provider() = default;
  // Closes everything still open.
  virtual void Flush() = 0;
  virtual std::shared_ptr<WriteCloser> NewFile(std::string_view name) = 0;
};

// Flushes the provider installed before, if any, and installs `p` (none: off).
void SetProvider(std::shared_ptr<Provider> p);
bool Enabled();
// A file of the installed provider; nullptr when none is installed or the
// file could not be made.
std::shared_ptr<WriteCloser> NewFile(std::string_view name);

// Masks the secrets of a whole text (see above); `headers` for a header dump.
std::string Scrub(std::string_view data, bool headers = false);

// The masking of one stream: text is held back only while it may be part
// of a secret whose end has not arrived.
class Scrubber {
 public:
  explicit Scrubber(bool headers);
  // The text that can be written now.
  std::string Write(std::string_view data) { return scrub_.Write(data); }
  // The rest, at the end of the stream (an unfinished secret stays masked).
  std::string Finish() { return scrub_.Finish(); }

 private:
  base::Scrubber scrub_;
};

// Trace files in a folder.
class FileProvider : public Provider {
 public:
  explicit FileProvider(std::string path) : Path(std::move(path)) {}
  void Flush() override;
  std::shared_ptr<WriteCloser> NewFile(std::string_view name) override;

  const std::string Path;

 private:
  std::mutex mu_;
  std::vector<std::shared_ptr<WriteCloser>> files_;
};

// The scrubbing writer over an open file descriptor, which it owns.
std::shared_ptr<WriteCloser> NewFileWriterCloser(int fd, std::string name);

}  // namespace tarn25::debug
