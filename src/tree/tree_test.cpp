/*
 * Checks the object tree and the condition reading and writing beneath it, on small JSON documents
 * built by the helpers at the top. The tree tests add objects below a root and look at the (added,
 * visible) pair, the remaining nodes and the annotations on them, covering echoes, grouping,
 * loops, filters and counters. The Conditions tests read lists from documents, write them back and
 * read them again, and count warnings on stderr. Most tests run a table of cases under a trace
 * that names the failing row. Group member text is refreshed by a tree lookup, so tests fetch the
 * group before they read it.
 */
#include "tree/tree.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <iostream>
#include <optional>
#include <string>

#include "base/strings.h"
#include "json/value.h"

namespace tree {
namespace {

// One condition in short form. The default time is shared, so cases that don't set it differ in
// status and reason alone.
struct Cond {
  std::string type, status, reason, time = "2024-01-01T00:00:00Z";
};

// Writes all four keys for an entry, even when a value is empty; tests that need a key to be
// missing write their JSON by hand.
json::Value ConditionList(const std::vector<Cond>& conds) {
  json::Value list = json::Value::Array();
  for (const Cond& c : conds) {
    json::Value e = json::Value::Object();
    e["type"] = c.type;
    e["status"] = c.status;
    e["reason"] = c.reason;
    e["lastTransitionTime"] = c.time;
    list.push_back(std::move(e));
  }
  return list;
}

json::Value Doc(std::string_view kind, std::string_view name) {
  json::Value d = json::Value::Object();
  d["apiVersion"] = "cluster.x-k8s.io/v1beta2";
  d["kind"] = kind;
  d["metadata"]["name"] = name;
  d["metadata"]["namespace"] = "ns";
  // The uid follows from kind and name, for example "Machine-m1", so objects in one tree need
  // different names unless a test sets the uid itself.
  d["metadata"]["uid"] = std::string(kind) + "-" + std::string(name);
  return d;
}

// Without conditions the document gets no status at all, which stands for an object that has not
// reported yet.
ObjectPtr Typed(std::string_view kind, std::string_view name, const std::vector<Cond>& conds = {}) {
  json::Value d = Doc(kind, name);
  if (!conds.empty()) d["status"]["conditions"] = ConditionList(conds);
  return Object::Typed(std::move(d));
}

// An unstructured object has its one status.conditions list read in both flavours, whereas a typed
// one takes its v1beta1 conditions from status.deprecated.v1beta1.
ObjectPtr Unstructured(std::string_view kind, std::string_view name, const std::vector<Cond>& conds = {}) {
  json::Value d = Doc(kind, name);
  if (!conds.empty()) d["status"]["conditions"] = ConditionList(conds);
  return Object::Unstructured(std::move(d));
}

// Machine conditions that make two machines groupable.
std::vector<Cond> Healthy(std::string time = "2024-01-01T00:00:00Z") {
  // All three conditions are True, so a group of such machines counts a member in each of its
  // three counters.
  return {{"Available", "True", "Ok", time}, {"Ready", "True", "Ok", time}, {"UpToDate", "True", "Ok", time}};
}

// An object marked NoEcho is dropped when its Ready is True or matches its parent's, unless the
// tree keeps echoes.
TEST(ObjectTree, EchoDropping) {
  struct Case {
    std::string name;
    std::vector<Cond> obj, parent;
    bool no_echo, echo, v1beta1;
    // Stands for both results of Add, since nothing is grouped here and an added object is also
    // visible.
    bool added;
  };
  const Case cases[] = {
      {"ready true is dropped", {{"Ready", "True", "Ok"}}, {{"Ready", "False", "Bad"}}, true, false, false, false},
      {"same status and reason as parent", {{"Ready", "False", "Bad"}}, {{"Ready", "False", "Bad"}}, true, false, false,
       false},
      {"both without ready", {}, {}, true, false, false, false},
      {"false under parent without ready stays", {{"Ready", "False", "Bad"}}, {}, true, false, false, true},
      {"reason differs from parent stays", {{"Ready", "False", "Bad"}}, {{"Ready", "False", "Worse"}}, true, false,
       false, true},
      {"echo on keeps it", {{"Ready", "True", "Ok"}}, {}, true, true, false, true},
      {"without NoEcho it stays", {{"Ready", "True", "Ok"}}, {}, false, false, false, true},
      // The v1beta1 flavour reads status.conditions of an unstructured object.
      {"v1beta1 ready true is dropped", {{"Ready", "True", "Ok"}}, {}, true, false, true, false},
      {"v1beta1 false under parent without ready stays", {{"Ready", "False", "Bad"}}, {}, true, false, true, true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    ObjectPtr root = Typed("Cluster", "c");
    ObjectTree t = NewObjectTree(root, {.Echo = c.echo, .V1Beta1 = c.v1beta1});
    ObjectPtr parent = Unstructured("Parent", "p", c.parent);
    // The parent is added without NoEcho, so it stays in the tree whatever its own Ready says.
    ASSERT_EQ(t.Add(root, parent), std::make_pair(true, true));
    // Unstructured on purpose: the same list then serves the rows with v1beta1 on and those with
    // it off.
    ObjectPtr obj = Unstructured("Infra", "i", c.obj);
    auto [added, visible] = t.Add(parent, obj, {NoEcho(c.no_echo), ObjectMetaName("MachineInfrastructure")});
    EXPECT_EQ(added, c.added);
    EXPECT_EQ(visible, c.added);
    EXPECT_EQ(t.GetObject(obj->UID()) != nullptr, c.added);
    // Add writes the meta name after the echo test, so a dropped object must still be without one.
    EXPECT_EQ(GetMetaName(obj.get()), c.added ? "MachineInfrastructure" : "");
  }
}

// A null parent or object is refused before anything is stored, so the size stays 0.
TEST(ObjectTree, AbsentObjectsAreNotAdded) {
  ObjectPtr root = Typed("Cluster", "c");
  ObjectTree t = NewObjectTree(root, {});
  EXPECT_EQ(t.Add(nullptr, Typed("Machine", "m")), std::make_pair(false, false));
  EXPECT_EQ(t.Add(root, nullptr), std::make_pair(false, false));
  EXPECT_EQ(t.size(), 0u);
}

// Follows one group from its creation by the second machine to a join by the third, checking what
// is merged, counted and removed.
TEST(ObjectTree, GroupsSiblingsWithEqualConditions) {
  ObjectPtr root = Typed("Cluster", "c");
  ObjectTree t = NewObjectTree(root, {.Grouping = true});
  ObjectPtr md = Typed("MachineDeployment", "md");
  ASSERT_EQ(t.Add(root, md, {GroupingObject(true)}), std::make_pair(true, true));
  ASSERT_TRUE(IsGroupingObject(md.get()));

  // A day later than m-c below, so the group's Ready time has to come from the newcomer and not
  // from the machine already there.
  ObjectPtr m1 = Typed("Machine", "m-b", Healthy("2024-01-02T00:00:00Z"));
  ASSERT_EQ(t.Add(md, m1), std::make_pair(true, true));
  // Gives the first machine a child, to show that a whole subtree goes when the machine is
  // replaced.
  ObjectPtr infra = Unstructured("Infra", "i", {{"Ready", "False", "Bad"}});
  ASSERT_TRUE(t.Add(m1, infra).second);

  ObjectPtr m2 = Typed("Machine", "m-c", Healthy("2024-01-01T00:00:00Z"));
  // Added but not visible: the machine lives on only as a name in the group. Its Z order of 3
  // passes to the group.
  EXPECT_EQ(t.Add(md, m2, {ZOrder(3)}), std::make_pair(true, false));
  // The first machine and its subtree made way for the group node.
  EXPECT_EQ(t.GetObject(m1->UID()), nullptr);
  EXPECT_EQ(t.GetObject(infra->UID()), nullptr);
  EXPECT_EQ(t.GetObject(m2->UID()), nullptr);
  std::vector<ObjectPtr> children = t.GetObjectsByParent(md->UID());
  ASSERT_EQ(children.size(), 1u);
  ObjectPtr group = children[0];
  EXPECT_EQ(group->Kind(), "MachineGroup");
  EXPECT_TRUE(IsGroupObject(group.get()));
  EXPECT_TRUE(IsVirtualObject(group.get()));
  EXPECT_TRUE(base::HasPrefix(group->Name(), "zz_True_Ok_")) << group->Name();
  // The prefix is followed by a random suffix of six characters, so the test can check the length
  // but not the full name.
  EXPECT_EQ(group->Name().size(), std::string_view("zz_True_Ok_").size() + 6);
  EXPECT_EQ(GetGroupItems(group.get()), "m-b, m-c");
  EXPECT_EQ(GetZOrder(group.get()), 3);
  // Both members share the state, so a new group starts at 2 for a condition that is True.
  EXPECT_EQ(GetGroupItemsAvailableCounter(group.get()), 2);
  EXPECT_EQ(GetGroupItemsReadyCounter(group.get()), 2);
  EXPECT_EQ(GetGroupItemsUpToDateCounter(group.get()), 2);
  auto ready = GetReadyCondition(group.get());
  ASSERT_TRUE(ready);
  EXPECT_EQ(ready->last_transition_time.FormatRFC3339(), "2024-01-01T00:00:00Z");
  auto available = GetAvailableCondition(group.get());
  ASSERT_TRUE(available);
  // Only Ready keeps a transition time in a group; the copied Available condition has its time
  // cleared.
  EXPECT_TRUE(available->last_transition_time.IsZero());

  ObjectPtr m3 = Typed("Machine", "m-a", Healthy("2023-06-01T00:00:00Z"));
  EXPECT_EQ(t.Add(md, m3), std::make_pair(true, false));
  // This lookup also brings the member text up to date. The pointer held from before refers to the
  // same object, so the next line sees all three names.
  EXPECT_EQ(t.GetObjectsByParent(md->UID()).size(), 1u);
  EXPECT_EQ(GetGroupItems(group.get()), "m-a, m-b, m-c");
  EXPECT_EQ(GetGroupItemsReadyCounter(group.get()), 3);
  // The third machine's time is the earliest so far and replaces 2024-01-01.
  EXPECT_EQ(GetReadyCondition(group.get())->last_transition_time.FormatRFC3339(), "2023-06-01T00:00:00Z");
}

// Each row changes one thing that grouping depends on: a reason, one of the other conditions, the
// kind or the parent's mark. Both objects must then stay as separate children.
TEST(ObjectTree, DoesNotGroupWhatDiffers) {
  struct Case {
    std::string name;
    bool grouping_parent;
    // The pointers are shared with the tree, which annotates these very objects; a row's pair is
    // used in a single tree.
    ObjectPtr first, second;
  };
  const Case cases[] = {
      {"ready reasons differ", true, Typed("Machine", "m1", {{"Ready", "False", "A"}}),
       Typed("Machine", "m2", {{"Ready", "False", "B"}})},
      {"up-to-date differs", true, Typed("Machine", "m1", {{"Ready", "True", "Ok"}, {"UpToDate", "True", "Ok"}}),
       Typed("Machine", "m2", {{"Ready", "True", "Ok"}, {"UpToDate", "False", "Old"}})},
      {"another kind", true, Typed("MachineSet", "s", Healthy()), Typed("Machine", "m", Healthy())},
      {"parent is not grouping", false, Typed("Machine", "m1", Healthy()), Typed("Machine", "m2", Healthy())},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    ObjectPtr root = Typed("Cluster", "c");
    ObjectTree t = NewObjectTree(root, {.Grouping = true});
    ObjectPtr parent = Typed("MachineDeployment", "md");
    t.Add(root, parent, {GroupingObject(c.grouping_parent)});
    EXPECT_EQ(t.Add(parent, c.first), std::make_pair(true, true));
    EXPECT_EQ(t.Add(parent, c.second), std::make_pair(true, true));
    EXPECT_EQ(t.GetObjectsByParent(parent->UID()).size(), 2u);
  }
}

// Asking for a grouping parent has no effect while the tree's Grouping option is off: five equal
// machines stay five children.
TEST(ObjectTree, GroupingOffNeverMarksGroupingObjects) {
  ObjectPtr root = Typed("Cluster", "c");
  ObjectTree t = NewObjectTree(root, {});
  ObjectPtr md = Typed("MachineDeployment", "md");
  t.Add(root, md, {GroupingObject(true)});
  EXPECT_FALSE(IsGroupingObject(md.get()));
  for (int i = 0; i < 5; ++i) EXPECT_TRUE(t.Add(md, Typed("Machine", "m" + std::to_string(i), Healthy())).second);
  EXPECT_EQ(t.GetObjectsByParent(md->UID()).size(), 5u);
}

// With V1Beta1 on, the group is decided by status, severity and reason of the v1beta1 Ready
// condition.
TEST(ObjectTree, V1Beta1Grouping) {
  ObjectPtr root = Typed("Cluster", "c");
  ObjectTree t = NewObjectTree(root, {.Grouping = true, .V1Beta1 = true});
  ObjectPtr md = Typed("MachineDeployment", "md");
  t.Add(root, md, {GroupingObject(true)});
  // Built by hand because ConditionList writes neither severity nor message.
  auto machine = [](std::string name, std::string severity, std::string time) {
    json::Value d = Doc("Machine", name);
    json::Value c = json::Value::Object();
    c["type"] = "Ready";
    c["status"] = "False";
    c["severity"] = severity;
    c["reason"] = "Waiting";
    c["message"] = "m";
    c["lastTransitionTime"] = time;
    d["status"]["deprecated"]["v1beta1"]["conditions"].push_back(std::move(c));
    return Object::Typed(std::move(d));
  };
  EXPECT_TRUE(t.Add(md, machine("m1", "Info", "2024-02-01T00:00:00Z")).second);
  EXPECT_TRUE(t.Add(md, machine("m2", "Warning", "2024-01-01T00:00:00Z")).second);  // severity differs
  // Matches m1 in status, severity and reason, so these two merge and m2 stays beside the group.
  EXPECT_FALSE(t.Add(md, machine("m3", "Info", "2024-01-15T00:00:00Z")).second);
  ObjectPtr group;
  // Two children are left and they come in no fixed order, so the group is found by its
  // annotation.
  for (const ObjectPtr& o : t.GetObjectsByParent(md->UID())) {
    if (IsGroupObject(o.get())) group = o;
  }
  ASSERT_TRUE(group);
  EXPECT_TRUE(base::HasPrefix(group->Name(), "zz_False_Info_Waiting_")) << group->Name();
  EXPECT_EQ(GetGroupItems(group.get()), "m1, m3");
  // Groups of this flavour get no counters at all, not counters of zero.
  EXPECT_FALSE(group->Annotation(kGroupItemsReadyCounter).has_value());
  auto ready = GetV1Beta1ReadyCondition(group.get());
  ASSERT_TRUE(ready);
  EXPECT_EQ(ready->message, "");
  // The earlier of m1's 2024-02-01 and m3's 2024-01-15; the message "m" is cleared because it
  // belonged to one member.
  EXPECT_EQ(ready->last_transition_time.FormatRFC3339(), "2024-01-15T00:00:00Z");
}

// Rows cover blank pieces, letter case, kind/name pairs and lists. In " , all" the first piece is
// blank and skipped, and the second is trimmed to "all".
TEST(ObjectTree, ShowConditionsFilter) {
  struct Case {
    std::string filter, kind, name;
    bool match;
  };
  const Case cases[] = {
      {"", "Machine", "m-1", false},
      {"Machine/m-1", "Machine", "m-1", true},
      {"Machine/m-1", "Machine", "m-2", false},
      {"machine", "Machine", "m-2", true},
      {" , all", "Cluster", "c", true},
      {"ALL", "Cluster", "c", true},
      {"machine/a/b", "Machine", "x", true},
      {"machinedeployment, machine", "Machine", "x", true},
      {"cluster", "Machine", "x", false},
      {"machine/M-1", "Machine", "M-1", false},  // the filter is lowered, names are not
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.filter);
    EXPECT_EQ(IsObjDebug(*Typed(c.kind, c.name), c.filter), c.match);
  }
  ObjectPtr root = Typed("Cluster", "c");
  // The returned tree can be dropped, because the mark is set on the root object that the test
  // still holds.
  NewObjectTree(root, {.ShowOtherConditions = "cluster"});
  EXPECT_TRUE(IsShowConditionsObject(root.get()));
}

// One object goes in through the copy and one through the original, and each handle sees the
// other's addition, as copies share their state.
TEST(ObjectTree, ParentsAndChildren) {
  ObjectPtr root = Typed("Cluster", "c");
  ObjectTree t = NewObjectTree(root, {});
  ObjectTree copy = t;
  ObjectPtr a = Typed("A", "a"), b = Typed("B", "b");
  copy.Add(root, a);
  t.Add(a, b);
  EXPECT_EQ(t.GetParent(a->UID()), root);
  EXPECT_EQ(copy.GetParent(b->UID()), a);
  // The root is not among the items, so it can't be fetched by uid, yet GetParent returns it for
  // its direct children.
  EXPECT_EQ(t.GetObject(root->UID()), nullptr);
  EXPECT_EQ(t.GetParent(root->UID()), nullptr);
  EXPECT_TRUE(t.IsObjectWithChild(a->UID()));
  EXPECT_FALSE(t.IsObjectWithChild(b->UID()));
  EXPECT_TRUE(t.GetObjectsByParent(b->UID()).empty());
}

// An object whose uid is its parent's or an ancestor's would close a loop
// (a server may send objects without a uid, or two with the same one): it
// is left out, and every chain of parents ends at the root.
TEST(ObjectTree, UidOfAnAncestorIsLeftOut) {
  // Overrides the uid from Doc, so that objects of different kinds can be given the same one.
  auto with_uid = [](std::string_view kind, std::string_view uid) {
    json::Value d = Doc(kind, "x");
    d["metadata"]["uid"] = uid;
    return Object::Typed(std::move(d));
  };
  struct Case {
    std::string name, root_uid, a_uid, b_uid;
    bool b_added;
  } cases[] = {
      {"distinct uids", "r", "a", "b", true},
      {"the root's uid", "r", "a", "r", false},
      {"the parent's uid", "r", "a", "a", false},
      {"no uids at all", "", "a", "", false},
  };
  for (const Case& c : cases) {
    ObjectPtr root = with_uid("Cluster", c.root_uid);
    ObjectTree t = NewObjectTree(root, {});
    ObjectPtr a = with_uid("A", c.a_uid), b = with_uid("B", c.b_uid);
    ASSERT_TRUE(t.Add(root, a).first) << c.name;
    EXPECT_EQ(t.Add(a, b).first, c.b_added) << c.name;
    // A direct child with the root's uid is refused in every row, whatever happened to b.
    EXPECT_FALSE(t.Add(root, with_uid("C", c.root_uid)).first) << c.name;
    // The limit of ten ends the test if parents ever form a loop. With distinct uids the walk
    // takes one step, from a to the root.
    size_t steps = 0;
    for (ObjectPtr p = t.GetParent(b->UID()); p && p != root && steps < 10; p = t.GetParent(p->UID())) ++steps;
    EXPECT_LT(steps, 10u) << c.name;
  }
}

// One text is read both as a number and as a flag: "1" is valid as both, "7" is only a number and
// "True" only a flag. Text that can't be read gives 0 and false.
TEST(ObjectTree, AnnotationReading) {
  struct Case {
    std::optional<std::string> value;
    int64_t number;
    bool flag;
  };
  const Case cases[] = {
      {std::nullopt, 0, false}, {"7", 7, false},  {"-3", -3, false}, {"x1", 0, false},
      {"1", 1, true},           {"True", 0, true}, {"t", 0, true},    {"yes", 0, false},
      {"FALSE", 0, false},      {"+4", 4, false},  {"", 0, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.value.value_or("<absent>"));
    ObjectPtr o = Typed("Machine", "m");
    // The row without a value sets nothing, which tests an absent annotation.
    if (c.value) {
      o->SetAnnotation(kObjectZOrderAnnotation, *c.value);
      o->SetAnnotation(kGroupObjectAnnotation, *c.value);
    }
    EXPECT_EQ(GetZOrder(o.get()), c.number);
    EXPECT_EQ(IsGroupObject(o.get()), c.flag);
  }
}

TEST(ObjectTree, JoiningCountsOnFromTheGroupsCounter) {
  // The counters of a group, as a server may have written them; each member
  // that joins counts one more, an unreadable counter restarts at one and
  // the largest count stays the largest.
  struct Case {
    std::string counter, next;
  } cases[] = {
      {"41", "42"},
      {"many", "1"},
      {"-9223372036854775808", "-9223372036854775807"},
      {"9223372036854775806", "9223372036854775807"},
      {"9223372036854775807", "9223372036854775807"},
      {"9223372036854775808", "1"},
  };
  // The first two machines make the group, its counters are then overwritten with the row's text,
  // and the third machine joins.
  for (const Case& c : cases) {
    SCOPED_TRACE(c.counter);
    ObjectPtr root = Typed("Cluster", "c");
    ObjectTree t = NewObjectTree(root, {.Grouping = true});
    ObjectPtr md = Typed("MachineDeployment", "md");
    t.Add(root, md, {GroupingObject(true)});
    t.Add(md, Typed("Machine", "m1", Healthy()));
    t.Add(md, Typed("Machine", "m2", Healthy()));
    ObjectPtr group = t.GetObjectsByParent(md->UID()).at(0);
    for (std::string_view key : {kGroupItemsAvailableCounter, kGroupItemsReadyCounter, kGroupItemsUpToDateCounter}) {
      group->SetAnnotation(key, c.counter);
    }
    // From "41" the join gives 42. The text 9223372036854775808 doesn't fit an int64, reads as 0
    // and so becomes 1, while the largest value that fits is kept.
    t.Add(md, Typed("Machine", "m3", Healthy()));
    for (std::string_view key : {kGroupItemsAvailableCounter, kGroupItemsReadyCounter, kGroupItemsUpToDateCounter}) {
      // Counters are written during the join itself, so the pointer held from before shows them
      // without another lookup.
      EXPECT_EQ(group->Annotation(key), c.next) << key;
    }
  }
}

// The group-items annotation reads as if every join had split it at ", ",
// added the name, sorted and joined again, also for names that hold the
// separator or repeat; a group handed out by the tree is up to date.
TEST(ObjectTree, GroupItemsAsEachJoinWouldWriteThem) {
  // The second row traced: "b, a" and "c" first give "b, a, c"; adding "a" splits and sorts that
  // to "a, a, b, c"; adding "b, a" gives "a, a, b, b, a, c".
  const std::vector<std::vector<std::string>> cases = {
      {"m-b", "m-c", "m-a"},
      {"b, a", "c", "a", "b, a"},
      {"", "x", ""},
      {"z", "y, x, w", "v", "u, t"},
  };
  for (const std::vector<std::string>& names : cases) {
    SCOPED_TRACE(base::Join(names, " | "));
    ObjectPtr root = Typed("Cluster", "c");
    ObjectTree t = NewObjectTree(root, {.Grouping = true});
    ObjectPtr md = Typed("MachineDeployment", "md");
    t.Add(root, md, {GroupingObject(true)});
    // The expected text, computed the slow way: split, add, sort and join at every step.
    std::string want;
    for (size_t i = 0; i < names.size(); ++i) {
      json::Value d = Doc("Machine", names[i]);
      // Names repeat within a row, so the uid comes from the index instead.
      d["metadata"]["uid"] = "m" + std::to_string(i);
      d["status"]["conditions"] = ConditionList(Healthy());
      t.Add(md, Object::Typed(std::move(d)));
      std::vector<std::string> items;
      if (i == 1) {
        // A new group sorts its two names whole. A name that holds the separator is split only at
        // the next join.
        items = {names[0], names[1]};
      } else if (i > 1) {
        for (std::string_view n : base::Split(want, ", ")) items.emplace_back(n);
        items.push_back(names[i]);
      }
      std::sort(items.begin(), items.end());
      want = base::Join(items, ", ");
      // A single machine is still an ordinary child, so there is no group to read.
      if (i == 0) continue;
      std::vector<ObjectPtr> children = t.GetObjectsByParent(md->UID());
      ASSERT_EQ(children.size(), 1u);
      EXPECT_EQ(GetGroupItems(children[0].get()), want) << "after " << i + 1;
    }
    // Joins read back at the end only give the same text.
    ObjectTree again = NewObjectTree(root, {.Grouping = true});
    ObjectPtr md2 = Typed("MachineDeployment", "md2");
    again.Add(root, md2, {GroupingObject(true)});
    for (size_t i = 0; i < names.size(); ++i) {
      json::Value d = Doc("Machine", names[i]);
      d["metadata"]["uid"] = "n" + std::to_string(i);
      d["status"]["conditions"] = ConditionList(Healthy());
      again.Add(md2, Object::Typed(std::move(d)));
    }
    std::vector<ObjectPtr> children = again.GetObjectsByParent(md2->UID());
    ASSERT_EQ(children.size(), 1u);
    EXPECT_EQ(GetGroupItems(again.GetObject(children[0]->UID()).get()), want);
  }
}

// One group of all the machines: four times the machines, about four times
// the work; rewriting the sorted member list on every join would take
// sixteen.
TEST(ObjectTree, JoiningGrowsLinearly) {
  auto seconds = [](int machines) {
    // Starts above any real time and keeps the fastest of three runs, which lessens the effect of
    // other load on the machine.
    double best = 1e9;
    for (int rep = 0; rep < 3; ++rep) {
      ObjectPtr root = Typed("Cluster", "c");
      ObjectTree t = NewObjectTree(root, {.Grouping = true});
      ObjectPtr md = Typed("MachineDeployment", "md");
      t.Add(root, md, {GroupingObject(true)});
      std::vector<ObjectPtr> ms;
      // The machines are built before the clock starts. Names count down, from m-1000 to m-1 in
      // the smaller run, so they don't arrive in sorted order.
      for (int i = 0; i < machines; ++i) ms.push_back(Typed("Machine", "m-" + std::to_string(machines - i), Healthy()));
      auto start = std::chrono::steady_clock::now();
      for (const ObjectPtr& m : ms) t.Add(md, m);
      // Inside the timed part on purpose: this lookup does the sort and the writing that the joins
      // put off.
      std::vector<ObjectPtr> groups = t.GetObjectsByParent(md->UID());
      best = std::min(best, std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count());
      EXPECT_EQ(groups.size(), 1u);
      for (const ObjectPtr& g : groups) {
        EXPECT_EQ(base::Split(GetGroupItems(g.get()), ", ").size(), static_cast<size_t>(machines));
      }
    }
    return best;
  };
  double small = seconds(1000), large = seconds(4000);
  std::cout << "a group of 1000 machines: " << small << " s, of 4000: " << large << " s\n";
  // Linear work gives a ratio near 4 and quadratic work near 16; a limit of 8 leaves room for
  // noise and still tells them apart.
  EXPECT_LT(large / small, 8.0) << small << " s at 1000, " << large << " s at 4000";
}

// Shows which list is read and what makes it unusable. A malformed entry discards the whole list,
// even a good Ready beside it, whereas an entry that is no map is just skipped.
TEST(Conditions, ReadingFromUnstructuredData) {
  struct Case {
    std::string name, status_json;
    std::optional<std::string> ready_reason;  // nullopt: no Ready
  };
  const Case cases[] = {
      {"v1beta2 list wins", R"({"v1beta2":{"conditions":[{"type":"Ready","status":"True","reason":"A"}]},
                                "conditions":[{"type":"Ready","status":"False","reason":"B"}]})",
       "A"},
      {"plain list", R"({"conditions":[{"type":"Ready","status":"False","reason":"B"}]})", "B"},
      {"empty reason", R"({"conditions":[{"type":"Ready","status":"False"}]})", "NoReasonReported"},
      {"entries that are not maps are skipped", R"({"conditions":[1,{"type":"Ready","status":"True","reason":"C"}]})",
       "C"},
      {"bad status spoils the list", R"({"conditions":[{"type":"Ready","status":"Yes"}]})", std::nullopt},
      {"missing type spoils the list",
       R"({"conditions":[{"status":"True"},{"type":"Ready","status":"True","reason":"C"}]})", std::nullopt},
      {"bad time spoils the list", R"({"conditions":[{"type":"Ready","status":"True","lastTransitionTime":"x"}]})",
       std::nullopt},
      {"wrong type spoils the list", R"({"conditions":[{"type":"Ready","status":"True","reason":5}]})", std::nullopt},
      {"no list", R"({})", std::nullopt},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    json::Value d = Doc("Infra", "i");
    // Replaces the status as a whole, so a row's JSON is all that the reader finds there.
    d["status"] = *json::Parse(c.status_json);
    ObjectPtr o = Object::Unstructured(std::move(d));
    auto ready = GetReadyCondition(o.get());
    ASSERT_EQ(ready.has_value(), c.ready_reason.has_value());
    if (ready) {
      EXPECT_EQ(ready->reason, *c.ready_reason);
    }
    // No row has an UpToDate condition, so finding one would mean it was taken from another type.
    EXPECT_FALSE(GetMachineUpToDateCondition(o.get()));
  }
}

