/*
 * Checks how Cluster API objects become list rows, how additions are undone, and how timestamps
 * are read. The builders near the top write small JSON documents, which go through RowsFromObjects
 * or straight into a ClusterRows, and the tests compare the resulting ClusterInfo rows as text.
 * Clusters are added before the objects that belong to them, because an object whose Cluster is
 * not yet in the table is dropped. Status words depend on the time passed in, so the tests use one
 * fixed kNow and write annotation times relative to it. The tests share no other state.
 */
#include "zel/client/cluster_status.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <functional>
#include <iostream>
#include <map>
#include <tuple>

#include "base/format.h"
#include "base/strings.h"

namespace client {
namespace {

json::Value Doc(std::string_view text) {
  // A text that does not parse marks the test as failed but does not stop it: the caller gets a
  // default value and carries on, so a later mismatch in the rows may only be a consequence of the
  // parse failure reported here.
  auto v = json::Parse(text);
  EXPECT_TRUE(v.ok()) << text;
  return v.ok() ? *v : json::Value();
}

// Wraps the documents as {"items":[...]}, the form looked for before a bare array when
// RowsFromObjects reads a list.
json::Value List(std::vector<json::Value> items) {
  json::Value l = json::Value::Object();
  json::Value arr = json::Value::Array();
  for (auto& i : items) arr.push_back(std::move(i));
  l.Set("items", std::move(arr));
  return l;
}

// A Cluster whose infrastructure and control plane are initialised.
json::Value Cluster(std::string_view ns, std::string_view name, std::string_view extra = "") {
  // `extra` lands inside metadata directly after the namespace, so it has to start with its own
  // comma, as in ,"labels":{...}. No phase is written, which leaves the status word to the two
  // initialization flags and to the objects joined later.
  return Doc(base::Sprintf(
      R"({"metadata":{"name":"%s","namespace":"%s"%s},)"
      R"("status":{"initialization":{"infrastructureProvisioned":true,"controlPlaneInitialized":true}}})",
      name, ns, extra));
}
// The cluster-name label and the namespace make the join; `name` would show only in the log line
// for an object without a Cluster. `body` holds the remaining members without a leading comma,
// since the template already writes one before it.
json::Value Owned(std::string_view kind, std::string_view ns, std::string_view name, std::string_view cluster,
                  std::string_view body) {
  return Doc(base::Sprintf(
      R"({"kind":"%s","metadata":{"name":"%s","namespace":"%s","labels":{"cluster.x-k8s.io/cluster-name":"%s"}},%s})",
      kind, name, ns, cluster, body));
}
// status.replicas repeats `spec` and upToDateReplicas repeats `ready`, so equal arguments give a
// settled control plane and a smaller `ready` leaves it short on two counts at once. The default
// version is the one the cases give to a Machine that needs no upgrade.
json::Value KCP(std::string_view ns, std::string_view cluster, int spec, int ready, std::string_view version = "v1.30.1") {
  return Owned("KubeadmControlPlane", ns, std::string(cluster) + "-cp", cluster,
               base::Sprintf(R"("spec":{"replicas":%d,"version":"%s"},)"
                             R"("status":{"replicas":%d,"readyReplicas":%d,"upToDateReplicas":%d})",
                             spec, version, spec, ready, ready));
}
// As in KCP, the current count follows `desired` and the up-to-date count follows `ready`. MD(ns,
// c, 2, 0) thus has two replicas of which none is ready, which is what makes a cluster read as
// creating.
json::Value MD(std::string_view ns, std::string_view cluster, int desired, int ready) {
  return Owned("MachineDeployment", ns, std::string(cluster) + "-md", cluster,
               base::Sprintf(R"("spec":{"replicas":%d},"status":{"replicas":%d,"readyReplicas":%d,)"
                             R"("upToDateReplicas":%d})",
                             desired, desired, ready, ready));
}
json::Value Machine(std::string_view ns, std::string_view cluster, std::string_view version) {
  return Owned("Machine", ns, std::string(cluster) + "-m", cluster,
               base::Sprintf(R"("spec":{"version":"%s"})", version));
}

const base::Time kNow = base::Time::Date(2025, 3, 14, 10, 0, 0);

// The operation annotations holding the record `info`, last observed
// `secondsAgo` before kNow.
std::string AnnotationsOf(std::string_view info, int secondsAgo, bool escaped = false) {
  // The JSON text inside a JSON string: quotes escaped once, or twice when
  // the writer escaped them already.
  std::string quoted = base::ReplaceAll(info, "\"", escaped ? "\\\\\\\"" : "\\\"");
  // The time is written by Time::String, so these cases also depend on its layout being one that
  // ParseObservedTimestamp accepts. Once the JSON is decoded, the info text holds plain quotes, or
  // \" when `escaped`; the status code turns \" back into a plain quote, so both forms should give
  // the same result.
  return base::Sprintf(R"(,"annotations":{"ZELOperationInfo":"%s","ZELOperationLastObservedTimestamp":"%s"})",
                       quoted, kNow.Add(-secondsAgo * base::Second).String());
}

// `timeout` and `secondsAgo` are both in seconds, and an operation is stalled only when its age is
// strictly greater than the time-out: with 600, an age of 601 is stalled and 599 is not.
std::string Annotations(std::string_view op, int timeout, int secondsAgo, bool escaped = false) {
  return AnnotationsOf(
      base::Sprintf(R"({"Operation":"%s","OperationStartTimestamp":"x","OperationTimeout":%d})", op, timeout),
      secondsAgo, escaped);
}

// The status checks run in a fixed order, and the cases rely on it. Deleting wins over everything,
// even a ready control plane. Next comes creating, for a missing or unready control plane or for
// workers that exist with none ready. Running needs all counts equal and no Machine of another
// version; the rest is updating. An operation only counts as stalled for its own stage, so an
// overdue Upgrade on a cluster still being created reads as plain creating.
TEST(ClusterStatusTest, RowsAndStatusWords) {
  struct Case {
    std::string name;
    json::Value cluster;
    std::vector<json::Value> kcps, mds, machines;
    // An empty `cp` means the control plane's desired or ready count is absent, whereas `workers`
    // reads 0/0 whenever the desired sum is zero, even with two replicas ready.
    std::string status, cp, workers, k8s;
  } cases[] = {
      {"running", Cluster("ns", "c"), {KCP("ns", "c", 3, 3)}, {MD("ns", "c", 2, 2)}, {Machine("ns", "c", "v1.30.1")},
       "running", "3/3", "2/2", "v1.30.1"},
      {"no control plane", Cluster("ns", "c"), {}, {}, {}, "creating", "", "0/0", ""},
      {"no node pools", Cluster("ns", "c"), {KCP("ns", "c", 1, 1)}, {}, {}, "running", "1/1", "0/0", "v1.30.1"},
      {"desired zero ready two", Cluster("ns", "c"), {KCP("ns", "c", 1, 1)}, {MD("ns", "c", 0, 2)}, {},
       "updating", "1/1", "0/0", "v1.30.1"},
      {"deleting phase", Doc(R"({"metadata":{"name":"c","namespace":"ns"},"status":{"phase":"Deleting"}})"),
       {KCP("ns", "c", 1, 1)}, {}, {}, "deleting", "1/1", "0/0", "v1.30.1"},
      {"workers not ready", Cluster("ns", "c"), {KCP("ns", "c", 1, 1)}, {MD("ns", "c", 2, 0)}, {}, "creating", "1/1",
       "0/2", "v1.30.1"},
      {"old machine", Cluster("ns", "c"), {KCP("ns", "c", 1, 1)}, {}, {Machine("ns", "c", "v1.29.0")}, "updating",
       "1/1", "0/0", "v1.30.1"},
      {"upgrade stalled", Cluster("ns", "c", Annotations("Upgrade", 600, 601)), {KCP("ns", "c", 1, 1)}, {},
       {Machine("ns", "c", "v1.29.0")}, "updateStalled", "1/1", "0/0", "v1.30.1"},
      {"upgrade within time", Cluster("ns", "c", Annotations("Upgrade", 600, 599)), {KCP("ns", "c", 1, 1)}, {},
       {Machine("ns", "c", "v1.29.0")}, "updating", "1/1", "0/0", "v1.30.1"},
      {"escaped quotes", Cluster("ns", "c", Annotations("Upgrade", 600, 601, true)), {KCP("ns", "c", 1, 1)}, {},
       {Machine("ns", "c", "v1.29.0")}, "updateStalled", "1/1", "0/0", "v1.30.1"},
      {"create stalled", Cluster("ns", "c", Annotations("Create", 60, 61)), {}, {}, {}, "createStalled", "", "0/0",
       ""},
      {"upgrade annotation while creating", Cluster("ns", "c", Annotations("Upgrade", 60, 61)), {}, {}, {},
       "creating", "", "0/0", ""},
      // A record without a time-out has a time-out of 0.
      {"upgrade without a time-out", Cluster("ns", "c", AnnotationsOf(R"({"Operation":"Upgrade"})", 30)),
       {KCP("ns", "c", 1, 1)}, {}, {Machine("ns", "c", "v1.29.0")}, "updateStalled", "1/1", "0/0", "v1.30.1"},
      {"upgrade with a null time-out",
       Cluster("ns", "c", AnnotationsOf(R"({"Operation":"Upgrade","OperationTimeout":null})", 1)),
       {KCP("ns", "c", 1, 1)}, {}, {Machine("ns", "c", "v1.29.0")}, "updateStalled", "1/1", "0/0", "v1.30.1"},
      {"upgrade without a time-out, observed now",
       Cluster("ns", "c", AnnotationsOf(R"({"Operation":"Upgrade"})", 0)),
       {KCP("ns", "c", 1, 1)}, {}, {Machine("ns", "c", "v1.29.0")}, "updating", "1/1", "0/0", "v1.30.1"},
      {"create without a time-out", Cluster("ns", "c", AnnotationsOf(R"({"Operation":"Create"})", 1)), {}, {}, {},
       "createStalled", "", "0/0", ""},
      {"time-out of another type",
       Cluster("ns", "c", AnnotationsOf(R"({"Operation":"Upgrade","OperationTimeout":"600"})", 601)),
       {KCP("ns", "c", 1, 1)}, {}, {Machine("ns", "c", "v1.29.0")}, "updating", "1/1", "0/0", "v1.30.1"},
      {"not JSON", Cluster("ns", "c", R"(,"annotations":{"ZELOperationInfo":"{","ZELOperationLastObservedTimestamp":"2025-03-14 09:00:00 +0000 UTC"})"),
       {}, {}, {}, "creating", "", "0/0", ""},
  };
  for (auto& tc : cases) {
    auto rows = RowsFromObjects(List({tc.cluster}), List(tc.kcps), List(tc.mds), List(tc.machines), kNow);
    // Fatal, because the lines below index rows[0]; a wrong row count ends the whole test, and the
    // remaining cases do not run.
    ASSERT_EQ(rows.size(), 1u) << tc.name;
    EXPECT_EQ(rows[0].Status, tc.status) << tc.name;
    EXPECT_EQ(rows[0].ControlPlaneCount, tc.cp) << tc.name;
    EXPECT_EQ(rows[0].WorkerCount, tc.workers) << tc.name;
    EXPECT_EQ(rows[0].K8sVersion, tc.k8s) << tc.name;
  }
}

// Node pools whose counts sum past the 64-bit range: the row shows the
// nearest end of the range, and the status compares the exact sums.
TEST(ClusterStatusTest, CountsBeyondTheRange) {
  constexpr int64_t kMax = INT64_MAX, kMin = INT64_MIN;
  auto pool = [](int i, int64_t desired, int64_t ready) {
    return Owned("MachineDeployment", "ns", "c-md-" + std::to_string(i), "c",
                 base::Sprintf(R"("spec":{"replicas":%d},"status":{"replicas":%d,"readyReplicas":%d,)"
                               R"("upToDateReplicas":%d})",
                               desired, desired, ready, ready));
  };
  // The sums are kept in 128 bits and narrowed only for display. In "one past the largest" the
  // desired sum is 2^63 and the ready sum 2^63-1: both print as 9223372036854775807, yet they
  // differ by one, so the status is updating. "Back into range" goes one above the maximum and
  // returns; clamping at each addition would end one too low, at ...806. The two cases with
  // negative sums read as creating, since current is not zero and ready is not above zero.
  struct Case {
    std::string name;
    std::vector<std::pair<int64_t, int64_t>> pools;  // desired, ready
    std::string workers, status;
  } cases[] = {
      {"two full pools", {{kMax, kMax}, {kMax, kMax}}, "9223372036854775807/9223372036854775807", "running"},
      {"one past the largest", {{kMax, kMax}, {1, 0}}, "9223372036854775807/9223372036854775807", "updating"},
      {"back into range", {{kMax, kMax}, {1, 1}, {-1, -1}}, "9223372036854775807/9223372036854775807", "running"},
      {"below the smallest", {{kMin, kMin}, {-1, -1}}, "-9223372036854775808/-9223372036854775808", "creating"},
      {"largest and smallest", {{kMax, kMax}, {kMin, kMin}}, "-1/-1", "creating"},
  };
  for (const auto& tc : cases) {
    std::vector<json::Value> mds;
    for (size_t i = 0; i < tc.pools.size(); ++i) mds.push_back(pool(i, tc.pools[i].first, tc.pools[i].second));
    auto rows = RowsFromObjects(List({Cluster("ns", "c")}), List({KCP("ns", "c", 1, 1)}), List(std::move(mds)),
                                List({}), kNow);
    ASSERT_EQ(rows.size(), 1u) << tc.name;
    EXPECT_EQ(rows[0].WorkerCount, tc.workers) << tc.name;
    EXPECT_EQ(rows[0].Status, tc.status) << tc.name;
  }
}

TEST(ClusterStatusTest, JoinsOnNamespaceAndName) {
  // "a-b" in "c" and "a" in "b-c" read the same as "name-namespace" texts.
  auto rows = RowsFromObjects(List({Cluster("c", "a-b"), Cluster("b-c", "a")}),
                              List({KCP("c", "a-b", 3, 3), KCP("b-c", "a", 1, 1)}),
                              List({MD("c", "a-b", 5, 5), MD("other", "a", 9, 9)}), List({}), kNow);
  ASSERT_EQ(rows.size(), 2u);
  // Rows come back in no defined order, so they are looked up by key instead of by position. The
  // slash cannot confuse these two keys the way a dash would: "a-b" with "c" and "a" with "b-c"
  // both join to a-b-c.
  std::map<std::string, ClusterInfo> byKey;
  for (auto& r : rows) byKey[r.Namespace + "/" + r.Name] = r;
  EXPECT_EQ(byKey["c/a-b"].ControlPlaneCount, "3/3");
  EXPECT_EQ(byKey["c/a-b"].WorkerCount, "5/5");
  EXPECT_EQ(byKey["b-c/a"].ControlPlaneCount, "1/1");
  // The pool of namespace "other" names a cluster "a" that is not there.
  EXPECT_EQ(byKey["b-c/a"].WorkerCount, "0/0");
}

// Every field of every row, in namespace and name order.
std::string Shown(std::vector<ClusterInfo> rows) {
  // Namespace and name together are unique in a table, so this order leaves no ties and equal
  // tables give equal text whatever the hash order was. Labels enter the text as a count.
  std::sort(rows.begin(), rows.end(), [](const ClusterInfo& a, const ClusterInfo& b) {
    return std::tie(a.Namespace, a.Name) < std::tie(b.Namespace, b.Name);
  });
  std::string out;
  for (const ClusterInfo& r : rows) {
    out += base::Sprintf("%s/%s %s cp=%s w=%s k8s=%s kr=%s labels=%d\n", r.Namespace, r.Name, r.Status,
                         r.ControlPlaneCount, r.WorkerCount, r.K8sVersion, r.KR, r.Labels.size());
  }
  return out;
}

// Additions after a checkpoint, rolled back, leave the rows as they were at
// the checkpoint, whatever they changed; rolling back twice, or after more
// additions, goes back to the same place. Rows taken out are the rows shown.
TEST(ClusterStatusTest, RollbackUndoesTheAdditionsSinceTheCheckpoint) {
  // The starting point: c1 has a label, a full control plane, a full pool and a matching Machine,
  // so it reads as running, while c2 has nothing joined and reads as creating. The cases can then
  // change existing parts as well as add the first ones.
  auto base = [](ClusterRows& r) {
    r.AddCluster(Cluster("ns", "c1", R"(,"labels":{"a":"b"})"));
    r.AddCluster(Cluster("ns", "c2"));
    r.AddControlPlane(KCP("ns", "c1", 3, 3));
    r.AddMachineDeployment(MD("ns", "c1", 2, 2));
    r.AddMachine(Machine("ns", "c1", "v1.30.1"));
  };
  using Step = std::function<void(ClusterRows&)>;
  struct Case {
    std::string name;
    Step more;
  } cases[] = {
      {"new clusters", [](ClusterRows& r) {
         r.AddCluster(Cluster("ns", "c3"));
         r.AddCluster(Cluster("other", "c1"));
       }},
      {"a cluster again", [](ClusterRows& r) {
         // Adding c1 twice saves two records, the original and then the deleting one. Undoing
         // newest first puts back the deleting record and then the original; in the other order c1
         // would end up deleting.
         r.AddCluster(Doc(R"({"metadata":{"name":"c1","namespace":"ns"},"status":{"phase":"Deleting"}})"));
         r.AddCluster(Cluster("ns", "c1"));
       }},
      {"control planes, over one and where none was", [](ClusterRows& r) {
         r.AddControlPlane(KCP("ns", "c1", 5, 1, "v1.31.0"));
         // c2 has no control plane yet, so undoing this addition clears it, while the additions
         // before and after it replaced one and have to restore what they saved.
         r.AddControlPlane(KCP("ns", "c2", 1, 1));
         r.AddControlPlane(KCP("ns", "c2", 2, 2));
       }},
      {"node pools", [](ClusterRows& r) {
         // Brings the c1 sums to 9 desired and 2 ready, shown as 2/9. The undo subtracts what was
         // added, which gives 2/2 again.
         r.AddMachineDeployment(MD("ns", "c1", 7, 0));
         r.AddMachineDeployment(MD("ns", "c2", 1, 1));
       }},
      {"machines of new and known versions", [](ClusterRows& r) {
         // This is the second distinct version kept for c1 and turns it to updating. Two is the
         // limit, so the next Machine returns early and leaves no undo step.
         r.AddMachine(Machine("ns", "c1", "v1.29.0"));
         r.AddMachine(Machine("ns", "c1", "v1.30.1"));
         r.AddMachine(Machine("ns", "c2", "v1.29.0"));
       }},
      {"a new cluster and what belongs to it", [](ClusterRows& r) {
         // The order of undoing matters most here: the steps for the control plane, pool and
         // Machine point into the c3 record, so they have to run before the step that erases it.
         r.AddCluster(Cluster("ns", "c3"));
         r.AddControlPlane(KCP("ns", "c3", 1, 1));
         r.AddMachineDeployment(MD("ns", "c3", 1, 1));
         r.AddMachine(Machine("ns", "c3", "v1.29.0"));
       }},
  };
  ClusterRows plain;
  base(plain);
  const std::string want = Shown(plain.Rows(kNow));
  for (const Case& c : cases) {
    ClusterRows r;
    base(r);
    r.Checkpoint();
    c.more(r);
    // Guards the case itself: if the additions changed nothing visible, the comparisons after
    // Rollback would pass without proving anything.
    EXPECT_NE(Shown(r.Rows(kNow)), want) << c.name << ": the additions change nothing";
    r.Rollback();
    EXPECT_EQ(Shown(r.Rows(kNow)), want) << c.name;
    // Rollback ends by taking a checkpoint, so the second call finds no steps left and changes
    // nothing.
    r.Rollback();
    EXPECT_EQ(Shown(r.Rows(kNow)), want) << c.name << ", rolled back twice";
    c.more(r);
    r.Rollback();
    EXPECT_EQ(Shown(r.Rows(kNow)), want) << c.name << ", added and rolled back again";
    // What was rolled back can be added again, and then stays.
    c.more(r);
    // Moves the mark past the additions, so the Rollback below has nothing to undo and the rows
    // stay as `kept`.
    r.Checkpoint();
    const std::string kept = Shown(r.Rows(kNow));
    r.Rollback();
    EXPECT_EQ(Shown(r.Rows(kNow)), kept) << c.name;
  }
  // Without a checkpoint everything goes.
  ClusterRows none;
  base(none);
  none.Rollback();
  EXPECT_EQ(Shown(none.Rows(kNow)), "");
  // Taken out, the rows are those it shows, and the table is left empty.
  for (const Case& c : cases) {
    ClusterRows r;
    base(r);
    c.more(r);
    // Has to be read before TakeRows, which empties the table. No checkpoint was taken here, so
    // the journal is still full at that point; TakeRows drops it first, because its steps point
    // into records that are about to be freed.
    const std::string shown = Shown(r.Rows(kNow));
    EXPECT_EQ(Shown(r.TakeRows(kNow)), shown) << c.name;
    EXPECT_EQ(Shown(r.Rows(kNow)), "") << c.name;
    r.Rollback();
    EXPECT_EQ(Shown(r.Rows(kNow)), "") << c.name << ": nothing to roll back once taken";
  }
}

// Best of three: the rows of one cluster with `machines` Machines, each of
// its own version but the last, which has the control plane's.
double DistinctVersionsSeconds(int machines) {
  std::vector<json::Value> ms;
  // The documents are built before the clock starts, so only the joining and the making of rows is
  // timed. `machines` has to be at least 2: a single Machine would carry the control plane's
  // version, and the cluster would read as running.
  for (int i = 0; i < machines; ++i) {
    ms.push_back(Machine("ns", "c", i + 1 < machines ? "v1." + std::to_string(i) : "v1.30.1"));
  }
  double best = 1e9;
  for (int rep = 0; rep < 3; ++rep) {
    auto start = std::chrono::steady_clock::now();
    ClusterRows r;
    r.AddCluster(Cluster("ns", "c"));
    r.AddControlPlane(KCP("ns", "c", 1, 1));
    for (const json::Value& m : ms) r.AddMachine(m);
    auto rows = r.Rows(kNow);
    // The shortest run is the one least disturbed by other load on the machine.
    best = std::min(best, std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count());
    EXPECT_EQ(rows.size(), 1u);
    EXPECT_EQ(rows.empty() ? "" : rows[0].Status, "updating");
  }
  return best;
}

// Machines of many versions under one cluster: the work grows with the
// Machines, not with their square.
TEST(ClusterStatusTest, MachinesOfManyVersionsGrowLinearly) {
  double small = DistinctVersionsSeconds(25000), large = DistinctVersionsSeconds(100000);
  std::cout << "25000 machines of distinct versions: " << small << " s, 100000: " << large << " s\n";
  // Four times the Machines should take about 4 times as long if the work is linear and about 16
  // times if it is quadratic; 8 lies between the two and leaves room for noise.
  EXPECT_LT(large / small, 8.0);
}

TEST(ClusterStatusTest, ReleaseLabelAndLabels) {
  using Labels = std::map<std::string, std::string>;
  struct Case {
    std::string labels, kr;
    Labels want;
  } cases[] = {
      {R"({"run.orrin.halvex.com/okr":"v1","orrinKubernetesRelease":"v2"})", "v1",
       {{"orrinKubernetesRelease", "v2"}, {"run.orrin.halvex.com/okr", "v1"}}},
      {R"({"orrinKubernetesRelease":"v2"})", "v2", {{"orrinKubernetesRelease", "v2"}}},
      {R"({"x":"y"})", "", {{"x", "y"}}},
      // A release label that is no text names none; a value that is no text is kept empty.
      {R"({"run.orrin.halvex.com/okr":7,"orrinKubernetesRelease":"v2"})", "v2",
       {{"orrinKubernetesRelease", "v2"}, {"run.orrin.halvex.com/okr", ""}}},
      {R"({"run.orrin.halvex.com/okr":null})", "", {{"run.orrin.halvex.com/okr", ""}}},
      // Keys in byte order whatever their order in the object; any bytes, empty ones too.
      {R"({"b":"2","":"","a\u0000z":"n\u0000l","\u00e9":"\u00e9","A":"1","a":")" + std::string(300, 'v') + R"("})", "",
       {{"", ""}, {"A", "1"}, {"a", std::string(300, 'v')}, {std::string("a\0z", 3), std::string("n\0l", 3)},
        {"b", "2"}, {"\u00e9", "\u00e9"}}},
      {R"({})", "", {}},
      {R"("none")", "", {}},
  };
  for (const auto& tc : cases) {
    // The labels text is spliced in as raw JSON, so a case can also supply something other than an
    // object: "none" is a plain string and gives neither labels nor a release.
    auto rows = RowsFromObjects(List({Cluster("ns", "c", ",\"labels\":" + tc.labels)}), List({}), List({}),
                                List({}), kNow);
    ASSERT_EQ(rows.size(), 1u);
    EXPECT_EQ(rows[0].KR, tc.kr) << tc.labels;
    EXPECT_EQ(rows[0].Labels, tc.want) << tc.labels;
  }
}

TEST(ClusterStatusTest, ObservedTimestamp) {
  // The first two texts name the same second: 10:26:53 at +0100 is 09:26:53 at +0000. The six
  // fraction digits 589793 are scaled to nine, giving 589793000 nanoseconds. The rejected texts
  // have a T where a space is required, lack the zone abbreviation, or are empty; their unixNano
  // is not compared.
  struct Case {
    std::string text;
    bool ok;
    int64_t unixNano;
  } cases[] = {
      {"2025-03-14 09:26:53.589793 +0000 UTC", true, 1741944413589793000},
      {"2025-03-14 10:26:53 +0100 CET", true, 1741944413000000000},
      {"2025-03-14T09:26:53Z", false, 0},
      {"2025-03-14 09:26:53 +0000", false, 0},
      {"", false, 0},
  };
  for (const auto& tc : cases) {
    auto t = ParseObservedTimestamp(tc.text);
    ASSERT_EQ(t.ok(), tc.ok) << tc.text;
    if (tc.ok) {
      EXPECT_EQ(t->UnixNano(), tc.unixNano) << tc.text;
    }
  }
}

}  // namespace
}  // namespace client
