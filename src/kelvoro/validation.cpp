/*
 * Checks the label and annotation maps of an object template and collects the problems in a list,
 * so one call can report several. Keys of both maps go through the same qualified-name check,
 * whose messages are then paired with the map's path and the offending key. Label values have
 * rules of their own, while annotation values count only toward a total size. An empty list means
 * that no rule was broken.
 */
#include "kelvoro/validation.h"

#include <limits>

#include "base/dns_name.h"
#include "base/format.h"
#include "base/strings.h"

#include "kelvoro/v1alpha5.h"
#include "kelvoro/v1alpha5_common.h"

namespace kelvoro {
namespace {

// A clause without a subject: the code puts "name part " or "a qualified name " in front of it.
constexpr std::string_view kQualifiedNameRule =
    "must consist of alphanumeric characters, '-', '_' or '.', and must start and end with an alphanumeric "
    "character (e.g. 'MyName',  or 'my.name',  or '123-abc', regex used for validation is "
    "'([A-Za-z0-9][-A-Za-z0-9_.]*)?[A-Za-z0-9]')";
constexpr std::string_view kLabelValueMsg =
    "a valid label must be an empty string or consist of alphanumeric characters, '-', '_' or '.', and must start "
    "and end with an alphanumeric character (e.g. 'MyValue',  or 'my_value',  or '12345', regex used for "
    "validation is '(([A-Za-z0-9][-A-Za-z0-9_.]*)?[A-Za-z0-9])?')";
constexpr std::string_view kSubdomainMsg =
    "a lowercase RFC 1123 subdomain must consist of lower case alphanumeric characters, '-' or '.', and must start "
    "and end with an alphanumeric character (e.g. 'example.com', regex used for validation is "
    "'[a-z0-9]([-a-z0-9]*[a-z0-9])?(\\.[a-z0-9]([-a-z0-9]*[a-z0-9])?)*')";
// Equals 262144, the number written out in the message of ValidateAnnotations; change both
// together.
constexpr size_t kMaxAnnotationBytes = 256 * 1024;
// The subdomain's shape alone: its length has a message of its own.
constexpr base::DNSNameRule kSubdomainShape{.max_length = std::numeric_limits<size_t>::max(), .dots = true};

// Plain ASCII ranges keep the result independent of the locale and defined for negative char
// values, unlike std::isalnum.
bool Alnum(char c) { return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9'); }

// ([A-Za-z0-9][-A-Za-z0-9_.]*)?[A-Za-z0-9]
bool QualifiedPart(std::string_view s) {
  // The empty check comes first because front() and back() need a character. A single character
  // serves as both: "a" passes and "-" fails.
  if (s.empty() || !Alnum(s.front()) || !Alnum(s.back())) return false;
  for (char c : s) {
    if (!Alnum(c) && c != '-' && c != '_' && c != '.') return false;
  }
  return true;
}

std::vector<std::string> QualifiedNameErrors(std::string_view value) {
  std::vector<std::string> errs;
  std::string_view name = value;
  size_t slash = value.find('/');
  if (slash != std::string_view::npos) {
    // With two slashes, as in "a/b/c", prefix and name cannot be told apart, so this one error is
    // returned alone.
    if (value.find('/', slash + 1) != std::string_view::npos) {
      return {"a qualified name " + std::string(kQualifiedNameRule) +
              " with an optional DNS subdomain prefix and '/' (e.g. 'example.com/MyName')"};
    }
    // "example.com/MyName" splits into "example.com" and "MyName". "/x" leaves the prefix empty
    // and "x/" leaves the name empty.
    std::string_view prefix = value.substr(0, slash);
    name = value.substr(slash + 1);
    if (prefix.empty()) {
      errs.emplace_back("prefix part must be non-empty");
    } else {
      // Length and shape are judged separately, so a prefix can earn both errors, and a
      // well-formed one of 254 characters earns only the first.
      if (prefix.size() > 253) errs.emplace_back("prefix part must be no more than 253 characters");
      if (!base::IsDNSName(prefix, kSubdomainShape)) errs.push_back("prefix part " + std::string(kSubdomainMsg));
    }
  }
  if (name.empty()) {
    errs.emplace_back("name part must be non-empty");
  } else if (name.size() > 63) {
    errs.emplace_back("name part must be no more than 63 characters");
  }
  // An empty name fails the pattern too, and says so.
  if (!QualifiedPart(name)) errs.push_back("name part " + std::string(kQualifiedNameRule));
  return errs;
}

}  // namespace

std::string FieldError::String() const {
  // The platform writes a length error without its value.
  if (type == "Too long") return field + ": " + type + ": " + detail;
  return field + ": " + type + ": " + base::Quote(value) + ": " + detail;
}

std::string Child(std::string_view path, std::string_view name) {
  if (path.empty()) return std::string(name);
  return std::string(path) + "." + std::string(name);
}

FieldErrors ValidateLabels(const std::map<std::string, std::string>& labels, std::string_view path) {
  FieldErrors errs;
  for (const auto& [k, v] : labels) {
    // The map is sorted, so errors come in key order; for each label the key's errors precede
    // those of its value.
    for (std::string& msg : QualifiedNameErrors(k)) errs.push_back({"Invalid value", std::string(path), k, msg});
    if (v.size() > 63) errs.push_back({"Invalid value", std::string(path), v, "must be no more than 63 characters"});
    // An empty value is allowed, and QualifiedPart would reject it, hence the test before the
    // call.
    if (!v.empty() && !QualifiedPart(v)) errs.push_back({"Invalid value", std::string(path), v, std::string(kLabelValueMsg)});
  }
  return errs;
}

FieldErrors ValidateAnnotations(const std::map<std::string, std::string>& annotations, std::string_view path) {
  FieldErrors errs;
  size_t total = 0;
  for (const auto& [k, v] : annotations) {
    // The key is checked in lower case, so its letter case never causes an error, while the error
    // still shows it as written. Label keys are checked unchanged.
    std::string lower = base::ToLowerASCII(k);
    for (std::string& msg : QualifiedNameErrors(lower)) errs.push_back({"Invalid value", std::string(path), k, msg});
    total += k.size() + v.size();
  }
  // The limit covers keys and values of the whole map together: 262144 bytes pass, 262145 do not.
  if (total > kMaxAnnotationBytes) {
    errs.push_back({"Too long", std::string(path), "", "must have at most 262144 bytes"});
  }
  return errs;
}

FieldErrors Validate(const v1alpha5::common::ObjectMeta& meta, std::string_view path) {
  // Stands in for an absent map, which then yields no errors. Being static, it can be bound by
  // reference on each call.
  static const std::map<std::string, std::string> kNone;
  FieldErrors errs = ValidateLabels(meta.Labels ? *meta.Labels : kNone, Child(path, "labels"));
  FieldErrors more = ValidateAnnotations(meta.Annotations ? *meta.Annotations : kNone, Child(path, "annotations"));
  errs.insert(errs.end(), more.begin(), more.end());
  return errs;
}

FieldErrors Validate(const v1alpha5::VirtualMachineTemplateSpec& spec, std::string_view path) {
  return Validate(spec.ObjectMeta, path);
}

}  // namespace kelvoro