// A transition time that was read is written so that it reads again, also
// where UTC would need a fifth year digit or a year before 0; the list stays
// whole and every condition keeps its instant.
TEST(Conditions, WrittenTimesReadBack) {
  struct Case {
    std::string time;
    // The expected text. 20:00 at -04:00 on the last day of 9999 is midnight UTC in year 10000,
    // which needs five digits, so the offset stays; 10:20:30+02:00 simply becomes 08:20:30Z.
    // Fractions of a second are cut.
    std::string written;
  } cases[] = {
      {"2024-05-01T10:20:30+02:00", "2024-05-01T08:20:30Z"},
      {"2024-05-01T10:20:30.5Z", "2024-05-01T10:20:30Z"},
      {"9999-12-31T23:59:59Z", "9999-12-31T23:59:59Z"},
      {"9999-12-31T20:00:00-04:00", "9999-12-31T20:00:00-04:00"},
      {"9999-12-31T23:59:59-23:59", "9999-12-31T23:59:59-23:59"},
      {"0000-01-01T00:00:00+00:01", "0000-01-01T00:00:00+00:01"},
      {"0000-01-01T00:00:00Z", "0000-01-01T00:00:00Z"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.time);
    json::Value d = Doc("Cluster", "c");
    // The second condition has an ordinary time; it shows that an unusual neighbour does not cost
    // the rest of the list.
    d["status"]["conditions"] = ConditionList({{"Ready", "True", "Ok", c.time}, {"Available", "True", "Ok"}});
    d["status"]["deprecated"]["v1beta1"]["conditions"] = ConditionList({{"Ready", "True", "Ok", c.time}});
    ObjectPtr o = Object::Typed(std::move(d));
    ASSERT_TRUE(o->Conditions() && o->V1Beta1Conditions());
    // Copies of what was first read, kept to compare instants with after the round trip.
    std::vector<Condition> conds = *o->Conditions();
    std::vector<V1Beta1Condition> v1beta1 = *o->V1Beta1Conditions();
    o->SetConditions(conds);
    o->SetV1Beta1Conditions(v1beta1);
    const json::Value* written = o->doc().Find({"status", "conditions"});
    ASSERT_TRUE(written != nullptr && written->size() == 2);
    EXPECT_EQ(written->items()[0].GetString({"lastTransitionTime"}), c.written);
    // Parsing the written document anew checks the text itself and not values the first object may
    // still hold.
    ObjectPtr back = Object::Typed(o->doc());
    ASSERT_TRUE(back->Conditions());
    ASSERT_EQ(back->Conditions()->size(), 2u);
    // Compared in whole seconds, as the fraction in one row isn't written.
    EXPECT_EQ((*back->Conditions())[0].last_transition_time.Unix(), conds[0].last_transition_time.Unix());
    ASSERT_TRUE(back->V1Beta1Conditions());
    ASSERT_EQ(back->V1Beta1Conditions()->size(), 1u);
    EXPECT_EQ((*back->V1Beta1Conditions())[0].last_transition_time.Unix(), v1beta1[0].last_transition_time.Unix());
  }
  // A time that no text holds (it was never read) leaves its one condition out.
  ObjectPtr o = Typed("Cluster", "c");
  // Year 10001 is too far off for an offset to bring it back to four digits, unlike the rows
  // above.
  o->SetConditions({{.type = "Ready", .status = "True", .last_transition_time = base::Time::Date(10001, 1, 1, 0, 0, 0)},
                    {.type = "Available", .status = "True"}});
  ObjectPtr back = Object::Typed(o->doc());
  ASSERT_TRUE(back->Conditions());
  ASSERT_EQ(back->Conditions()->size(), 1u);
  EXPECT_EQ((*back->Conditions())[0].type, "Available");
  // The object that was written to also holds just the condition that could be stored, in line
  // with its document.
  EXPECT_EQ(o->Conditions()->size(), 1u);
}

