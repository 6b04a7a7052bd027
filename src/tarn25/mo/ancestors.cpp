/*
 * Fetches an entity and its ancestors in one property retrieval, then puts the records in order
 * from the root down. The request makes the server climb the parent links; the reply is repaired
 * record by record where name or parent sits in a type's own field, and is then linked by matching
 * parents to references.
 */
#include "tarn25/mo/ancestors.h"

#include "base/format.h"
#include "rt/holders.h"
#include "tarn25/mo/mo.h"
#include "tarn25/mo/records/DistributedVirtualPortgroup.h"
#include "tarn25/mo/records/Network.h"
#include "tarn25/mo/records/OpaqueNetwork.h"
#include "tarn25/mo/records/VirtualMachine.h"
#include "tarn25/mo/retrieve.h"
#include "tarn25/types/types/ObjectSpec.h"
#include "tarn25/types/types/PropertyFilterSpec.h"
#include "tarn25/types/types/PropertySpec.h"
#include "tarn25/types/types/RetrieveProperties.h"
#include "tarn25/types/types/SelectionSpec.h"
#include "tarn25/types/types/TraversalSpec.h"

namespace tarn25::mo {
namespace {

// Builds one upward step. Its select set refers by name to "traverseParent", so the server applies
// that step again to whatever it reaches, and the climb goes on until no parent is left.
types::TraversalSpec Up(std::string name, std::string type, std::string path) {
  types::TraversalSpec ts;
  ts.Name = std::move(name);
  ts.Type = std::move(type);
  ts.Path = std::move(path);
  ts.Skip = false;
  types::SelectionSpec again;
  again.Name = "traverseParent";
  ts.SelectSet.push_back(again);
  return ts;
}

types::RetrieveProperties Request(const types::ManagedObjectReference& collector,
                                  const types::ManagedObjectReference& obj) {
  types::ObjectSpec os;
  os.Obj = obj;
  // The starting object is to be reported too, since it forms the end of the chain.
  os.Skip = false;
  os.SelectSet.push_back(Up("traverseParent", "ManagedEntity", "parent"));
  // A virtual machine may hang below a parentLumbox instead of a parent, so this link is followed
  // as well. The step has no name because nothing refers back to it; after it the climb continues
  // through "traverseParent".
  os.SelectSet.push_back(Up("", "VirtualMachine", "parentLumbox"));
  types::PropertySpec entity;
  entity.Type = "ManagedEntity";
  entity.PathSet = {"name", "parent"};
  types::PropertySpec vm;
  vm.Type = "VirtualMachine";
  vm.PathSet = {"parentLumbox"};
  types::PropertyFilterSpec spec;
  spec.PropSet = {entity, vm};
  spec.ObjectSet.emplace().push_back(std::move(os));
  types::RetrieveProperties req;
  req.This = collector;
  req.SpecSet.emplace().push_back(std::move(spec));
  return req;
}

// The network records keep "name" in a field of their own.
const std::string* NetworkName(const rt::Any& record) {
  if (auto* n = record.As<Network>()) return &n->Name;
  if (auto* n = record.As<OpaqueNetwork>()) return &n->Name;
  if (auto* n = record.As<DistributedVirtualPortgroup>()) return &n->Name;
  return nullptr;
}

std::string RefLiteral(const types::ManagedObjectReference& r) {
  return base::Sprintf("types.ManagedObjectReference{Type:%q, Value:%q, ServerGUID:%q}", r.Type, r.Value,
                       r.ServerGUID);
}

// The record's entity part with its name and parent corrected.
base::Result<ManagedEntity> Corrected(const rt::Any& record) {
  // Empty when the record has no entity part, which ends the whole call with an error.
  std::optional<ManagedEntity> me = GetManagedEntity(record);
  if (!me) return base::Errorf("%s is no managed entity", Reference(record).Type);
  if (me->Name.empty()) {
    // An empty name is an error unless the record is a network type with its own name field or a
    // DistributedVirtualSwitch, which may stay unnamed.
    if (const std::string* name = NetworkName(record)) {
      me->Name = *name;
    } else if (Reference(record).Type != "DistributedVirtualSwitch") {
      return base::Errorf("%s Name is empty", RefLiteral(me->Self));
    }
  }
  // The regular parent wins; parentLumbox is used only when there is none. Without this such a
  // machine would look like a second root and could not be linked.
  if (!me->Parent) {
    if (auto* vm = record.As<VirtualMachine>(); vm && vm->ParentLumbox) me->Parent = vm->ParentLumbox;
  }
  return *me;
}

bool SameRef(const types::ManagedObjectReference& a, const types::ManagedObjectReference& b) {
  return a.Type == b.Type && a.Value == b.Value && a.ServerGUID == b.ServerGUID;
}

}  // namespace

base::Result<std::vector<ManagedEntity>> Ancestors(const base::Context& ctx, soap::RoundTripper& rt,
                                                   const types::ManagedObjectReference& collector,
                                                   const types::ManagedObjectReference& obj) {
  std::vector<rt::Any> records;
  BASE_RETURN_IF_ERROR(RetrievePropertiesForRequest(ctx, rt, Request(collector, obj), &records));
  std::vector<ManagedEntity> entities;
  entities.reserve(records.size());
  for (const rt::Any& r : records) {
    BASE_ASSIGN_OR_RETURN(ManagedEntity me, Corrected(r));
    entities.push_back(std::move(me));
  }
  std::vector<ManagedEntity> chain;
  std::vector<bool> used(entities.size(), false);
  while (chain.size() < entities.size()) {
    // The empty reference on the first pass matches the entity without a parent, which is the
    // root. For a reply in the order vm, folder, root, the passes pick root, then folder, then vm.
    // An empty reply skips the loop and gives an empty chain.
    types::ManagedObjectReference wanted = chain.empty() ? types::ManagedObjectReference() : chain.back().Self;
    bool found = false;
    for (size_t i = 0; i < entities.size(); ++i) {
      if (used[i]) continue;
      types::ManagedObjectReference parent = entities[i].Parent ? *entities[i].Parent : types::ManagedObjectReference();
      if (!SameRef(parent, wanted)) continue;
      // Marks the entity as placed, so each pass either uses up one record or fails, and the loop
      // ends.
      used[i] = true;
      chain.push_back(entities[i]);
      found = true;
      break;
    }
    // A parent missing from the reply would make every further pass fail.
    if (!found) {
      return base::Errorf("the ancestry of %s:%s has no entity whose parent is %s:%s", obj.Type, obj.Value,
                          wanted.Type, wanted.Value);
    }
  }
  return chain;
}

}  // namespace tarn25::mo
