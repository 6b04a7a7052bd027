// Fuzzes what a Kubernetes API server and an exec credential plug-in answer:
// any error body becomes an error whose text and reason agree with its
// payload, and any plug-in output is a usable credential or an error.
#include <cstddef>
#include <cstdint>
#include <string_view>

#include "fuzz/check.h"
#include "fuzz/one_line.h"
#include "kube/exec_credential.h"
#include "kube/status.h"

namespace {

using fuzz::Check;

constexpr int kCodes[] = {400, 401, 403, 404, 409, 410, 422, 429, 500, 503, 504, 418};

void Status(int code, std::string_view body) {
  base::Error err = kube::StatusErrorFrom(code, body);
  Check(static_cast<bool>(err) && !err.Message().empty());
  const auto* p = err.Find<kube::StatusError>();
  Check(p != nullptr);
  Check(err.Message() == p->message);
  Check(kube::ReasonOf(err) == p->reason);
  Check(kube::IsNotFound(err) == (p->reason == kube::reason::kNotFound));
  if (p->status.is_null()) Check(p->code == code);
}

void Credential(std::string_view out, std::string_view api_version) {
  kube::ExecConfig cfg;
  cfg.api_version = std::string(api_version);
  cfg.command = "wendrel-login";
  auto c = kube::ParseExecCredential(out, cfg);
  if (!c.ok()) {
    fuzz::CheckOneLine(c.error(), out);
    return;
  }
  Check(!c->token.empty() || !c->cert_data.empty());
  Check(c->cert_data.empty() == c->key_data.empty());
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size == 0) return 0;
  std::string_view body(reinterpret_cast<const char*>(data) + 1, size - 1);
  Status(kCodes[data[0] % std::size(kCodes)], body);
  Credential(body, data[0] % 2 == 0 ? "client.authentication.k8s.io/v1" : "client.authentication.k8s.io/v1beta1");
  return 0;
}