// An offset past 23:59 is no RFC 3339 offset: its condition is left out when
// read, in both flavours, and the others stay.
TEST(Conditions, OffsetsPastTheLastOneLeaveTheirConditionOut) {
  // Offsets of 24 hours or more in either direction. They cost only their own condition, unlike
  // the unreadable time "x" above, which discards the list.
  for (const char* time : {"0000-01-01T00:00:00+24:60", "9999-12-31T23:59:59-24:60", "2024-05-01T10:20:30+24:00"}) {
    SCOPED_TRACE(time);
    json::Value d = Doc("Cluster", "c");
    d["status"]["conditions"] = ConditionList({{"Ready", "True", "Ok", time}, {"Available", "True", "Ok"}});
    d["status"]["deprecated"]["v1beta1"]["conditions"] =
        ConditionList({{"Ready", "True", "Ok", time}, {"Available", "True", "Ok"}});
    ObjectPtr o = Object::Typed(std::move(d));
    ASSERT_TRUE(o->Conditions() && o->V1Beta1Conditions());
    ASSERT_EQ(o->Conditions()->size(), 1u);
    EXPECT_EQ((*o->Conditions())[0].type, "Available");
    ASSERT_EQ(o->V1Beta1Conditions()->size(), 1u);
    EXPECT_EQ((*o->V1Beta1Conditions())[0].type, "Available");
  }
}

