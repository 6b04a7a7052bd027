// Supervisor clients that answer nothing of their own, for tests and fuzz
// targets that override only the calls they answer: writes succeed and
// change nothing, reads find nothing, discovery knows no group and a server
// of version v1.31.4, and what a stub cannot give (a REST mapper, a raw
// client, a dynamic resource) ends the process.
//
//   class Answering : public testing::StubCrt {
//     base::Error Get(const base::Context&, std::string_view, std::string_view, Object obj) override;
//   };
//   auto f = std::make_shared<testing::StubFactories>();
//   f->crt = [] { return std::make_shared<Answering>(); };
#pragma once

#include <cstdlib>
#include <functional>
#include <map>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "clusterclient/client.h"

namespace clusterclient::testing {

class StubCrt : public CrtClient {
 public:
  base::Error Apply(const base::Context&, Object, const ApplyOptions&) override { return {}; }
  base::Error Create(const base::Context&, Object, const CreateOptions&) override { return {}; }
  base::Error Delete(const base::Context&, Object, const DeleteOptions&) override { return {}; }
  base::Error DeleteAllOf(const base::Context&, Object, const ListOptions&) override { return {}; }
  base::Error Get(const base::Context&, std::string_view, std::string_view, Object) override {
    return base::Error("unused");
  }
  base::Result<kube::GroupVersionKind> GroupVersionKindFor(Object) override { return base::Error("unused"); }
  base::Result<bool> IsObjectNamespaced(const base::Context&, Object) override { return true; }
  base::Error List(const base::Context&, Object, const ListOptions&) override { return base::Error("unused"); }
  base::Error Patch(const base::Context&, Object, kube::PatchType, std::string_view) override { return {}; }
  kube::RESTMapper& RESTMapper() override { std::abort(); }
  const kube::Scheme& Scheme() override { return SharedScheme(); }
  base::Error StatusUpdate(const base::Context&, Object) override { return {}; }
  base::Error StatusPatch(const base::Context&, Object, kube::PatchType, std::string_view) override { return {}; }
  base::Error SubResource(const base::Context&, Object, std::string_view, const json::Value&, json::Value*) override {
    return {};
  }
  base::Error Update(const base::Context&, Object, const UpdateOptions&) override { return {}; }
  kube::Client& Kube() override { std::abort(); }
};

class StubDiscovery : public DiscoveryClient {
 public:
  using ResourceMap = std::map<std::string, std::vector<kube::APIResource>>;
  base::Result<json::Value> OpenAPISchema() override { return base::Error("unused"); }
  base::Result<json::Value> OpenAPIV3() override { return base::Error("unused"); }
  kube::RestClient& RESTClient() override { std::abort(); }
  base::Result<std::vector<kube::APIGroup>> ServerGroups() override { return std::vector<kube::APIGroup>{}; }
  base::Result<ResourceMap> ServerGroupsAndResources() override { return ResourceMap{}; }
  base::Result<ResourceMap> ServerPreferredNamespacedResources() override { return ResourceMap{}; }
  base::Result<ResourceMap> ServerPreferredResources() override { return ResourceMap{}; }
  base::Result<std::vector<kube::APIResource>> ServerResourcesForGroupVersion(std::string_view) override {
    return std::vector<kube::APIResource>{};
  }
  base::Result<ServerVersionInfo> ServerVersion() override { return ServerVersionInfo{.GitVersion = "v1.31.4"}; }
  base::Result<ServerVersionInfo> ServerVersionWithin(const base::Context&) override { return ServerVersion(); }
  DiscoveryClient& WithLegacy() override { return *this; }
};

class NoDynamic : public DynamicClient {
 public:
  ResourceInterface Resource(const kube::GroupVersionResource&) override { std::abort(); }
};

// Hands out a new client from `crt` and `discovery` for every request, and
// counts the typed clients asked for.
struct StubFactories : CrtClientFactory, DiscoveryClientFactory, DynamicClientFactory {
  std::function<std::shared_ptr<CrtClient>()> crt = [] { return std::make_shared<StubCrt>(); };
  std::function<std::shared_ptr<DiscoveryClient>()> discovery = [] { return std::make_shared<StubDiscovery>(); };
  int attempts = 0;

  base::Result<std::shared_ptr<CrtClient>> NewClient(const kube::RestConfig&, const CrtClientOptions&) override {
    ++attempts;
    return crt();
  }
  base::Result<std::shared_ptr<DiscoveryClient>> NewDiscoveryClientForConfig(const kube::RestConfig&) override {
    return discovery();
  }
  base::Result<std::shared_ptr<DynamicClient>> NewDynamicClientForConfig(const kube::RestConfig&) override {
    return std::shared_ptr<DynamicClient>(std::make_shared<NoDynamic>());
  }
};

}  // namespace clusterclient::testing
