// Fuzzes the lookup service's registration list as the service client reads
// it: the reply envelope decodes or fails, and what decodes gives each
// endpoint's thumbprint, which is the SHA-1 text of the first trust entry
// when that entry is one whole certificate and empty with one log line of
// one line otherwise. An endpoint's host key carries a port.
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "base/base64.h"
#include "base/url.h"
#include "fuzz/check.h"
#include "tarn25/lookup/lookup.h"

namespace {

using fuzz::Check;
namespace lookup = tarn25::lookup;

std::vector<std::string>& Lines() {
  static std::vector<std::string> lines;
  return lines;
}

// The resolver of the lookup service client: the registry, then "lookup:".
const tarn25::soap::TypeResolver& Types() {
  static const tarn25::soap::TypeResolver types = [] {
    lookup::SetLogger([](const std::string& line) { Lines().push_back(line); });
    auto api = tarn25::soap::Client::New("https://wendrel.local/sdk", false);
    if (!api.ok()) __builtin_trap();
    return (*api)->NewServiceClient(lookup::kPath, "lookup")->Types;
  }();
  return types;
}

void Endpoint(const lookup::types::LookupServiceRegistrationEndpoint& e) {
  Lines().clear();
  std::string print = lookup::EndpointThumbprint(e);
  if (e.SslTrust.empty()) {
    Check(print.empty() && Lines().empty());
  } else if (print.empty()) {
    Check(Lines().size() == 1);
    const std::string& line = Lines()[0];
    Check(line.starts_with("base64.Decode(\"") || line.starts_with("x509.ParseCertificate(\""));
    Check(line.find_first_of("\r\n") == std::string::npos);
  } else {
    auto der = base::StdEncoding.Decode(e.SslTrust[0]);
    Check(der.ok() && Lines().empty());
    Check(print == tarn25::soap::ThumbprintSHA1(*der) && print.size() == 59);
  }
  auto u = base::URL::Parse(e.Url);
  if (!u.ok()) return;
  std::string key = tarn25::soap::HostKey(u->host);
  Check(key == u->host || key == u->host + ":443");
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  std::string_view in(reinterpret_cast<const char*>(data), size);
  lookup::methods::ListBody body;
  base::Error err = tarn25::soap::DecodeEnvelope(in, Types(), body);
  if (err) {
    Check(!body.Res && !body.Fault_);
    return 0;
  }
  if (!body.Res) return 0;
  for (const auto& reg : body.Res->Returnval) {
    for (const auto& e : reg.ServiceEndpoints) Endpoint(e);
  }
  return 0;
}