// The line for such a condition comes once a run for each object: the same
// object read again (a second GET, or a provider object's one list read in
// both flavours) adds none, another object or another time adds one. Every
// case has names of its own, as the lines already given stay given.
TEST(Conditions, AnOffsetPastTheLastOneIsWarnedOnceForEachObject) {
  // Two different texts, so that a second line for the same object can be told from a repeat of
  // the first.
  const std::string bad = "2024-05-01T10:20:30+24:00", worse = "2024-05-01T10:20:30+24:60";
  auto typed = [&](std::string_view kind, std::string_view name, const std::string& v1beta1_time) {
    json::Value d = Doc(kind, name);
    d["status"]["conditions"] = ConditionList({{"Ready", "True", "Ok", bad}, {"Available", "True", "Ok"}});
    // An empty time means no v1beta1 list, so that only one flavour has something to warn about.
    if (!v1beta1_time.empty()) {
      d["status"]["deprecated"]["v1beta1"]["conditions"] = ConditionList({{"Ready", "True", "Ok", v1beta1_time}});
    }
    return d;
  };
  // As an unstructured object it has a single list that both flavours read, so the same entry is
  // met twice.
  json::Value provider = Doc("Infra", "i-once");
  provider["status"]["conditions"] = ConditionList({{"Ready", "True", "Ok", bad}});
  struct Case {
    std::string name;
    std::vector<ObjectPtr> reads;
    // How many lines the reads of a row should give together: one for each distinct pair of object
    // and time text.
    size_t lines;
  } cases[] = {
      {"one object read twice",
       {Object::Typed(typed("Cluster", "c-twice", "")), Object::Typed(typed("Cluster", "c-twice", ""))},
       1},
      {"one list read in both flavours", {Object::Unstructured(provider)}, 1},
      {"both flavours with the same time", {Object::Typed(typed("Cluster", "c-same", bad))}, 1},
      {"both flavours with two times", {Object::Typed(typed("Cluster", "c-two", worse))}, 2},
      {"two objects, each read twice",
       {Object::Typed(typed("Machine", "m-1", "")), Object::Typed(typed("Machine", "m-2", "")),
        Object::Typed(typed("Machine", "m-1", "")), Object::Typed(typed("Machine", "m-2", ""))},
       2},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // The objects were built with the table, before capturing starts, so the count covers lines
    // written while conditions are read.
    testing::internal::CaptureStderr();
    for (const ObjectPtr& o : c.reads) {
      ASSERT_TRUE(o->Conditions() && o->V1Beta1Conditions());
      // The Ready condition with the bad offset is left out, though the list itself is still
      // there.
      EXPECT_FALSE(GetReadyCondition(o.get()));
    }
    std::string err = testing::internal::GetCapturedStderr();
    size_t lines = 0;
    for (std::string_view line : base::Split(err, "\n")) {
      // The text ends in a newline, so splitting yields an empty last piece that is no line.
      if (line.empty()) continue;
      ++lines;
      EXPECT_TRUE(line.find("condition \"Ready\" left out: its transition time \"" + bad +
                            "\" has an offset past 23:59") != std::string_view::npos ||
                  line.find("\"" + worse + "\" has an offset past 23:59") != std::string_view::npos)
          << line;
    }
    EXPECT_EQ(lines, c.lines) << err;
  }
}

