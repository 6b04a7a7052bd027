#include "tarn25/find/finder.h"

#include "base/file.h"
#include "base/format.h"
#include "tarn25/fault/fault.h"
#include "tarn25/mo/ancestors.h"
#include "tarn25/mo/mo.h"
#include "tarn25/mo/records/ClusterComputeResource.h"
#include "tarn25/mo/records/Folder.h"
#include "tarn25/mo/records/ResourcePool.h"
#include "tarn25/mo/records/StoragePod.h"
#include "tarn25/mo/records/VirtualMachine.h"
#include "tarn25/property/match.h"
#include "tarn25/types/types/ManagedObjectNotFound.h"
#include "tarn25/view/view.h"

namespace tarn25::find {
namespace {

bool Has(const std::vector<std::string>& v, std::string_view s) {
  for (const std::string& x : v) {
    if (x == s) return true;
  }
  return false;
}

std::string LastComponent(const std::string& path) {
  size_t slash = path.rfind('/');
  return slash == std::string::npos ? path : path.substr(slash + 1);
}

std::string Joined(const std::vector<std::string>& parts, size_t from = 0) {
  std::string out;
  for (size_t i = from; i < parts.size(); ++i) {
    if (i > from) out += "/";
    out += parts[i];
  }
  return out;
}

base::Error CheckPattern(const std::string& pattern) {
  if (property::PatternWellFormed(pattern)) return base::Error();
  return base::Errorf("syntax error in pattern %q", pattern);
}

bool Wanted(const Finder::Spec& s, const list::Element& e) {
  return s.Include.empty() || Has(s.Include, e.Reference().Type);
}

bool Traversable(const Finder::Spec& s, const list::Element& e) {
  const std::string type = e.Reference().Type;
  if (type == "Folder") {
    const auto* f = e.Object.As<mo::Folder>();
    // A blank record (a bare reference) knows no child types.
    if (f == nullptr || s.ChildType.empty() || f->ChildType.empty()) return true;
    for (const std::string& t : f->ChildType) {
      if (Has(s.ChildType, t)) return true;
    }
    return false;
  }
  if (type == "Datacenter") return !(s.Include.size() == 1 && s.Include[0] == "Datacenter");
  return Has(s.Parents, type);
}

// A blank record standing for a bare reference.
base::Result<list::Element> BareElement(std::string path, const types::ManagedObjectReference& ref) {
  std::optional<rt::Any> blank = mo::Value(ref);
  if (!blank) return base::Errorf("no record for type %s", ref.Type);
  return list::Element{std::move(path), std::move(*blank)};
}

// The path of the entities from the root down to the first datacenter met
// going up from the object; empty when there is none.
std::string DatacenterPathOf(const std::vector<mo::ManagedEntity>& chain) {
  size_t stop = chain.size();
  for (size_t i = chain.size(); i-- > 0;) {
    if (chain[i].Self.Type == "Datacenter") {
      stop = i;
      break;
    }
  }
  if (stop == chain.size()) return "";
  std::string path;
  for (size_t i = 0; i <= stop; ++i) {
    if (chain[i].Parent) path += "/" + chain[i].Name;
  }
  return path;
}

template <class W>
W Wrapper(const std::shared_ptr<client::Client>& c, const list::Element& e) {
  W w(c, e.Reference());
  w.SetInventoryPath(e.Path);
  return w;
}

template <class T>
base::Result<T> Single(base::Result<std::vector<T>> list, const char* kind, const std::string& path) {
  if (!list.ok()) return list.error();
  if (list->size() > 1) return MultipleFoundError::New(kind, path);
  return std::move(list->front());
}

}  // namespace

base::Result<std::string> InventoryPath(const base::Context& ctx, const std::shared_ptr<client::Client>& c,
                                        const types::ManagedObjectReference& ref) {
  BASE_ASSIGN_OR_RETURN(auto chain, mo::Ancestors(ctx, *c, c->ServiceContent.PropertyCollector, ref));
  std::string path = "/";
  for (const mo::ManagedEntity& me : chain) {
    if (me.Parent) path = base::CleanPath(path + "/" + me.Name);
  }
  return path;
}

Finder::Finder(std::shared_ptr<client::Client> c, bool all)
    : client_(c), r_{property::DefaultCollector(c), all}, si_(object::NewSearchIndex(c)) {}

Finder NewFinder(std::shared_ptr<client::Client> c, std::initializer_list<bool> flags) {
  Finder f(c, flags.size() == 1 && *flags.begin());
  if (flags.size() == 0) {
    auto dc = f.DefaultDatacenter(base::Context::Background());
    if (dc.ok()) f.SetDatacenter(std::move(*dc));
  }
  return f;
}

void Finder::SetDatacenter(object::Datacenter dc) {
  dc_ = std::move(dc);
  folders_.reset();
}

base::Result<object::Datacenter> Finder::CurrentDatacenter() const {
  if (!dc_) return base::Error("please specify a datacenter");
  return *dc_;
}

base::Result<object::DatacenterFolders> Finder::Folders(const base::Context& ctx) {
  BASE_ASSIGN_OR_RETURN(object::Datacenter dc, CurrentDatacenter());
  if (!folders_) {
    BASE_ASSIGN_OR_RETURN(auto folders, dc.Folders(ctx));
    folders_ = std::move(folders);
  }
  return *folders_;
}

std::function<base::Result<types::ManagedObjectReference>(const base::Context&)> Finder::InFolder(
    object::Folder object::DatacenterFolders::*folder) {
  return [this, folder](const base::Context& ctx) -> base::Result<types::ManagedObjectReference> {
    BASE_ASSIGN_OR_RETURN(auto folders, Folders(ctx));
    return (folders.*folder).Reference();
  };
}

bool Finder::RootShortcut(const base::Context& ctx, list::Element* start, const std::vector<std::string>& parts) {
  if (parts.empty() || parts.back() != "...") return false;
  if (parts.size() == 1) return true;
  std::vector<std::string> head(parts.begin(), parts.end() - 1);
  std::string path = base::CleanPath(start->Path + "/" + Joined(head));
  auto found = si_.FindByInventoryPath(ctx, path);
  if (!found.ok() || !*found) return false;
  auto e = BareElement(path, (*found)->Reference());
  if (!e.ok()) return false;
  *start = std::move(*e);
  return true;
}

base::Result<std::vector<list::Element>> Finder::Find(const base::Context& ctx, Spec s, const std::string& arg) {
  bool is_path = arg.find('/') != std::string::npos;
  if (!is_path) {
    if (std::optional<types::ManagedObjectReference> ref = object::ReferenceFromString(arg)) {
      base::Result<std::string> path = InventoryPath(ctx, client_, *ref);
      if (path.ok()) {
        if (std::optional<rt::Any> blank = mo::Value(*ref)) {
          std::vector<list::Element> one;
          one.push_back(list::Element{std::move(*path), std::move(*blank)});
          return one;
        }
      } else if (!fault::Is<types::ManagedObjectNotFound>(path.error())) {
        return path.error();
      }
    }
  }
  BASE_ASSIGN_OR_RETURN(list::Element start, BareElement("/", client_->ServiceContent.RootFolder));
  std::vector<std::string> parts = list::ToParts(arg);
  if (!parts.empty() && parts[0] == ".") {
    BASE_ASSIGN_OR_RETURN(types::ManagedObjectReference rel, s.Relative(ctx));
    BASE_ASSIGN_OR_RETURN(std::string path, InventoryPath(ctx, client_, rel));
    BASE_ASSIGN_OR_RETURN(start, BareElement(std::move(path), rel));
    parts.erase(parts.begin());
  } else if (!parts.empty() && parts[0] == "..") {
    return base::Error("cannot traverse up a tree");
  }
  bool list_mode = soap::Settings::True(client_->Settings().FinderListMode) ? true : s.ListMode ? *s.ListMode : is_path;
  if (list_mode) {
    if (!RootShortcut(ctx, &start, parts)) return ListWalk(ctx, s, start, std::move(parts));
    parts = {"*"};
  }
  s.Parents.insert(s.Parents.end(), s.Nested.begin(), s.Nested.end());
  std::vector<list::Element> out;
  BASE_RETURN_IF_ERROR(SearchWalk(ctx, s, start, parts, &out));
  return out;
}

base::Result<std::vector<list::Element>> Finder::ListWalk(const base::Context& ctx, const Spec& s,
                                                          const list::Element& e, std::vector<std::string> parts) {
  if (parts.empty() && !(s.Contents && Traversable(s, e))) return std::vector<list::Element>{e};
  list::Lister l{r_.Collector, e.Reference(), e.Path, r_.All && parts.size() < 2};
  BASE_ASSIGN_OR_RETURN(std::vector<list::Element> children, l.List(ctx));
  if (parts.empty()) return children;
  const std::string& pattern = parts[0];
  BASE_RETURN_IF_ERROR(CheckPattern(pattern));
  // A child whose name holds "/" spans several parts: its whole path matches.
  std::string suffix = "/" + Joined(parts);
  std::vector<std::string> rest(parts.begin() + 1, parts.end());
  std::vector<list::Element> out;
  for (const list::Element& child : children) {
    if (property::PatternMatch(pattern, LastComponent(child.Path))) {
      BASE_ASSIGN_OR_RETURN(auto below, ListWalk(ctx, s, child, rest));
      for (auto& b : below) out.push_back(std::move(b));
    } else if (child.Path.size() >= suffix.size() &&
               child.Path.compare(child.Path.size() - suffix.size(), suffix.size(), suffix) == 0) {
      out.push_back(child);
    }
  }
  return out;
}

base::Error Finder::SearchWalk(const base::Context& ctx, const Spec& s, const list::Element& e,
                               const std::vector<std::string>& parts, std::vector<list::Element>* out) {
  if (!parts.empty()) {
    BASE_RETURN_IF_ERROR(CheckPattern(parts[0]));
    if (property::PatternMatch(parts[0], LastComponent(e.Path)) && Wanted(s, e)) out->push_back(e);
  }
  if (!Traversable(s, e)) return base::Error();
  list::Lister l{r_.Collector, e.Reference(), e.Path, false};
  BASE_ASSIGN_OR_RETURN(std::vector<list::Element> children, l.List(ctx));
  for (const list::Element& child : children) BASE_RETURN_IF_ERROR(SearchWalk(ctx, s, child, parts, out));
  return base::Error();
}

Finder::Spec Finder::FolderSpec(const std::vector<std::string>& include) {
  Spec s;
  s.Relative = [this](const base::Context&) -> base::Result<types::ManagedObjectReference> {
    if (dc_) return dc_->Reference();
    return client_->ServiceContent.RootFolder;
  };
  s.Parents = {"ComputeResource", "ClusterComputeResource", "HostSystem", "VirtualApp", "StoragePod"};
  s.Include = include;
  return s;
}

base::Result<std::vector<list::Element>> Finder::ManagedObjectList(const base::Context& ctx, const std::string& path,
                                                                   const std::vector<std::string>& kinds) {
  return Find(ctx, FolderSpec(kinds), path.empty() ? "." : path);
}

base::Result<std::vector<object::Datacenter>> Finder::DatacenterList(const base::Context& ctx,
                                                                   const std::string& path) {
  Spec s;
  s.Relative = [this](const base::Context&) -> base::Result<types::ManagedObjectReference> {
    return client_->ServiceContent.RootFolder;
  };
  s.Include = {"Datacenter"};
  BASE_ASSIGN_OR_RETURN(auto elements, Find(ctx, std::move(s), path));
  std::vector<object::Datacenter> out;
  for (const list::Element& e : elements) {
    if (e.Reference().Type == "Datacenter") out.push_back(Wrapper<object::Datacenter>(client_, e));
  }
  if (out.empty()) return NotFoundError::New("datacenter", path);
  return out;
}

base::Result<std::vector<object::Datastore>> Finder::DatastoreList(const base::Context& ctx,
                                                                 const std::string& path) {
  Spec s;
  s.Relative = InFolder(&object::DatacenterFolders::DatastoreFolder);
  s.Parents = {"StoragePod"};
  BASE_ASSIGN_OR_RETURN(auto elements, Find(ctx, std::move(s), path));
  std::vector<object::Datastore> out;
  for (const list::Element& e : elements) {
    if (e.Reference().Type != "Datastore") continue;
    object::Datastore ds = Wrapper<object::Datastore>(client_, e);
    if (dc_) {
      ds.DatacenterPath = dc_->InventoryPath;
    } else {
      BASE_ASSIGN_OR_RETURN(auto chain,
                            mo::Ancestors(ctx, *client_, client_->ServiceContent.PropertyCollector, e.Reference()));
      ds.DatacenterPath = DatacenterPathOf(chain);
    }
    out.push_back(std::move(ds));
  }
  if (out.empty()) return NotFoundError::New("datastore", path);
  return out;
}

base::Result<std::vector<object::ClusterComputeResource>> Finder::ClusterComputeResourceList(
    const base::Context& ctx, const std::string& path) {
  Spec s;
  s.Relative = InFolder(&object::DatacenterFolders::HostFolder);
  BASE_ASSIGN_OR_RETURN(auto elements, Find(ctx, std::move(s), path));
  std::vector<object::ClusterComputeResource> out;
  for (const list::Element& e : elements) {
    if (e.Object.As<mo::ClusterComputeResource>()) {
      out.push_back(Wrapper<object::ClusterComputeResource>(client_, e));
    }
  }
  if (out.empty()) return NotFoundError::New("cluster", path);
  return out;
}

base::Result<std::vector<std::shared_ptr<object::NetworkReference>>> Finder::NetworkList(const base::Context& ctx,
                                                                                        const std::string& path) {
  Spec s;
  s.Relative = InFolder(&object::DatacenterFolders::NetworkFolder);
  BASE_ASSIGN_OR_RETURN(auto elements, Find(ctx, std::move(s), path));
  std::vector<std::shared_ptr<object::NetworkReference>> out;
  for (const list::Element& e : elements) {
    const std::string type = e.Reference().Type;
    if (type != "Network" && type != "OpaqueNetwork" && type != "DistributedVirtualPortgroup" &&
        type != "DistributedVirtualSwitch" && type != "HalvexDistributedVirtualSwitch") {
      continue;
    }
    BASE_ASSIGN_OR_RETURN(std::shared_ptr<object::Common> w, object::NewReference(client_, e.Reference()));
    w->SetInventoryPath(e.Path);
    if (auto n = std::dynamic_pointer_cast<object::NetworkReference>(w)) out.push_back(std::move(n));
  }
  if (out.empty()) return NetworkById(ctx, path);
  return out;
}

base::Result<std::vector<std::shared_ptr<object::NetworkReference>>> Finder::NetworkById(const base::Context& ctx,
                                                                                        const std::string& id) {
  base::Error not_found = NotFoundError::New("network", id);
  view::Manager m = view::NewManager(client_);
  auto v = m.CreateContainerView(ctx, client_->ServiceContent.RootFolder, {"DistributedVirtualPortgroup"}, true);
  if (!v.ok()) return not_found;
  property::Match filter{{"config.logicalSwitchUuid", std::string(id)}, {"config.segmentId", std::string(id)}};
  auto refs = v->FindAny(ctx, {"DistributedVirtualPortgroup"}, filter);
  (void)v->Destroy(property::Detached(ctx));  // a view left behind goes with the session
  if (!refs.ok() || refs->size() != 1) return not_found;
  auto w = object::NewReference(client_, refs->front());
  if (!w.ok()) return not_found;
  auto n = std::dynamic_pointer_cast<object::NetworkReference>(*w);
  if (!n) return not_found;
  return std::vector<std::shared_ptr<object::NetworkReference>>{n};
}

base::Result<std::vector<object::ResourcePool>> Finder::ResourcePoolList(const base::Context& ctx,
                                                                       const std::string& path) {
  Spec s;
  s.Relative = InFolder(&object::DatacenterFolders::HostFolder);
  s.Parents = {"ComputeResource", "ClusterComputeResource", "VirtualApp"};
  s.Nested = {"ResourcePool"};
  s.Contents = true;
  BASE_ASSIGN_OR_RETURN(auto elements, Find(ctx, std::move(s), path));
  std::vector<object::ResourcePool> out;
  for (const list::Element& e : elements) {
    if (e.Object.As<mo::ResourcePool>()) out.push_back(Wrapper<object::ResourcePool>(client_, e));
  }
  if (out.empty()) return NotFoundError::New("resource pool", path);
  return out;
}

base::Result<std::vector<object::VirtualMachine>> Finder::VirtualMachineList(const base::Context& ctx,
                                                                           const std::string& path) {
  Spec s;
  s.Relative = InFolder(&object::DatacenterFolders::VmFolder);
  s.Parents = {"VirtualApp"};
  BASE_ASSIGN_OR_RETURN(auto elements, Find(ctx, std::move(s), path));
  std::vector<object::VirtualMachine> out;
  for (const list::Element& e : elements) {
    if (e.Object.As<mo::VirtualMachine>()) out.push_back(Wrapper<object::VirtualMachine>(client_, e));
  }
  if (out.empty()) return NotFoundError::New("vm", path);
  return out;
}

base::Result<std::vector<object::Folder>> Finder::FolderList(const base::Context& ctx, const std::string& path) {
  BASE_ASSIGN_OR_RETURN(auto elements, ManagedObjectList(ctx, path));
  std::vector<object::Folder> out;
  for (const list::Element& e : elements) {
    if (e.Object.As<mo::Folder>() || e.Object.As<mo::StoragePod>()) out.push_back(Wrapper<object::Folder>(client_, e));
  }
  if (out.empty()) return NotFoundError::New("folder", path);
  return out;
}

base::Result<object::Datacenter> Finder::Datacenter(const base::Context& ctx, const std::string& path) {
  return Single(DatacenterList(ctx, path), "datacenter", path);
}
base::Result<object::Datastore> Finder::Datastore(const base::Context& ctx, const std::string& path) {
  return Single(DatastoreList(ctx, path), "datastore", path);
}
base::Result<object::ClusterComputeResource> Finder::ClusterComputeResource(const base::Context& ctx,
                                                                           const std::string& path) {
  return Single(ClusterComputeResourceList(ctx, path), "cluster", path);
}
base::Result<std::shared_ptr<object::NetworkReference>> Finder::Network(const base::Context& ctx,
                                                                       const std::string& path) {
  return Single(NetworkList(ctx, path), "network", path);
}
base::Result<object::ResourcePool> Finder::ResourcePool(const base::Context& ctx, const std::string& path) {
  return Single(ResourcePoolList(ctx, path), "resource pool", path);
}
base::Result<object::VirtualMachine> Finder::VirtualMachine(const base::Context& ctx, const std::string& path) {
  return Single(VirtualMachineList(ctx, path), "vm", path);
}
base::Result<object::Folder> Finder::Folder(const base::Context& ctx, const std::string& path) {
  return Single(FolderList(ctx, path), "folder", path);
}

base::Result<object::Datacenter> Finder::DefaultDatacenter(const base::Context& ctx) {
  auto dc = Datacenter(ctx, "*");
  if (dc.ok()) return dc;
  if (dc.error().Find<MultipleFoundError>()) return DefaultMultipleFoundError::New("datacenter");
  if (dc.error().Find<NotFoundError>()) return DefaultNotFoundError::New("datacenter");
  return dc.error();
}

}  // namespace tarn25::find
