/*
 * Keeps a tree of objects as maps keyed by uid and decides, as an object comes in, whether to
 * store it, drop it or fold it into a group node. Add refuses a uid that would close a loop,
 * applies the options, drops echoes, then looks for siblings of equal condition state; a match
 * leads to CreateGroup or JoinGroup, otherwise AddInner stores the object. Copies of a tree share
 * one State, whose maps AddInner and Remove change together. A parent is added before its
 * children, since grouping depends on an annotation Add writes on the parent. Joins leave the
 * member text stale until GetObject hands the group out.
 */
#include "tree/tree.h"

#include <algorithm>
#include <map>
#include <set>
#include <unordered_map>
#include <unordered_set>

#include "base/format.h"
#include "base/numbers.h"
#include "base/random.h"
#include "base/strings.h"

namespace tree {

AddObjectOption ObjectMetaName(std::string name) {
  return [name = std::move(name)](AddObjectOptions& o) { o.MetaName = name; };
}
AddObjectOption GroupingObject(bool on) {
  return [on](AddObjectOptions& o) { o.GroupingObject = on; };
}
AddObjectOption NoEcho(bool on) {
  return [on](AddObjectOptions& o) { o.NoEcho = on; };
}
AddObjectOption ZOrder(int64_t z) {
  return [z](AddObjectOptions& o) { o.ZOrder = z; };
}

// Matches these exact spellings, so "yes" or "tRUE" gives nullopt. That keeps an unreadable word
// apart from a real false; BoolAnnotation then folds both into false.
std::optional<bool> ParseBool(std::string_view s) {
  if (s == "1" || s == "t" || s == "T" || s == "TRUE" || s == "true" || s == "True") return true;
  if (s == "0" || s == "f" || s == "F" || s == "FALSE" || s == "false" || s == "False") return false;
  return std::nullopt;
}

namespace {

// A null object, an absent annotation and an unreadable word all read as false.
bool BoolAnnotation(const Object* o, std::string_view key) {
  if (o == nullptr) return false;
  auto v = o->Annotation(key);
  if (!v) return false;
  return ParseBool(*v).value_or(false);
}

// Falls back to 0 whenever there is no readable number: "many" gives 0, and so does
// 9223372036854775808, one past the int64 range. JoinGroup counts on from this 0.
int64_t IntAnnotation(const Object* o, std::string_view key) {
  if (o == nullptr) return 0;
  auto v = o->Annotation(key);
  if (!v || v->empty()) return 0;
  int64_t n = 0;
  return base::ParseInt64(*v, &n) == base::NumberError::kNone ? n : 0;
}

}  // namespace

std::string GetMetaName(const Object* o) {
  if (o == nullptr) return "";
  return std::string(o->Annotation(kObjectMetaNameAnnotation).value_or(""));
}
bool IsGroupingObject(const Object* o) { return BoolAnnotation(o, kGroupingObjectAnnotation); }
bool IsGroupObject(const Object* o) { return BoolAnnotation(o, kGroupObjectAnnotation); }
bool IsVirtualObject(const Object* o) { return BoolAnnotation(o, kVirtualObjectAnnotation); }
bool IsShowConditionsObject(const Object* o) { return BoolAnnotation(o, kShowObjectConditionsAnnotation); }
std::string GetGroupItems(const Object* o) {
  if (o == nullptr) return "";
  return std::string(o->Annotation(kGroupItemsAnnotation).value_or(""));
}
int64_t GetGroupItemsAvailableCounter(const Object* o) { return IntAnnotation(o, kGroupItemsAvailableCounter); }
int64_t GetGroupItemsReadyCounter(const Object* o) { return IntAnnotation(o, kGroupItemsReadyCounter); }
int64_t GetGroupItemsUpToDateCounter(const Object* o) { return IntAnnotation(o, kGroupItemsUpToDateCounter); }
int64_t GetZOrder(const Object* o) { return IntAnnotation(o, kObjectZOrderAnnotation); }

// The whole filter is lowered, but of the object only its kind is. A kind/name piece therefore
// matches names as they are written: "Machine/m-1" selects machine m-1, while no pair can select a
// name with capitals.
bool IsObjDebug(const Object& obj, std::string_view filter) {
  if (filter.empty()) return false;
  std::string lowered = base::ToLowerASCII(filter);
  std::string kind = base::ToLowerASCII(obj.Kind());
  for (std::string_view piece : base::Split(lowered, ",")) {
    piece = base::TrimSpace(piece);
    if (piece.empty()) continue;
    if (piece == "all") return true;
    std::vector<std::string_view> parts = base::Split(piece, "/");
    if (parts.size() == 2) {
      if (kind == parts[0] && obj.Name() == parts[1]) return true;
    } else if (kind == parts[0]) {
      // Reached for a bare kind and also for a piece with more than one slash: "machine/a/b"
      // splits into three parts and selects by kind alone.
      return true;
    }
  }
  return false;
}

namespace {

// Children of one grouping parent that share a condition state, by kind.
struct KindBucket {
  // Ordered sets, so that begin() in Add picks the smallest uid and the choice does not depend on
  // hashing. Group nodes and ordinary objects are kept apart because Add treats them differently.
  std::set<std::string> groups, plain;
};
using StateIndex = std::map<std::string, std::map<std::string, KindBucket, std::less<>>, std::less<>>;

// Same Kubernetes condition state: both absent, or equal status and reason.
bool SameState(const std::optional<Condition>& a, const std::optional<Condition>& b) {
  // Message and transition time are left out of the comparison, so two objects that differ in
  // these alone still count as the same state.
  if (!a && !b) return true;
  if (!a || !b) return false;
  return a->status == b->status && a->reason == b->reason;
}

bool SameV1Beta1State(const std::optional<V1Beta1Condition>& a, const std::optional<V1Beta1Condition>& b) {
  if (!a && !b) return true;
  if (!a || !b) return false;
  return a->status == b->status && a->severity == b->severity && a->reason == b->reason;
}

// Writes one condition so that different states cannot run together: '-' when absent, otherwise
// '+', status, 0x1f, reason, 0x1e. An absent condition followed by True/Ok becomes "-+True", 0x1f,
// "Ok", 0x1e.
void AppendState(std::string& key, const std::optional<Condition>& c) {
  if (!c) {
    key += '-';
    return;
  }
  key += '+';
  key += c->status;
  key += '\x1f';
  key += c->reason;
  key += '\x1e';
}

// A virtual object's uid contains its kind, namespace and name, so this suffix is what keeps two
// groups of the same kind and state under different parents from sharing a uid.
std::string RandomSuffix() {
  return base::RandomText(6, base::kLowerAndDigits);
}

base::Time Earlier(const base::Time& mine, const base::Time& other) { return other.Before(mine) ? other : mine; }

std::string JoinSorted(std::vector<std::string> names) {
  std::sort(names.begin(), names.end());
  return base::Join(names, ", ");
}

}  // namespace

// The data behind a tree and its copies. Apart from the root, which is held separately and has no
// entry in items, an object stored by AddInner appears in items, in its parent's ownership set and
// in parentship.
struct ObjectTree::State {
  ObjectPtr root;
  ObjectTreeOptions options;
  std::unordered_map<std::string, ObjectPtr> items;
  // Parent uid to child uids; parentship is the same relation read from child to parent. The
  // root's uid occurs here as a key and in parentship as a value.
  std::unordered_map<std::string, std::unordered_set<std::string>> ownership;
  std::unordered_map<std::string, std::string> parentship;
  // For the children of grouping parents: parent uid -> state -> kind -> uids.
  std::unordered_map<std::string, StateIndex> siblings;
  // Where each indexed child sits, to take it out again.
  std::unordered_map<std::string, std::string> indexed_state;
  // The members of each group that has been joined, by group uid. Rewriting
  // the sorted list into the group-items annotation on every join would cost
  // the square of the members, so the annotation is written when the group
  // is next read through the tree.
  struct Members {
    std::vector<std::string> pieces;   // the annotation as split at ", " when last written
    std::vector<std::string> joined;   // names added since, as they came
    bool stale = false;
  };
  std::unordered_map<std::string, Members> members;

