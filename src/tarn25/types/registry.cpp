/*
 * Maps wire names to type descriptors for the XML and JSON codecs, and descriptors back to names
 * for JSON output. A lookup tries the names entered by Add first and then the fixed tables;
 * Resolve adds the prefix rule, and ResolveJSONType falls back to the wire primitives.
 * Registrations put off with AddLater run at the next lookup, Add or count. The version and value
 * queries are binary searches, so their tables must stay sorted.
 */
#include "tarn25/types/registry.h"

#include <algorithm>
#include <atomic>
#include <mutex>
#include <shared_mutex>
#include <string>
#include <unordered_map>
#include <vector>

#include "tarn25/types/types_fwd.h"
#include "xml/wire_primitives.h"

namespace tarn25::types {
namespace {

// Registration order: a later table wins a name.
constinit const rt::TypeTable* const kTables[] = {&kEnumTypes, &kTypes};

constexpr std::string_view kPrefix = "tarn25:";

// The names entered by Add.
struct Added {
  // Lets a lookup skip the lock and the key copy while nothing has been added. It is raised after
  // the name is in the map and never lowered.
  std::atomic<bool> any{false};
  std::shared_mutex mu;
  std::unordered_map<std::string, const rt::Type*> names;
};

Added& TheAdded() {
  // Created on first use and never deleted, so it stays usable while other static objects are
  // being built or destroyed.
  static Added* added = new Added();
  return *added;
}

// The registrations AddLater put off, not yet run.
struct Later {
  std::atomic<bool> pending{false};
  std::recursive_mutex mu;  // an add calls Add, which would run the pending ones
  bool running = false;     // under mu: the adds are running on the thread holding it
  std::vector<void (*)()> adds;
};

Later& TheLater() {
  static Later* later = new Later();
  return *later;
}

void RunLater() {
  Later& l = TheLater();
  // Once nothing is pending, this costs a lookup one atomic load and no lock.
  if (!l.pending.load(std::memory_order_acquire)) return;
  std::lock_guard lock(l.mu);
  if (l.running) return;  // an add's own Add
  l.running = true;
  while (!l.adds.empty()) {
    std::vector<void (*)()> adds;
    // The batch is swapped out first because an add may itself call AddLater, and growing the
    // vector being walked would invalidate the loop. The outer loop picks up whatever was appended
    // meanwhile.
    adds.swap(l.adds);
    for (auto* add : adds) add();
  }
  l.running = false;
  // Lowered only after the adds have run: until then other threads still see the flag and wait at
  // the mutex instead of missing names.
  l.pending.store(false, std::memory_order_release);
}

const rt::Type* FindAdded(std::string_view name) {
  RunLater();
  Added& a = TheAdded();
  if (!a.any.load(std::memory_order_acquire)) return nullptr;
  std::shared_lock lock(a.mu);
  auto it = a.names.find(std::string(name));
  return it == a.names.end() ? nullptr : it->second;
}

const rt::Type* FindInTables(std::string_view name) {
  // Counts down so that the later table wins; testing before the decrement ends the loop at 0
  // without wrapping the unsigned index.
  for (size_t i = std::size(kTables); i-- > 0;) {
    if (const rt::Type* t = kTables[i]->Find(name)) return t;
  }
  return nullptr;
}

const rt::Type* Resolve(std::string_view name) {
  // The full name goes first, so an entry added with the prefix included takes precedence over the
  // stripped name.
  if (const rt::Type* t = Lookup(name)) return t;
  if (name.starts_with(kPrefix)) return Lookup(name.substr(kPrefix.size()));
  return nullptr;
}

}  // namespace

// Names entered by Add are returned exactly as given; only a table hit goes through the Base rule.
// For "BaseVirtualDevice" the lengths must fit, 17 = 13 + 4, and the rest must equal the element's
// name; any other interface is returned as it is.
const rt::Type* Lookup(std::string_view name) {
  if (const rt::Type* t = FindAdded(name)) return t;
  const rt::Type* t = FindInTables(name);
  // "BaseX" names the interface over X's family; on the wire it stands for X.
  if (t != nullptr && t->kind == rt::Kind::kInterface && t->elem != nullptr &&
      name.size() == t->elem->name.size() + 4 && name.starts_with("Base") && name.substr(4) == t->elem->name) {
    return t->elem;
  }
  return t;
}

void AddLater(void (*add)()) {
  Later& l = TheLater();
  std::lock_guard lock(l.mu);
  // Only the pointer is stored here. The recursive mutex also lets a running add put off another
  // one.
  l.adds.push_back(add);
  l.pending.store(true, std::memory_order_release);
}

void Add(std::string_view name, const rt::Type* t) {
  // Has to come before the lock: the pending adds take a.mu themselves, and a shared_mutex cannot
  // be locked twice by one thread. It also means that this call overrides an earlier put-off entry
  // of the same name.
  RunLater();
  Added& a = TheAdded();
  std::unique_lock lock(a.mu);
  a.names[std::string(name)] = t;
  a.any.store(true, std::memory_order_release);
}

Func TypeFunc() { return &Resolve; }

size_t RegisteredNames() {
  RunLater();
  size_t n = 0;
  for (const rt::TypeTable* t : kTables) n += t->size;
  Added& a = TheAdded();
  std::shared_lock lock(a.mu);
  // An added name that a table already knows replaces it in lookups but is not counted again.
  for (const auto& [name, type] : a.names) n += FindInTables(name) == nullptr ? 1 : 0;
  return n;
}

const rt::Type* ResolveJSONType(std::string_view name) {
  if (const rt::Type* t = Resolve(name)) return t;
  return xml::WirePrimitiveType(name);
}

std::string TrevolkTypeName(const rt::Type* t) {
  // Primitives are asked first because their wire names differ from the type names: float64 is
  // written as "double" and bool as "boolean".
  std::string_view wire = xml::WirePrimitiveName(t);
  if (!wire.empty()) return std::string(wire);
  return t->ShortName();
}

std::unique_ptr<json::Decoder> NewJSONDecoder(json::Reader* r) {
  auto d = std::make_unique<json::Decoder>(r);
  // The two member names must match those in NewJSONEncoder, or written text could not be read
  // back.
  d->SetDiscriminator("_typeName", "_value", &ResolveJSONType);
  return d;
}

std::unique_ptr<json::Encoder> NewJSONEncoder(json::Writer* w) {
  auto e = std::make_unique<json::Encoder>(w);
  e->SetDiscriminator("_typeName", "_value", json::kDiscriminatorRoot | json::kDiscriminatorAll);
  e->SetTypeToDiscriminatorFunc(&TrevolkTypeName);
  return e;
}

std::string_view TypeMinimumVersion(std::string_view wire_name) {
  for (std::span<const TypeVersion> rows : {kEnumTypeVersions, kTypesVersions}) {
    auto it = std::lower_bound(rows.begin(), rows.end(), wire_name,
                               [](const TypeVersion& v, std::string_view n) { return v.name < n; });
    // lower_bound gives the first row not less than the name, which may be a different one, hence
    // the equality test. A name in neither table gives an empty version.
    if (it != rows.end() && it->name == wire_name) return it->version;
  }
  return {};
}

std::span<const std::string_view> EnumValues(std::string_view wire_name) {
  auto it = std::lower_bound(kEnumValueLists.begin(), kEnumValueLists.end(), wire_name,
                             [](const EnumValueList& l, std::string_view n) { return l.name < n; });
  return it != kEnumValueLists.end() && it->name == wire_name ? it->values : std::span<const std::string_view>();
}

std::string_view EnumValueMinimumVersion(std::string_view wire_name, std::string_view value) {
  auto key = [](const ValueVersion& v) { return std::pair(v.name, v.value); };
  // Rows are ordered by type name and then by value, and the pair compares in that same order. A
  // value without a row, such as memoryTier of HostMemoryTierFlags, lands on a later row or the
  // end and yields an empty text.
  auto it = std::lower_bound(kEnumValueVersions.begin(), kEnumValueVersions.end(), std::pair(wire_name, value),
                             [&](const ValueVersion& v, const auto& k) { return key(v) < k; });
  return it != kEnumValueVersions.end() && key(*it) == std::pair(wire_name, value) ? it->version : std::string_view();
}

}  // namespace tarn25::types
