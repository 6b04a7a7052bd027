// Fuzzes what the cluster client reads of a supervisor's answers: one
// document answers every read and list of the client's queries, and serves
// as the operation-status annotation and as the discovery answers. Each
// query gives a value or an error of one line; a list keeps every item of
// the answer; an operation status written out reads back the same; the
// group versions to search start with the preferred one, once.
#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "apis/kubernetes_v1alpha1.h"
#include "apis/run_v1alpha2.h"
#include "base/strings.h"
#include "base/time.h"
#include "capi/controlplane_v1beta2.h"
#include "capi/core_v1beta2.h"
#include "capi/raw.h"
#include "clusterclient/client.h"
#include "clusterclient/testing/stub_clients.h"
#include "fuzz/check.h"
#include "fuzz/one_line.h"
#include "fuzz/temp_file.h"
#include "json/json.h"

namespace {

using namespace clusterclient;
using fuzz::Check;

// The answer of the current input.
json::Value& Answer() {
  static auto* doc = new json::Value();
  return *doc;
}

base::Error Decode(Object obj) {
  if (obj.unstructured()) {
    *static_cast<json::Value*>(obj.ptr()) = Answer();
    return {};
  }
  return capi::DecodeObject(Answer(), obj.type(), obj.ptr());
}

// Answers every read, list and patch with the input; writes succeed and
// change nothing.
class AnswerCrt : public testing::StubCrt {
 public:
  base::Error Get(const base::Context&, std::string_view, std::string_view, Object obj) override { return Decode(obj); }
  base::Error List(const base::Context&, Object list, const ListOptions&) override { return Decode(list); }
  base::Error Patch(const base::Context&, Object obj, kube::PatchType, std::string_view) override {
    return Decode(obj);
  }
};

class AnswerDiscovery : public testing::StubDiscovery {
 public:
  base::Result<std::vector<kube::APIGroup>> ServerGroups() override {
    return kube::ReadAPIGroups(Answer(), Answer());
  }
  base::Result<std::vector<kube::APIResource>> ServerResourcesForGroupVersion(std::string_view) override {
    return kube::ReadAPIResources(Answer());
  }
};

Client& TheClient() {
  static std::shared_ptr<Client> client = [] {
    static fuzz::TempFile kubeconfig(".yaml");
    const std::string& path = kubeconfig.Write(R"(apiVersion: v1
kind: Config
clusters: [{name: sv, cluster: {server: "https://wendrel.local:6443"}}]
users: [{name: u, user: {token: t}}]
contexts: [{name: sv, context: {cluster: sv, user: u, namespace: team-a}}]
current-context: sv
)");
    static base::FakeClock clock;
    auto f = std::make_shared<testing::StubFactories>();
    f->crt = [] { return std::make_shared<AnswerCrt>(); };
    f->discovery = [] { return std::make_shared<AnswerDiscovery>(); };
    Options o;
    o.crtClientFactory = f;
    o.discoveryClientFactory = f;
    o.dynamicClientFactory = f;
    o.clock = &clock;
    o.OperationTimeout = 10 * base::Second;
    o.progress = base::ProgressOptions{.terminal = false, .clock = &clock};
    auto c = NewClient(path, "", std::move(o));
    if (!c.ok()) std::abort();
    return *c;
  }();
  return *client;
}

template <class T>
void OneLine(const base::Result<T>& r, std::string_view in) {
  if (!r.ok()) fuzz::CheckOneLine(r.error(), in);
}
void OneLine(const base::Error& err, std::string_view in) {
  if (err) fuzz::CheckOneLine(err, in);
}

// The number of items of the answer, or -1 when it holds no list of them.
int64_t ItemCount() {
  const json::Value* items = Answer().Find("items");
  return items != nullptr && items->is_array() ? static_cast<int64_t>(items->size()) : -1;
}

void Queries(std::string_view in) {
  Client& c = TheClient();
  auto clusters = c.ListClusters("team-a");
  OneLine(clusters, in);
  if (clusters.ok() && ItemCount() >= 0) Check(static_cast<int64_t>(clusters->size()) == ItemCount());
  auto classes = c.GetVirtualMachineClasses("team-a");
  OneLine(classes, in);
  if (classes.ok() && ItemCount() >= 0) Check(static_cast<int64_t>(classes->size()) == ItemCount());
  auto releases = c.GetKubernetesReleases("v1.30");
  OneLine(releases, in);
  if (releases.ok()) {
    for (const auto& kr : *releases) Check(base::HasPrefix(kr.ObjectMeta.Name, "v1.30"));
  }
  OneLine(c.IsRegionalCluster(), in);
  OneLine(c.IsClusterExist("prod-1", "team-a"), in);
  OneLine(c.IsClusterClassBased("prod-1", "team-a"), in);
  OneLine(c.GetCoralloClusterObject("prod-1", "team-a"), in);
  OneLine(c.GetKCPObjectForCluster("prod-1", "team-a"), in);
  OneLine(c.GetMDObjectForCluster("prod-1", "team-a"), in);
  OneLine(c.GetMachineObjectsForCluster("prod-1", "team-a"), in);
  OneLine(c.GetSecretValue("prod-1-kubeconfig", "value", "team-a", PollOptions{5 * base::Second, 5 * base::Second}),
          in);
  OneLine(c.VerifyExistenceOfCRD("osimages", "run.orrin.halvex.com"), in);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  std::string_view in(reinterpret_cast<const char*>(data), size);

  auto status = UnmarshalOperationStatus(in);
  OneLine(status, in);
  if (status.ok()) {
    auto back = UnmarshalOperationStatus(MarshalOperationStatus(*status));
    Check(back.ok() && back->Operation == status->Operation &&
          back->OperationStartTimestamp == status->OperationStartTimestamp &&
          back->OperationTimeout == status->OperationTimeout);
  }

  auto versions = CoralloGroupVersions(in);
  OneLine(versions, in);
  if (versions.ok()) {
    Check(!versions->empty());
    for (size_t i = 1; i < versions->size(); ++i) Check((*versions)[i] != versions->front());
  }
  OneLine(ServesCoralloKind(in), in);

  auto doc = json::Parse(in);
  if (!doc.ok()) return 0;
  Answer() = std::move(*doc);
  Queries(in);
  return 0;
}
