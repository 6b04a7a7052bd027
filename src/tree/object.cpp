/*
 * Holds each object as a JSON document and turns its condition lists into structs on demand. The
 * getters parse a list at its first use, from a path the flavour chooses, and cache the outcome;
 * the setters write the cache and the document together. After that first read, a change made
 * straight to the document's conditions does not reach the cache. The free functions further down
 * look up or replace one condition by type through these getters and setters, and build node
 * objects.
 */
#include "tree/object.h"

#include <mutex>
#include <set>

#include "base/format.h"
#include "kube/conditions.h"
#include "log/log.h"

namespace tree {
namespace {

const json::Value* Meta(const json::Value& doc) { return doc.Find("metadata"); }

std::string_view Str(const json::Value& doc, std::initializer_list<std::string_view> path) {
  return doc.GetString(path).value_or("");
}

bool ValidStatus(std::string_view s) { return s == "True" || s == "False" || s == "Unknown"; }

// A member that must be text when present; false for any other type.
bool TextMember(const json::Value& entry, std::string_view key, std::string* out) {
  const json::Value* v = entry.Find(key);
  // Null counts as absent and leaves *out as it was, so a caller that needs a value must check for
  // empty afterwards, as the readers do for type.
  if (v == nullptr || v->is_null()) return true;
  if (!v->is_string()) return false;
  *out = std::string(v->string_value());
  return true;
}

// kBad makes the caller give up the whole list, kLeftOut drops the one entry, and kOk also covers
// an absent time, which leaves the output untouched.
enum class TimeRead { kOk, kBad, kLeftOut };

// The line for a condition left out for its offset, once a run for each
// object, type and time: one object is read again (a second GET, the other
// flavour over the same list), and the line would repeat with each read.
void WarnOffsetOnce(std::string_view owner, std::string_view type, std::string_view time) {
  static std::mutex mu;
  static std::set<std::string, std::less<>> warned;
  std::string key = base::Sprintf("%s %q %q", owner, type, time);
  {
    std::lock_guard<std::mutex> lock(mu);
    // Insertion and test are one step under the lock, so of several threads with the same key one
    // goes on to log, after the lock is released.
    if (!warned.insert(std::move(key)).second) return;
  }
  logging::Warningf("condition %q left out: its transition time %q has an offset past 23:59", type, time);
}

// RFC 3339 offsets end at 23:59; the parser takes up to 24:60, and such a
// time at the ends of the year range has no form to write back. A condition
// with one is left out, with one line, and the others stay.
TimeRead TimeMember(const json::Value& entry, std::string_view owner, std::string_view type, base::Time* out) {
  // In seconds: 1439 minutes make 86340, so +23:59 passes and +24:00, which is 86400, is left out.
  constexpr int kLastOffset = (23 * 60 + 59) * 60;
  const json::Value* v = entry.Find("lastTransitionTime");
  if (v == nullptr || v->is_null()) return TimeRead::kOk;
  if (!v->is_string()) return TimeRead::kBad;
  auto t = base::ParseRFC3339(v->string_value());
  if (!t.ok()) return TimeRead::kBad;
  if (t->OffsetSeconds() > kLastOffset || t->OffsetSeconds() < -kLastOffset) {
    WarnOffsetOnce(owner, type, v->string_value());
    return TimeRead::kLeftOut;
  }
  *out = *t;
  return TimeRead::kOk;
}

// The RFC 3339 text of a transition time, in a form the reader takes back: in
// UTC when that has a four-digit year, else in the offset it was read with
// (9999-12-31T20:00:00-04:00 is in the year 10000 in UTC). A time read from
// text always has one of the two; nullopt for one that has neither.
std::optional<json::Value> TimeJSON(const base::Time& t) {
  // Null reads back as an absent time in TimeMember, so the zero time survives a round trip.
  if (t.IsZero()) return json::Value();
  // UTC is tried first. 0000-01-01T00:30:00+01:00 falls in the year -1 in UTC, so that one is
  // written with its own offset.
  for (const base::Time& form : {t.UTC(), t}) {
    if (int year = form.Year(); year >= 0 && year <= 9999) return json::Value(form.FormatRFC3339());
  }
  return std::nullopt;
}

// False, with one line, for a condition whose time cannot be written: it is
// left out, the others stay.
template <class C>
bool Writable(const C& c, std::optional<json::Value>& time) {
  time = TimeJSON(c.last_transition_time);
  if (!time) {
    logging::Warningf("condition %q left out: its transition time %v has no RFC 3339 form", c.type,
                      c.last_transition_time);
  }
  return time.has_value();
}

using kube::conditions::ListAt;

// Who an object is, for the warnings that come once for each object.
std::string Owner(const Object& o) {
  return base::Sprintf("%q %q %q %q", o.Kind(), o.Namespace(), o.Name(), o.UID());
}

}  // namespace

std::optional<std::vector<Condition>> ReadConditions(const json::Value& list, bool default_reason,
                                                     std::string_view owner) {
  if (!list.is_array()) return std::nullopt;
  std::vector<Condition> out;
  out.reserve(list.size());
  for (const json::Value& e : list.items()) {
    // An entry that is no object is skipped, while a wrong member in an object entry makes the
    // whole list unreadable.
    if (!e.is_object()) continue;
    Condition c;
    if (!TextMember(e, "type", &c.type) || c.type.empty()) return std::nullopt;
    // An absent status stays empty, which ValidStatus refuses, so status is required here.
    if (!TextMember(e, "status", &c.status) || !ValidStatus(c.status)) return std::nullopt;
    if (const json::Value* g = e.Find("observedGeneration"); g != nullptr && !g->is_null()) {
      auto n = g->is_number() ? g->ToInt64() : base::Result<int64_t>(base::Error("not a number"));
      if (!n.ok()) return std::nullopt;
      c.observed_generation = *n;
    }
    TimeRead time = TimeMember(e, owner, c.type, &c.last_transition_time);
    if (time == TimeRead::kBad) return std::nullopt;
    if (!TextMember(e, "reason", &c.reason) || !TextMember(e, "message", &c.message)) return std::nullopt;
    // Leaving out comes after the reason and message checks, so a malformed entry still fails the
    // list even when its time would have dropped it.
    if (time == TimeRead::kLeftOut) continue;
    if (default_reason && c.reason.empty()) c.reason = "NoReasonReported";
    out.push_back(std::move(c));
  }
  return out;
}

std::optional<std::vector<V1Beta1Condition>> ReadV1Beta1Conditions(const json::Value& list, std::string_view owner) {
  if (!list.is_array()) return std::nullopt;
  std::vector<V1Beta1Condition> out;
  out.reserve(list.size());
  for (const json::Value& e : list.items()) {
    if (!e.is_object()) continue;
    V1Beta1Condition c;
    if (!TextMember(e, "type", &c.type) || c.type.empty()) return std::nullopt;
    // Unlike in ReadConditions, any text passes as status here, and so does an absent one.
    if (!TextMember(e, "status", &c.status) || !TextMember(e, "severity", &c.severity)) return std::nullopt;
    TimeRead time = TimeMember(e, owner, c.type, &c.last_transition_time);
    if (time == TimeRead::kBad) return std::nullopt;
    if (!TextMember(e, "reason", &c.reason) || !TextMember(e, "message", &c.message)) return std::nullopt;
    if (time == TimeRead::kLeftOut) continue;
    out.push_back(std::move(c));
  }
  return out;
}

std::shared_ptr<Object> Object::Typed(json::Value doc) {
  return std::shared_ptr<Object>(new Object(std::move(doc), Flavour::kTyped));
}

std::shared_ptr<Object> Object::Unstructured(json::Value doc) {
  return std::shared_ptr<Object>(new Object(std::move(doc), Flavour::kUnstructured));
}

std::shared_ptr<Object> Object::Node(std::string_view api_version, std::string_view kind, std::string_view ns,
                                     std::string_view name, std::string_view uid) {
  json::Value doc = json::Value::Object();
  doc["apiVersion"] = api_version;
  doc["kind"] = kind;
  json::Value& meta = doc["metadata"];
  meta = json::Value::Object();
  meta["name"] = name;
  if (!ns.empty()) meta["namespace"] = ns;
  meta["uid"] = uid;
  auto o = std::shared_ptr<Object>(new Object(std::move(doc), Flavour::kTyped));
  // A node starts with empty lists of both flavours.
  o->conditions_read_ = o->v1beta1_read_ = true;
  // With the flags set, the getters return these lists without looking into the document, which
  // has no status yet.
  o->conditions_.emplace();
  o->v1beta1_.emplace();
  return o;
}

std::string_view Object::Kind() const { return Str(doc_, {"kind"}); }
std::string_view Object::APIVersion() const { return Str(doc_, {"apiVersion"}); }
std::string_view Object::Name() const { return Str(doc_, {"metadata", "name"}); }
std::string_view Object::Namespace() const { return Str(doc_, {"metadata", "namespace"}); }
std::string_view Object::UID() const { return Str(doc_, {"metadata", "uid"}); }

void Object::SetUID(std::string_view uid) { (void)doc_.SetPath({"metadata", "uid"}, json::Value(uid)); }

void Object::SetTypeMeta(std::string_view api_version, std::string_view kind) {
  if (!doc_.is_object()) doc_ = json::Value::Object();
  doc_["apiVersion"] = api_version;
  doc_["kind"] = kind;
}

bool Object::IsDeleted() const {
  const json::Value* meta = Meta(doc_);
  if (meta == nullptr) return false;
  const json::Value* d = meta->Find("deletionTimestamp");
  if (d == nullptr || !d->is_string()) return false;
  auto t = base::ParseRFC3339(d->string_value());
  // Text that does not parse counts as deleted too, as long as it is not empty.
  return t.ok() ? !t->IsZero() : !d->string_value().empty();
}

std::optional<std::string_view> Object::Annotation(std::string_view key) const {
  const json::Value* a = doc_.Find({"metadata", "annotations"});
  if (a == nullptr || !a->is_object()) return std::nullopt;
  const json::Value* v = a->Find(key);
  if (v == nullptr || !v->is_string()) return std::nullopt;
  return v->string_value();
}

void Object::SetAnnotation(std::string_view key, std::string_view value) {
  // Each level that is missing or has another type becomes an empty object, so the write at the
  // end has a place to go; what such a level held is lost.
  if (!doc_.is_object()) doc_ = json::Value::Object();
  json::Value& meta = doc_["metadata"];
  if (!meta.is_object()) meta = json::Value::Object();
  json::Value& a = meta["annotations"];
  if (!a.is_object()) a = json::Value::Object();
  a[key] = value;
}

const std::optional<std::vector<Condition>>& Object::Conditions() const {
  if (!conditions_read_) {
    // Set before parsing, so a nullopt outcome is remembered too and the list is not parsed again.
    // These are writes in a const method without a lock: threads that share an object must not
    // make the first call at the same time.
    conditions_read_ = true;
    if (flavour_ == Flavour::kTyped) {
      const json::Value* l = ListAt(doc_, {"status", "conditions"});
      // A typed object always offers its list; an absent one is empty.
      conditions_ = l != nullptr ? ReadConditions(*l, false, Owner(*this)) : std::vector<Condition>();
    } else {
      const json::Value* l = ListAt(doc_, {"status", "v1beta2", "conditions"});
      // The second path is tried when the first gives no list; a v1beta2 list that is found but
      // unreadable yields nullopt with no fallback. On this second path the list is the same one
      // V1Beta1Conditions reads.
      if (l == nullptr) l = ListAt(doc_, {"status", "conditions"});
      if (l != nullptr) conditions_ = ReadConditions(*l, true, Owner(*this));
    }
  }
  return conditions_;
}

const std::optional<std::vector<V1Beta1Condition>>& Object::V1Beta1Conditions() const {
  if (!v1beta1_read_) {
    v1beta1_read_ = true;
    const json::Value* l = flavour_ == Flavour::kTyped ? ListAt(doc_, {"status", "deprecated", "v1beta1", "conditions"})
                                                       : ListAt(doc_, {"status", "conditions"});
    if (l != nullptr) {
      v1beta1_ = ReadV1Beta1Conditions(*l, Owner(*this));
    } else if (flavour_ == Flavour::kTyped) {
      // As in Conditions, a typed object without the list offers an empty one; an unstructured
      // object without it keeps nullopt.
      v1beta1_ = std::vector<V1Beta1Condition>();
    }
  }
  return v1beta1_;
}

void Object::SetConditions(const std::vector<Condition>& conditions) {
  if (flavour_ != Flavour::kTyped) return;
  // Without this mark, a first Conditions() after the setter would parse the document and
  // overwrite the list set here.
  conditions_read_ = true;
  std::vector<Condition> kept;  // `conditions` may be this object's own list
  json::Value list = json::Value::Array();
  for (const Condition& c : conditions) {
    std::optional<json::Value> time;
    if (!Writable(c, time)) continue;
    json::Value e = json::Value::Object();
    e["type"] = c.type;
    e["status"] = c.status;
    if (c.observed_generation != 0) e["observedGeneration"] = static_cast<long long>(c.observed_generation);
    e["lastTransitionTime"] = std::move(*time);
    e["reason"] = c.reason;
    e["message"] = c.message;
    list.push_back(std::move(e));
    kept.push_back(c);
  }
  // Assigned after the loop, because replacing the cache earlier would destroy the list being
  // iterated when the caller passed the result of Conditions() itself.
  conditions_ = std::move(kept);
  (void)doc_.SetPath({"status", "conditions"}, std::move(list));
}

void Object::SetV1Beta1Conditions(const std::vector<V1Beta1Condition>& conditions) {
  if (flavour_ != Flavour::kTyped) return;
  v1beta1_read_ = true;
  std::vector<V1Beta1Condition> kept;  // `conditions` may be this object's own list
  json::Value list = json::Value::Array();
  for (const V1Beta1Condition& c : conditions) {
    std::optional<json::Value> time;
    if (!Writable(c, time)) continue;
    json::Value e = json::Value::Object();
    e["type"] = c.type;
    e["status"] = c.status;
    // Severity, reason and message are omitted when empty and read back as empty, whereas
    // SetConditions writes reason and message even then.
    if (!c.severity.empty()) e["severity"] = c.severity;
    e["lastTransitionTime"] = std::move(*time);
    if (!c.reason.empty()) e["reason"] = c.reason;
    if (!c.message.empty()) e["message"] = c.message;
    list.push_back(std::move(e));
    kept.push_back(c);
  }
  v1beta1_ = std::move(kept);
  (void)doc_.SetPath({"status", "deprecated", "v1beta1", "conditions"}, std::move(list));
}

namespace {

// Gives a copy, which stays valid after the setters replace the list. An unreadable list and one
// without the type both give nullopt.
template <class C>
std::optional<C> FirstOfType(const std::optional<std::vector<C>>& list, std::string_view type) {
  if (!list) return std::nullopt;
  for (const C& c : *list) {
    if (c.type == type) return c;
  }
  return std::nullopt;
}

// A replaced entry keeps its position. With duplicates the first match changes: for the types
// Ready, UpToDate, Ready, a new Ready goes to index 0 and index 2 stays, which FirstOfType does
// not reach.
template <class C>
void Upsert(std::vector<C>& list, const C& c) {
  for (C& e : list) {
    if (e.type == c.type) {
      e = c;
      return;
    }
  }
  list.push_back(c);
}

}  // namespace

std::optional<Condition> GetReadyCondition(const Object* o) {
  return o ? FirstOfType(o->Conditions(), "Ready") : std::nullopt;
}

std::optional<Condition> GetAvailableCondition(const Object* o) {
  return o ? FirstOfType(o->Conditions(), "Available") : std::nullopt;
}

std::optional<Condition> GetMachineUpToDateCondition(const Object* o) {
  if (o == nullptr || o->flavour() != Object::Flavour::kTyped) return std::nullopt;
  return FirstOfType(o->Conditions(), "UpToDate");
}

std::optional<V1Beta1Condition> GetV1Beta1ReadyCondition(const Object* o) {
  return o ? FirstOfType(o->V1Beta1Conditions(), "Ready") : std::nullopt;
}

void SetCondition(Object* o, const Condition& c) {
  if (o == nullptr || o->flavour() != Object::Flavour::kTyped) return;
  // Works on a copy of the full list, because SetConditions replaces everything: reading first
  // keeps the other conditions. An unreadable list counts as empty, so the new list then starts
  // with c alone.
  std::vector<Condition> list = o->Conditions().value_or(std::vector<Condition>());
  Upsert(list, c);
  o->SetConditions(list);
}

void SetV1Beta1Condition(Object* o, const V1Beta1Condition& c) {
  if (o == nullptr || o->flavour() != Object::Flavour::kTyped) return;
  std::vector<V1Beta1Condition> list = o->V1Beta1Conditions().value_or(std::vector<V1Beta1Condition>());
  Upsert(list, c);
  o->SetV1Beta1Conditions(list);
}

std::string VirtualGroupVersion() {
  static const std::string gv = std::string("virtual.cluster.x-k8s.io/") + "v1beta2";
  return gv;
}

namespace {

// The text is derived from the four parts alone, so the same arguments give the same UID: "g/v1",
// "K", "ns", "n" give "g/v1, Kind=K, ns/n", and an empty namespace gives "g/v1, Kind=K, /n".
std::string NodeUID(std::string_view api_version, std::string_view kind, std::string_view ns, std::string_view name) {
  return base::Sprintf("%s, Kind=%s, %s/%s", api_version, kind, ns, name);
}

}  // namespace

ObjectPtr VirtualObject(std::string_view ns, std::string_view kind, std::string_view name) {
  std::string gv = VirtualGroupVersion();
  ObjectPtr o = Object::Node(gv, kind, ns, name, NodeUID(gv, kind, ns, name));
  o->SetAnnotation(kVirtualObjectAnnotation, "True");
  return o;
}

// Uses the UID scheme of VirtualObject but sets no annotation. Two references with equal fields
// give separate objects with equal UIDs.
ObjectPtr ObjectReferenceObject(const ObjectReference& ref) {
  return Object::Node(ref.api_version, ref.kind, ref.ns, ref.name,
                      NodeUID(ref.api_version, ref.kind, ref.ns, ref.name));
}

}  // namespace tree
