// Container views: server objects standing for every object of chosen kinds
// inside a container, so that one property request reaches all of them.
//
//   view::Manager m = view::NewManager(api);
//   BASE_ASSIGN_OR_RETURN(view::ContainerView v,
//                         m.CreateContainerView(ctx, api->ServiceContent.RootFolder, {"VirtualMachine"}, true));
//   rt::List<mo::VirtualMachine> vms;
//   base::Error err = v.Retrieve(ctx, {"VirtualMachine"}, {"name"}, &vms);
//   (void)v.Destroy(ctx);      // whoever creates a view destroys it
//
// Wrappers hold only their Common; the view's contents live on the server.
#pragma once

#include <string>
#include <vector>

#include "base/context.h"
#include "base/error.h"
#include "base/result.h"
#include "rt/type.h"
#include "tarn25/object/object.h"
#include "tarn25/property/match.h"
#include "tarn25/types/types/PropertySpec.h"

namespace tarn25::view {

class ManagedObjectView : public object::Common {
 public:
  using Common::Common;
  // DestroyView.
  base::Error Destroy(const base::Context& ctx) const;
};

class ContainerView : public ManagedObjectView {
 public:
  using ManagedObjectView::ManagedObjectView;

  // The view's objects of `kinds` (every managed entity when none) with
  // `properties` (all when none) into *dst: a rt::List<types::ObjectContent>
  // or what mo::LoadObjectContent accepts. `extra` specs go first.
  base::Error Retrieve(const base::Context& ctx, const std::vector<std::string>& kinds,
                       const std::vector<std::string>& properties, const rt::Type* dst_type, void* dst,
                       const std::vector<types::PropertySpec>& extra = {}) const;
  template <class T>
  base::Error Retrieve(const base::Context& ctx, const std::vector<std::string>& kinds,
                       const std::vector<std::string>& properties, T* dst,
                       const std::vector<types::PropertySpec>& extra = {}) const {
    return Retrieve(ctx, kinds, properties, rt::TypeOf<T>(), dst, extra);
  }
  // The references of the objects matching any entry of `filter` ("name"
  // "*" when it is empty), in retrieval order.
  base::Result<std::vector<types::ManagedObjectReference>> FindAny(const base::Context& ctx,
                                                                  const std::vector<std::string>& kinds,
                                                                  property::Match filter) const;
};

class Manager : public object::Common {
 public:
  using Common::Common;
  // CreateContainerView; an empty kind list sends no type.
  base::Result<ContainerView> CreateContainerView(const base::Context& ctx,
                                                  const types::ManagedObjectReference& container,
                                                  const std::vector<std::string>& kinds, bool recursive) const;
};

// The view manager of the client's service content (which must name one).
Manager NewManager(std::shared_ptr<client::Client> c);
ManagedObjectView NewManagedObjectView(std::shared_ptr<client::Client> c, types::ManagedObjectReference r);
ContainerView NewContainerView(std::shared_ptr<client::Client> c, types::ManagedObjectReference r);

}  // namespace tarn25::view
