#include "tarn25/mo/type_info.h"

#include <mutex>
#include <shared_mutex>

#include "tarn25/mo/mo.h"
#include "tarn25/types/registry.h"
#include "tarn25/types/types/ManagedObjectReference.h"

namespace tarn25::mo {
namespace {

// The property name of a field: its JSON name, else its XML element name.
std::string_view PropertyName(const rt::Field& f) {
  if (f.has(rt::kJsonTag)) return f.has(rt::kJsonSkip) ? std::string_view() : f.json_name;
  if (f.has(rt::kXmlTag) && !f.has(rt::kXmlSkip)) return f.xml_name;
  return {};
}

// The record a polymorphic field is walked as: its base data type, when the
// registry knows it and it is no fault.
const rt::Type* PolymorphicBase(const rt::Type* iface) {
  const rt::Type* base = iface->elem;
  if (base == nullptr || base->name == "MethodFault") return nullptr;
  return types::Lookup(base->name) == base ? base : nullptr;
}

class Walker {
 public:
  explicit Walker(TypeInfo* info) : info_(info) {}

  void Walk(const rt::Type* t, const std::string& prefix, IndexPath& path) {
    // The catalogue has no cycle outside the faults; a record already on the
    // walk ends it rather than recursing without end.
    for (const rt::Type* open : stack_) {
      if (open == t) return;
    }
    stack_.push_back(t);
    for (uint32_t i = 0; i < t->num_fields; i++) {
      const rt::Field& f = t->fields[i];
      path.push_back(i);
      Visit(f, prefix, path);
      path.pop_back();
    }
    stack_.pop_back();
  }

 private:
  void Visit(const rt::Field& f, const std::string& prefix, IndexPath& path) {
    const rt::Type* ft = f.type;
    if (f.embedded()) {
      const rt::Type* inner = ft->kind == rt::Kind::kPointer ? ft->elem : ft;
      if (inner->kind == rt::Kind::kStruct) Walk(inner, prefix, path);
      return;
    }
    if (f.name == "Self" && ft == rt::TypeOf<ManagedObjectReference>()) {
      info_->self = path;
      return;
    }
    std::string_view name = PropertyName(f);
    if (name.empty()) return;
    std::string full = prefix.empty() ? std::string(name) : prefix + "." + std::string(name);
    info_->props[full] = path;
    const rt::Type* t = ft->kind == rt::Kind::kPointer ? ft->elem : ft;
    if (t->kind == rt::Kind::kStruct && t != rt::TypeOf<ManagedObjectReference>()) {
      Walk(t, full, path);
    } else if (t->kind == rt::Kind::kInterface) {
      if (const rt::Type* base = PolymorphicBase(t)) Walk(base, full, path);
    }
  }

  TypeInfo* info_;
  std::vector<const rt::Type*> stack_;
};

struct Cache {
  std::shared_mutex mu;
  std::unordered_map<std::string, std::shared_ptr<const TypeInfo>> maps;
};

Cache& TheCache() {
  static Cache* cache = new Cache();
  return *cache;
}

}  // namespace

base::Result<TypeInfo> NewTypeInfo(const rt::Type* t) {
  if (t->kind == rt::Kind::kPointer) t = t->elem;
  if (t->kind != rt::Kind::kStruct) return base::Error("need struct");
  TypeInfo info;
  info.typ = t;
  IndexPath path;
  Walker(&info).Walk(t, "", path);
  return info;
}

base::Result<std::shared_ptr<const TypeInfo>> TypeInfoFor(std::string_view name) {
  Cache& cache = TheCache();
  {
    std::shared_lock lock(cache.mu);
    auto it = cache.maps.find(std::string(name));
    if (it != cache.maps.end()) return it->second;
  }
  const rt::Type* t = RecordType(name);
  if (t == nullptr) return base::Error("unknown type: " + std::string(name));
  BASE_ASSIGN_OR_RETURN(TypeInfo info, NewTypeInfo(t));
  auto shared = std::make_shared<const TypeInfo>(std::move(info));
  std::unique_lock lock(cache.mu);
  cache.maps[std::string(name)] = shared;
  return shared;
}

Slot At(const rt::Type* t, void* record, const IndexPath& path) {
  Slot s{t, record};
  for (uint32_t i : path) {
    if (s.type->kind == rt::Kind::kPointer) {
      s.ptr = s.type->ptr->get(s.ptr);
      s.type = s.type->elem;
      if (s.ptr == nullptr) return {};
    }
    const rt::Field& f = s.type->fields[i];
    s.ptr = f.Addr(s.ptr);
    s.type = f.type;
  }
  return s;
}

}  // namespace tarn25::mo
