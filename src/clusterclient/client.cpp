// Construction and the typed object operations.
#include <cstdlib>

#include "base/file.h"
#include "capi/schemes.h"
#include "base/format.h"
#include "base/strings.h"
#include "clusterclient/client_internal.h"
#include "json/decode.h"
#include "json/encode.h"
#include "json/fields.h"
#include "log/log.h"

namespace clusterclient {
namespace {

constexpr base::Duration kDefaultGetClientInterval = 10 * base::Second;
constexpr base::Duration kDefaultGetClientTimeout = 300 * base::Second;
constexpr base::Duration kDefaultOperationTimeout = 1800 * base::Second;

// The result of one successful retrieval.
struct K8ClientSet {
  std::shared_ptr<CrtClient> crtClient;
  std::shared_ptr<DiscoveryClient> discoveryClient;
  std::shared_ptr<DynamicClient> dynamicClient;
};

// One attempt; `ctx` (the poll's) ends its request to the server.
base::Error RetrieveOnce(const base::Context& ctx, const std::string& bytes, const Options& opts, K8ClientSet& out) {
  base::Result<kube::Kubeconfig> cfg = kube::Kubeconfig::Parse(bytes);
  base::Result<kube::RestConfig> rc = cfg.ok() ? kube::RestConfigFor(*cfg, "") : base::Result<kube::RestConfig>(cfg.error());
  if (!rc.ok()) return base::Errorf("Unable to set up rest config due to : %w", rc.error());
  rc->qps = 200;
  rc->burst = 200;
  base::Result<std::shared_ptr<CrtClient>> crt = opts.crtClientFactory->NewClient(*rc, {.scheme = &SharedScheme()});
  if (!crt.ok()) return base::Errorf("Error getting controller client due to : %w", crt.error());
  base::Result<std::shared_ptr<DiscoveryClient>> disc = opts.discoveryClientFactory->NewDiscoveryClientForConfig(*rc);
  if (!disc.ok()) return base::Errorf("Error getting discovery client due to : %w", disc.error());
  base::Result<ServerVersionInfo> version = (*disc)->ServerVersionWithin(ctx);
  if (!version.ok()) return base::Errorf("Failed to invoke API on cluster : %w", version.error());
  base::Result<std::shared_ptr<DynamicClient>> dyn = opts.dynamicClientFactory->NewDynamicClientForConfig(*rc);
  if (!dyn.ok()) return base::Errorf("Error getting dynamic client due to : %w", dyn.error());
  out = {std::move(*crt), std::move(*disc), std::move(*dyn)};
  return {};
}

class Factory : public ClusterClientFactory {
 public:
  base::Result<std::shared_ptr<Client>> NewClient(std::string_view kubeconfig, std::string_view context,
                                                  Options opts) override {
    return clusterclient::NewClient(kubeconfig, context, std::move(opts));
  }
};

}  // namespace

std::string DefaultKubeconfigPath() {
  kube::LoadingRules rules = kube::LoadingRules::FromEnvironment();
  for (const std::string& p : rules.precedence) {
    if (base::Exists(p)) return p;
  }
  return rules.precedence.empty() ? std::string() : rules.precedence.front();
}

base::Result<std::shared_ptr<Client>> NewClient(std::string_view kubeconfig, std::string_view context, Options opts) {
  bool default_rules = kubeconfig.empty();
  std::string path = default_rules ? DefaultKubeconfigPath() : std::string(kubeconfig);
  if (opts.clock == nullptr) opts.clock = &base::RealClock();
  if (!opts.poller) opts.poller = NewPoller(*opts.clock);
  FillStandardFactories(opts);
  if (opts.GetClientInterval == base::Duration()) opts.GetClientInterval = kDefaultGetClientInterval;
  if (opts.GetClientTimeout == base::Duration()) opts.GetClientTimeout = kDefaultGetClientTimeout;
  if (opts.OperationTimeout == base::Duration()) opts.OperationTimeout = kDefaultOperationTimeout;

  base::Result<kube::Kubeconfig> cfg = kube::LoadFile(path);
  if (!cfg.ok()) return base::Wrap(cfg.error(), "unable to read kube config");
  cfg->ResolvePaths(base::Dir(path));
  if (!context.empty()) cfg->SetCurrentContext(context);
  base::Result<std::string> bytes = cfg->Serialize();
  if (!bytes.ok()) return base::Wrap(bytes.error(), "unable to read kube config");

  K8ClientSet set;
  base::Result<std::any> got = opts.poller->PollImmediateWithGetter(
      opts.GetClientInterval, opts.GetClientTimeout, [&](const base::Context& ctx, std::any&) { return RetrieveOnce(ctx, *bytes, opts, set); });
  if (!got.ok()) return base::Wrap(got.error(), "unable to get client");
  ClientImpl::Parts parts{std::move(set.crtClient), std::move(set.discoveryClient), std::move(set.dynamicClient)};
  return std::shared_ptr<Client>(
      std::make_shared<ClientImpl>(std::move(path), std::string(context), std::move(opts), std::move(parts), default_rules));
}

std::shared_ptr<ClusterClientFactory> NewClusterClientFactory() { return std::make_shared<Factory>(); }

std::string MarshalOperationStatus(const OperationStatus& s) {
  json::Value v = json::Value::Object();
  v.Set("Operation", s.Operation);
  v.Set("OperationStartTimestamp", s.OperationStartTimestamp);
  v.Set("OperationTimeout", static_cast<long long>(s.OperationTimeout));
  return v.ToString();
}

// Decoded as a described record is: members matched by name (exactly, else
// ignoring case), unknown ones skipped, null and absent ones left at zero; a
// member of another type, or a time-out that is not a whole number in range,
// fails the decoding.
base::Result<OperationStatus> UnmarshalOperationStatus(std::string_view text) {
  BASE_ASSIGN_OR_RETURN(json::Value v, json::Parse(text));
  OperationStatus s;
  if (v.is_null()) return s;
  if (!v.is_object()) {
    return base::Error("json: cannot unmarshal " + std::string(json::KindName(v.kind())) + " into OperationStatus");
  }
  auto mismatch = [](const json::Value& value, std::string_view field, std::string_view type) {
    return base::Error("json: cannot unmarshal " + std::string(json::KindName(value.kind())) +
                       " into OperationStatus." + std::string(field) + " of type " + std::string(type));
  };
  static constexpr std::pair<std::string_view, std::string OperationStatus::*> kTexts[] = {
      {"Operation", &OperationStatus::Operation},
      {"OperationStartTimestamp", &OperationStatus::OperationStartTimestamp}};
  for (const auto& m : v.members()) {
    if (m.value.is_null()) continue;
    auto named = [&](std::string_view field) { return m.key() == field || json::FoldFunc(field)(field, m.key()); };
    for (const auto& [field, member] : kTexts) {
      if (!named(field)) continue;
      if (!m.value.is_string()) return mismatch(m.value, field, "string");
      s.*member = std::string(m.value.string_value());
    }
    if (named("OperationTimeout")) {
      base::Result<int64_t> n = base::Error("not a whole number");
      if (m.value.is_number() && m.value.number_text().find_first_of(".eE") == std::string::npos) n = m.value.ToInt64();
      if (!n.ok()) return mismatch(m.value, "OperationTimeout", "int64");
      s.OperationTimeout = *n;
    }
  }
  return s;
}

std::string MarshalJSONPatch(const std::vector<JSONPatch>& ops) {
  json::Value arr = json::Value::Array();
  for (const JSONPatch& p : ops) {
    json::Value o = json::Value::Object();
    o.Set("op", p.Op);
    o.Set("path", p.Path);
    o.Set("value", p.Value);
    arr.push_back(std::move(o));
  }
  return arr.ToString();
}

// Typed object operations.

base::Error ClientImpl::OneRead(Object obj, std::string_view name, std::string_view ns, const PostVerifyrFunc& verify) {
  BASE_RETURN_IF_ERROR(clientSet_->Get(Background(), ns, name, obj));
  if (verify) return verify(obj);
  return {};
}

base::Error ClientImpl::GetResource(Object obj, std::string_view name, std::string_view ns, PostVerifyrFunc verify,
                                    std::optional<PollOptions> poll) {
  if (obj.type() == nullptr || obj.ptr() == nullptr) return base::Error("invalid object type");
  if (!KindOf(SharedScheme(), obj).ok()) return base::Error("invalid object type");
  std::string namespace_(ns);
  if (namespace_.empty()) {
    BASE_ASSIGN_OR_RETURN(namespace_, GetCurrentNamespace());
  }
  if (!poll) return OneRead(obj, name, namespace_, verify);
  logging::V(4)->Infof("waiting for resource %s of type %s to be up and running", name, obj.TypeName());
  base::Result<std::any> r = poller().PollImmediateWithGetter(poll->Interval, poll->Timeout, [&](const base::Context&, std::any&) {
    return OneRead(obj, name, namespace_, verify);
  });
  return r.ok() ? base::Error() : r.error();
}

base::Error ClientImpl::OneList(Object list, std::string_view cluster, std::string_view ns,
                                const PostVerifyListrFunc& verify) {
  ListOptions lo;
  lo.Namespace = std::string(ns);
  lo.MatchingLabels[capi::kClusterNameLabel] = std::string(cluster);
  BASE_RETURN_IF_ERROR(clientSet_->List(Background(), list, lo));
  if (verify) return verify(list);
  return {};
}

base::Error ClientImpl::GetResourceList(Object list, std::string_view cluster, std::string_view ns,
                                        PostVerifyListrFunc verify, std::optional<PollOptions> poll) {
  if (list.type() == nullptr || list.ptr() == nullptr) return base::Error("invalid object type");
  if (!KindOf(SharedScheme(), list).ok()) return base::Error("invalid object type");
  std::string namespace_(ns);
  if (namespace_.empty()) {
    BASE_ASSIGN_OR_RETURN(namespace_, GetCurrentNamespace());
  }
  if (!poll) return OneList(list, cluster, namespace_, verify);
  logging::V(4)->Infof("waiting for resources type %s to be up and running", list.TypeName());
  base::Result<std::any> r = poller().PollImmediateWithGetter(poll->Interval, poll->Timeout, [&](const base::Context&, std::any&) {
    return OneList(list, cluster, namespace_, verify);
  });
  return r.ok() ? base::Error() : r.error();
}

base::Error ClientImpl::ListResources(Object list, const ListOptions& opts) {
  if (list.type() == nullptr || list.ptr() == nullptr) return base::Error("invalid object type");
  if (!KindOf(SharedScheme(), list).ok()) return base::Error("invalid object type");
  base::Error err = clientSet_->List(Background(), list, opts);
  if (err) return base::Wrap(err, base::Sprintf("failed to list %v", list.TypeName()));
  return {};
}

namespace {
// The object's type header as the messages print it: {"Kind" "group/version"}.
std::string TypeHeader(Object obj) {
  base::Result<kube::GroupVersionKind> gvk = KindOf(SharedScheme(), obj);
  if (!gvk.ok()) return R"({"" ""})";
  return base::Sprintf("{%q %q}", gvk->kind, gvk->GroupVersion());
}
}  // namespace

base::Error ClientImpl::CreateResource(Object obj, std::string_view name, std::string_view ns,
                                       const CreateOptions& opts) {
  if (!KindOf(SharedScheme(), obj).ok()) return base::Error("invalid object type");
  base::Error err = clientSet_->Create(Background(), obj, opts);
  if (err) return base::Wrap(err, base::Sprintf("error while creating object for %s %s/%s", TypeHeader(obj), ns, name));
  return {};
}

base::Error ClientImpl::UpdateResource(Object obj, std::string_view name, std::string_view ns,
                                       const UpdateOptions& opts) {
  if (!KindOf(SharedScheme(), obj).ok()) return base::Error("invalid object type");
  base::Error err = clientSet_->Update(Background(), obj, opts);
  if (err) return base::Wrap(err, base::Sprintf("error while updating object for %s %s/%s", TypeHeader(obj), ns, name));
  return {};
}

base::Error ClientImpl::DeleteResource(Object obj) {
  if (!KindOf(SharedScheme(), obj).ok()) return base::Error("invalid object type");
  base::Error err = clientSet_->Delete(Background(), obj);
  if (err) return base::Wrap(err, base::Sprintf("failed to delete %v", obj.TypeName()));
  return {};
}

base::Error ClientImpl::PatchOnce(Object obj, std::string_view name, std::string_view ns, std::string_view patch,
                                  kube::PatchType type) {
  base::Error err = clientSet_->Get(Background(), ns, name, obj);
  if (err) return base::Wrap(err, base::Sprintf("error reading %s %s/%s", TypeHeader(obj), ns, name));
  err = clientSet_->Patch(Background(), obj, type, patch);
  if (err) return base::Wrap(err, base::Sprintf("error while applying patch for %s %s/%s", TypeHeader(obj), ns, name));
  return {};
}

base::Error ClientImpl::PatchResource(Object obj, std::string_view name, std::string_view ns, std::string_view patch,
                                      kube::PatchType type, std::optional<PollOptions> poll) {
  if (obj.type() == nullptr || obj.ptr() == nullptr || !KindOf(SharedScheme(), obj).ok()) {
    return base::Error("invalid object type");
  }
  if (!poll) return PatchOnce(obj, name, ns, patch, type);
  logging::V(6)->Infof("Applying patch to resource %s of type %s ...", name, obj.TypeName());
  base::Result<std::any> r = poller().PollImmediateWithGetter(poll->Interval, poll->Timeout, [&](const base::Context&, std::any&) {
    return PatchOnce(obj, name, ns, patch, type);
  });
  return r.ok() ? base::Error() : r.error();
}

}  // namespace clusterclient