// Covers objects made by the program itself: virtual nodes and references. They start with usable
// lists in both flavours and take conditions through the setters.
TEST(Conditions, NodeObjectsHoldBothFlavours) {
  ObjectPtr v = VirtualObject("ns", "WorkerGroup", "Workers");
  // The uid is composed of API version, kind, namespace and name, so two virtual nodes that agree
  // in all of these would share it.
  EXPECT_EQ(v->UID(), "virtual.cluster.x-k8s.io/v1beta2, Kind=WorkerGroup, ns/Workers");
  EXPECT_TRUE(IsVirtualObject(v.get()));
  EXPECT_TRUE(v->V1Beta1Conditions().has_value());
  EXPECT_TRUE(v->V1Beta1Conditions()->empty());
  SetCondition(v.get(), {.type = "Ready", .status = "True"});
  // Setting a type again replaces the earlier entry, so one Ready with status False remains.
  SetCondition(v.get(), {.type = "Ready", .status = "False"});
  SetV1Beta1Condition(v.get(), {.type = "Ready", .status = "True", .severity = "Info"});
  ASSERT_EQ(v->Conditions()->size(), 1u);
  EXPECT_EQ(GetReadyCondition(v.get())->status, "False");
  // The two flavours are stored apart: this Ready keeps its severity, and the other one stays
  // False.
  EXPECT_EQ(GetV1Beta1ReadyCondition(v.get())->severity, "Info");

  ObjectPtr r = ObjectReferenceObject({"ClusterResourceSet", "ns", "crs", "addons.cluster.x-k8s.io/v1beta2"});
  EXPECT_FALSE(IsVirtualObject(r.get()));
  EXPECT_EQ(r->UID(), "addons.cluster.x-k8s.io/v1beta2, Kind=ClusterResourceSet, ns/crs");

  // Provider objects cannot take conditions.
  ObjectPtr u = Unstructured("Infra", "i");
  // The call is simply without effect on an unstructured object; the check below finds no Ready.
  SetCondition(u.get(), {.type = "Ready", .status = "True"});
  EXPECT_FALSE(GetReadyCondition(u.get()));
}

}  // namespace
}  // namespace tree
