// Fuzzes what the kubeconfig and registration commands read of a context
// of the consumption service: the input is the context's kubeconfig file,
// and its first line the context's endpoint. The endpoint gives its scheme
// and host, which read back the same, or an error of one line; the file
// gives the CA data of the context's cluster, or an error of one line.
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

#include "cmd/cluster/wbq.h"
#include "config/types.h"
#include "fuzz/check.h"
#include "fuzz/one_line.h"
#include "fuzz/temp_file.h"
#include "kube/kubeconfig.h"

namespace {

using fuzz::Check;

// Removed when the process ends.
fuzz::TempFile& File() {
  static fuzz::TempFile f(".yaml");
  return f;
}

void Endpoint(std::string_view endpoint) {
  auto fqdn = cluster::EndpointToFqdn(endpoint);
  if (!fqdn.ok()) {
    fuzz::CheckOneLine(fqdn.error(), endpoint);
    return;
  }
  size_t sep = fqdn->find("://");
  Check(sep != std::string::npos);
  Check(fqdn->find_first_of("/?#", sep + 3) == std::string::npos);
  // Scheme and host alone read as themselves. A host with a zone comes out
  // unescaped, as the URL reader gives it, and an endpoint without scheme
  // or host gives a bare "://": neither need read again.
  if (sep == 0 || sep + 3 == fqdn->size() || fqdn->find('%') != std::string::npos) return;
  auto again = cluster::EndpointToFqdn(*fqdn);
  Check(again.ok() && *again == *fqdn);
}

config::Context Yonderlake(const std::string& path, std::string_view kube_context) {
  config::Context ctx;
  ctx.Name = "wbq-prod-1";
  ctx.ContextType = config::kContextTypeYonderlake;
  ctx.ClusterOpts = config::ClusterServer{.Endpoint = "https://wendrel.local:443/wbq",
                                          .Path = path,
                                          .Context = std::string(kube_context)};
  ctx.AdditionalMetadata.Set("namespaceName", "team-a");
  ctx.AdditionalMetadata.Set("tenantName", "halvex-system-user");
  return ctx;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  std::string_view in(reinterpret_cast<const char*>(data), size);
  Endpoint(in.substr(0, in.find('\n')));

  const std::string& path = File().Write(in);
  std::string current = "prod-1";
  if (auto cfg = kube::Kubeconfig::Parse(in); cfg.ok()) current = std::string(cfg->CurrentContext());
  for (std::string_view name : {std::string_view("prod-1"), std::string_view(current)}) {
    config::Context ctx = Yonderlake(path, name);
    auto ca = cluster::ContextCertificateAuthority(ctx);
    if (!ca.ok()) fuzz::CheckOneLine(ca.error(), in);
    auto info = cluster::getWBQInforamtion(ctx);
    Check(info.ok() == ca.ok());
    if (info.ok()) {
      Check(info->CertificateAuthorityData == *ca && info->Namespace == "team-a" &&
            info->QelaTenantName == "halvex-system-user" && info->QelaFqdn == "https://wendrel.local:443");
    }
  }
  return 0;
}
