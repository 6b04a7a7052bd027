// The direct children of one inventory container, from a single property
// request, each as an Element (inventory path and managed-object record).
//
//   list::Lister l{property::DefaultCollector(api), dc_ref, "/DC1", false};
//   BASE_ASSIGN_OR_RETURN(std::vector<list::Element> children, l.List(ctx));
//   children[0].Path;   // "/DC1/vm"
//
// ToParts splits an inventory path into the components the finder walks.
//
// Thread-safety: a Lister is a plain value holding no mutable state.
#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "base/context.h"
#include "base/result.h"
#include "rt/holders.h"
#include "tarn25/property/collector.h"
#include "tarn25/types/types/ManagedObjectReference.h"

namespace tarn25::list {

struct Element {
  std::string Path;
  rt::Any Object;  // the child's managed-object record
  types::ManagedObjectReference Reference() const;
};

struct Lister {
  property::Collector Collector;
  types::ManagedObjectReference Reference;  // the container
  std::string Prefix;                       // its inventory path ("/" for the root)
  bool All = false;                         // every property instead of the minimal set

  // Dispatches on the container's kind; "cannot traverse type T" for others.
  base::Result<std::vector<Element>> List(const base::Context& ctx) const;
  base::Result<std::vector<Element>> ListFolder(const base::Context& ctx) const;
  base::Result<std::vector<Element>> ListDatacenter(const base::Context& ctx) const;
  base::Result<std::vector<Element>> ListComputeResource(const base::Context& ctx) const;
  base::Result<std::vector<Element>> ListResourcePool(const base::Context& ctx) const;
  base::Result<std::vector<Element>> ListHostSystem(const base::Context& ctx) const;
  base::Result<std::vector<Element>> ListDistributedVirtualSwitch(const base::Context& ctx) const;
  base::Result<std::vector<Element>> ListVirtualApp(const base::Context& ctx) const;
};

// The record's name joined to the prefix and cleaned; "not implemented for
// type T" for a record outside the inventory kinds.
base::Result<Element> ToElement(rt::Any record, std::string_view prefix);

// The path's components: none for "/", "." first for a relative path.
std::vector<std::string> ToParts(std::string_view path);

}  // namespace tarn25::list
