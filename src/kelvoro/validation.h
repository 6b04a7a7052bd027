// Validation of the labels and annotations of an object template.
//
//   auto errs = kelvoro::Validate(template_spec.ObjectMeta, "spec.template.metadata");
//   for (const FieldError& e : errs) std::puts(e.String().c_str());
//   // spec.template.metadata.labels: Invalid value: "-x": name part must ...
#pragma once

#include <map>
#include <string>
#include <string_view>
#include <vector>

#include "kelvoro/v1alpha5_common_fwd.h"
#include "kelvoro/v1alpha5_fwd.h"

namespace kelvoro {

struct FieldError {
  std::string type;    // "Invalid value", "Too long"
  std::string field;   // dotted path
  std::string value;   // the bad value, quoted in String(); a "Too long" error shows none
  std::string detail;
  std::string String() const;
};
using FieldErrors = std::vector<FieldError>;

// A path with a child: "spec" + "labels" gives "spec.labels".
std::string Child(std::string_view path, std::string_view name);

FieldErrors ValidateLabels(const std::map<std::string, std::string>& labels, std::string_view path);
FieldErrors ValidateAnnotations(const std::map<std::string, std::string>& annotations, std::string_view path);

// The label errors under path.labels, then the annotation errors under
// path.annotations.
FieldErrors Validate(const v1alpha5::common::ObjectMeta& meta, std::string_view path);
FieldErrors Validate(const v1alpha5::VirtualMachineTemplateSpec& spec, std::string_view path);

}  // namespace kelvoro
