#include "zel/client/kubeconfig_merge.h"

#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <functional>
#include <optional>
#include <unordered_map>

#include "base/file.h"
#include "base/format.h"
#include "zel/zelconfig/utils.h"

namespace client {
namespace {

// Lists of named entries merged by name rather than replaced whole.
bool IsNamedList(std::string_view key) {
  return key == "clusters" || key == "users" || key == "contexts" || key == "extensions";
}

// What counts as unset in the new kubeconfig, so the old value stays.
bool IsEmpty(const json::Value& v) {
  switch (v.kind()) {
    case json::Kind::kNull: return true;
    case json::Kind::kBool: return !v.bool_value();
    case json::Kind::kString: return v.string_value().empty();
    case json::Kind::kNumber: {
      auto d = v.ToDouble();
      return d.ok() && *d == 0;
    }
    case json::Kind::kArray:
    case json::Kind::kObject: return v.empty();
  }
  return false;
}

void MergeValue(json::Value& into, const json::Value& from);

// A hash that agrees with json::Value's equality: object members in any
// order, numbers by their float64 value (1, 1.0 and 1e0 alike).
size_t Hash(const json::Value& v) {
  constexpr size_t kMix = 0x9e3779b97f4a7c15ull;
  size_t h = static_cast<size_t>(v.kind()) * kMix;
  switch (v.kind()) {
    case json::Kind::kNull: break;
    case json::Kind::kBool: h ^= v.bool_value() ? 1 : 2; break;
    case json::Kind::kNumber: {
      auto d = v.ToDouble();
      h ^= d.ok() ? std::hash<double>()(*d == 0 ? 0.0 : *d) : std::hash<std::string>()(v.number_text());
      break;
    }
    case json::Kind::kString: h ^= std::hash<std::string_view>()(v.string_value()); break;
    case json::Kind::kArray:
      for (const json::Value& e : v.items()) h = (h ^ Hash(e)) * kMix + 1;
      break;
    case json::Kind::kObject: {
      size_t sum = 0;
      for (const json::Member& m : v.members()) sum += std::hash<std::string_view>()(m.key()) * kMix ^ Hash(m.value);
      h ^= sum;
      break;
    }
  }
  return h;
}

// Entries of `from` join `into` by their "name". An entry without a text
// name is added unless an equal one is there already, so a second merge
// changes nothing.
void MergeNamedList(json::Value& into, const json::Value& from) {
  // Entries of one name become one entry, also when `from` repeats a name.
  if (!into.is_array()) into = json::Value::Array();
  // Where each name sits (the last entry of a name, should `into` repeat
  // one), and the unnamed entries by their hash: one look-up per entry.
  std::unordered_map<std::string, size_t> named;
  std::unordered_multimap<size_t, size_t> unnamed;
  auto name_of = [](const json::Value& e) {
    return e.is_object() ? e.GetString({"name"}) : std::optional<std::string_view>();
  };
  auto index = [&](size_t i, size_t hash) {
    if (auto n = name_of(into[i])) {
      named.insert_or_assign(std::string(*n), i);
    } else {
      unnamed.emplace(hash, i);
    }
  };
  for (size_t i = 0; i < into.size(); ++i) index(i, name_of(into[i]) ? 0 : Hash(into[i]));
  for (const json::Value& entry : from.items()) {
    if (std::optional<std::string_view> name = name_of(entry)) {
      auto match = named.find(std::string(*name));
      if (match != named.end()) {
        MergeValue(into[match->second], entry);
        continue;
      }
      into.push_back(entry);
      index(into.size() - 1, 0);
      continue;
    }
    size_t hash = Hash(entry);
    auto [first, last] = unnamed.equal_range(hash);
    bool there = std::any_of(first, last, [&](const auto& kv) { return into[kv.second] == entry; });
    if (!there) {
      into.push_back(entry);
      index(into.size() - 1, hash);
    }
  }
}

void MergeValue(json::Value& into, const json::Value& from) {
  if (IsEmpty(from)) return;
  if (!from.is_object() || !into.is_object()) {
    into = from;
    return;
  }
  for (const auto& m : from.members()) {
    json::Value* old = into.Find(m.key());
    if (old == nullptr && IsNamedList(m.key()) && m.value.is_array()) {
      // Joined entry by entry even into nothing, so a repeated name folds on
      // the first merge as on any later one.
      if (IsEmpty(m.value)) continue;
      json::Value list = json::Value::Array();
      MergeNamedList(list, m.value);
      into.Set(m.key(), std::move(list));
    } else if (old == nullptr) {
      if (!IsEmpty(m.value)) into.Set(m.key(), m.value);
    } else if (IsNamedList(m.key()) && m.value.is_array()) {
      MergeNamedList(*old, m.value);
    } else {
      MergeValue(*old, m.value);
    }
  }
}

base::Result<kube::Kubeconfig> LoadTarget(const std::string& target) {
  // The target is written back in place, so only a regular file will do.
  BASE_ASSIGN_OR_RETURN(std::string text, base::ReadRegularFile(target, base::kMaxUserFileSize));
  return kube::Kubeconfig::Parse(text);
}

std::string DefaultIfEmpty(std::string target) { return target.empty() ? getDefaultKubeConfigFile() : target; }

std::function<void()>& LoadedHook() {
  static std::function<void()> hook;
  return hook;
}

// The target under its lock, read afresh: absent (a link to nothing counts as
// absent), or its kubeconfig.
struct LockedTarget {
  kube::KubeconfigLock lock;
  std::optional<kube::Kubeconfig> cfg;
};
base::Result<LockedTarget> LockAndLoad(const std::string& target) {
  BASE_ASSIGN_OR_RETURN(kube::KubeconfigLock lock, kube::KubeconfigLock::Acquire(target, kube::kKubeconfigLockWait));
  LockedTarget out{std::move(lock), std::nullopt};
  BASE_ASSIGN_OR_RETURN(std::string real, base::FollowLinks(target));
  if (base::Exists(real)) {
    auto dest = LoadTarget(real);
    if (!dest.ok()) return base::Wrap(dest.error(), "unable to load kube config");
    out.cfg = std::move(*dest);
  }
  if (LoadedHook()) LoadedHook()();
  return out;
}

}  // namespace

void SetMergeLoadedHookForTest(std::function<void()> hook) { LoadedHook() = std::move(hook); }

void MergeKubeconfigInto(kube::Kubeconfig& into, const kube::Kubeconfig& from) { MergeValue(into.doc(), from.doc()); }

base::Error MergeKubeConfigWithoutSwitchContext(std::string_view kubeconfig, std::string target) {
  target = DefaultIfEmpty(std::move(target));
  auto fresh = kube::Kubeconfig::Parse(kubeconfig);
  if (!fresh.ok()) return base::Wrap(fresh.error(), "unable to load kubeconfig");
  BASE_ASSIGN_OR_RETURN(LockedTarget dest, LockAndLoad(target));
  if (!dest.cfg) return kube::WriteFile(*fresh, target);
  std::string current(dest.cfg->CurrentContext());
  MergeKubeconfigInto(*dest.cfg, *fresh);
  dest.cfg->SetCurrentContext(current);
  return kube::WriteFile(*dest.cfg, target);
}

base::Result<std::string> MergeKubeConfigAndSwitchContext(std::string_view kubeconfig, std::string target) {
  target = DefaultIfEmpty(std::move(target));
  auto fresh = kube::Kubeconfig::Parse(kubeconfig);
  if (!fresh.ok()) return base::Wrap(fresh.error(), "unable to load kubeconfig");
  std::string context(fresh->CurrentContext());
  BASE_ASSIGN_OR_RETURN(LockedTarget dest, LockAndLoad(target));
  if (!dest.cfg) {
    BASE_RETURN_IF_ERROR(kube::WriteFile(*fresh, target));
    return std::string();
  }
  MergeKubeconfigInto(*dest.cfg, *fresh);
  if (base::Error err = kube::WriteFile(*dest.cfg, target)) {
    return base::Wrapf(err, "failed to write config to %s", target);
  }
  return context;
}

std::string getDefaultKubeConfigFile() { return kube::LoadingRules::FromEnvironment().WriteTarget(); }

base::Result<std::string> getZELKubeConfigPath(bool persistent) {
  auto home = base::HomeDir();
  if (!home.ok()) return base::Wrap(home.error(), "Unable to get home directory");
  std::string dir = base::JoinPath(*home, ".kube-zel");
  std::string name = "config";
  if (!persistent) {
    dir = base::JoinPath(dir, "tmp");
    name = base::Sprintf("config_%s", utils::GenerateRandomID(8, false));
  }
  BASE_RETURN_IF_ERROR(base::MkdirAll(dir, 0700));
  std::string path = base::JoinPath(dir, name);
  // The file will hold credentials: private, and never through a link.
  int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600);
  if (fd >= 0) {
    ::close(fd);
  } else if (errno != EEXIST) {
    return base::PathError("open", path, errno);
  }
  return path;
}

}  // namespace client
