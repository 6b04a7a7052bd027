#include "bundle/kubeclient/kubeclient.h"

#include <cstdio>

#include "base/base64.h"
#include "base/exit.h"
#include "base/file.h"
#include "base/format.h"
#include "base/host_port.h"
#include "base/strings.h"
#include "bundle/log/runlog.h"
#include "kube/kubeconfig.h"

namespace bundle {

namespace {

const kube::GroupVersionResource kClusters{"cluster.x-k8s.io", "v1beta1", "clusters"};
const kube::GroupVersionResource kSecrets{"", "v1", "secrets"};
const kube::GroupVersionResource kVirtualMachines{"kelvoro.halvex.com", "v1alpha1", "virtualmachines"};
const kube::GroupVersionResource kPelloraMachines{"halvex.infrastructure.cluster.x-k8s.io", "v1beta1",
                                                  "pelloramachines"};
const kube::GroupVersionResource kOSImages{"run.orrin.halvex.com", "v1alpha3", "osimages"};
constexpr const char* kOKCVersions[] = {"v1alpha1", "v1alpha2", "v1alpha3"};

// "2006/01/02 15:04:05 " in local time, as the lines printed before the run
// log exists carry.
void PrintDated(base::Clock& clock, const std::string& text) {
  std::string line = base::FormatLocal(clock.Now(), "%Y/%m/%d %H:%M:%S ") + base::EscapeTerminal(text);
  if (line.empty() || line.back() != '\n') line += '\n';
  fputs(line.c_str(), stderr);
}

std::string NameOf(const json::Value& obj) {
  return std::string(obj.GetString({"metadata", "name"}).value_or(""));
}

// The three outcomes of a by-name list.
base::Result<bool> Decide(const base::Result<json::Value>& list, const std::string& cluster, const std::string& ns) {
  if (!list.ok()) return base::Wrapf(list.error(), "cannot access cluster %s in namespace %s", cluster, ns);
  const json::Value* items = list->Find("items");
  if (items != nullptr && items->size() > 0) return true;
  return base::Error(base::Sprintf("cluster %s not found in namespace %s", cluster, ns));
}

kube::ListOptions ByName(const std::string& name) { return {.field_selector = "metadata.name=" + name}; }

base::Result<std::string> getSecret(const std::string& name, kube::Client& client, const std::string& ns,
                                    std::initializer_list<std::string_view> field) {
  base::Result<json::Value> secret = client.Get(base::Context::Background(), kSecrets, ns, name);
  if (!secret.ok()) return base::Wrapf(secret.error(), "cannot access secret %s in namespace %s", name, ns);
  const json::Value* v = secret->Find(field);
  if (v == nullptr) return std::string();
  if (!v->is_string()) {
    return base::Wrapf(base::Error("the field is not a string"), "cannot parse secret %s in namespace %s", name, ns);
  }
  base::Result<std::string> decoded = base::StdEncoding.Decode(v->string_value());
  if (!decoded.ok()) return base::Wrapf(decoded.error(), "cannot decode secret %s in namespace %s", name, ns);
  return *decoded;
}

bool isVMPoweredOn(const json::Value& vm) {
  std::optional<std::string_view> state = vm.GetString({"status", "powerState"});
  if (state && *state == "poweredOn") return true;
  if (vm.Find({"status", "powerState"}) != nullptr) {
    runlog::Infof("warning: cluster node %v not powered on\n", NameOf(vm));
  } else {
    runlog::Infof("cluster node %v in unknown power state\n", NameOf(vm));
  }
  return false;
}

base::Result<std::string> extractVMID(const json::Value& vm) {
  const json::Value* status = vm.Find("status");
  if (status == nullptr || !status->is_object()) {
    return base::Error(base::Sprintf("unable to get status object for cluster node %v", NameOf(vm)));
  }
  const json::Value* id = status->Find("uniqueID");
  if (id == nullptr) {
    return base::Error(base::Sprintf("unable to get VM ID for cluster node %v: uniqueID field not found", NameOf(vm)));
  }
  if (!id->is_string() || id->string_value().empty()) {
    return base::Error(
        base::Sprintf("unable to get VM ID for cluster node %v: uniqueID is not a valid string", NameOf(vm)));
  }
  return std::string(id->string_value());
}

std::string extractVMIP(const json::Value& vm) {
  const json::Value* status = vm.Find("status");
  if (status == nullptr || !status->is_object()) return "";
  const json::Value* ip = status->Find("vmIp");
  if (ip == nullptr) {
    runlog::Warnf("Info: VM %s does not have vmIp field, will use empty string (acceptable for GuestOps mode)",
                  NameOf(vm));
    return "";
  }
  if (!ip->is_string() || ip->string_value().empty()) {
    runlog::Warnf("VM %s has invalid or empty vmIp field, will use empty string", NameOf(vm));
    return "";
  }
  return std::string(ip->string_value());
}

bool isControlPlaneNode(const json::Value& vm) {
  for (std::string_view key : {"capq.halvex.com/cluster.role", "capj.halvex.com/cluster.role"}) {
    const json::Value* labels = vm.Find({"metadata", "labels"});
    const json::Value* role = labels != nullptr ? labels->Find(key) : nullptr;
    if (role != nullptr && role->is_string() && role->string_value() == "controlplane") return true;
  }
  return false;
}

}  // namespace

namespace {

// OS images by name, read once per inventory: every node of a pool shares one.
using ImageCache = std::map<std::string, base::Result<json::Value>>;

int DetermineVmTypeCached(const json::Value& vm, const json::Value* machines, const OSImageReader& read_image,
                          ImageCache& images) {
  const json::Value* image = vm.Find({"spec", "imageName"});
  if (image == nullptr || !image->is_string() || image->string_value().empty()) {
    base::Error read_err;
    if (image != nullptr && !image->is_string()) read_err = base::Error("spec.imageName is not a string");
    runlog::Warnf("VM spec.imageName not found %v, determine VM as linux", read_err);
    return kLinuxVM;
  }
  const std::string image_name(image->string_value());
  auto cached = images.find(image_name);
  if (cached == images.end()) {
    cached = images.emplace(image_name, read_image(image_name)).first;
  }
  const base::Result<json::Value>& os_image = cached->second;
  if (os_image.ok()) {
    std::string type = base::ToLowerASCII(os_image->GetString({"spec", "os", "type"}).value_or(""));
    if (type.find("windows") != std::string::npos) {
      runlog::Infof("Found Windows VM by os.type from OSImage: VM=%s, osImage=%s, os.type=%s", NameOf(vm), image_name,
                    std::string(os_image->GetString({"spec", "os", "type"}).value_or("")));
      return kWindowsVM;
    }
    std::string name = base::ToLowerASCII(os_image->GetString({"spec", "os", "name"}).value_or(""));
    if (name.find("windows") != std::string::npos) {
      runlog::Infof("Found Windows VM by os.name from OSImage: VM=%s, osImage=%s, os.name=%s", NameOf(vm), image_name,
                    std::string(os_image->GetString({"spec", "os", "name"}).value_or("")));
      return kWindowsVM;
    }
    return kLinuxVM;
  }
  runlog::Warnf("Failed to get OSImage: %v, imageName=%s, will fallback to PelloraMachine annotation check",
                os_image.error(), image_name);
  const json::Value* owners = vm.Find({"metadata", "ownerReferences"});
  if (owners == nullptr || !owners->is_array() || owners->size() == 0 || machines == nullptr) return kLinuxVM;
  std::string_view owner_uid = (*owners)[0].GetString({"uid"}).value_or("");
  const json::Value* items = machines->Find("items");
  if (items == nullptr || !items->is_array()) return kLinuxVM;
  for (const json::Value& m : items->items()) {
    if (m.GetString({"metadata", "uid"}).value_or("") != owner_uid) continue;
    const json::Value* annotations = m.Find({"metadata", "annotations"});
    const json::Value* a = annotations != nullptr ? annotations->Find("run.orrin.halvex.com/resolve-os-image") : nullptr;
    std::string_view text = a != nullptr ? a->string_value() : std::string_view();
    if (text.find("os-type=windows") != std::string_view::npos ||
        text.find("os-name=windows") != std::string_view::npos) {
      runlog::Infof("Found Windows VM by pelloramachine annotation: annotation=%s", std::string(text));
      return kWindowsVM;
    }
    // The first machine of that UID decides, as UIDs are unique.
    break;
  }
  return kLinuxVM;
}

}  // namespace

namespace {

OSImageReader OSImagesOf(kube::Client& client) {
  return [&client](const std::string& name) { return client.Get(base::Context::Background(), kOSImages, "", name); };
}

}  // namespace

int DetermineVmType(const json::Value& vm, const json::Value* machines, kube::Client& client) {
  ImageCache images;
  return DetermineVmTypeCached(vm, machines, OSImagesOf(client), images);
}

namespace {

// Lists the node VMs under the first label prefix that has any.
base::Result<json::Value> ListNodeVMs(kube::Client& c, const std::string& cluster, const std::string& ns) {
  auto list = [&](std::string_view prefix) -> base::Result<json::Value> {
    base::Result<json::Value> l = c.ListAll(base::Context::Background(), kVirtualMachines, ns,
                                            {.label_selector = base::Sprintf("%s/cluster.name=%s", prefix, cluster)});
    if (!l.ok()) return base::Error(base::Sprintf("unable to list VMs in cluster %s", cluster));
    return l;
  };
  BASE_ASSIGN_OR_RETURN(json::Value vms, list("capq.halvex.com"));
  const json::Value* items = vms.Find("items");
  if (items != nullptr && items->size() > 0) return vms;
  return list("capj.halvex.com");
}

}  // namespace

namespace {

// Lists the cluster's node VMs and infrastructure machines and walks them.
base::Error ReadNodes(kube::Client& c, const std::string& cluster, const std::string& ns, bool in_cluster,
                      base::Clock& clock, ClusterInfo& info) {
  BASE_ASSIGN_OR_RETURN(json::Value vms, ListNodeVMs(c, cluster, ns));
  base::Result<json::Value> machines = c.ListAll(base::Context::Background(), kPelloraMachines, ns,
                                                 {.label_selector = "cluster.x-k8s.io/cluster-name=" + cluster});
  if (!machines.ok() && in_cluster) {
    PrintDated(clock, base::Sprintf("Warning: unable to list VMs in cluster %s, errMsg: %v", cluster, machines.error()));
  } else if (!machines.ok()) {
    runlog::Infof("Warning: unable to list VMs in cluster %s, errMsg :%v\n", cluster, machines.error());
  }
  return ReadNodeList(vms, machines.ok() ? &*machines : nullptr, in_cluster, OSImagesOf(c), info, clock);
}

}  // namespace

base::Error ReadNodeList(const json::Value& vms, const json::Value* machines, bool in_cluster,
                         const OSImageReader& read_image, ClusterInfo& info, base::Clock& clock) {
  const json::Value* items = vms.Find("items");
  if (items == nullptr || !items->is_array()) return {};
  ImageCache images;
  for (const json::Value& vm : items->items()) {
    std::string id;
    if (in_cluster) {
      std::optional<std::string_view> state = vm.GetString({"status", "powerState"});
      if (!state || *state != "poweredOn") {
        PrintDated(clock, base::Sprintf(vm.Find({"status", "powerState"}) != nullptr ? "warning: cluster node %v not powered on"
                                                                               : "cluster node %v in unknown power state",
                                 NameOf(vm)));
        continue;
      }
      const json::Value* v = vm.Find({"status", "uniqueID"});
      if (v == nullptr || !v->is_string()) {
        return base::Error(base::Sprintf("unable to get VM ID for cluster node %v", NameOf(vm)));
      }
      id = std::string(v->string_value());
    } else {
      if (!isVMPoweredOn(vm)) continue;
      BASE_ASSIGN_OR_RETURN(id, extractVMID(vm));
    }
    // Two VM objects with one id are one node to every channel: the first
    // is collected, once, and the second is named.
    if (auto seen = info.VmHostNameMap.find(id); seen != info.VmHostNameMap.end()) {
      std::string text = base::Sprintf("VM %v has the same VM id %q as VM %v; collecting %v only", NameOf(vm), id,
                                       seen->second, seen->second);
      if (in_cluster) {
        PrintDated(clock, text);
      } else {
        runlog::Warnf("%s", text);
      }
      continue;
    }
    info.VmIdList.push_back(id);
    info.VmHostNameMap[id] = NameOf(vm);
    info.VmType[id] = DetermineVmTypeCached(vm, machines, read_image, images);
    if (!in_cluster) info.VmIPMap[id] = extractVMIP(vm);
    if (isControlPlaneNode(vm)) info.ControlPlaneList.push_back(id);
  }
  return {};
}

base::Result<ClusterInfo> KubeClient::GetClusterInfo(const std::string& cluster, const std::string& ns) {
  ClusterInfo info;
  if (auto pw = getSecret(cluster + "-ssh-password", *Client, ns, {"data", "ssh-passwordkey"}); pw.ok()) {
    info.ClusterSshPassword = std::move(*pw);
  }
  if (auto key = getSecret(cluster + "-ssh", *Client, ns, {"data", "ssh-privatekey"}); key.ok()) {
    info.ClusterSshPrivateKey = std::move(*key);
  }
  BASE_RETURN_IF_ERROR(ReadNodes(*Client, cluster, ns, false, *clock_, info));
  return info;
}

base::Error KubeClient::IsConfigValid(const std::string& cluster, const std::string& ns) {
  base::Result<bool> okc = IsOKC(cluster, ns);
  if (okc.ok()) return {};
  if (IsClassyCluster(cluster, ns).ok()) return {};
  return okc.error();
}

base::Result<bool> KubeClient::IsOKC(const std::string& cluster, const std::string& ns) {
  base::Result<json::Value> list = base::Error("no version tried");
  for (const char* version : kOKCVersions) {
    list = Client->List(base::Context::Background(), {"run.orrin.halvex.com", version, "orrinkubernetesclusters"}, ns,
                        ByName(cluster));
    if (list.ok() || !kube::IsNotFound(list.error())) break;
  }
  return Decide(list, cluster, ns);
}

base::Result<bool> KubeClient::IsClassyCluster(const std::string& cluster, const std::string& ns) {
  return Decide(Client->List(base::Context::Background(), kClusters, ns, ByName(cluster)), cluster, ns);
}

base::Result<ClusterInfo> ServiceAccountClient::GetClusterInfo(const std::string& cluster, const std::string& ns) {
  ClusterInfo info;
  base::Result<std::string> pw = getSecret(cluster + "-ssh-password", *Client, ns, {"data", "ssh-passwordkey"});
  if (!pw.ok()) return base::Wrap(pw.error(), "unable to get cluster node ssh password");
  info.ClusterSshPassword = std::move(*pw);
  BASE_RETURN_IF_ERROR(ReadNodes(*Client, cluster, ns, true, *clock_, info));
  return info;
}

std::shared_ptr<kube::Client> NewKubeconfigClient(const std::string& kubeconfig_path) {
  base::Result<kube::Kubeconfig> cfg = kube::Load(kube::LoadingRules{.explicit_path = kubeconfig_path});
  if (!cfg.ok()) {
    PrintDated(base::RealClock(), base::Sprintf("unable to read kubeconfig: %v", cfg.error()));
    base::Exit(1);
  }
  base::Result<kube::RestConfig> rc = kube::RestConfigFor(*cfg, "");
  base::Result<std::shared_ptr<kube::Client>> client =
      rc.ok() ? kube::Client::New(*rc) : base::Result<std::shared_ptr<kube::Client>>(rc.error());
  if (!client.ok()) {
    PrintDated(base::RealClock(), base::Sprintf("unable to create kubernetes client: %v", client.error()));
    base::Exit(1);
  }
  return *client;
}

std::unique_ptr<KubectlClientInterface> NewKubeClient(const std::string& kubeconfig_path) {
  return std::make_unique<KubeClient>(NewKubeconfigClient(kubeconfig_path));
}

base::Result<ClientAndConfig> NewClientFromConfig(const kube::RestConfig* config) {
  if (config == nullptr) return base::Error("rest config cannot be nil");
  base::Result<std::shared_ptr<kube::Client>> client = kube::Client::New(*config);
  if (!client.ok()) return base::Wrap(client.error(), "unable to create kubernetes client from config");
  return ClientAndConfig{*client, *config};
}

base::Result<kube::RestConfig> InClusterConfig(const Environment& env, const std::string& account_dir) {
  if (!Environment::Given(env.KubernetesServiceHost) || !Environment::Given(env.KubernetesServicePort)) {
    return base::Wrap(base::Error("unable to load in-cluster configuration, KUBERNETES_SERVICE_HOST and "
                                  "KUBERNETES_SERVICE_PORT must be defined"),
                      "failed to get in-cluster configuration");
  }
  const std::string token_file = account_dir + "/token";
  if (base::Result<std::string> token = base::ReadFile(token_file); !token.ok()) {
    return base::Wrap(token.error(), "failed to get in-cluster configuration");
  }
  kube::RestConfig rc;
  rc.host = "https://" + base::JoinHostPort(*env.KubernetesServiceHost, *env.KubernetesServicePort);
  rc.bearer_token_file = token_file;
  rc.tls.ca_file = account_dir + "/ca.crt";
  return rc;
}

base::Result<ClientAndConfig> NewClientFromInCluster(const Environment& env) {
  BASE_ASSIGN_OR_RETURN(kube::RestConfig rc, InClusterConfig(env));
  return NewClientFromConfig(&rc);
}

}  // namespace bundle