  // The group's annotation brought up to date.
  void WriteMembers(Object& group) {
    // Does nothing for ordinary objects and for groups that were never joined, whose annotation is
    // still the one CreateGroup wrote.
    auto it = members.find(std::string(group.UID()));
    if (it == members.end() || !it->second.stale) return;
    Members& m = it->second;
    // Works on a copy: pieces and joined stay as JoinGroup left them, so reading the group between
    // two joins does not alter what later joins produce.
    std::vector<std::string> all = m.pieces;
    all.insert(all.end(), m.joined.begin(), m.joined.end());
    group.SetAnnotation(kGroupItemsAnnotation, JoinSorted(std::move(all)));
    m.stale = false;
  }
};

ObjectTree NewObjectTree(const ObjectPtr& root, ObjectTreeOptions options) {
  ObjectTree t;
  t.state_ = std::make_shared<ObjectTree::State>();
  // Has to come before the options are moved into the state. The root never passes through Add, so
  // its show-conditions mark is set here.
  if (root && IsObjDebug(*root, options.ShowOtherConditions)) root->SetAnnotation(kShowObjectConditionsAnnotation, "True");
  t.state_->root = root;
  t.state_->options = std::move(options);
  return t;
}

ObjectPtr ObjectTree::GetRoot() const { return state_ ? state_->root : nullptr; }

const ObjectTreeOptions& ObjectTree::options() const {
  // The function returns a reference, so a default-constructed tree needs an object that outlives
  // the call.
  static const ObjectTreeOptions none;
  return state_ ? state_->options : none;
}

size_t ObjectTree::size() const { return state_ ? state_->items.size() : 0; }

// The way out for callers: it refreshes a group's member annotation first. Internal steps that
// don't need the text use Item and avoid the sort.
ObjectPtr ObjectTree::GetObject(std::string_view uid) const {
  ObjectPtr o = Item(uid);
  if (o) state_->WriteMembers(*o);
  return o;
}

ObjectPtr ObjectTree::Item(std::string_view uid) const {
  if (!state_) return nullptr;
  auto it = state_->items.find(std::string(uid));
  return it == state_->items.end() ? nullptr : it->second;
}

ObjectPtr ObjectTree::GetParent(std::string_view uid) const {
  if (!state_) return nullptr;
  auto it = state_->parentship.find(std::string(uid));
  if (it == state_->parentship.end()) return nullptr;
  // The root is not in items, so a lookup by uid would miss it and the direct children would seem
  // to have no parent.
  if (state_->root && it->second == state_->root->UID()) return state_->root;
  return GetObject(it->second);
}

bool ObjectTree::IsObjectWithChild(std::string_view uid) const {
  if (!state_) return false;
  auto it = state_->ownership.find(std::string(uid));
  // Remove takes a child out of its parent's set without deleting the set, so an entry may exist
  // and be empty.
  return it != state_->ownership.end() && !it->second.empty();
}

std::vector<ObjectPtr> ObjectTree::GetObjectsByParent(std::string_view uid) const {
  std::vector<ObjectPtr> out;
  if (!state_) return out;
  auto it = state_->ownership.find(std::string(uid));
  if (it == state_->ownership.end()) return out;
  out.reserve(it->second.size());
  for (const std::string& child : it->second) {
    if (ObjectPtr o = GetObject(child)) out.push_back(std::move(o));
  }
  return out;
}

// Two siblings may be grouped when these keys are equal. The v1beta1 key holds status, severity
// and reason of Ready; the other joins Available, Ready and UpToDate in that fixed order, so a
// difference in any one of them keeps objects apart.
std::string ObjectTree::StateKey(const Object& o) const {
  std::string key;
  if (state_->options.V1Beta1) {
    auto r = GetV1Beta1ReadyCondition(&o);
    if (!r) return "-";
    return "+" + r->status + '\x1f' + r->severity + '\x1f' + r->reason;
  }
  AppendState(key, GetAvailableCondition(&o));
  AppendState(key, GetReadyCondition(&o));
  AppendState(key, GetMachineUpToDateCondition(&o));
  return key;
}

bool ObjectTree::Loops(std::string_view uid, const Object& parent) const {
  const State& s = *state_;
  if (s.root && s.root->UID() == uid) return true;
  std::string cur(parent.UID());
  // The chain of parents is free of loops, so it is no longer than the items.
  for (size_t i = 0; i <= s.items.size(); ++i) {
    // The first round compares with the parent itself, the later ones with its ancestors. A uid
    // without a parentship entry, such as the root's, ends the walk.
    if (cur == uid) return true;
    auto it = s.parentship.find(cur);
    if (it == s.parentship.end()) return false;
    cur = it->second;
  }
  return false;
}

// Stores the object without checks; Add has already ruled out a loop. Under a grouping parent the
// object is also indexed by state and kind, so that later siblings find it without a scan of the
// children.
void ObjectTree::AddInner(const Object& parent, const ObjectPtr& obj) {
  State& s = *state_;
  std::string uid(obj->UID()), puid(parent.UID());
  s.items[uid] = obj;
  s.ownership[puid].insert(uid);
  s.parentship[uid] = puid;
  if (IsGroupingObject(&parent)) {
    std::string key = StateKey(*obj);
    KindBucket& b = s.siblings[puid][key][std::string(obj->Kind())];
    (IsGroupObject(obj.get()) ? b.groups : b.plain).insert(uid);
    // The key is remembered as it was when indexed. Remove finds the bucket through it, even if
    // the object's conditions have been changed since.
    s.indexed_state[uid] = std::move(key);
  }
}

// Takes out the object with its whole subtree, children first. The loop runs over a vector
// returned by value, so the recursive calls may change the ownership sets meanwhile.
void ObjectTree::Remove(const Object& parent, const Object& obj) {
  State& s = *state_;
  std::string uid(obj.UID()), puid(parent.UID());
  for (const ObjectPtr& child : GetObjectsByParent(uid)) Remove(obj, *child);
  s.items.erase(uid);
  if (auto it = s.ownership.find(puid); it != s.ownership.end()) it->second.erase(uid);
  s.ownership.erase(uid);
  s.parentship.erase(uid);
  s.siblings.erase(uid);
  s.members.erase(uid);
  // Children of parents that don't group have no entry here and need no further work. For the
  // others, emptied kinds and states are erased too, so the index doesn't keep keys for states
  // nobody has.
  if (auto it = s.indexed_state.find(uid); it != s.indexed_state.end()) {
    auto p = s.siblings.find(puid);
    if (p != s.siblings.end()) {
      auto st = p->second.find(it->second);
      if (st != p->second.end()) {
        auto k = st->second.find(obj.Kind());
        if (k != st->second.end()) {
          k->second.groups.erase(uid);
          k->second.plain.erase(uid);
          if (k->second.groups.empty() && k->second.plain.empty()) st->second.erase(k);
        }
        if (st->second.empty()) p->second.erase(st);
      }
    }
    s.indexed_state.erase(it);
  }
}

// Runs its checks in a fixed order: loop, echo, grouping, plain insertion. A refused or dropped
// object leaves the maps untouched.
std::pair<bool, bool> ObjectTree::Add(const ObjectPtr& parent, const ObjectPtr& obj,
                                      const std::vector<AddObjectOption>& options) {
  if (!state_ || !parent || !obj) return {false, false};
  // Servers give each object its own uid; one that repeats an ancestor's
  // would make the tree a loop that no walk of it leaves.
  if (Loops(obj->UID(), *parent)) return {false, false};
  const ObjectTreeOptions& topts = state_->options;
  AddObjectOptions add;
  for (const AddObjectOption& o : options) {
    // An empty std::function would throw when called, so it is passed over.
    if (o) o(add);
  }

  if (IsObjDebug(*obj, topts.ShowOtherConditions)) obj->SetAnnotation(kShowObjectConditionsAnnotation, "True");

  // An echo is an object whose Ready is True or in the same state as the parent's. Two absent
  // Ready conditions count as the same, so an object without one is dropped under a parent without
  // one.
  if (add.NoEcho && !topts.Echo) {
    if (topts.V1Beta1) {
      auto ready = GetV1Beta1ReadyCondition(obj.get());
      if ((ready && ready->status == "True") || SameV1Beta1State(ready, GetV1Beta1ReadyCondition(parent.get()))) {
        return {false, false};
      }
    } else {
      auto ready = GetReadyCondition(obj.get());
      if ((ready && ready->status == "True") || SameState(ready, GetReadyCondition(parent.get()))) {
        return {false, false};
      }
    }
  }

  // Written after the echo test, so a dropped object gets neither the meta name nor a Z order.
  if (!add.MetaName.empty()) obj->SetAnnotation(kObjectMetaNameAnnotation, add.MetaName);
  obj->SetAnnotation(kObjectZOrderAnnotation, std::to_string(add.ZOrder));

  if (IsGroupingObject(parent.get())) {
    std::string kind(obj->Kind());
    ObjectPtr stop;
    auto p = state_->siblings.find(std::string(parent->UID()));
    if (p != state_->siblings.end()) {
      auto st = p->second.find(StateKey(*obj));
      if (st != p->second.end()) {
        // Siblings of the same state in ascending kind order.
        for (const auto& [sib_kind, bucket] : st->second) {
          if (sib_kind == kind && !bucket.plain.empty()) {
            stop = Item(*bucket.plain.begin());
            break;
          }
          if (!bucket.groups.empty()) {
            ObjectPtr group = Item(*bucket.groups.begin());
            if (sib_kind == kind + "Group") {
              // The newcomer only changes the group and gets no entry of its own; looking up its
              // uid afterwards finds nothing.
              JoinGroup(*group, *obj);
              return {true, false};
            }
            stop = group;
            break;
          }
        }
      }
    }
    if (stop) {
      // The sibling gives way to a new node that lists both names. With md, m-b and an infra
      // object below m-b stored, adding m-c leaves two items: md and the group, as Remove also
      // takes the infra object.
      ObjectPtr group = CreateGroup(*stop, *obj);
      // The group is placed by the newcomer's Z order, not the sibling's; later joins leave it
      // alone.
      group->SetAnnotation(kObjectZOrderAnnotation, std::to_string(GetZOrder(obj.get())));
      AddInner(*parent, group);
      Remove(*parent, *stop);
      return {true, false};
    }
  }

  // Children added later look for this mark on their parent. Without the Grouping option Add does
  // not write it.
  if (add.GroupingObject && topts.Grouping) obj->SetAnnotation(kGroupingObjectAnnotation, "True");
  AddInner(*parent, obj);
  return {true, true};
}

// Builds the node for the first two members; the caller stores it. A Machine with Ready True/Ok
// gives kind MachineGroup and a name of "zz_True_Ok_" plus six random characters, one without
// Ready a name of "zzz_" plus the suffix.
ObjectPtr ObjectTree::CreateGroup(const Object& sibling, const Object& obj) const {
  std::string kind = base::Sprintf("%sGroup", obj.Kind());
  std::vector<std::string> names = {std::string(obj.Name()), std::string(sibling.Name())};
  if (state_->options.V1Beta1) {
    auto ready = GetV1Beta1ReadyCondition(&obj);
    std::string name = ready ? base::Sprintf("zz_%s_%s_%s_%s", ready->status, ready->severity, ready->reason,
                                             RandomSuffix())
                             : base::Sprintf("zzz_%s", RandomSuffix());
    ObjectPtr group = VirtualObject(obj.Namespace(), kind, name);
    group->SetAnnotation(kGroupObjectAnnotation, "True");
    group->SetAnnotation(kGroupItemsAnnotation, JoinSorted(names));
    if (ready) {
      V1Beta1Condition c = *ready;
      c.message.clear();
      if (auto other = GetV1Beta1ReadyCondition(&sibling)) {
        c.last_transition_time = Earlier(c.last_transition_time, other->last_transition_time);
      }
      SetV1Beta1Condition(group.get(), c);
    }
    return group;
  }

  auto ready = GetReadyCondition(&obj);
  std::string name = ready ? base::Sprintf("zz_%s_%s_%s", ready->status, ready->reason, RandomSuffix())
                           : base::Sprintf("zzz_%s", RandomSuffix());
  ObjectPtr group = VirtualObject(obj.Namespace(), kind, name);
  group->SetAnnotation(kGroupObjectAnnotation, "True");
  group->SetAnnotation(kGroupItemsAnnotation, JoinSorted(names));

  // Available and UpToDate: a copy without time and message; counts of two
  // when true, since both members share the state.
  auto copy_plain = [&](const std::optional<Condition>& c, std::string_view counter) {
    // Starts at "0" and is written even when the condition is absent, so a new group carries the
    // counter either way.
    std::string count = "0";
    if (c) {
      Condition g = *c;
      g.last_transition_time = base::Time();
      g.message.clear();
      SetCondition(group.get(), g);
      if (c->status == "True") count = "2";
    }
    group->SetAnnotation(counter, count);
  };
  copy_plain(GetAvailableCondition(&obj), kGroupItemsAvailableCounter);

  std::string ready_count = "0";
  if (ready) {
    Condition g = *ready;
    g.message.clear();
    // Unlike the other two conditions, Ready keeps a time: the earlier of the two members'.
    if (auto other = GetReadyCondition(&sibling)) {
      g.last_transition_time = Earlier(g.last_transition_time, other->last_transition_time);
    }
    SetCondition(group.get(), g);
    if (ready->status == "True") ready_count = "2";
  }
  group->SetAnnotation(kGroupItemsReadyCounter, ready_count);

  copy_plain(GetMachineUpToDateCondition(&obj), kGroupItemsUpToDateCounter);
  return group;
}

// Adds one member to an existing group. Each call splits just the name left by the call before, so
// the work per join doesn't grow with the group; sorting waits for WriteMembers.
void ObjectTree::JoinGroup(Object& group, const Object& obj) const {
  // As if the annotation were split at ", ", the name added, and sorted
  // and joined again: the names added since the last split are split now.
  auto [it, fresh] = state_->members.try_emplace(std::string(group.UID()));
  State::Members& m = it->second;
  if (fresh) {
    // The pieces from Split are views into this string, so it has to live until they have been
    // copied.
    std::string items = GetGroupItems(&group);
    for (std::string_view n : base::Split(items, ", ")) m.pieces.emplace_back(n);
  }
  for (const std::string& name : m.joined) {
    for (std::string_view n : base::Split(name, ", ")) m.pieces.emplace_back(n);
  }
  // The earlier name has moved into pieces, so this replaces it. After "m-b, m-c" is joined by
  // m-a, pieces holds the first two and joined holds m-a.
  m.joined.assign(1, std::string(obj.Name()));
  m.stale = true;

  if (state_->options.V1Beta1) {
    if (auto g = GetV1Beta1ReadyCondition(&group)) {
      if (auto mine = GetV1Beta1ReadyCondition(&obj)) {
        g->last_transition_time = Earlier(g->last_transition_time, mine->last_transition_time);
      }
      g->message.clear();
      SetV1Beta1Condition(&group, *g);
    }
    // Groups decided on the v1beta1 condition carry no counters, so nothing is left to count.
    return;
  }

  // The counter is the server's text: the largest count stays the largest.
  auto bump = [&](const std::optional<Condition>& c, std::string_view counter) {
    if (!c || c->status != "True") return;
    group.SetAnnotation(counter, std::to_string(base::SaturatedAdd(IntAnnotation(&group, counter), 1)));
  };
  bump(GetAvailableCondition(&obj), kGroupItemsAvailableCounter);
  auto ready = GetReadyCondition(&obj);
  // Only time and message change. Status and reason stay, so the group remains under the state key
  // it was indexed with.
  if (auto g = GetReadyCondition(&group)) {
    if (ready) g->last_transition_time = Earlier(g->last_transition_time, ready->last_transition_time);
    g->message.clear();
    SetCondition(&group, *g);
  }
  bump(ready, kGroupItemsReadyCounter);
  bump(GetMachineUpToDateCondition(&obj), kGroupItemsUpToDateCounter);
}

}  // namespace tree
