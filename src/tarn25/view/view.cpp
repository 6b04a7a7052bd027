/*
 * Creates container views on the server and reads the objects behind them.
 * Manager::CreateContainerView wraps the returned reference in a ContainerView that shares the
 * manager's client. Retrieve builds one property request that starts at the view and follows it to
 * its members. FindAny runs Retrieve for just the properties its filter names and does the
 * matching on this side.
 */
#include "tarn25/view/view.h"

#include "base/format.h"
#include "tarn25/methods/methods.h"
#include "tarn25/mo/mo.h"
#include "tarn25/types/types/CreateContainerView.h"
#include "tarn25/types/types/CreateContainerViewResponse.h"
#include "tarn25/types/types/DestroyView.h"
#include "tarn25/types/types/DestroyViewResponse.h"
#include "tarn25/types/types/ObjectSpec.h"
#include "tarn25/types/types/PropertyFilterSpec.h"
#include "tarn25/types/types/RetrieveProperties.h"
#include "tarn25/types/types/TraversalSpec.h"

namespace tarn25::view {

Manager NewManager(std::shared_ptr<client::Client> c) {
  // The reference is copied out before c is moved: within one call the order of arguments is
  // unspecified, and c could be empty when read. Without a view manager the reference is a default
  // one, and nothing fails here.
  types::ManagedObjectReference r = c->ServiceContent.ViewManager ? *c->ServiceContent.ViewManager
                                                                  : types::ManagedObjectReference();
  return Manager(std::move(c), std::move(r));
}

ManagedObjectView NewManagedObjectView(std::shared_ptr<client::Client> c, types::ManagedObjectReference r) {
  return ManagedObjectView(std::move(c), std::move(r));
}

ContainerView NewContainerView(std::shared_ptr<client::Client> c, types::ManagedObjectReference r) {
  return ContainerView(std::move(c), std::move(r));
}

base::Result<ContainerView> Manager::CreateContainerView(const base::Context& ctx,
                                                         const types::ManagedObjectReference& container,
                                                         const std::vector<std::string>& kinds,
                                                         bool recursive) const {
  types::CreateContainerView req;
  req.This = r_;
  req.Container = container;
  req.Type = kinds;
  req.Recursive = recursive;
  BASE_ASSIGN_OR_RETURN(auto res, methods::CreateContainerView(ctx, *c_, req));
  // A call that succeeds can still carry no response, and the next line dereferences it.
  if (!res) return base::Error("CreateContainerView: the reply holds no response");
  return NewContainerView(c_, res->Returnval);
}

base::Error ManagedObjectView::Destroy(const base::Context& ctx) const {
  types::DestroyView req;
  req.This = r_;
  auto res = methods::DestroyView(ctx, *c_, req);
  if (!res.ok()) return res.error();
  return base::Error();
}

base::Error ContainerView::Retrieve(const base::Context& ctx, const std::vector<std::string>& kinds,
                                    const std::vector<std::string>& properties, const rt::Type* dst_type, void* dst,
                                    const std::vector<types::PropertySpec>& extra) const {
  property::Collector pc = property::DefaultCollector(c_);
  types::TraversalSpec ts;
  ts.Type = r_.Type;
  ts.Path = "view";
  types::ObjectSpec os;
  os.Obj = r_;
  // The view is only the starting point: Skip leaves it out of the results, while the traversal
  // along "view" selects its members.
  os.Skip = true;
  os.SelectSet.push_back(ts);
  types::PropertyFilterSpec spec;
  rt::List<types::PropertySpec>& props = spec.PropSet.emplace();
  for (const types::PropertySpec& ps : extra) props.push_back(ps);
  std::vector<std::string> wanted = kinds.empty() ? std::vector<std::string>{"ManagedEntity"} : kinds;
  // Kinds {"VirtualMachine", "HostSystem"} with properties {"name"} append two specs, each with
  // the path set {"name"}.
  for (const std::string& kind : wanted) {
    types::PropertySpec ps;
    ps.Type = kind;
    if (properties.empty()) {
      ps.All = true;
    } else {
      ps.PathSet = properties;
    }
    props.push_back(std::move(ps));
  }
  spec.ObjectSet.emplace().push_back(std::move(os));
  types::RetrieveProperties req;
  req.SpecSet.emplace().push_back(std::move(spec));
  BASE_ASSIGN_OR_RETURN(auto res, pc.RetrieveProperties(ctx, req));
  // The raw list is handed over unconverted. The cast relies on dst pointing to an object of
  // dst_type; the template overload ensures that, a direct caller must do so itself.
  if (dst_type == rt::TypeOf<rt::List<types::ObjectContent>>()) {
    *static_cast<rt::List<types::ObjectContent>*>(dst) = std::move(res.Returnval);
    return base::Error();
  }
  return mo::LoadObjectContent(res.Returnval, dst_type, dst);
}

base::Result<std::vector<types::ManagedObjectReference>> ContainerView::FindAny(const base::Context& ctx,
                                                                               const std::vector<std::string>& kinds,
                                                                               property::Match filter) const {
  // An empty filter has no keys, and Retrieve takes an empty property list as a request for all
  // properties. Matching "name" against "*" keeps the reply to one property per object.
  if (filter.empty()) filter.Set("name", std::string("*"));
  rt::List<types::ObjectContent> contents;
  BASE_RETURN_IF_ERROR(Retrieve(ctx, kinds, filter.Keys(), &contents));
  return filter.AnyObjectContent(contents);
}

}  // namespace tarn25::view
