// The in-memory tree of the objects that make up one Cluster API cluster.
// While an object is added it may be dropped as an echo of its parent or
// merged with a sibling of the same kind and conditions into a group node;
// display annotations tell the printer how to show each object.
//
//   tree::ObjectTree t = tree::NewObjectTree(cluster, {.Grouping = true});
//   t.Add(cluster, control_plane, {tree::ObjectMetaName("ControlPlane"), tree::GroupingObject(true)});
//   auto [added, visible] = t.Add(control_plane, machine);
//   for (const tree::ObjectPtr& child : t.GetObjectsByParent(cluster->UID())) ...
//
// A group's group-items annotation is written when the tree hands the group
// out (GetObject, GetParent, GetObjectsByParent): a group pointer held from
// before a join reads the members as they were then.
//
// Copies of an ObjectTree share one tree. Not thread-safe.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "tree/object.h"

namespace tree {

struct ObjectTreeOptions {
  // Comma-separated kinds or kind/name pairs ("all": every object) whose
  // conditions are all shown.
  std::string ShowOtherConditions{};
  bool ShowMachineSets = false;
  bool ShowClusterResourceSets = false;
  bool ShowTemplates = false;
  bool AddTemplateVirtualNode = false;
  // Keep objects that only echo their parent.
  bool Echo = false;
  // Merge sibling objects with equal conditions into group nodes.
  bool Grouping = false;
  // Decide echo and grouping on the v1beta1 Ready condition.
  bool V1Beta1 = false;
};

struct AddObjectOptions {
  std::string MetaName{};       // a label shown before the object's own name
  bool GroupingObject = false;  // the object's children may be grouped
  bool NoEcho = false;          // drop the object when it only echoes its parent
  int64_t ZOrder = 0;
};

// One setting of an Add; later options of the same kind win.
using AddObjectOption = std::function<void(AddObjectOptions&)>;
AddObjectOption ObjectMetaName(std::string name);
AddObjectOption GroupingObject(bool on);
AddObjectOption NoEcho(bool on);
AddObjectOption ZOrder(int64_t z);

class ObjectTree {
 public:
  ObjectTree() = default;

  // (added, visible). An object merged into a group is added but not visible;
  // one whose uid is its parent's or an ancestor's is not added.
  std::pair<bool, bool> Add(const ObjectPtr& parent, const ObjectPtr& obj,
                            const std::vector<AddObjectOption>& options = {});
  ObjectPtr GetRoot() const;
  const ObjectTreeOptions& options() const;
  // The object of the uid; the root is not among them.
  ObjectPtr GetObject(std::string_view uid) const;
  ObjectPtr GetParent(std::string_view uid) const;
  bool IsObjectWithChild(std::string_view uid) const;
  // The children, in no fixed order.
  std::vector<ObjectPtr> GetObjectsByParent(std::string_view uid) const;
  // Objects in the tree besides the root.
  size_t size() const;

  explicit operator bool() const { return state_ != nullptr; }

 private:
  friend ObjectTree NewObjectTree(const ObjectPtr& root, ObjectTreeOptions options);
  struct State;
  // The object of the uid as it is held, its group-items annotation perhaps
  // not yet written.
  ObjectPtr Item(std::string_view uid) const;
  // Whether `uid` is the parent's or one of its ancestors'.
  bool Loops(std::string_view uid, const Object& parent) const;
  void AddInner(const Object& parent, const ObjectPtr& obj);
  void Remove(const Object& parent, const Object& obj);
  std::string StateKey(const Object& o) const;
  ObjectPtr CreateGroup(const Object& sibling, const Object& obj) const;
  void JoinGroup(Object& group, const Object& obj) const;

  std::shared_ptr<State> state_;
};

ObjectTree NewObjectTree(const ObjectPtr& root, ObjectTreeOptions options);

// Whether the show-conditions filter selects the object.
bool IsObjDebug(const Object& obj, std::string_view filter);

std::string GetMetaName(const Object* o);
bool IsGroupingObject(const Object* o);
bool IsGroupObject(const Object* o);
bool IsVirtualObject(const Object* o);
bool IsShowConditionsObject(const Object* o);
std::string GetGroupItems(const Object* o);
int64_t GetGroupItemsAvailableCounter(const Object* o);
int64_t GetGroupItemsReadyCounter(const Object* o);
int64_t GetGroupItemsUpToDateCounter(const Object* o);
int64_t GetZOrder(const Object* o);

// Go's boolean words: 1 t T TRUE true True / 0 f F FALSE false False.
std::optional<bool> ParseBool(std::string_view s);

}  // namespace tree
