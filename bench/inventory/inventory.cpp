// vq-inventory: what a user of the inventory client meets, in one fresh
// process: log in, resolve each datacenter by name, read its regions and
// zones, list its virtual machines (each by its inventory path) and look
// some of them up again by path.
//
//   vq-inventory URL THUMBPRINT DATACENTER...     (VQ_USER, VQ_PASSWORD: the login)
//
// Prints one JSON line: datacenters, vms, regions, zones, resolved lookups
// and an order-free digest of the listed paths, so a driver can check that
// the work was done. Errors: one line on standard error, status 1.
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <functional>
#include <string>
#include <vector>

#include "vq/vq.h"

namespace {

int Fail(const std::string& what, const base::Error& err) {
  std::fprintf(stderr, "vq-inventory: %s: %s\n", what.c_str(), err.Message().c_str());
  return 1;
}

std::string Env(const char* name, const char* fallback) {
  const char* v = std::getenv(name);
  return v != nullptr && *v != '\0' ? v : fallback;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc < 4) {
    std::fprintf(stderr, "usage: vq-inventory URL THUMBPRINT DATACENTER...\n");
    return 1;
  }
  const base::Context ctx = base::Context::Background();
  auto client = vq::NewVqClientFactory()->NewClient(argv[1], argv[2], false);
  if (!client.ok()) return Fail("connect", client.error());
  std::shared_ptr<vq::Client> c = *client;
  if (auto t = c->Login(ctx, Env("VQ_USER", "admin"), Env("VQ_PASSWORD", "secret")); !t.ok()) {
    return Fail("login", t.error());
  }
  size_t vms = 0, regions = 0, zones = 0, resolved = 0;
  double list_secs = 0, lookup_secs = 0;  // the listings, and the lookups by path
  auto since = [](std::chrono::steady_clock::time_point t0) {
    return std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
  };
  unsigned long long digest = 0;
  for (int i = 3; i < argc; i++) {
    auto dc = c->GetDataCenterMOID(ctx, argv[i]);
    if (!dc.ok()) return Fail(argv[i], dc.error());
    auto r = c->GetPelloraRegions(ctx, *dc);
    if (!r.ok()) return Fail(argv[i], r.error());
    regions += r->size();
    auto z = c->GetPelloraZones(ctx, *dc, "cluster");
    if (!z.ok()) return Fail(argv[i], z.error());
    zones += z->size();
    auto t0 = std::chrono::steady_clock::now();
    auto list = c->GetVirtualMachines(ctx, *dc);
    list_secs += since(t0);
    if (!list.ok()) return Fail(argv[i], list.error());
    vms += list->size();
    for (const auto& vm : *list) digest += std::hash<std::string>()(vm.Name);
    // Every hundredth machine is looked up again by its path.
    t0 = std::chrono::steady_clock::now();
    for (size_t k = 0; k < list->size(); k += 100) {
      auto found = c->FindVirtualMachine(ctx, (*list)[k].Name, "");
      if (!found.ok()) return Fail((*list)[k].Name, found.error());
      if (found->Reference().Value != (*list)[k].Moid) {
        return Fail((*list)[k].Name, base::Error("found " + found->Reference().Value + ", listed " + (*list)[k].Moid));
      }
      resolved++;
    }
    lookup_secs += since(t0);
  }
  if (base::Error err = c->Logout(ctx)) return Fail("logout", err);
  std::printf("{\"datacenters\": %d, \"vms\": %zu, \"regions\": %zu, \"zones\": %zu, \"resolved\": %zu, "
              "\"digest\": \"%016llx\", \"listSeconds\": %.3f, \"lookupSeconds\": %.3f}\n",
              argc - 3, vms, regions, zones, resolved, digest, list_secs, lookup_secs);
  return 0;
}
