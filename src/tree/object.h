// Objects of the cluster object tree: live objects read from the API server
// (Cluster API objects and unstructured provider objects) and the tree's own
// node objects, with their two flavours of condition.
//
//   tree::ObjectPtr m = tree::Object::Typed(std::move(machine_json));
//   std::optional<tree::Condition> ready = tree::GetReadyCondition(m.get());
//   tree::ObjectPtr workers = tree::VirtualObject("ns", "WorkerGroup", "Workers");
//
// Every object is held as its JSON document; the flavour decides where its
// conditions are read. Annotations are changed in memory only.
#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/time.h"
#include "json/value.h"

namespace tree {

// Display annotation keys.
inline constexpr std::string_view kShowObjectConditionsAnnotation = "tree.cluster.x-k8s.io.io/show-conditions";
inline constexpr std::string_view kObjectMetaNameAnnotation = "tree.cluster.x-k8s.io.io/meta-name";
inline constexpr std::string_view kObjectZOrderAnnotation = "tree.cluster.x-k8s.io.io/z-order";
inline constexpr std::string_view kGroupingObjectAnnotation = "tree.cluster.x-k8s.io.io/grouping-object";
inline constexpr std::string_view kGroupObjectAnnotation = "tree.cluster.x-k8s.io.io/group-object";
inline constexpr std::string_view kGroupItemsAnnotation = "tree.cluster.x-k8s.io.io/group-items";
inline constexpr std::string_view kGroupItemsAvailableCounter =
    "tree.cluster.x-k8s.io.io/group-items-available-count";
inline constexpr std::string_view kGroupItemsReadyCounter = "tree.cluster.x-k8s.io.io/group-items-ready-count";
inline constexpr std::string_view kGroupItemsUpToDateCounter =
    "tree.cluster.x-k8s.io.io/group-items-up-to-date-count";
inline constexpr std::string_view kVirtualObjectAnnotation = "tree.cluster.x-k8s.io.io/virtual-object";
inline constexpr std::string_view kObjectContractAnnotation = "tree.cluster.x-k8s.io.io/object-contract";

// Kubernetes condition (the current flavour).
struct Condition {
  std::string type{};
  std::string status{};  // "True", "False" or "Unknown"
  int64_t observed_generation = 0;
  base::Time last_transition_time{};
  std::string reason{};
  std::string message{};
};

// Cluster API v1beta1 condition (the deprecated flavour).
struct V1Beta1Condition {
  std::string type{};
  std::string status{};
  std::string severity{};  // "Error", "Warning", "Info" or empty
  base::Time last_transition_time{};
  std::string reason{};
  std::string message{};
};

class Object {
 public:
  enum class Flavour {
    // A Cluster API object read through its kind, or a node object: Kubernetes
    // conditions at status.conditions, v1beta1 ones at
    // status.deprecated.v1beta1.conditions.
    kTyped,
    // A provider object: status.v1beta2.conditions or status.conditions, and
    // v1beta1 conditions at status.conditions.
    kUnstructured,
  };

  static std::shared_ptr<Object> Typed(json::Value doc);
  static std::shared_ptr<Object> Unstructured(json::Value doc);
  // A node that no API object backs (NodeObject): type header and metadata.
  static std::shared_ptr<Object> Node(std::string_view api_version, std::string_view kind, std::string_view ns,
                                      std::string_view name, std::string_view uid);

  Flavour flavour() const { return flavour_; }
  const json::Value& doc() const { return doc_; }
  json::Value& doc() { return doc_; }

  std::string_view Kind() const;
  std::string_view APIVersion() const;
  std::string_view Name() const;
  std::string_view Namespace() const;
  std::string_view UID() const;
  void SetUID(std::string_view uid);
  // Sets the type header.
  void SetTypeMeta(std::string_view api_version, std::string_view kind);
  // Present and not the zero time.
  bool IsDeleted() const;

  // Annotation of `key`, or nullopt.
  std::optional<std::string_view> Annotation(std::string_view key) const;
  void SetAnnotation(std::string_view key, std::string_view value);

  // The Kubernetes conditions, or nullopt when the object offers none or its
  // list cannot be read.
  const std::optional<std::vector<Condition>>& Conditions() const;
  // The v1beta1 conditions, or nullopt as above.
  const std::optional<std::vector<V1Beta1Condition>>& V1Beta1Conditions() const;
  void SetConditions(const std::vector<Condition>& conditions);
  void SetV1Beta1Conditions(const std::vector<V1Beta1Condition>& conditions);

 private:
  Object(json::Value doc, Flavour f) : doc_(std::move(doc)), flavour_(f) {}

  json::Value doc_;
  Flavour flavour_;
  // Parsed on first use; the setters replace them.
  mutable bool conditions_read_ = false, v1beta1_read_ = false;
  mutable std::optional<std::vector<Condition>> conditions_;
  mutable std::optional<std::vector<V1Beta1Condition>> v1beta1_;
};

using ObjectPtr = std::shared_ptr<Object>;

// First condition of the type, or nullopt.
std::optional<Condition> GetReadyCondition(const Object* o);
std::optional<Condition> GetAvailableCondition(const Object* o);
// Only for objects read through their kind and node objects.
std::optional<Condition> GetMachineUpToDateCondition(const Object* o);
std::optional<V1Beta1Condition> GetV1Beta1ReadyCondition(const Object* o);

// Inserts the condition, or replaces the one of the same type.
void SetCondition(Object* o, const Condition& c);
void SetV1Beta1Condition(Object* o, const V1Beta1Condition& c);

// A Kubernetes condition list read from JSON: nullopt when unreadable. With
// `default_reason`, an empty reason reads as "NoReasonReported". A condition
// whose transition time has an offset past 23:59 is left out with a warning,
// given once a run for each `owner` (the text naming the list's object),
// type and time.
std::optional<std::vector<Condition>> ReadConditions(const json::Value& list, bool default_reason,
                                                     std::string_view owner = "");
std::optional<std::vector<V1Beta1Condition>> ReadV1Beta1Conditions(const json::Value& list,
                                                                   std::string_view owner = "");

// The apiVersion of the virtual nodes: "virtual.cluster.x-k8s.io/v1beta2".
std::string VirtualGroupVersion();

// A node of the kind and name, with the virtual-object annotation.
ObjectPtr VirtualObject(std::string_view ns, std::string_view kind, std::string_view name);

struct ObjectReference {
  std::string kind{}, ns{}, name{}, api_version{};
};
// A node that stands for a referenced object; it prints like an API object.
ObjectPtr ObjectReferenceObject(const ObjectReference& ref);

}  // namespace tree
