// Fuzzes the files the SOAP client reads, each input being all three:
// - a thumbprint file, listed after a path that does not exist: each line
//   with a blank records its thumbprint for the host before it (an empty one
//   removes the host), the last line for a host winning;
// - a root-certificate file: it fails with one line when it holds no
//   certificate, and otherwise the pool it gives reads back to itself;
// - a saved session: it fails with one line or restores a client whose saved
//   form restores the same client again.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <map>
#include <memory>
#include <string>
#include <string_view>

#include "fuzz/check.h"
#include "fuzz/one_line.h"
#include "fuzz/temp_file.h"
#include "json/value.h"
#include "tarn25/soap/client.h"

namespace {

using fuzz::Check;
namespace soap = tarn25::soap;

std::shared_ptr<soap::Client> NewClient() {
  auto c = soap::Client::New("https://wendrel.local/sdk", false);
  if (!c.ok()) std::abort();
  return *c;
}

void Thumbprints(std::string_view in, const std::string& path) {
  std::shared_ptr<soap::Client> c = NewClient();
  Check(!c->LoadThumbprints(path + ".missing:" + path));
  // What the lines ask for, by host key.
  std::map<std::string, std::string> want;
  for (size_t start = 0; start < in.size();) {
    size_t nl = in.find('\n', start);
    std::string_view line = in.substr(start, nl == std::string_view::npos ? std::string_view::npos : nl - start);
    start = nl == std::string_view::npos ? in.size() : nl + 1;
    if (line.ends_with('\r')) line.remove_suffix(1);
    size_t blank = line.find(' ');
    if (blank != std::string_view::npos) want[soap::HostKey(line.substr(0, blank))] = line.substr(blank + 1);
  }
  for (const auto& [host, print] : want) {
    Check(c->Thumbprint(host) == print);
    if (!print.empty()) Check(c->KnownThumbprint(print));
  }
}

void RootCAs(fuzz::TempFile& file, const std::string& path) {
  std::shared_ptr<soap::Client> c = NewClient();
  base::Error err = c->SetRootCAs(path);
  std::string pool = c->TransportOptions().tls.ca_data;
  if (err) {
    fuzz::CheckOneLine(err, path);
    Check(err.Message() == "invalid certificate '" + path + "', cannot be used as a trusted CA certificate");
    Check(pool.empty());
    return;
  }
  Check(pool.starts_with("-----BEGIN CERTIFICATE-----\n") && pool.ends_with("-----END CERTIFICATE-----\n"));
  Check(!c->SetRootCAs(file.Write(pool)) && c->TransportOptions().tls.ca_data == pool);
}

// A saved form with the cookies' lifetimes left out: they are kept as
// seconds from now and may lose one between two writes.
std::string Timeless(const soap::Client& c) {
  auto v = json::Parse(c.MarshalJSON());
  Check(v.ok());
  std::string out = v->ToString();
  for (size_t at = out.find("; Max-Age="); at != std::string::npos; at = out.find("; Max-Age=", at + 1)) {
    size_t end = out.find_first_not_of("0123456789", at + 10);
    out.erase(at + 10, end - at - 10);
  }
  return out;
}

void Session(std::string_view in) {
  auto c = soap::Client::UnmarshalJSON(in);
  if (!c.ok()) {
    fuzz::CheckOneLine(c.error(), in);
    return;
  }
  std::string saved = (*c)->MarshalJSON();
  auto again = soap::Client::UnmarshalJSON(saved);
  Check(again.ok());
  Check((*again)->URL().String() == (*c)->URL().String() && (*again)->Insecure() == (*c)->Insecure());
  Check((*again)->Version == (*c)->Version && (*again)->UsesJSON() == (*c)->UsesJSON());
  Check(Timeless(**again) == Timeless(**c));
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  static fuzz::TempFile file(".pem");
  std::string_view in(reinterpret_cast<const char*>(data), size);
  const std::string path = file.Write(in);
  Thumbprints(in, path);
  RootCAs(file, path);
  Session(in);
  return 0;
}
