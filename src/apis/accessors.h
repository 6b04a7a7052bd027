// Small operations of the product kinds beyond their generated records.
//
//   apis::SetConditions(cluster, conds);                 // any kind with Status.Conditions
//   const auto& c = apis::GetConditions(cluster);
#pragma once

#include <string>
#include <string_view>
#include <utility>

#include "apis/addons_v1alpha1.h"
#include "apis/run_v1alpha2.h"
#include "apis/run_v1alpha3.h"

namespace apis {

// The kind's status conditions, not copied.
template <class Kind>
const auto& GetConditions(const Kind& obj) {
  return obj.Status.Conditions;
}

// Replaces the kind's status conditions; nothing else changes.
template <class Kind, class Conditions>
void SetConditions(Kind& obj, Conditions conditions) {
  obj.Status.Conditions = std::move(conditions);
}

}  // namespace apis

namespace apis::run::v1alpha2 {

// Sets name and version; type and conditions stay.
void SetStatus(AddonStatus& status, std::string_view name, std::string_view version);

}  // namespace apis::run::v1alpha2

namespace apis::run::v1alpha3 {

// How many value sources are set (0 to 3); null counts none. A present
// inline map counts, an empty one too, although it is written like an
// absent one.
int CountFields(const ValuesFrom* values);

}  // namespace apis::run::v1alpha3

namespace apis::addons::v1alpha1 {

// "apiVersion/kind/name" of a supervisor output, else
// "apiVersion/kind/name/namespace" of a target-cluster output, else "".
std::string Key(const TemplateOutputResource& out);

// Status.OutputRef becomes the given outputs' references without templates.
void SetOutputRef(AddonConfig& config, const rt::List<TemplateOutputResource>& outputs);

}  // namespace apis::addons::v1alpha1
