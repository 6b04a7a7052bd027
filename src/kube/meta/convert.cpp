/*
 * Converts a record of one type into another by walking their runtime descriptors. Fields matches
 * fields by name through a cached plan and hands each pair to Value, which copies, casts or
 * descends, and which calls Fields again for nested records without a typed conversion. The two
 * public functions differ in their entry point: AutoConvert starts at Fields and so never looks up
 * a pair for the outermost record, while ConvertValue starts at Value and does. Two process-wide
 * slots keep plans and pair lookups by source type.
 */
#include "kube/meta/convert.h"

#include <cstring>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "kube/meta/v1.h"

namespace kube::meta::conversion {
namespace {

bool IsScalar(rt::Kind k) {
  return k == rt::Kind::kBool || rt::IsSignedInt(k) || rt::IsUnsignedInt(k) || rt::IsFloat(k);
}

// Which target field each source field goes to, worked out once per pair.
struct Plan {
  // The slot is keyed by the source type alone, so a cached plan has to be checked against this
  // target before use.
  const rt::Type* to;
  std::vector<int> target;  // per source field: target field index, or -1
};

// Each slot keeps one answer per source type. The second holds addresses of tables and their
// pairs, so these must stay in place as long as conversions run.
constinit rt::CacheSlot plan_slot;
constinit rt::CacheSlot pair_slot;

std::unique_ptr<Plan> MakePlan(const rt::Type* from, const rt::Type* to) {
  auto plan = std::make_unique<Plan>();
  plan->to = to;
  // A field that finds no namesake keeps -1 and is skipped during conversion. No error reports the
  // content left behind.
  plan->target.assign(from->num_fields, -1);
  for (uint32_t i = 0; i < from->num_fields; ++i) {
    for (uint32_t j = 0; j < to->num_fields; ++j) {
      if (from->fields[i].name == to->fields[j].name) {
        plan->target[i] = static_cast<int>(j);
        break;
      }
    }
  }
  return plan;
}

base::Error Fields(const Table& table, const rt::Type* from, const void* in, const rt::Type* to, void* out,
                   Scope* scope, bool skip_type_meta);

base::Error Value(const Table& table, const rt::Type* ft, const void* in, const rt::Type* tt, void* out,
                  Scope* scope) {
  if (ft == tt) {
    tt->ops->copy(out, in);
    return {};
  }
  if (ft->kind == rt::Kind::kString && tt->kind == rt::Kind::kString) {
    *static_cast<std::string*>(out) = *static_cast<const std::string*>(in);
    return {};
  }
  // The bytes can be copied only because both kind and size agree. Nothing is widened: an int32
  // field and an int64 field end in the error below.
  if (ft->kind == tt->kind && IsScalar(ft->kind) && ft->size == tt->size) {
    std::memcpy(out, in, ft->size);
    return {};
  }
  if (ft->kind != tt->kind) {
    return base::Error("conversion: cannot convert " + ft->String() + " to " + tt->String());
  }
  switch (ft->kind) {
    case rt::Kind::kStruct: {
      // The table is searched by source type only, so a pair leading to another target is ignored
      // and the record goes field by field.
      if (const Pair* p = table.Find(ft); p != nullptr && p->to == tt) return p->func(in, out, scope);
      return Fields(table, ft, in, tt, out, scope, false);
    }
    case rt::Kind::kPointer: {
      // Resetting matters when the target already holds a value, which would otherwise survive an
      // absent source.
      if (!ft->ptr->has(in)) {
        tt->ptr->reset(out);
        return {};
      }
      void* dst = tt->ptr->emplace(out);
      return Value(table, ft->elem, ft->ptr->get(const_cast<void*>(in)), tt->elem, dst, scope);
    }
    case rt::Kind::kSlice: {
      size_t n = ft->seq->size(in);
      // Shrinking to zero first discards old elements. Without it, a reused element would keep
      // stale values in fields that have no counterpart in the source.
      tt->seq->resize(out, 0);
      tt->seq->resize(out, n);
      for (size_t i = 0; i < n; ++i) {
        BASE_RETURN_IF_ERROR(
            Value(table, ft->elem, ft->seq->at(const_cast<void*>(in), i), tt->elem, tt->seq->at(out, i), scope));
      }
      return {};
    }
    default:
      return base::Error("conversion: cannot convert " + ft->String() + " to " + tt->String());
  }
}

// Returns a plan owned either by the slot or by the caller's `own`, which must therefore outlive
// the use of the result. A new plan is released to the slot only if Put reports that this very
// plan was kept; if the slot already serves another target, the plan lasts for this call.
const Plan* PlanFor(const rt::Type* from, const rt::Type* to, std::unique_ptr<Plan>& own) {
  if (auto* p = static_cast<const Plan*>(plan_slot.Get(from)); p != nullptr && p->to == to) return p;
  own = MakePlan(from, to);
  if (plan_slot.Get(from) == nullptr) {
    const void* kept = plan_slot.Put(from, own.get());
    if (kept == own.get()) return own.release();
  }
  return own.get();
}

base::Error Fields(const Table& table, const rt::Type* from, const void* in, const rt::Type* to, void* out,
                   Scope* scope, bool skip_type_meta) {
  std::unique_ptr<Plan> own;
  const Plan* plan = PlanFor(from, to, own);
  for (uint32_t i = 0; i < from->num_fields; ++i) {
    int j = plan->target[i];
    if (j < 0) continue;
    const rt::Field& sf = from->fields[i];
    if (skip_type_meta && sf.embedded() && sf.type == rt::TypeOf<kube::meta::TypeMeta>()) continue;
    const rt::Field& tf = to->fields[j];
    // The first error ends the loop, and fields already written to the target stay written.
    BASE_RETURN_IF_ERROR(Value(table, sf.type, sf.Addr(in), tf.type, tf.Addr(out), scope));
  }
  return {};
}

}  // namespace

// The slot keeps the pair found for a type, or the table that has none for it.
const Pair* Table::Find(const rt::Type* from) const {
  const void* kept = pair_slot.Get(from);
  // A slot holding the table itself is a remembered "no pair". Otherwise the address counts only
  // if it lies within this table's pairs, because another table may have filled the slot.
  // std::less gives a defined order even for addresses from unrelated arrays, which the plain
  // operator does not.
  if (kept == this) return nullptr;
  std::less<const void*> before;
  if (kept != nullptr && !before(kept, pairs.data()) && before(kept, pairs.data() + pairs.size())) {
    return static_cast<const Pair*>(kept);
  }
  const Pair* found = nullptr;
  for (const Pair& p : pairs) {
    if (p.from == from) {
      found = &p;
      break;
    }
  }
  // A type another table has already answered for is looked up again each time.
  if (kept == nullptr) pair_slot.Put(from, found != nullptr ? static_cast<const void*>(found) : this);
  return found;
}

base::Error AutoConvert(const Table& table, const rt::Type* from, const void* in, const rt::Type* to, void* out,
                        Scope* scope) {
  // The type header is skipped only at this level; nested records reach Fields with false.
  return Fields(table, from, in, to, out, scope, true);
}

base::Error ConvertValue(const Table& table, const rt::Type* from, const void* in, const rt::Type* to, void* out,
                         Scope* scope) {
  return Value(table, from, in, to, out, scope);
}

}  // namespace kube::meta::conversion
