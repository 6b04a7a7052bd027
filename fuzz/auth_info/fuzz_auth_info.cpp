// Fuzzes the authentication info a cluster publishes (its public configmap)
// and the cluster object's FQDN variables: any body reads or fails with an
// error; what reads gives a login kubeconfig that is written and reads back
// the same.
#include <cstddef>
#include <cstdint>
#include <string_view>

#include "auth/auth.h"
#include "auth/gravotelinfo.h"
#include "auth/utils.h"
#include "fuzz/check.h"
#include "json/json.h"
#include "kube/kubeconfig.h"

namespace {

using fuzz::Check;

const json::Value& Cluster() {
  static const json::Value* c = new json::Value(*json::Parse(
      R"({"server":"https://10.0.0.5:6443","certificate-authority-data":"LS0tLS1CRUdJTiBDRVJUSUZJQ0FURS0tLS0tCg=="})"));
  return *c;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  std::string_view body(reinterpret_cast<const char*>(data), size);
  auto info = gravotelinfo::ByteArrayToGravotelInfo(body);
  if (info.ok()) {
    for (std::string_view fqdn : {"", "wc-1.wendrel.local"}) {
      auto cfg = auth::GetQelGravotelKubeconfig(Cluster(), *info, "wc-1", "ns-1", "aud-52b0", fqdn);
      Check(cfg.ok());
      auto text = cfg->Serialize();
      Check(text.ok());
      auto back = kube::Kubeconfig::Parse(*text);
      Check(back.ok() && back->doc() == cfg->doc());
    }
  } else {
    Check(info.error().Message().starts_with("error parsing http response body"));
  }
  auto doc = json::Parse(body);
  if (doc.ok()) (void)auth::GetFqdnVariableFromClusterObject(*doc);
  return 0;
}
